#!/usr/bin/env bash
# Builds the part of Qt 5.15.8 for Windows x86-64 that this project uses, from Debian's own source
# packages with the MinGW-w64 posix-thread compilers, once per machine, into a cache outside the clone.
#
#   bash scripts/windows-qt.sh           build the Qt if the cache lacks it, then print its prefix
#   bash scripts/windows-qt.sh --prefix  print the prefix the current options map to (builds nothing)
#   bash scripts/windows-qt.sh --cached  the same, and succeed only if the cache holds that Qt finished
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
# The build is a graph of steps (plan, below) that make runs, $jobs at a time through one jobserver
# shared with the folders' own makes: a step starts as soon as the steps it needs are done, so that
# while one folder links, installs or runs qmake, the other jobs compile folders that do not wait for
# it. A folder compiles once its qmake has run, and links once the folders it needs are installed.
# The prefix keeps each step's start and end (velmora-qt-steps.txt).
#
# Environment: VELMORA_CACHE_DIR (default ${XDG_CACHE_HOME:-$HOME/.cache}/velmora),
#              VELMORA_QT_JOBS (parallel compile jobs, default: all processors).
set -euo pipefail

script=$(readlink -f "${BASH_SOURCE[0]}")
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
# The folders of qtbase that are built: a name, the folder (with its .pro file when the folder's name
# is not the file's), then the folders it needs, as qtbase's own src/src.pro orders them. The offscreen
# platform plug-in needs FreeType and the font database and event dispatcher support.
qtbase_folders=(
  "zlib src/corelib:qtzlib.pro"
  "pcre2 src/3rdparty/pcre2"
  "core src/corelib zlib pcre2"
  "winmain src/winmain core"
  "xml src/xml core"
  "freetype src/3rdparty/freetype core"
  "gui src/gui core"
  "platformheaders src/platformheaders gui"
  "eventdispatchers src/platformsupport/eventdispatchers gui platformheaders"
  "fontdatabases src/platformsupport/fontdatabases gui platformheaders freetype"
  "testlib src/testlib gui"
  "offscreen src/plugins/platforms/offscreen gui platformheaders eventdispatchers fontdatabases"
)
# What qtbase's configure would test for but nothing built here uses: the SIMD variants beyond SSE2
# (the generic code paths serve the tests), and features of Linux, of the network module and of the
# widget styles, which it reports even when their modules are off. Each test is a serial compile and
# link of its own, about 1.5 s.
qtbase_options+=(
  -no-sse3 -no-ssse3 -no-sse4.1 -no-sse4.2 -no-avx -no-avx2 -no-avx512 -no-f16c
  -no-feature-aesni -no-feature-rdrnd -no-feature-rdseed -no-feature-shani -no-feature-x86SimdAlways
  -no-feature-intelcet -no-feature-posix_fallocate -no-eventfd -no-inotify -no-feature-threadsafe-cloexec
  -no-evdev -no-linuxfb -no-feature-getifaddrs -no-feature-ipv6ifname -no-feature-netlistmgr
  -no-feature-style-windowsvista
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
# qtdeclarative's configure needs QtCore and QtGui installed (Qt Quick is built only where QtGui is); the
# folders name what else of qtbase they need.
qtdeclarative_folders=(
  "qml src/qml"
  "qmlmodels src/qmlmodels qml"
  "quick src/quick qmlmodels"
  "qmltest src/qmltest quick testlib"
  "import-qtquick2 src/imports/qtquick2 quick"
  "import-window src/imports/window quick"
  "import-testlib src/imports/testlib qmltest"
  "qmltestrunner tools/qmltestrunner qmltest winmain"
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

# step <description> <command...>: runs one step of the graph with its output in a log of its own
# (steps run side by side) and its start on the progress lines; on failure keeps every step's log
# beside the cache and says which step failed. Messages go to descriptor 3, the script's standard
# error, since make's own output goes to a log.
step() {
  local what=$1 own begin
  shift
  begin=$(($(date +%s) - started))
  own=$logs/$(printf '%03d' "$begin").$BASHPID.log
  printf '   [%3d min] %s\n' $((begin / 60)) "$what" >&3
  echo "==== $what" >"$own"
  if "$@" >>"$own" 2>&1; then
    # One short line: appends from steps side by side do not mix.
    printf '%4d s %4d s  %s\n' "$begin" $(($(date +%s) - started)) "$what" >>"$logs/steps.txt"
  else
    cat "$logs"/*.log >"$failed_log"
    echo >&3
    tail -n 30 "$own" | sed 's/^/   | /' >&3
    echo "windows-qt: error: step failed: $what. Full log: $failed_log" >&3
    exit 1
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

# fetch_source <module>: the sources of exactly the release the host tools were built from, unpacked
# into $work/<module>.
fetch_source() {
  local module=$1 dir=$work/fetch-$1
  mkdir -p "$dir" && cd "$dir" &&
    apt-get source -q --only-source "${source_package[$module]}=${tools_version[$module]}" &&
    mv "${source_package[$module]}-$qt_version"*/ "$work/$module" && cd "$work" && rm -rf "$dir"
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

# configure builds qmake itself, through the graph's jobserver, then runs its tests one by one.
configure_qtbase() {
  make_mkspec && link_host_tools &&
    cd "$work/qtbase" && ./configure -prefix "$work/prefix" "${qtbase_options[@]}" &&
    make install_mkspecs install_syncqt sub-qmake-qmake-aux-pro-install_subtargets
}

# qmltypes.prf, the qmake feature that generates the QML type registrations, comes with the
# qmltyperegistrar folder, which is not built; without it every module would build without them.
configure_qtdeclarative() {
  cd "$work/qtdeclarative" && "$work/prefix/bin/qmake" qtdeclarative.pro -- "${qtdeclarative_options[@]}" &&
    cp src/qmltyperegistrar/qmltypes.prf "$work/prefix/mkspecs/features/"
}

# folder_paths <module> <folder[:file.pro]>: sets dir, pro and makefile. A folder built from a .pro
# file not named after it (qtzlib.pro in src/corelib) gets a makefile of its own name there.
folder_paths() {
  local folder=${2%%:*}
  dir=$work/$1/$folder
  pro=$(basename "$folder").pro
  makefile=Makefile
  if [[ $2 == *:* ]]; then
    pro=${2#*:}
    makefile=Makefile.${pro%.pro}
  fi
}

# run_qmake <module> <folder[:file.pro]>: writes the folder's makefiles.
run_qmake() {
  folder_paths "$@"
  mkdir -p "$dir" && cd "$dir" && "$work/prefix/bin/qmake" -o "$makefile" "$pro"
}

# compile_objects <module> <folder[:file.pro]>: compiles the folder's objects (with their precompiled
# header and generated sources) but links nothing, so that it need not wait for the libraries it links.
compile_objects() {
  folder_paths "$@"
  local release=$makefile
  [[ -f $dir/$makefile.Release ]] && release=$makefile.Release
  cd "$dir" && make -f "$release" -f "$work/objects.mk" velmora-objects
}

# build_folder <module> <folder[:file.pro]>: builds and installs the folder.
build_folder() {
  folder_paths "$@"
  cd "$dir" && make -f "$makefile" && make -f "$makefile" install
}

# cpu_seconds <file>: the CPU time (user and system) of the script's finished children, make and every
# step under it, from what times wrote to <file>, in whole seconds.
cpu_seconds() {
  sed -n 2p "$1" | tr 'ms' '  ' | awk '{ printf "%d", $1 * 60 + $2 + $3 * 60 + $4 }'
}

finish_prefix() {
  cp "${runtime_dlls[@]}" "$work/prefix/bin/" || return 1
  # Nothing here is debugged: the copied C++ runtime alone sheds 22 of its 24 MB of debugging data.
  find "$work/prefix" -type f \( -name '*.dll' -o -name '*.exe' \) -print0 |
    xargs -0 -n 4 -P "$jobs" "$triple-strip" --strip-unneeded &&
    strip "$work/prefix/bin/qmake" || return 1
  local f
  for f in bin/Qt5Core.dll bin/Qt5Qml.dll bin/Qt5Xml.dll bin/Qt5Quick.dll bin/Qt5QuickTest.dll \
    bin/qmltestrunner.exe bin/qmake bin/moc bin/rcc plugins/platforms/qoffscreen.dll qml/QtQuick.2/qmldir \
    qml/QtQuick/Window.2/qmldir qml/QtTest/qmldir qml/QtTest/TestCase.qml lib/cmake/Qt5/Qt5Config.cmake \
    lib/cmake/Qt5Qml/Qt5QmlConfig.cmake lib/cmake/Qt5Xml/Qt5XmlConfig.cmake; do
    [[ -e $work/prefix/$f ]] || { echo "the finished Qt lacks $f" >&2; return 1; }
  done
  # Here, not in a subshell, which would have no finished children.
  times >"$work/times"
  {
    echo "Qt $qt_version for $triple, built $(date -u +%FT%TZ) in $(($(date +%s) - started)) s with $jobs jobs," \
      "$(cpu_seconds "$work/times") CPU-seconds"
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
  # When each step began and ended, in seconds from the start: where a build's time went.
  sort -n "$logs/steps.txt" >"$work/prefix/velmora-qt-steps.txt"
}

# The graph: node <name> "<needs>" <description> <command...> adds a step that runs once the steps
# it needs are done. plan sets out the whole build.
declare -A node_needs node_what node_command
nodes=()
node() {
  local name=$1
  nodes+=("$name")
  node_needs[$name]=$2
  node_what[$name]=$3
  shift 3
  node_command[$name]=$(printf '%q ' "$@")
}

# Folders whose builds generate headers that the folders needing them include: qml's parser headers,
# made by qlalr. Every other folder's headers come from its qmake.
headers_built=(qml)

# folder_nodes <module> <entry>...: the steps of each folder <name> <folder[:file.pro]> <needs>...:
#   qmake-<name>    its makefiles, once those of the folders it needs in its module are written (qmake
#                   finds them in the module's build tree) and the other modules' folders it needs are
#                   installed;
#   objects-<name>  its objects, once the folders it needs (directly or not) that build headers have
#                   compiled theirs;
#   <name>          linked and installed, once the folders it needs are.
# A folder's QML type registrations, generated from the metatypes of the folders it needs, wait for
# the last step, when those are installed.
folder_nodes() {
  local module=$1 entry name folder needs need qmake_needs objects_needs
  shift
  for entry in "$@"; do
    read -r name folder needs <<<"$entry"
    folder_needs[$name]=$needs
    qmake_needs=configure-$module objects_needs=qmake-$name
    for need in $needs; do
      if [[ " ${module_folders[$module]} " == *" $need "* ]]; then
        qmake_needs+=" qmake-$need"
      else
        qmake_needs+=" $need"
      fi
    done
    for need in $(needed_by "$name"); do
      [[ " ${headers_built[*]} " == *" $need "* ]] && objects_needs+=" objects-$need"
    done
    node "qmake-$name" "$qmake_needs" "qmake: $module/$folder" run_qmake "$module" "$folder"
    node "objects-$name" "$objects_needs" "compiling: $module/$folder" compile_objects "$module" "$folder"
    node "$name" "objects-$name $needs" "building: $module/$folder" build_folder "$module" "$folder"
  done
}

# needed_by <name>: the folders a folder needs, directly or through others.
needed_by() {
  local need
  for need in ${folder_needs[$1]:-}; do
    echo "$need"
    needed_by "$need"
  done | sort -u
}

plan() {
  node deb-src "" "adding deb-src package sources (apt-get update)" enable_deb_src
  node source-qtbase deb-src "fetching and unpacking Debian's source packages: qtbase (apt-get source)" \
    fetch_source qtbase
  node source-qtdeclarative deb-src \
    "fetching and unpacking Debian's source packages: qtdeclarative (apt-get source)" fetch_source qtdeclarative
  node configure-qtbase source-qtbase "configuring qtbase" configure_qtbase
  local entry
  declare -gA module_folders=() folder_needs=()
  for entry in "${qtbase_folders[@]}"; do module_folders[qtbase]+=" ${entry%% *}"; done
  for entry in "${qtdeclarative_folders[@]}"; do module_folders[qtdeclarative]+=" ${entry%% *}"; done
  folder_nodes qtbase "${qtbase_folders[@]}"
  node configure-qtdeclarative "source-qtdeclarative core gui" "configuring qtdeclarative" configure_qtdeclarative
  folder_nodes qtdeclarative "${qtdeclarative_folders[@]}"
}

# write_makefile <file>: the graph as a makefile of phony targets, each running its step through this
# script; "+" hands every step the jobserver.
write_makefile() {
  local name
  {
    echo ".PHONY: all ${nodes[*]}"
    echo "all: ${nodes[*]}"
    for name in "${nodes[@]}"; do
      echo "$name: ${node_needs[$name]}"
      printf '\t+@bash %q --run-step %q\n' "$script" "$name"
    done
  } >"$1"
}

# run_step <name>: one step of the graph, in the environment the build exported.
run_step() {
  [[ -n ${node_what[$1]:-} ]] || die "no step '$1'"
  eval "step \"\${node_what[\$1]}\" ${node_command[$1]}"
}

# These functions are part of the recipe.
recipe_functions=(step fetch_source make_mkspec link_host_tools configure_qtbase configure_qtdeclarative
  folder_paths run_qmake compile_objects build_folder node folder_nodes needed_by plan write_makefile
  run_step finish_prefix)
# The makefile that compile_objects adds to a folder's own: a target for the folder's objects but its
# QML type registrations.
objects_makefile='velmora-objects: $(filter-out %_qmltyperegistrations.o,$(OBJECTS))'


# The cache key covers the whole recipe: the settings at the top, the versions of the compiler and of
# the host tools, and the code of the build's functions (as bash prints it: without comments).
cache_key() {
  local recipe
  recipe=$(printf '%s\n' "$qt_version" "${qtbase_options[@]}" -- "${qtbase_folders[@]}" -- \
    "${qtdeclarative_options[@]}" -- "${qtdeclarative_folders[@]}" -- "${host_tools[@]}" -- \
    "${runtime_dlls[@]}" -- "$mkspec_override" "$objects_makefile" "${headers_built[@]}" "$compiler" "${tools_version[qtbase]}" \
    "${tools_version[qtdeclarative]}" && declare -f "${recipe_functions[@]}")
  echo "qt-$qt_version-$triple-gcc$compiler-$(sha256sum <<<"$recipe" | cut -c1-12)"
}

# A step of the graph, as the build's makefile runs it: the build's folders come from the environment,
# and descriptor 3 from the build's own.
if [[ ${1:-} == --run-step ]]; then
  work=$VELMORA_QT_WORK logs=$VELMORA_QT_WORK/logs started=$VELMORA_QT_STARTED
  failed_log=$VELMORA_QT_FAILED_LOG
  plan
  run_step "$2"
  exit
fi

prefix="$cache_root/$(cache_key)"
stamp="$prefix/velmora-qt-complete"

case ${1:-} in
  --prefix)
    echo "$prefix"
    exit 0 ;;
  --cached)
    echo "$prefix"
    [[ -f $stamp ]]
    exit ;;
  "") ;;
  *) die "unknown argument '$1' (use no argument, --prefix or --cached)" ;;
esac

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
logs=$work/logs
failed_log="$prefix.failed.log"
trap 'rm -rf "$work"' EXIT
mkdir "$logs"
started=$(date +%s)
export VELMORA_QT_WORK=$work VELMORA_QT_STARTED=$started VELMORA_QT_FAILED_LOG=$failed_log

cat >&2 <<EOF
== Qt $qt_version for Windows x86-64 (the parts of qtbase and qtdeclarative used here) is not in the
   cache yet. Building it once from Debian's source packages with the MinGW posix compilers, $jobs jobs.
   This takes about 2,700 CPU-seconds: some 4 minutes with 15 jobs and 24 on 2 cores;
   later runs and fresh clones on this machine reuse it from
   $prefix
   Each step's log while it runs: $logs
EOF

echo "$objects_makefile" >"$work/objects.mk"
plan
write_makefile "$work/steps.mk"
exec 3>&2
if ! make -j"$jobs" -f "$work/steps.mk" >"$logs/make.txt" 2>&1; then
  # A failed step has said so; anything else is make's own.
  [[ -f $failed_log ]] || { tail -n 30 "$logs/make.txt" | sed 's/^/   | /' >&2; die "the build stopped"; }
  exit 1
fi
step "adding the MinGW C++ runtime, stripping and checking the result" finish_prefix

# The rename is atomic on one file system: the prefix appears complete or not at all.
mv "$work/prefix" "$prefix"
rm -f "$failed_log"
# The build trees take a while to remove: that happens in the background, holding none of this
# script's output or its lock (a later run removes what is left).
mv "$work" "$work.done" && { rm -rf "$work.done" </dev/null >/dev/null 2>&1 3>&- 9>&- & }
printf '   [%3d min] done: %s (%s)\n' $((($(date +%s) - started) / 60)) "$prefix" "$(du -sh "$prefix" | cut -f1)" >&2
echo "$prefix"
