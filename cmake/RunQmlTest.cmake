# Runs one QML test file in qmltestrunner: cmake -DSETTINGS=<file> -P RunQmlTest.cmake
#
# SETTINGS (written by velmora_add_qml_test) sets RUNNER, RUNNER_ARGS, EMULATOR, LAUNCHER, ENVIRONMENT
# (VAR=value items), PRELOAD (libraries for the runner's LD_PRELOAD, or empty), TEST_FILE and MODULES
# (pairs of module path and built module folder), VELMORA_WINE (the runner is a Windows program under
# Wine: it is handed the stage's paths as velmora_test_path names them).
#
# The run happens in a fresh stage under the system's temporary folder, which any user can reach:
#   imports/  a copy of each module folder as it is, as an application would ship it
#   work/     the runner's working folder
#   tmp/      TMPDIR (and TEMP/TMP) of the runner
#   runtime/  XDG_RUNTIME_DIR of the runner
# The test file is copied into the stage root, apart from the module folders: a qmldir beside a test
# file makes the engine take that folder for a module of its own.
# The launcher sees the stage as QML_TEST_STAGE. The stage is removed afterwards.
# The runner writes its plain-text report to a file, which is then printed: under Wine it prints
# nothing to a pipe.

include("${SETTINGS}")
include("${CMAKE_CURRENT_LIST_DIR}/WindowsPath.cmake")

set(temp "$ENV{TMPDIR}")
foreach(variable TEMP TMP)
  if(NOT temp)
    set(temp "$ENV{${variable}}")
  endif()
endforeach()
if(NOT temp)
  set(temp /tmp)
endif()

# A run that was killed (a time-out) leaves its stage; the next run of the same test in the same build
# tree clears it. The random part keeps the name from being known beforehand.
string(MD5 key "${SETTINGS}")
string(SUBSTRING "${key}" 0 12 key)
file(GLOB stale LIST_DIRECTORIES true "${temp}/qml-test-${key}-*")
if(stale)
  file(REMOVE_RECURSE ${stale})
endif()
string(RANDOM LENGTH 10 suffix)
set(stage "${temp}/qml-test-${key}-${suffix}")
file(MAKE_DIRECTORY "${stage}/imports" "${stage}/work" "${stage}/tmp" "${stage}/runtime")
file(CHMOD "${stage}" "${stage}/imports" "${stage}/work" "${stage}/tmp"
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                           WORLD_EXECUTE)
file(CHMOD "${stage}/runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

list(LENGTH MODULES count)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET MODULES ${i} module_path)
    list(GET MODULES ${j} module_dir)
    get_filename_component(parent "${stage}/imports/${module_path}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(COPY "${module_dir}/" DESTINATION "${stage}/imports/${module_path}")
  endforeach()
endif()
get_filename_component(test_name "${TEST_FILE}" NAME)
file(COPY "${TEST_FILE}" DESTINATION "${stage}")

foreach(assignment IN LISTS ENVIRONMENT)
  string(FIND "${assignment}" "=" at)
  string(SUBSTRING "${assignment}" 0 ${at} variable)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${assignment}" ${at} -1 value)
  set(ENV{${variable}} "${value}")
endforeach()
foreach(variable TMPDIR TEMP TMP)
  set(ENV{${variable}} "${stage}/tmp")
endforeach()
set(ENV{XDG_RUNTIME_DIR} "${stage}/runtime")
set(ENV{QML_TEST_STAGE} "${stage}")

# The sanitizer runtimes go to the runner alone, through env(1): the launcher and the programs it
# starts stay as they are. (CMake's own "-E env" would reset ignored signals in its child.)
set(preload "")
if(PRELOAD)
  set(preload env "LD_PRELOAD=${PRELOAD}")
endif()

# In tmp/, which the launcher may hand to the user it runs the test as.
set(report "${stage}/tmp/qmltestrunner-report.txt")
velmora_test_path(runner_imports "${stage}/imports")
velmora_test_path(runner_input "${stage}/${test_name}")
velmora_test_path(runner_report "${report}")

execute_process(
  COMMAND ${LAUNCHER} ${preload} ${EMULATOR} "${RUNNER}" -import "${runner_imports}"
          -input "${runner_input}" -o "${runner_report},txt" ${RUNNER_ARGS}
  WORKING_DIRECTORY "${stage}/work"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output ECHO_OUTPUT_VARIABLE)

set(ran "")
if(EXISTS "${report}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${report}")
  file(STRINGS "${report}" ran REGEX "^[A-Z!]+ *: .*::test_[^(]*\\(")
endif()
file(REMOVE_RECURSE "${stage}")
if(NOT result STREQUAL "0")
  # qmltestrunner's exit code is the number of failed test functions.
  message(FATAL_ERROR "${test_name}: qmltestrunner ended with ${result}")
endif()
# initTestCase and cleanupTestCase always run. A file whose test functions are all mistaken for data
# functions (a name ending in "_data") would pass with those two alone.
if(NOT ran AND NOT output MATCHES "(^|\n)SKIPPED: ")
  message(FATAL_ERROR "${test_name}: no test function ran")
endif()
