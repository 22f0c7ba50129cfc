#!/usr/bin/env bash
# Builds the part of Qt 5.15.8 for Windows x86-64 that this project uses, from Debian's own source
# packages with the MinGW-w64 posix-thread compilers, once per machine, into a cache outside the clone.
#
#   bash scripts/windows-qt.sh           build the Qt if the cache lacks it, then print its prefix
#   bash scripts/windows-qt.sh --prefix  print the prefix the current options map to (builds nothing)
#
# What is built: QtCore, QtGui, QtXml, QtTest, QtQml, QtQmlModels, QtQuick and QtQuickTest, the
# offscreen platform plug-in, the QtQuick, QtQuick.Window and QtTest imports and qmltestrunner.exe:
# what the QML plug-ins link, what their tests load in qmltestrunner (QtQuick 2 and QtTest 1.2 files on
# the offscreen platform) and what the demonstration programs need. This Qt serves the tests and the
# demonstrations only (applications bring their own Qt), so it is built at -O1, which compiles in about
# two thirds of the time of Qt's -O2/-O3. The host tools (moc, rcc, qlalr, qvkgen, tracegen,
# qmltyperegistrar) are Debian's own from qtbase5-dev-tools and qtdeclarative5-dev-tools, which
# must be the same Qt release; the sources are fetched at exactly those packages' versions.
#
# The cache folder is keyed by the Qt version, the compiler, and a hash of the whole recipe below
# (options, folders, mkspec, the versions of the compiler and of Debian's host tools, and the code of
# the build steps), so a change of any of them builds a new Qt beside the old one and never reuses a
# mismatched one. Every
# build runs in a temporary folder next to the cache and is renamed into place only once it is
# complete; a folder under the final name therefore always holds a finished Qt.
#
# Environment: VELMORA_CACHE_DIR (default ${XDG_CACHE_HOME:-$HOME/.cache}/velmora),
#              VELMORA_QT_JOBS (parallel compile jobs, default: all processors).
set -euo pipefail

qt_version=5.15.8
triple=x86_64-w64-mingw32
# HOME may be missing in a bare CI environment; the account's home folder stands in for it.
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cache_root=${VELMORA_CACHE_DIR:-${XDG_CACHE_HOME:-$home/.cache}/velmora}
jobs=${VELMORA_QT_JOBS:-$(nproc)}

# Debian's build-machine Qt tools, and the packages they come from (which name the source versions).
host_bins=/usr/lib/qt5/bin
host_tools=(moc rcc qlalr qvkgen tracegen qmltyperegistrar)
declare -A tools_package=([qtbase]=qtbase5-dev-tools [qtdeclarative]=qtdeclarative5-dev-tools)
declare -A source_package=([qtbase]=qtbase-opensource-src [qtdeclarative]=qtdeclarative-opensource-src)

