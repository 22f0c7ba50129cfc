# Shell helpers for running Hatchway and its tests under Wine; sourced by the demonstration, the
# benchmark and the test scripts. POSIX sh.

# winpath UNIX-PATH: the same file as Windows programs under Wine name it, through the Z: drive.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# with_messagebox_trace WINE-RUN COMMAND [ARGS...]: runs COMMAND with Wine's relay trace limited to
# MessageBoxW, so that its standard error shows every message box that any Windows process it
# starts calls, with its arguments (without a display the boxes return at once, unseen).
with_messagebox_trace() {
    "$1" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /d user32.MessageBoxW /f >/dev/null 2>&1
    shift
    WINEDEBUG=-all,+relay "$@"
}
