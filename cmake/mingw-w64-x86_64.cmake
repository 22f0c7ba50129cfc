# Cross compiling for Windows x86-64 with MinGW-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
# The posix thread model: the win32 one has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-ranlib CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${_triple}-dlltool CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})

# Qt 5.15 for Windows: Debian has none, so scripts/windows-qt.sh builds it once per machine into a cache
# outside the clone and names its prefix; -DVELMORA_WINDOWS_QT=<prefix> takes another one. A missing
# prefix is left to the parts that need Qt to report.
if(NOT VELMORA_WINDOWS_QT)
  execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-qt.sh" --prefix
                  OUTPUT_VARIABLE _qt_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _qt_status)
  if(_qt_status EQUAL 0)
    set(VELMORA_WINDOWS_QT "${_qt_prefix}" CACHE PATH "Qt 5.15 for Windows x86-64 built with MinGW-w64 (posix threads)")
  endif()
endif()
# try_compile projects read this file again; hand them the prefix instead of asking the script again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WINDOWS_QT)
if(VELMORA_WINDOWS_QT AND EXISTS "${VELMORA_WINDOWS_QT}/lib/cmake/Qt5")
  # Qt's CMake packages are looked up below the root paths only, so the prefix is one of them.
  list(APPEND CMAKE_FIND_ROOT_PATH "${VELMORA_WINDOWS_QT}")
endif()
# zlib from libz-mingw-w64-dev, linked in: the same zlib release as Debian's native one, and no zlib1.dll
# beside the plug-in.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link everything static so that the binaries import only Windows system DLLs and msvcrt
# (-static-libgcc -static-libstdc++ alone would still need libwinpthread-1.dll). Binaries that link
# Qt's DLLs share Qt's C++ runtime DLLs instead (cmake/QmlModules.cmake).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