# The recipe: everything that changes the resulting binaries goes into the cache key.
qtbase_options=(
  -opensource -confirm-license -release -shared
  -platform linux-g++ -xplatform win32-g++-posix -device-option "CROSS_COMPILE=$triple-"
  -external-hostbindir "$host_bins"
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-openssl -no-vulkan -no-fontconfig
  -qt-zlib -qt-pcre -qt-freetype -no-harfbuzz -no-libpng -no-libjpeg -no-gif -no-ico
  -no-widgets -no-feature-sql -no-sql-sqlite -no-feature-direct3d9 -no-direct2d
  -no-feature-network -no-feature-concurrent
)
# The folders of qtbase that are built, in order (a folder and its .pro file when they differ). The
# offscreen platform plug-in needs FreeType and the font database and event dispatcher support.
qtbase_folders=(
  src/corelib:qtzlib.pro src/3rdparty/pcre2 src/corelib src/winmain src/xml src/3rdparty/freetype src/gui
  src/platformheaders src/platformsupport/eventdispatchers src/platformsupport/fontdatabases src/testlib
  src/plugins/platforms/offscreen
)
# Qt Quick without the items, the debugger and profiler services, the JIT and the worker script; the
# tests' QML uses none of them.
qtdeclarative_options=(
  -no-feature-d3d12 -no-feature-qml-debug -no-feature-qml-profiler -no-feature-qml-preview
  -no-feature-qml-jit -no-feature-qml-worker-script -no-feature-qml-devtools -no-feature-qml-network
  -no-feature-qml-xml-http-request -no-feature-qml-table-model
  -no-feature-quick-particles -no-feature-quick-canvas -no-feature-quick-shadereffect
  -no-feature-quick-path -no-feature-quick-pathview -no-feature-quick-sprite
  -no-feature-quick-animatedimage -no-feature-quick-designer -no-feature-quick-flipable
  -no-feature-quick-gridview -no-feature-quick-listview -no-feature-quick-tableview
  -no-feature-quick-draganddrop -no-feature-quick-repeater -no-feature-quick-positioners
  -no-feature-quick-viewtransitions
)
# Each folder is configured by qmake only when its turn comes: its QML type registrations are generated
# from what the folders before it have installed.
qtdeclarative_folders=(
  src/qml src/qmlmodels src/quick src/qmltest src/imports/qtquick2 src/imports/window src/imports/testlib
  tools/qmltestrunner
)
# The stock win32-g++ mkspec calls the win32-thread compilers; Qt and the plug-ins must share the
# posix-thread C++ runtime, so a copy of it calls the -posix ones, and at -O1 (see above).
mkspec_override="QMAKE_CC = \$\${CROSS_COMPILE}gcc-posix
QMAKE_CXX = \$\${CROSS_COMPILE}g++-posix
QMAKE_LINK = \$\${CROSS_COMPILE}g++-posix
QMAKE_LINK_C = \$\${CROSS_COMPILE}gcc-posix
QMAKE_CFLAGS_OPTIMIZE = -O1
QMAKE_CFLAGS_OPTIMIZE_FULL = -O1
QMAKE_CFLAGS_RELEASE = \$\$replace(QMAKE_CFLAGS_RELEASE, -O2, -O1)
QMAKE_CXXFLAGS_RELEASE = \$\$replace(QMAKE_CXXFLAGS_RELEASE, -O2, -O1)"
# The C++ runtime that Qt's DLLs import; it is shipped beside them.
runtime_dlls=(
  "/usr/lib/gcc/$triple/12-posix/libstdc++-6.dll"
  "/usr/lib/gcc/$triple/12-posix/libgcc_s_seh-1.dll"
  "/usr/$triple/lib/libwinpthread-1.dll"
)

die() { echo "windows-qt: error: $*" >&2; exit 1; }

compiler_version() {
  command -v "$triple-g++-posix" >/dev/null ||
    die "$triple-g++-posix is missing: run 'bash scripts/deps.sh' first"
  "$triple-g++-posix" -dumpfullversion
}

# host_tools_version <module>: the Debian version of the package holding the module's host tools,
# which must be of this Qt release.
host_tools_version() {
  local package=${tools_package[$1]} version
  version=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null) || version=""
  [[ -n $version ]] || die "$package is missing: run 'bash scripts/deps.sh' first"
  [[ $version == "$qt_version"[+~-]* ]] ||
    die "$package $version is not Qt $qt_version: its tools cannot build this Qt"
  echo "$version"
}

# Assignments of their own, so that a failure stops the script (set -e).
compiler=$(compiler_version)
declare -A tools_version
tools_version[qtbase]=$(host_tools_version qtbase)
tools_version[qtdeclarative]=$(host_tools_version qtdeclarative)

# step <description> <command...>: runs one step with its output in the log, and on failure keeps the
# log beside the cache and says which step failed.
step() {
  local what=$1
  shift
  printf '   [%3d min] %s\n' $(((SECONDS - start) / 60)) "$what" >&2
  echo "==== $what" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    cp "$log" "$failed_log"
    echo >&2
    tail -n 30 "$log" | sed 's/^/   | /' >&2
    die "step failed: $what. Full log: $failed_log"
  fi
}

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"

offers_qt_source() {
  local versions
  versions=$(apt-cache showsrc "${source_package[qtbase]}" 2>/dev/null | sed -n 's/^Version: //p')
  grep -qxF "${tools_version[qtbase]}" <<<"$versions"
}

# apt-get source needs deb-src entries, which a stock Debian installation leaves out. They are added
# next to the binary ones, for the same mirrors and suites.
enable_deb_src() {
  offers_qt_source && return 0
  local list=/etc/apt/sources.list.d/velmora-deb-src.sources
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$list" >/dev/null
  elif [[ -f /etc/apt/sources.list ]] && grep -q '^deb ' /etc/apt/sources.list; then
    list=/etc/apt/sources.list.d/velmora-deb-src.list
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $SUDO tee "$list" >/dev/null
  else
    echo "no Debian package sources found to derive deb-src entries from" >&2
    return 1
  fi
  $SUDO apt-get update -q
  offers_qt_source || {
    echo "the package sources offer no ${source_package[qtbase]} ${tools_version[qtbase]}, the version" \
      "of the installed host tools; upgrade ${tools_package[*]} to the archive's current version" >&2
    return 1
  }
}

