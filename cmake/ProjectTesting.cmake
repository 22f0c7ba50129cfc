# Test plumbing shared by every deliverable: the path rule for programs under Wine (WindowsPath.cmake),
# the binary-interface check (BinaryInterface.cmake), GoogleTest, and the Wine runner.
#
# Native builds use Debian's GoogleTest. Windows cross builds compile GoogleTest's sources with the
# cross compiler and run every test binary under Wine, in a prefix kept inside the build tree.

include(WindowsPath)
include(BinaryInterface)
include(BuildLayout)

if(NOT BUILD_TESTING)
  return()
endif()

if(VELMORA_WINE)
  velmora_build_path(_velmora_wineprefix wineprefix)
  set(VELMORA_WINEPREFIX "${_velmora_wineprefix}" CACHE PATH "Wine prefix for running Windows tests")
  # The environment itself is scripts/wine.sh's, shared with the scripts that make the prefix.
  set(VELMORA_WINE_SH "${PROJECT_SOURCE_DIR}/scripts/wine.sh")
  set(VELMORA_WINDOWS_QT_BIN "")
  if(VELMORA_WINDOWS_QT)
    set(VELMORA_WINDOWS_QT_BIN "${VELMORA_WINDOWS_QT}/bin")
  endif()
  configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run.sh"
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE
                 @ONLY)
  # Every executable target created after this point runs through Wine in add_test and
  # gtest_discover_tests.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")

  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(_saved_werror ${CMAKE_COMPILE_WARNING_AS_ERROR})
  set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/_googletest" EXCLUDE_FROM_ALL SYSTEM)
  set(CMAKE_COMPILE_WARNING_AS_ERROR ${_saved_werror})
  # GoogleTest's own CMake defines the GTest::gtest, GTest::gtest_main, GTest::gmock aliases.
else()
  find_package(GTest REQUIRED)
endif()

include(GoogleTest)

# velmora_add_gtest(<target> [LABELS <label>...] [TIMEOUT <seconds>] [ENVIRONMENT <VAR=value>...]
#                   [ENVIRONMENT_MODIFICATION <VAR=op:value>...]): registers every case of a GoogleTest
# binary with CTest. Discovery happens when the tests run, so a cross build does not start Wine while
# it links.
function(velmora_add_gtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;ENVIRONMENT;ENVIRONMENT_MODIFICATION" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velmora_add_gtest(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  set(_properties LABELS "${ARG_LABELS}")
  if(ARG_TIMEOUT)
    list(APPEND _properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND _properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ARG_ENVIRONMENT_MODIFICATION)
    list(APPEND _properties ENVIRONMENT_MODIFICATION "${ARG_ENVIRONMENT_MODIFICATION}")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${_properties})
endfunction()
