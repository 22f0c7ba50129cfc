# Checks the interface of a Windows QML plug-in DLL as its PE headers state it (objdump -p):
#   - it exports exactly qt_plugin_instance and qt_plugin_query_metadata;
#   - the Qt DLLs it imports are exactly QT_DLLS;
#   - every other import is either part of the C++ runtime that Qt itself uses (a non-system DLL that
#     QT_CORE imports) or a Windows system DLL.
#
#   cmake -DOBJDUMP=<objdump> -DDLL=<plug-in> -DQT_CORE=<Qt5Core.dll> "-DQT_DLLS=Qt5Core.dll;Qt5Qml.dll"
#         -P windows_dll_interface.cmake
cmake_minimum_required(VERSION 3.25)

# Windows' own DLLs that a MinGW-w64 build may import; names compare case-insensitively, as Windows does.
set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll shell32.dll ole32.dll ws2_32.dll)

function(pe_interface file imports_var exports_var)
  execute_process(COMMAND "${OBJDUMP}" -p "${file}" OUTPUT_VARIABLE dump ERROR_VARIABLE err
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed: ${err}")
  endif()
  string(REGEX MATCHALL "\tDLL Name: [^\n]+" lines "${dump}")
  set(imports "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\tDLL Name: " "" name "${line}")
    list(APPEND imports "${name}")
  endforeach()
  set(exports "")
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
  if(at GREATER -1)
    string(SUBSTRING "${dump}" ${at} -1 table)
    string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" lines "${table}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${line}")
      list(APPEND exports "${name}")
    endforeach()
  endif()
  set(${imports_var} "${imports}" PARENT_SCOPE)
  set(${exports_var} "${exports}" PARENT_SCOPE)
endfunction()

pe_interface("${DLL}" imports exports)
pe_interface("${QT_CORE}" qt_core_imports qt_core_exports)
message(STATUS "${DLL}\n  exports: ${exports}\n  imports: ${imports}")

set(failures "")
list(SORT exports)
if(NOT exports STREQUAL "qt_plugin_instance;qt_plugin_query_metadata")
  list(APPEND failures "exports are [${exports}], not exactly qt_plugin_instance and qt_plugin_query_metadata")
endif()

set(runtime "")
foreach(name IN LISTS qt_core_imports)
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST system_dlls AND NOT lower MATCHES "^api-ms-win-")
    list(APPEND runtime "${lower}")
  endif()
endforeach()

set(qt_imports "")
foreach(name IN LISTS imports)
  string(TOLOWER "${name}" lower)
  if(lower MATCHES "^qt5")
    list(APPEND qt_imports "${name}")
  elseif(NOT lower IN_LIST runtime AND NOT lower IN_LIST system_dlls)
    list(APPEND failures "imports ${name}, which is neither Qt, nor the C++ runtime Qt uses [${runtime}], nor a system DLL")
  endif()
endforeach()
list(SORT qt_imports)
set(expected_qt ${QT_DLLS})
list(SORT expected_qt)
if(NOT qt_imports STREQUAL expected_qt)
  list(APPEND failures "imports the Qt DLLs [${qt_imports}], expected exactly [${expected_qt}]")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
