#!/usr/bin/env bash
# Launcher for QML tests whose refusals need the system's help: runs its command (the QML test run)
#
#   restricted_run.sh unprivileged COMMAND...
#       as a user whom file permission bits bind. Root's writes ignore them, so as root the command is
#       started as user 65534 (nobody) with setpriv. SCRIVET_FIXTURE_DIR names a read-only folder
#       holding the read-only file "readonly.txt".
#   restricted_run.sh size-limit COMMAND...
#       under a 4096-byte file size limit with SIGXFSZ ignored, so writes past it come back short;
#       SCRIVET_FILE_SIZE_LIMIT gives the limit.
#
# QML_TEST_STAGE names the test's stage (see cmake/RunQmlTest.cmake), which the fixture joins.
set -euo pipefail

mode=$1
shift
stage=${QML_TEST_STAGE:?QML_TEST_STAGE names the stage of the test run}

skip() {
  echo "SKIPPED: $*"
  exit 0
}

case $mode in
  unprivileged)
    fixture="$stage/fixture"
    mkdir "$fixture"
    printf 'kept as it was\n' >"$fixture/readonly.txt"
    chmod 444 "$fixture/readonly.txt"
    chmod 555 "$fixture"
    # Writable again afterwards, so that the stage can be removed.
    trap 'chmod -R u+rwX "$fixture"' EXIT
    export SCRIVET_FIXTURE_DIR=$fixture
    as=()
    if [[ $(id -u) -eq 0 ]]; then
      command -v setpriv >/dev/null || skip "running as root and setpriv (util-linux) is missing"
      as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
      "${as[@]}" true 2>/dev/null || skip "running as root and cannot switch to user 65534 with setpriv"
      chown -R 65534:65534 "$stage/work" "$stage/tmp" "$stage/runtime"
      "${as[@]}" test -r "$stage/imports" || skip "user 65534 cannot read $stage"
    fi
    # The cases only mean something if the fixture really refuses writes to the runner's user.
    if "${as[@]}" test -w "$fixture/readonly.txt" || "${as[@]}" test -w "$fixture"; then
      echo "FAIL: the fixture is writable for $("${as[@]}" id -un); cannot test refusals" >&2
      exit 1
    fi
    "${as[@]}" "$@"
    ;;
  size-limit)
    export SCRIVET_FILE_SIZE_LIMIT=4096
    trap '' XFSZ
    ulimit -f 4 # 1024-byte blocks
    exec "$@"
    ;;
  *)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac
