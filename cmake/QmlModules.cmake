# QML extension plug-ins and their tests, the same way for every plug-in of the project.
#
#   velmora_add_qml_plugin(<target> URI <module> OUTPUT_NAME <name> QMLDIR <file> [IMPORT_ROOT <dir>]
#                          SOURCES <file>... [LIBRARIES <library>...])
#       A plug-in library laid out as the QML module <module> (for example Velmora.Scrivet) in
#       <dir>/<module with dots as folders>, beside a copy of its qmldir, so that the folder can be
#       copied as it is into an application's QML import path. <dir> defaults to ${CMAKE_BINARY_DIR}/qml.
#
#   velmora_add_qml_plugin_library_test(<plugin target> CLASS <plug-in class> METADATA_SIZE <bytes>
#                                       [LABELS <label>...] [QT_DLLS <Qt DLL>...])
#       GoogleTest cases that read the built library as Qt's plug-in loader does: the exact metadata
#       block of <bytes> bytes, the IID and class name, and the one plug-in object of
#       qt_plugin_instance. On Windows also <Class>Library.WindowsDllInterface: the DLL exports only
#       the two entry points and imports exactly the QT_DLLS of Qt, besides the C++ runtime that
#       Qt's own DLLs import and Windows system DLLs (velmora_add_binary_interface_test). The test's
#       source is testing/qml/plugin_library_test.cpp.
#
#   velmora_add_qml_test(<name> QML <tst file> MODULES <plugin target>... [LABELS <label>...]
#                        [LAUNCHER <command>...] [ENVIRONMENT <VAR=value>...] [TIMEOUT <seconds>])
#       Runs one tst_*.qml file in Qt's qmltestrunner, in a process of its own (QML type registration
#       is process-wide). Each run copies the modules of the plug-in targets into a fresh import
#       folder and starts the runner in a fresh working folder; see RunQmlTest.cmake.
#       The test fails when the runner reports a failure or runs none of the file's test functions.
#       LAUNCHER wraps the run (a command that ends by running its arguments); a launcher that prints
#       a line starting with "SKIPPED: " marks the test skipped.
#
# Cache settings: VELMORA_QMLTESTRUNNER (the runner), VELMORA_QML_TEST_EMULATOR (a program the runner
# is started through, by default CMAKE_CROSSCOMPILING_EMULATOR), VELMORA_QML_TEST_ARGS (extra runner
# arguments).
#
# Windows cross builds: the plug-ins share the C++ runtime DLLs of Qt's own DLLs; tests run Qt's
# qmltestrunner.exe under Wine with Windows paths (drive Z: is the Unix root) and the offscreen
# platform named on its command line, since Wine keeps QT_* variables from the program; the library
# test also checks the DLL's exports and imports (BinaryInterface.cmake).

find_package(Qt5 5.15 REQUIRED COMPONENTS Core Qml)
include(WindowsPath)
include(BinaryInterface)

set(_velmora_qml_dir "${CMAKE_CURRENT_LIST_DIR}")

if(MINGW)
  # Qt's DLLs import the MinGW C++ runtime DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1). What
  # links Qt in this folder uses that one runtime rather than the static copy the toolchain links
  # elsewhere, so that objects, allocations and exceptions cross between Qt and the plug-in as within
  # one program. (Included at folder scope: these are the folder's own link flags.)
  foreach(_velmora_kind EXE SHARED MODULE)
    string(REGEX REPLACE "(^| )-static( |$)" " " CMAKE_${_velmora_kind}_LINKER_FLAGS
           "${CMAKE_${_velmora_kind}_LINKER_FLAGS}")
  endforeach()
endif()

function(velmora_add_qml_plugin target)
  cmake_parse_arguments(ARG "" "URI;OUTPUT_NAME;QMLDIR;IMPORT_ROOT" "SOURCES;LIBRARIES" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_URI OR NOT ARG_OUTPUT_NAME OR NOT ARG_QMLDIR OR NOT ARG_SOURCES)
    message(FATAL_ERROR "velmora_add_qml_plugin(${target}): needs URI, OUTPUT_NAME, QMLDIR and SOURCES")
  endif()
  if(NOT ARG_IMPORT_ROOT)
    set(ARG_IMPORT_ROOT "${CMAKE_BINARY_DIR}/qml")
  endif()
  string(REPLACE "." "/" module_path "${ARG_URI}")
  set(module_dir "${ARG_IMPORT_ROOT}/${module_path}")

  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE Qt5::Core Qt5::Qml ${ARG_LIBRARIES})
  set_target_properties(${target} PROPERTIES
    AUTOMOC ON
    OUTPUT_NAME "${ARG_OUTPUT_NAME}"
    # "$<0:>" keeps multi-configuration generators from adding a per-configuration sub-folder.
    LIBRARY_OUTPUT_DIRECTORY "${module_dir}$<0:>"
    RUNTIME_OUTPUT_DIRECTORY "${module_dir}$<0:>"
    VELMORA_QML_MODULE_PATH "${module_path}"
    VELMORA_QML_MODULE_DIR "${module_dir}")
  if(WIN32)
    # Qt's loader looks for <name>.dll on Windows and lib<name>.so elsewhere.
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
  configure_file("${ARG_QMLDIR}" "${module_dir}/qmldir" COPYONLY)
endfunction()

function(velmora_add_qml_plugin_library_test plugin)
  cmake_parse_arguments(ARG "" "CLASS;METADATA_SIZE" "LABELS;QT_DLLS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_CLASS OR NOT ARG_METADATA_SIZE)
    message(FATAL_ERROR "velmora_add_qml_plugin_library_test(${plugin}): needs CLASS and METADATA_SIZE")
  endif()
  set(test_target ${plugin}_library_test)
  add_executable(${test_target} "${PROJECT_SOURCE_DIR}/testing/qml/plugin_library_test.cpp")
  target_link_libraries(${test_target} PRIVATE Qt5::Core Qt5::Qml GTest::gtest)
  velmora_test_path(plugin_file "$<TARGET_FILE:${plugin}>")
  target_compile_definitions(${test_target} PRIVATE
    VELMORA_PLUGIN_FILE="${plugin_file}"
    VELMORA_PLUGIN_CLASS="${ARG_CLASS}"
    VELMORA_PLUGIN_METADATA_SIZE=${ARG_METADATA_SIZE}
    VELMORA_PLUGIN_SUITE=${ARG_CLASS}Library)
  add_dependencies(${test_target} ${plugin})
  velmora_add_gtest(${test_target} LABELS ${ARG_LABELS})

  # On Windows, QT_DLLS names the Qt DLLs the plug-in must import, no more and no fewer.
  if(WIN32)
    if(NOT ARG_QT_DLLS)
      message(FATAL_ERROR "velmora_add_qml_plugin_library_test(${plugin}): needs QT_DLLS on Windows")
    endif()
    velmora_add_binary_interface_test(${ARG_CLASS}Library.WindowsDllInterface BINARY "$<TARGET_FILE:${plugin}>"
      EXPORTS qt_plugin_instance qt_plugin_query_metadata
      REQUIRED_IMPORTS ${ARG_QT_DLLS}
      IMPORTS ${VELMORA_WINDOWS_SYSTEM_DLLS}
      RUNTIME_OF "$<TARGET_FILE:Qt5::Core>"
      LABELS ${ARG_LABELS})
  endif()
endfunction()

# VELMORA_QMLTESTRUNNER: Qt's QML test runner, from the QuickTest tools beside qmake. A cross build
# takes the target's qmltestrunner.exe from its Qt only, never the build machine's runner.
if(TARGET Qt5::qmake AND NOT VELMORA_QMLTESTRUNNER)
  get_target_property(_velmora_qmake Qt5::qmake IMPORTED_LOCATION)
  get_filename_component(_velmora_qt_bin "${_velmora_qmake}" DIRECTORY)
  if(VELMORA_WINE)
    # A file, not a program: Qt installs its .exe files without the execute bit.
    find_file(VELMORA_QMLTESTRUNNER NAMES qmltestrunner.exe HINTS "${_velmora_qt_bin}" NO_DEFAULT_PATH)
  else()
    find_program(VELMORA_QMLTESTRUNNER NAMES qmltestrunner qmltestrunner.exe HINTS "${_velmora_qt_bin}")
  endif()
endif()
set(VELMORA_QML_TEST_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}" CACHE STRING
    "Program (and arguments) that qmltestrunner is started through; empty to start it directly")
