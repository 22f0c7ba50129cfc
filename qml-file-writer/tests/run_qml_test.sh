#!/usr/bin/env bash
# Runs one QML test file in qmltestrunner (offscreen), from a staged copy of the QML modules it imports.
#
#   run_qml_test.sh MODE QMLTESTRUNNER TEST.qml URI_PATH=MODULE_DIR...
#
# The modules are copied as they are into a fresh import folder, as an application would ship them.
# The runner's working folder is a fresh empty folder. MODE:
#   plain         run as the calling user
#   unprivileged  run as a user whom file permission bits bind: root's writes ignore them, so as root
#                 the runner is started as nobody (setpriv); SCRIVET_FIXTURE_DIR names a read-only
#                 folder holding the read-only file "readonly.txt"
#   size-limit    run with a 4096-byte file size limit (SIGXFSZ ignored, so writes past it come back
#                 short); SCRIVET_FILE_SIZE_LIMIT gives the limit
# SCRIVET_PRELOAD, when set, is preloaded into the runner only (sanitizer runtimes for an instrumented
# plug-in in an uninstrumented runner).
set -euo pipefail

mode=$1 runner=$2 test=$3
shift 3

skip() {
  echo "SKIPPED: $*" >&2
  exit 77
}

# As root the unprivileged run needs a stage that user 65534 can reach: /tmp is open to all.
base=${TMPDIR:-/tmp}
[[ $mode == unprivileged && $(id -u) -eq 0 ]] && base=/tmp
stage=$(mktemp -d "$base/scrivet-qml-XXXXXX")
trap 'chmod -R u+rwX "$stage" 2>/dev/null || true; rm -rf "$stage"' EXIT
chmod 755 "$stage"
mkdir "$stage/imports" "$stage/work" "$stage/tmp" "$stage/runtime"
chmod 700 "$stage/runtime"
for module in "$@"; do
  mkdir -p "$stage/imports/${module%%=*}"
  cp -R "${module#*=}/." "$stage/imports/${module%%=*}/"
done
cp "$test" "$stage/"

run_env=(env QT_QPA_PLATFORM=offscreen QML_DISABLE_DISK_CACHE=1 "TMPDIR=$stage/tmp"
         "XDG_RUNTIME_DIR=$stage/runtime")
[[ -n ${SCRIVET_PRELOAD:-} ]] && run_env+=("LD_PRELOAD=$SCRIVET_PRELOAD")
cmd=("$runner" -import "$stage/imports" -input "$stage/$(basename "$test")")
cd "$stage/work"
status=0

case $mode in
  plain)
    "${run_env[@]}" "${cmd[@]}" || status=$?
    ;;
  unprivileged)
    fixture="$stage/fixture"
    mkdir "$fixture"
    printf 'kept as it was\n' >"$fixture/readonly.txt"
    chmod 444 "$fixture/readonly.txt"
    chmod 555 "$fixture"
    run_env+=("SCRIVET_FIXTURE_DIR=$fixture")
    as=()
    if [[ $(id -u) -eq 0 ]]; then
      command -v setpriv >/dev/null || skip "running as root and setpriv (util-linux) is missing"
      as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
      "${as[@]}" true 2>/dev/null || skip "running as root and cannot switch to user 65534 with setpriv"
      chown 65534:65534 "$stage/tmp" "$stage/runtime"
      "${as[@]}" test -r "$stage/$(basename "$test")" || skip "user 65534 cannot read $stage"
    fi
    # The cases only mean something if the fixture really refuses writes to the runner's user.
    if "${as[@]}" test -w "$fixture/readonly.txt" || "${as[@]}" test -w "$fixture"; then
      echo "FAIL: the fixture is writable for $("${as[@]}" id -un); cannot test refusals" >&2
      exit 1
    fi
    "${as[@]}" "${run_env[@]}" "${cmd[@]}" || status=$?
    ;;
  size-limit)
    run_env+=(SCRIVET_FILE_SIZE_LIMIT=4096)
    (
      trap '' XFSZ
      ulimit -f 4 # 1024-byte blocks
      exec "${run_env[@]}" "${cmd[@]}"
    ) || status=$?
    ;;
  *)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac
exit $status
