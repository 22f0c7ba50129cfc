#!/usr/bin/env bash
# How scripts/windows-qt.sh keys and treats its cache, with apt's and dpkg's commands replaced by stubs
# so that nothing is fetched or built: the cache folder follows the versions of Debian's Qt host tools,
# tools of another Qt release are refused, a finished cache is reused without work, a folder under the
# final name that the script did not finish is refused, and a failing step (no source package, a
# configure error) stops with a message naming the step and leaves no cache behind, only its log. The
# sources are fetched at exactly the host tools' versions.
set -euo pipefail

script=$(cd "$(dirname "$0")/.." && pwd)/windows-qt.sh
source "$(dirname "$0")/checks.sh"

# Stubs: dpkg-query reports the host tools' packages at $STUB_QTBASE_TOOLS and
# $STUB_QTDECLARATIVE_TOOLS; apt-cache offers the qtbase source package at the qtbase tools' version;
# apt-get source does what $STUB_SOURCE says; sudo runs its command. Every apt call is recorded.
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
case ${*: -1} in
  qtbase5-dev-tools) echo -n "$STUB_QTBASE_TOOLS" ;;
  qtdeclarative5-dev-tools) echo -n "$STUB_QTDECLARATIVE_TOOLS" ;;
  *) exec /usr/bin/dpkg-query "$@" ;;
esac
EOF
cat >"$work/bin/apt-cache" <<'EOF'
#!/usr/bin/env bash
echo "apt-cache $*" >>"$STUB_CALLS"
[[ $1 == showsrc ]] && printf 'Package: %s\nVersion: %s\n' "$2" "$STUB_QTBASE_TOOLS"
exit 0
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$STUB_CALLS"
[[ $1 == source ]] || exit 0
pkg=${*: -1}
pkg=${pkg%%=*}
case $STUB_SOURCE in
  missing)
    echo "E: Unable to find a source package for $pkg" >&2
    exit 100 ;;
  failing-configure)
    # A source tree whose configure fails as Qt's does on an impossible feature.
    dir=$pkg-5.15.8+dfsg
    mkdir -p "$dir/mkspecs/win32-g++"
    echo "include(../common/g++-win32.conf)" >"$dir/mkspecs/win32-g++/qmake.conf"
    printf '#!/bin/sh\necho "ERROR: Feature '"'"'offscreen'"'"' was enabled, but the pre-condition failed."\nexit 3\n' \
      >"$dir/configure"
    chmod +x "$dir/configure"
    exit 0 ;;
esac
EOF
printf '#!/usr/bin/env bash\n"$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin"/*
export PATH="$work/bin:$PATH" STUB_QTBASE_TOOLS=5.15.8+dfsg-11+deb12u3 STUB_QTDECLARATIVE_TOOLS=5.15.8+dfsg-3

# run <case name> <STUB_SOURCE>: runs the script on a cache of its own; sets out, status, prefix.
run() {
  export VELMORA_CACHE_DIR="$work/cache-$1" STUB_CALLS="$work/calls-$1" STUB_SOURCE=$2
  : >"$STUB_CALLS"
  prefix=$(bash "$script" --prefix)
  status=0
  out=$(bash "$script" 2>&1) || status=$?
}

# The cache folder is keyed by the host tools' versions: another Debian revision of either package
# gives another folder; tools of another Qt release, or none, are refused.
export VELMORA_CACHE_DIR="$work/cache-key"
keyed=$(bash "$script" --prefix)
[[ $(STUB_QTBASE_TOOLS=5.15.8+dfsg-11+deb12u4 bash "$script" --prefix) != "$keyed" ]] ||
  fail "another qtbase5-dev-tools revision maps to the same cache folder $keyed"
[[ $(STUB_QTDECLARATIVE_TOOLS=5.15.8+dfsg-4 bash "$script" --prefix) != "$keyed" ]] ||
  fail "another qtdeclarative5-dev-tools revision maps to the same cache folder $keyed"
[[ $(bash "$script" --prefix) == "$keyed" ]] || fail "the cache folder is not the same on a second run"
# ... and by the recipe: an option or a build step changed in a copy of the script gives another
# folder, a comment changed gives the same.
variant() {
  sed "$1" "$script" >"$work/variant.sh"
  cmp -s "$script" "$work/variant.sh" && fail "the edit '$1' did not apply"
  bash "$work/variant.sh" --prefix
}
[[ $(variant 's/-no-feature-concurrent/-no-feature-concurrent -no-feature-xml/') != "$keyed" ]] ||
  fail "another qtbase option maps to the same cache folder"
