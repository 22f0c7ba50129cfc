#!/bin/sh
# run-with-trace.sh WINE-RUN PROGRAM [ARGS...]
# Runs a Windows test program under Wine with the message-box trace on (see scripts/wine.sh) and its Unix
# standard error going to a file. Wine writes the trace there, also for the processes the program
# starts; the program finds the file through HATCHWAY_TRACE_FILE (a Windows path). The trace is
# shown when the program fails.
. "$(dirname "$0")/../../scripts/wine.sh"
wine_run=$1
shift
trace=$(mktemp "${TMPDIR:-/tmp}/hatchway-trace.XXXXXX") || exit 1
HATCHWAY_TRACE_FILE=$(winpath "$trace")
export HATCHWAY_TRACE_FILE
with_messagebox_trace "$wine_run" "$wine_run" "$@" 2>"$trace"
status=$?
if [ "$status" -ne 0 ]; then
    cat "$trace" >&2
fi
rm -f "$trace"
exit "$status"