# The sources of exactly the release the host tools were built from.
fetch_sources() {
  cd "$work" || return 1
  local module
  for module in qtbase qtdeclarative; do
    apt-get source -q --only-source "${source_package[$module]}=${tools_version[$module]}" || return 1
    mv "${source_package[$module]}-$qt_version"* "$module" || return 1
  done
}

make_mkspec() {
  local specs="$work/qtbase/mkspecs"
  [[ -f $specs/win32-g++/qmake.conf ]] || { echo "win32-g++ mkspec missing" >&2; return 1; }
  cp -r "$specs/win32-g++" "$specs/win32-g++-posix" &&
    printf '\n%s\n' "$mkspec_override" >>"$specs/win32-g++-posix/qmake.conf"
}

# Debian's host tools stand in the prefix where Qt's build and CMake look for them.
link_host_tools() {
  mkdir -p "$work/prefix/bin" || return 1
  local tool
  for tool in "${host_tools[@]}"; do
    [[ -x $host_bins/$tool ]] || { echo "$host_bins/$tool is missing" >&2; return 1; }
    ln -s "$host_bins/$tool" "$work/prefix/bin/$tool" || return 1
  done
}

configure_qtbase() {
  # MAKEFLAGS: configure builds qmake itself, serially unless told otherwise.
  cd "$work/qtbase" && MAKEFLAGS="-j$jobs" ./configure -prefix "$work/prefix" "${qtbase_options[@]}" &&
    make install_mkspecs install_syncqt sub-qmake-qmake-aux-pro-install_subtargets
}

# qmltypes.prf, the qmake feature that generates the QML type registrations, comes with the
# qmltyperegistrar folder, which is not built; without it every module would build without them.
configure_qtdeclarative() {
  cd "$work/qtdeclarative" && "$work/prefix/bin/qmake" qtdeclarative.pro -- "${qtdeclarative_options[@]}" &&
    cp src/qmltyperegistrar/qmltypes.prf "$work/prefix/mkspecs/features/"
}

