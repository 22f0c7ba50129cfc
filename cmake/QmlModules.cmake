# Helpers shared by the QML plug-ins and their tests.

# velmora_qml_module_layout(<target> <module dir> <qmldir file>): builds the plug-in library straight
# into <module dir> beside a copy of its qmldir, so that the folder can be copied as it is into an
# application's QML import path.
function(velmora_qml_module_layout target module_dir qmldir_file)
  # "$<0:>" keeps multi-configuration generators from adding a per-configuration sub-folder.
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${module_dir}$<0:>")
  if(WIN32)
    # Qt's loader looks for <name>.dll on Windows and lib<name>.so elsewhere.
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
  configure_file("${qmldir_file}" "${module_dir}/qmldir" COPYONLY)
endfunction()

# VELMORA_QMLTESTRUNNER: Qt's QML test runner, from the QuickTest tools beside qmake.
if(TARGET Qt5::qmake AND NOT VELMORA_QMLTESTRUNNER)
  get_target_property(_velmora_qmake Qt5::qmake IMPORTED_LOCATION)
  get_filename_component(_velmora_qt_bin "${_velmora_qmake}" DIRECTORY)
  find_program(VELMORA_QMLTESTRUNNER qmltestrunner HINTS "${_velmora_qt_bin}")
endif()

# VELMORA_SANITIZER_PRELOAD: in a sanitized build, the runtimes that an uninstrumented program (such as
# qmltestrunner) must preload to load an instrumented plug-in, joined with ":"; empty otherwise.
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