[[ $(variant 's/make install_mkspecs /make install_mkspecs install_fixqt4headers /') != "$keyed" ]] ||
  fail "another build step maps to the same cache folder"
[[ $(variant 's/^# Debian.s build-machine Qt tools/# The host tools/') == "$keyed" ]] ||
  fail "a changed comment maps to another cache folder"
for tools in STUB_QTBASE_TOOLS=5.15.10+dfsg-1 STUB_QTDECLARATIVE_TOOLS=5.15.9-1 STUB_QTBASE_TOOLS=; do
  status=0
  out=$(env "$tools" bash "$script" --prefix 2>&1) || status=$?
  [[ $status -ne 0 && $out == *"windows-qt: error: qt"*"5-dev-tools"* ]] ||
    fail "host tools $tools are not refused (status $status): $out"
done

# A finished cache (it holds the stamp) is reused: its prefix is printed and nothing is fetched; only
# such a cache is reported by --cached.
export VELMORA_CACHE_DIR="$work/cache-finished"
prefix=$(bash "$script" --prefix)
mkdir -p "$prefix"
echo "Qt 5.15.8 (test stand-in)" >"$prefix/velmora-qt-complete"
run finished missing
[[ $status -eq 0 && $out == "$prefix" ]] || fail "a finished cache is not reused as it is (status $status): $out"
[[ ! -s $STUB_CALLS ]] || fail "a finished cache still called: $(cat "$STUB_CALLS")"
[[ $(bash "$script" --cached) == "$prefix" ]] || fail "--cached does not report the finished cache"

# A folder under the final name without the stamp is refused and left alone.
export VELMORA_CACHE_DIR="$work/cache-unfinished"
prefix=$(bash "$script" --prefix)
mkdir -p "$prefix/bin"
bash "$script" --cached >/dev/null && fail "--cached reports an unfinished folder as cached"
run unfinished missing
[[ $status -ne 0 && $out == *"is not a complete Qt build"* ]] ||
  fail "an unfinished folder under the final name is not refused (status $status): $out"
[[ -d $prefix/bin ]] || fail "the unfinished folder was removed"

# Each failing step: a message that names it, no folder under the final name, no partial build left,
# the log kept beside the cache. A partial build of an earlier, interrupted run is cleared first.
check_failed_step() {
  local name=$1 source=$2 step=$3 logged=$4
  export VELMORA_CACHE_DIR="$work/cache-$name"
  prefix=$(bash "$script" --prefix)
  mkdir -p "$prefix.partial.interrupted/qtbase"
  run "$name" "$source"
  [[ $status -ne 0 ]] || fail "$name: the script succeeded"
  [[ $out == *"step failed: $step"* ]] || fail "$name: no message naming the step '$step': $out"
  [[ ! -e $prefix ]] || fail "$name: a folder under the final name was left: $prefix"
  compgen -G "$prefix.partial.*" >/dev/null && fail "$name: partial builds left: $(echo "$prefix".partial.*)"
  grep -q "$logged" "$prefix.failed.log" 2>/dev/null || fail "$name: the kept log lacks '$logged'"
  [[ $out == *"$logged"* ]] || fail "$name: the message does not show the cause '$logged'"
}
check_failed_step no-source missing "fetching and unpacking Debian's source packages" \
  "Unable to find a source package"
check_failed_step configure-error failing-configure "configuring qtbase" "pre-condition failed"
# The sources come at exactly the versions of the host tools that build them.
for source in qtbase-opensource-src=5.15.8+dfsg-11+deb12u3 qtdeclarative-opensource-src=5.15.8+dfsg-3; do
  grep -q "^apt-get source .*$source\$" "$work/calls-configure-error" ||
    fail "the sources are not fetched as $source: $(cat "$work/calls-configure-error")"
done

finish "windows-qt.sh: cache keyed by the host tools, other Qt releases refused, sources at the tools' versions, finished cache reused, unfinished folder refused, failing steps named and nothing half-built kept"
