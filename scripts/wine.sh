# Running the Windows build's programs under Wine: the one environment they run in and the one way a
# build path is named for them. Sourced by the build tree's wine-run.sh, scripts/wine-prefix.sh, and the
# demonstrations, benchmarks and tests that run Windows programs. POSIX sh.

# velmora_wine_env PREFIX [QT_BIN]: exports the Wine environment for the prefix PREFIX. WINEDEBUG and
# WINEDLLOVERRIDES keep values the caller set. With QT_BIN, Windows programs that link Qt find its
# DLLs (and the C++ runtime beside them) there, ahead of any WINEPATH the caller set.
velmora_wine_env() {
    WINEPREFIX=$1
    WINEDEBUG=${WINEDEBUG:--all}
    # No Mono or Gecko installers: nothing here needs them and the machine cannot download them.
    WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
    export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
    if [ -n "${2:-}" ]; then
        WINEPATH="$(winpath "$2")${WINEPATH:+;$WINEPATH}"
        export WINEPATH
    fi
}

# winpath UNIX-PATH: the same file as Windows programs under Wine name it: drive Z: is the Unix root,
# and the separators are backslashes, as Windows reports paths (so that they compare with its own).
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# with_messagebox_trace WINE-RUN COMMAND [ARGS...]: runs COMMAND with Wine's relay trace limited to
# MessageBoxW, so that its standard error shows every message box that any Windows process it
# starts calls, with its arguments (without a display the boxes return at once, unseen).
with_messagebox_trace() {
    "$1" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /d user32.MessageBoxW /f >/dev/null 2>&1
    shift
    WINEDEBUG=-all,+relay "$@"
}
