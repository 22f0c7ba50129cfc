#!/usr/bin/env bash
# Builds Qt 5.15.8 (qtbase and qtdeclarative) for Windows x86-64 from Debian's own source packages with
# the MinGW-w64 posix-thread compilers, once per machine, into a cache outside the clone.
#
#   bash scripts/windows-qt.sh           build the Qt if the cache lacks it, then print its prefix
#   bash scripts/windows-qt.sh --prefix  print the prefix the current options map to (builds nothing)
#
# The cache folder is keyed by the Qt version, the compiler and a hash of the build recipe below, so a
# change of options builds a new Qt beside the old one and never reuses a mismatched one. Every build runs
# in a temporary folder next to the cache and is renamed into place only once it is complete; a folder
# under the final name therefore always holds a finished Qt.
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

# The recipe: everything that changes the resulting binaries goes into the cache key.
qtbase_options=(
  -opensource -confirm-license -release -shared
  -platform linux-g++ -xplatform win32-g++-posix -device-option "CROSS_COMPILE=$triple-"
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-openssl -no-vulkan -no-fontconfig
  -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz
  -no-widgets -no-feature-sql -no-sql-sqlite -no-feature-direct3d9 -no-direct2d
)
qtdeclarative_options=(-no-feature-d3d12)
# The stock win32-g++ mkspec calls the win32-thread compilers; Qt and the plug-ins must share the
# posix-thread C++ runtime, so a copy of it calls the -posix ones.
mkspec_override="QMAKE_CC = \$\${CROSS_COMPILE}gcc-posix
QMAKE_CXX = \$\${CROSS_COMPILE}g++-posix
QMAKE_LINK = \$\${CROSS_COMPILE}g++-posix
QMAKE_LINK_C = \$\${CROSS_COMPILE}gcc-posix"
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

cache_key() {
  local recipe
  recipe=$(printf '%s\n' "$qt_version" "${qtbase_options[@]}" -- "${qtdeclarative_options[@]}" \
    "$mkspec_override" "$(compiler_version)")
  echo "qt-$qt_version-$triple-gcc$(compiler_version)-$(sha256sum <<<"$recipe" | cut -c1-12)"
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
== Qt $qt_version for Windows x86-64 (qtbase, qtdeclarative) is not in the cache yet.
   Building it once from Debian's source packages with the MinGW posix compilers, $jobs jobs.
   This usually takes 10 to 25 minutes on 16 cores and about 50 minutes on 2 (3,200 to 5,500 CPU-seconds);
   later runs and fresh clones on this machine reuse it from
   $prefix
   Full log while it runs: $log
EOF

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
  versions=$(apt-cache showsrc qtbase-opensource-src 2>/dev/null | sed -n 's/^Version: //p')
  grep -q "^$qt_version" <<<"$versions"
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
    echo "the package sources offer no qtbase-opensource-src $qt_version" >&2
    return 1
  }
}

fetch_sources() {
  cd "$work" || return 1
  local pkg
  for pkg in qtbase-opensource-src qtdeclarative-opensource-src; do
    apt-get source -q --only-source "$pkg" || return 1
  done
  mv qtbase-opensource-src-$qt_version* qtbase &&
    mv qtdeclarative-opensource-src-$qt_version* qtdeclarative
}

make_mkspec() {
  local specs="$work/qtbase/mkspecs"
  [[ -f $specs/win32-g++/qmake.conf ]] || { echo "win32-g++ mkspec missing" >&2; return 1; }
  cp -r "$specs/win32-g++" "$specs/win32-g++-posix" &&
    printf '\n%s\n' "$mkspec_override" >>"$specs/win32-g++-posix/qmake.conf"
}

configure_qtbase() {
  # MAKEFLAGS: configure builds qmake itself, serially unless told otherwise.
  cd "$work/qtbase" && MAKEFLAGS="-j$jobs" ./configure -prefix "$work/prefix" "${qtbase_options[@]}"
}

build() {
  cd "$work/$1" && make -j"$jobs"
}

install_module() {
  cd "$work/$1" && make install
}

configure_qtdeclarative() {
  cd "$work/qtdeclarative" && "$work/prefix/bin/qmake" qtdeclarative.pro -- "${qtdeclarative_options[@]}"
}

finish_prefix() {
  cp "${runtime_dlls[@]}" "$work/prefix/bin/" || return 1
  local f
  for f in bin/Qt5Core.dll bin/Qt5Qml.dll bin/Qt5Xml.dll bin/Qt5QuickTest.dll bin/qmltestrunner.exe \
    bin/moc plugins/platforms/qoffscreen.dll qml/QtTest/qmldir lib/cmake/Qt5/Qt5Config.cmake; do
    [[ -e $work/prefix/$f ]] || { echo "the finished Qt lacks $f" >&2; return 1; }
  done
  {
    echo "Qt $qt_version for $triple, built $(date -u +%FT%TZ) in $((SECONDS - start)) s with $jobs jobs"
    echo "compiler: $triple-g++-posix $(compiler_version)"
    dpkg-parsechangelog -l "$work/qtbase/debian/changelog" -S Version | sed 's/^/qtbase source: /'
    dpkg-parsechangelog -l "$work/qtdeclarative/debian/changelog" -S Version | sed 's/^/qtdeclarative source: /'
    echo "qtbase options: ${qtbase_options[*]}"
    echo "qtdeclarative options: ${qtdeclarative_options[*]}"
  } >"$work/prefix/velmora-qt-complete"
}

step "adding deb-src package sources (apt-get update)" enable_deb_src
step "fetching and unpacking Debian's source packages (apt-get source)" fetch_sources
step "making the win32-g++-posix mkspec" make_mkspec
step "configuring qtbase" configure_qtbase
step "building qtbase (the longest step)" build qtbase
step "installing qtbase" install_module qtbase
step "configuring qtdeclarative" configure_qtdeclarative
step "building qtdeclarative" build qtdeclarative
step "installing qtdeclarative" install_module qtdeclarative
step "adding the MinGW C++ runtime and checking the result" finish_prefix

# The rename is atomic on one file system: the prefix appears complete or not at all.
mv "$work/prefix" "$prefix"
rm -f "$failed_log"
printf '   [%3d min] done: %s (%s)\n' $(((SECONDS - start) / 60)) "$prefix" "$(du -sh "$prefix" | cut -f1)" >&2
echo "$prefix"