set(_velmora_qml_test_args "")
if(WIN32)
  # The "windows" platform plug-in needs a display (and is not in the cross-built Qt).
  set(_velmora_qml_test_args -platform offscreen)
endif()
set(VELMORA_QML_TEST_ARGS "${_velmora_qml_test_args}" CACHE STRING "Extra arguments for every qmltestrunner run")

# In a sanitized build the runtimes that the uninstrumented runner must preload to load an
# instrumented plug-in, joined with ":"; empty otherwise.
set(VELMORA_SANITIZER_PRELOAD "")
if(VELMORA_SANITIZE)
  set(_velmora_runtimes "")
  foreach(_runtime libasan.so libubsan.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime}
                    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND _velmora_runtimes "${_path}")
  endforeach()
  list(JOIN _velmora_runtimes ":" VELMORA_SANITIZER_PRELOAD)
endif()

function(velmora_add_qml_test name)
  cmake_parse_arguments(ARG "" "QML;TIMEOUT" "MODULES;LABELS;LAUNCHER;ENVIRONMENT" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_QML OR NOT ARG_MODULES)
    message(FATAL_ERROR "velmora_add_qml_test(${name}): needs QML and MODULES")
  endif()
  if(NOT VELMORA_QMLTESTRUNNER)
    message(FATAL_ERROR "qmltestrunner not found: install Qt's QML test tools (Debian package "
                        "qtdeclarative5-dev-tools) or set VELMORA_QMLTESTRUNNER")
  endif()
  get_filename_component(qml_file "${ARG_QML}" ABSOLUTE)

  set(modules "")
  set(required "")
  foreach(plugin IN LISTS ARG_MODULES)
    get_target_property(module_path ${plugin} VELMORA_QML_MODULE_PATH)
    get_target_property(module_dir ${plugin} VELMORA_QML_MODULE_DIR)
    string(APPEND modules "list(APPEND MODULES [==[${module_path}]==] [==[${module_dir}]==])\n")
    list(APPEND required "$<TARGET_FILE:${plugin}>")
  endforeach()

  set(environment QT_QPA_PLATFORM=offscreen QML_DISABLE_DISK_CACHE=1 ${ARG_ENVIRONMENT})
  if(VELMORA_SANITIZER_PRELOAD)
    # Qt's own allocations that live to the exit of the uninstrumented runner are not ours to report.
    list(APPEND environment "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  endif()

  # Lists with ";" do not survive a test's command line, so each test's settings go into a script.
  set(settings "${CMAKE_CURRENT_BINARY_DIR}/qml-tests/${name}.cmake")
  file(GENERATE OUTPUT "${settings}" CONTENT
"set(RUNNER [==[${VELMORA_QMLTESTRUNNER}]==])
set(RUNNER_ARGS [==[${VELMORA_QML_TEST_ARGS}]==])
set(EMULATOR [==[${VELMORA_QML_TEST_EMULATOR}]==])
set(LAUNCHER [==[${ARG_LAUNCHER}]==])
set(ENVIRONMENT [==[${environment}]==])
set(PRELOAD [==[${VELMORA_SANITIZER_PRELOAD}]==])
set(TEST_FILE [==[${qml_file}]==])
set(VELMORA_WINE ${VELMORA_WINE})
set(MODULES \"\")
${modules}")

  add_test(NAME ${name}
           COMMAND "${CMAKE_COMMAND}" -DSETTINGS=${settings} -P "${_velmora_qml_dir}/RunQmlTest.cmake")
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABELS}"
    REQUIRED_FILES "${required}"
    SKIP_REGULAR_EXPRESSION "(^|\n)SKIPPED: ")
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
