# velmora_test_path(<var> <path>): <path> as the build's programs name it. Under Wine a Windows program
# reaches the Unix root as drive Z:, so it gets "Z:<path>" (forward slashes, which Windows accepts and
# which a C string or a CMake list carries unescaped); a native program gets <path> itself.
#
# VELMORA_WINE names the cross build for Windows, whose programs run under Wine; the whole build tests
# it for what differs there. By default it follows the toolchain; a script run with cmake -P sets it
# before it includes this file.
include_guard(GLOBAL)
if(NOT DEFINED VELMORA_WINE)
  if(CMAKE_CROSSCOMPILING AND WIN32)
    set(VELMORA_WINE ON)
  else()
    set(VELMORA_WINE OFF)
  endif()
endif()

function(velmora_test_path var path)
  if(VELMORA_WINE)
    set(path "Z:${path}")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()
