# velmora_add_binary_interface_test(<test name> BINARY <file> [EXPORTS <symbol>...]
#     [IMPORTS <library>...] [REQUIRED_IMPORTS <library>...] [RUNTIME_OF <library file>]
#     [FUNCTIONS <library> <function>...] [LABELS <label>...])
#   A test that reads the interface of a built ELF or PE file (testing/binary_interface.py): it exports
#   exactly EXPORTS (nothing without them), imports only from IMPORTS and REQUIRED_IMPORTS (and from
#   the libraries that RUNTIME_OF imports, Windows' own DLLs aside), imports every REQUIRED_IMPORTS,
#   and imports from <library> of FUNCTIONS exactly those functions. <file> may be a generator
#   expression such as $<TARGET_FILE:target>. In a sanitized build an ELF file may also import the
#   sanitizer runtimes.
#
# VELMORA_WINDOWS_SYSTEM_DLLS: Windows' own DLLs that a MinGW-w64 build may import; never counted as
# part of a RUNTIME_OF library's runtime.
include_guard(GLOBAL)

set(VELMORA_WINDOWS_SYSTEM_DLLS kernel32.dll msvcrt.dll user32.dll advapi32.dll shell32.dll ole32.dll ws2_32.dll)

# The sanitizer runtimes as the linker records them (their sonames), for ELF files built with them.
set(VELMORA_SANITIZER_LIBRARIES "")
if(VELMORA_SANITIZE AND NOT WIN32)
  foreach(_runtime libasan.so libubsan.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime}
                    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${_path}" OUTPUT_VARIABLE _dump)
    if(_dump MATCHES "\n +SONAME +([^\n]+)")
      list(APPEND VELMORA_SANITIZER_LIBRARIES "${CMAKE_MATCH_1}")
    else()
      message(FATAL_ERROR "no soname in ${_path}: cannot tell what a sanitized library imports")
    endif()
  endforeach()
endif()

function(velmora_add_binary_interface_test name)
  cmake_parse_arguments(ARG "" "BINARY;RUNTIME_OF" "EXPORTS;IMPORTS;REQUIRED_IMPORTS;FUNCTIONS;LABELS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_BINARY)
    message(FATAL_ERROR "velmora_add_binary_interface_test(${name}): needs BINARY, has ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT CMAKE_OBJDUMP)
    message(FATAL_ERROR "objdump not found: the binary-interface tests read the files' headers with it")
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(command "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/testing/binary_interface.py"
              --objdump "${CMAKE_OBJDUMP}" "${ARG_BINARY}")
  if(CMAKE_READELF)
    list(APPEND command --readelf "${CMAKE_READELF}")
  endif()
  list(APPEND command --exports ${ARG_EXPORTS} --imports ${ARG_IMPORTS} ${VELMORA_SANITIZER_LIBRARIES})
  if(ARG_REQUIRED_IMPORTS)
    list(APPEND command --required-imports ${ARG_REQUIRED_IMPORTS})
  endif()
  if(ARG_RUNTIME_OF)
    list(APPEND command --runtime-of "${ARG_RUNTIME_OF}" --system-libraries ${VELMORA_WINDOWS_SYSTEM_DLLS})
  endif()
  if(ARG_FUNCTIONS)
    list(APPEND command --functions ${ARG_FUNCTIONS})
  endif()
  # The checker runs on the build machine, never through the cross build's emulator.
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
