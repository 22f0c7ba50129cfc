# Sourced by the scripts that build the presets and then use them (demo.sh, test.sh, bench.sh): where
# the build puts things, the Linux presets' work done while the Windows Qt builds, and each part's own
# script run against the trees. It changes no folder.

velmora_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# build_path <name>...: the build tree of each preset named, or a folder the trees share (wineprefix,
# demo, bench, logs), one a line, as cmake/BuildLayout.cmake reads them from CMakePresets.json.
build_path() { cmake -P "$velmora_root/cmake/BuildLayout.cmake" "$@"; }

# The parts, in the order they run; the QML plug-ins (qml-*) are the ones that need Qt.
parts=(preloader cdl-effect qml-title-helper qml-file-writer)

# run_parts <script>: runs <part>/<script> of every part that has one, with the environment the caller
# exported (VELMORA_LINUX_BUILD, VELMORA_WINDOWS_BUILD, the output folder). A part that fails is named
# and the others still run; the status says whether any failed.
run_parts() {
  local part status=0
  for part in "${parts[@]}"; do
    [[ -f $velmora_root/$part/$1 ]] || continue
    echo
    echo "================ $part"
    bash "$velmora_root/$part/$1" || { echo "== FAILED: $part/$1" >&2; status=1; }
  done
  return "$status"
}

# linux_then_windows [--yield] <linux> <windows>: runs the command <linux>, then <windows>, and
# meanwhile makes what only the windows preset needs and may be missing: the Windows Qt
# (scripts/windows-qt.sh) and the Wine prefix (scripts/wine-prefix.sh). The Linux presets need neither.
# The Qt's progress lines show with "windows Qt |" before them; its whole output, and the prefix's, go
# to logs named at the start. Each failure is reported with what failed; <windows> runs whether
# <linux> failed or not, and the status is non-zero when anything failed.
#
# With --yield, the Linux side runs at a lower priority (nice 10) while the Qt builds: the run waits
# for the Qt in the end, so the Linux work takes what the Qt's build leaves idle. Tests do not yield,
# since their time limits would then depend on the Qt's build.
linux_then_windows() {
  local yield=false
  [[ $1 == --yield ]] && { yield=true; shift; }
  local linux=$1 windows=$2 status=0 qt="" wine="" logs
  logs=$(build_path logs)
  mkdir -p "$logs"
  if ! bash "$velmora_root/scripts/windows-qt.sh" --cached >/dev/null; then
    echo "== Qt for Windows is not in the cache: it builds while the Linux presets build and run;" \
      "its log: $logs/windows-qt.log"
    { bash "$velmora_root/scripts/windows-qt.sh" 2>&1 >/dev/null | tee "$logs/windows-qt.log" |
      sed -u 's/^/windows Qt | /'; } &
    qt=$!
  fi
  bash "$velmora_root/scripts/wine-prefix.sh" >"$logs/wine-prefix.log" 2>&1 &
  wine=$!
  (
    if $yield && [[ -n $qt ]]; then renice -n 10 "$BASHPID" >/dev/null; fi
    "$linux" || { echo "== FAILED: the Linux presets' work ($linux)" >&2; exit 1; }
    if [[ -n $qt ]] && kill -0 "$qt" 2>/dev/null; then
      # The windows preset's parts that need no Qt build while the Qt still does; <windows> builds the
      # rest. A failure here shows again there.
      local part no_qt=()
      for part in "${parts[@]}"; do [[ $part == qml-* ]] || no_qt+=("$part"); done
      echo "== configure and build while the Qt builds: windows (${no_qt[*]})"
      cmake --preset windows "-DVELMORA_PARTS=$(IFS=';' && echo "${no_qt[*]}")" >/dev/null &&
        cmake --build --preset windows -j "$(nproc)" || true
    fi
  ) || status=1
  if [[ -n $qt ]] && ! wait "$qt"; then
    echo "== FAILED: the Windows Qt build, so the windows preset was not built; its log: $logs/windows-qt.log" >&2
    return 1
  fi
  if ! wait "$wine"; then
    echo "== FAILED: making the Wine prefix, so the windows preset was not built; its log: $logs/wine-prefix.log" >&2
    return 1
  fi
  "$windows" || { status=1; echo "== FAILED: the windows preset's work ($windows)" >&2; }
  return "$status"
}
