#!/usr/bin/env bash
# How scripts/presets.sh's linux_then_windows orders and reports its work, in a copy of the scripts
# whose windows-qt.sh, wine-prefix.sh and cmake builds are stubs: the Linux side runs while the Qt
# builds (the stub Qt finishes only once the Linux side has started), the Windows side only once the Qt
# is there, the Qt's progress shows prefixed and whole in its log, a failed Qt build keeps the Windows
# side from running and says so, and a failure of either side fails the whole with its own message,
# both messages when both fail.
set -euo pipefail

source_root=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/checks.sh"

root=$work/root
mkdir -p "$root/scripts" "$root/cmake" "$work/bin"
cp "$source_root/scripts/presets.sh" "$root/scripts/"
cp "$source_root/cmake/BuildLayout.cmake" "$root/cmake/"
cp "$source_root/CMakePresets.json" "$root/"
real_cmake=$(command -v cmake)
# cmake: the layout's script mode is the real one; configuring and building are recorded only.
cat >"$work/bin/cmake" <<STUB
#!/usr/bin/env bash
[[ \$1 == -P ]] && exec "$real_cmake" "\$@"
echo "cmake \$*" >>"\$STUB_DIR/calls"
STUB
# windows-qt.sh: cached when \$STUB_DIR/qt exists; a build waits for the Linux side, then succeeds or
# fails as \$STUB_QT says.
cat >"$root/scripts/windows-qt.sh" <<'STUB'
#!/usr/bin/env bash
[[ ${1:-} == --cached ]] && { [[ -e $STUB_DIR/qt ]]; exit; }
echo "   [  0 min] stub step one" >&2
for _ in $(seq 100); do [[ -e $STUB_DIR/linux-started ]] && break; sleep 0.1; done
[[ -e $STUB_DIR/linux-started ]] || { echo "windows-qt: error: the Linux side never started" >&2; exit 1; }
if [[ $STUB_QT == fail ]]; then
  echo "windows-qt: error: step failed: stub step one" >&2
  exit 1
fi
touch "$STUB_DIR/qt"
STUB
printf '#!/usr/bin/env bash\necho "wine prefix made"\n' >"$root/scripts/wine-prefix.sh"
chmod +x "$work/bin/cmake"
export PATH="$work/bin:$PATH"
logs=$(cmake -P "$root/cmake/BuildLayout.cmake" logs)

linux_side() {
  touch "$STUB_DIR/linux-started"
  echo "linux side ran"
  [[ $STUB_LINUX == ok ]]
}
windows_side() {
  [[ -e $STUB_DIR/qt ]] || echo "windows side ran before the Qt was there"
  echo "windows side ran"
  [[ $STUB_WINDOWS == ok ]]
}

# run <case> <qt: cached|ok|fail> <linux: ok|fail> <windows: ok|fail>: sets out and status.
run() {
  export STUB_DIR=$work/$1 STUB_QT=$2 STUB_LINUX=$3 STUB_WINDOWS=$4
  mkdir -p "$STUB_DIR"
  [[ $2 == cached ]] && touch "$STUB_DIR/qt"
  rm -rf "$logs"
  status=0
  out=$(cd "$root" && source scripts/presets.sh && linux_then_windows linux_side windows_side 2>&1) || status=$?
}

# expect <case> <status: 0|nonzero> <text that must appear>... [-- <text that must not>...]
expect() {
  local name=$1 want=$2 text present=true
  shift 2
  if [[ $want == 0 ]]; then ((status == 0)) || fail "$name: status $status"; else ((status != 0)) || fail "$name: status 0"; fi
  for text in "$@"; do
    [[ $text == -- ]] && { present=false; continue; }
    if $present; then
      [[ $out == *"$text"* ]] || fail "$name: no '$text' in: $out"
    else
      [[ $out != *"$text"* ]] || fail "$name: '$text' in: $out"
    fi
  done
}

run all-pass ok ok ok
expect all-pass 0 "linux side ran" "windows side ran" "windows Qt |    [  0 min] stub step one" \
  "its log: $logs/windows-qt.log" -- "before the Qt" FAILED
grep -q "stub step one" "$logs/windows-qt.log" || fail "all-pass: the Qt's log lacks its output"

run cached cached ok ok
expect cached 0 "linux side ran" "windows side ran" -- "not in the cache" "windows Qt |"

run both-fail ok fail fail
expect both-fail nonzero "FAILED: the Linux presets' work (linux_side)" \
  "FAILED: the windows preset's work (windows_side)"

run linux-fails ok fail ok
expect linux-fails nonzero "FAILED: the Linux presets' work" "windows side ran" -- "FAILED: the windows"

run qt-fails fail ok ok
expect qt-fails nonzero "linux side ran" "windows Qt | windows-qt: error: step failed: stub step one" \
  "FAILED: the Windows Qt build, so the windows preset was not built; its log:" -- "windows side ran"

finish "linux_then_windows: the Linux side beside the Qt build, the Windows side after it, each failure reported and failing the whole"