# build_folders <module> <folder[:file.pro]>...: configures, builds and installs each folder in turn.
build_folders() {
  local module=$1 entry folder pro
  shift
  for entry in "$@"; do
    folder=${entry%%:*}
    pro=${entry#*:}
    [[ $entry == *:* ]] || pro=$(basename "$folder").pro
    echo "== $module/$folder"
    mkdir -p "$work/$module/$folder" &&
      (cd "$work/$module/$folder" && "$work/prefix/bin/qmake" -o Makefile "$pro" && make -j"$jobs" &&
        make install) || return 1
  done
}

finish_prefix() {
  cp "${runtime_dlls[@]}" "$work/prefix/bin/" || return 1
  # Nothing here is debugged: the copied C++ runtime alone sheds 22 of its 24 MB of debugging data.
  find "$work/prefix" -type f \( -name '*.dll' -o -name '*.exe' \) -exec "$triple-strip" --strip-unneeded {} + &&
    strip "$work/prefix/bin/qmake" || return 1
  local f
  for f in bin/Qt5Core.dll bin/Qt5Qml.dll bin/Qt5Xml.dll bin/Qt5Quick.dll bin/Qt5QuickTest.dll \
    bin/qmltestrunner.exe bin/qmake bin/moc bin/rcc plugins/platforms/qoffscreen.dll qml/QtQuick.2/qmldir \
    qml/QtQuick/Window.2/qmldir qml/QtTest/qmldir qml/QtTest/TestCase.qml lib/cmake/Qt5/Qt5Config.cmake \
    lib/cmake/Qt5Qml/Qt5QmlConfig.cmake lib/cmake/Qt5Xml/Qt5XmlConfig.cmake; do
    [[ -e $work/prefix/$f ]] || { echo "the finished Qt lacks $f" >&2; return 1; }
  done
  {
    echo "Qt $qt_version for $triple, built $(date -u +%FT%TZ) in $((SECONDS - start)) s with $jobs jobs"
    echo "compiler: $triple-g++-posix $compiler"
    dpkg-parsechangelog -l "$work/qtbase/debian/changelog" -S Version | sed 's/^/qtbase source: /'
    dpkg-parsechangelog -l "$work/qtdeclarative/debian/changelog" -S Version | sed 's/^/qtdeclarative source: /'
    echo "host tools: $host_bins (${tools_package[qtbase]} ${tools_version[qtbase]}," \
      "${tools_package[qtdeclarative]} ${tools_version[qtdeclarative]})"
    echo "qtbase options: ${qtbase_options[*]}"
    echo "qtbase folders: ${qtbase_folders[*]}"
    echo "qtdeclarative options: ${qtdeclarative_options[*]}"
    echo "qtdeclarative folders: ${qtdeclarative_folders[*]}"
  } >"$work/prefix/velmora-qt-complete"
}

# The build, step by step; these functions are part of the recipe.
recipe_functions=(build_qt fetch_sources make_mkspec link_host_tools configure_qtbase build_folders
  configure_qtdeclarative finish_prefix)
build_qt() {
  step "adding deb-src package sources (apt-get update)" enable_deb_src
  step "fetching and unpacking Debian's source packages (apt-get source)" fetch_sources
  step "making the win32-g++-posix mkspec" make_mkspec
  step "linking Debian's Qt host tools into the prefix" link_host_tools
  step "configuring qtbase" configure_qtbase
  step "building qtbase: ${qtbase_folders[*]}" build_folders qtbase "${qtbase_folders[@]}"
  step "configuring qtdeclarative" configure_qtdeclarative
  step "building qtdeclarative: ${qtdeclarative_folders[*]}" build_folders qtdeclarative "${qtdeclarative_folders[@]}"
  step "adding the MinGW C++ runtime, stripping and checking the result" finish_prefix
}

# The cache key covers the whole recipe: the settings at the top, the versions of the compiler and of
# the host tools, and the code of the build's functions (as bash prints it: without comments).
cache_key() {
  local recipe
  recipe=$(printf '%s\n' "$qt_version" "${qtbase_options[@]}" -- "${qtbase_folders[@]}" -- \
    "${qtdeclarative_options[@]}" -- "${qtdeclarative_folders[@]}" -- "${host_tools[@]}" -- \
    "${runtime_dlls[@]}" -- "$mkspec_override" "$compiler" "${tools_version[qtbase]}" \
    "${tools_version[qtdeclarative]}" && declare -f "${recipe_functions[@]}")
  echo "qt-$qt_version-$triple-gcc$compiler-$(sha256sum <<<"$recipe" | cut -c1-12)"
}

prefix="$cache_root/$(cache_key)"
stamp="$prefix/velmora-qt-complete"

if [[ ${1:-} == --prefix ]]; then
  echo "$prefix"
  exit 0
fi
[[ $# -eq 0 ]] || die "unknown argument '$1' (use no argument or --prefix)"

if [[ -f $stamp ]]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
# One build per key at a time: a second run waits here, then finds the finished cache.
exec 9>"$prefix.lock"
if ! flock -n 9; then
  echo "== Qt for Windows: another run is building $prefix; waiting for it" >&2
  flock 9
fi
if [[ -f $stamp ]]; then
  echo "$prefix"
  exit 0
fi
# A folder under the final name without the stamp cannot come from this script (it renames complete
# builds only); refuse to guess what it is.
[[ ! -e $prefix ]] || die "$prefix exists but is not a complete Qt build; remove it and run again"

# Leftovers of interrupted runs (killed, power lost) are never reused.
rm -rf "$prefix".partial.*
work=$(mktemp -d "$prefix.partial.XXXXXX")
log="$work/build.log"
failed_log="$prefix.failed.log"
trap 'rm -rf "$work"' EXIT

start=$SECONDS
cat >&2 <<EOF
== Qt $qt_version for Windows x86-64 (the parts of qtbase and qtdeclarative used here) is not in the
   cache yet. Building it once from Debian's source packages with the MinGW posix compilers, $jobs jobs.
   This takes about 1,000 CPU-seconds: some 4 minutes with 8 jobs and 8 on 2 cores;
   later runs and fresh clones on this machine reuse it from
   $prefix
   Full log while it runs: $log
EOF

build_qt

# The rename is atomic on one file system: the prefix appears complete or not at all.
mv "$work/prefix" "$prefix"
rm -f "$failed_log"
printf '   [%3d min] done: %s (%s)\n' $(((SECONDS - start) / 60)) "$prefix" "$(du -sh "$prefix" | cut -f1)" >&2
echo "$prefix"
