#!/usr/bin/env bash
# Runs Hatchway.exe (with the demonstration payload) under Wine, started by a Windows-side parent
# that points TMP at the demonstration folder, and shows what the payload received, the exit code
# and the folder left behind. Needs no display: without one, message boxes return at once.
set -euo pipefail
build=${VELMORA_WINDOWS_BUILD:?}
out=${VELMORA_DEMO_OUT:?}/preloader
wine_run=$build/wine-run.sh
. "$(dirname "$0")/../../scripts/wine.sh"

rm -rf "$out"
mkdir -p "$out/tmp"
hatchway=$(winpath "$build/preloader/Hatchway.exe")
launch=$build/testing/launch.exe

echo "Hatchway.exe: $build/preloader/Hatchway.exe ($(stat -c %s "$build/preloader/Hatchway.exe") bytes)"
echo "temporary folder (TMP): $out/tmp"
echo
echo "\$ Hatchway.exe /S \"/D=C:\\Program Files\\Velmora\"   --exit-code=3010"
env -u DISPLAY "$wine_run" "$launch" --tmp "$(winpath "$out/tmp")" "$hatchway" \
    '/S "/D=C:\Program Files\Velmora"   --exit-code=3010' | tr -d '\r'

folder=$(find "$out/tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)
echo
echo "left behind: $folder"
ls -l "$folder" | sed 's/^/  /'
echo
echo "what the payload received (received.txt, written by the payload in its working folder):"
tr -d '\r' <"$folder/received.txt" | sed 's/^/  /'

echo
echo "\$ Hatchway.exe with TMP reached through a link (a symbolic link standing in for a junction)"
mkdir -p "$out/real"
ln -s real "$out/link"
env -u DISPLAY "$wine_run" "$launch" --tmp "$(winpath "$out/link")" "$hatchway" /S | tr -d '\r'
folder=$(find "$out/real" -mindepth 1 -maxdepth 1 -type d | head -n 1)
echo "the payload was started in the folder's real path, not through the link:"
tr -d '\r' <"$folder/received.txt" | grep -E '^(program path|working folder):' | sed 's/^/  /'

echo
echo "\$ Hatchway.exe with a temporary path too long for the payload folder"
# TMP of 253 characters: with the backslash that GetTempPathW adds and a 7-character name, the
# folder path would have 261, one more than allowed (code -2).
base=$(winpath "$out/")
long=$out/$(printf 'x%.0s' $(seq 1 $((253 - ${#base}))))
# Wine's trace of MessageBoxW shows the box that a display would show.
with_messagebox_trace "$wine_run" env -u DISPLAY "$wine_run" "$launch" --tmp "$(winpath "$long")" "$hatchway" /S \
    2>"$out/relay.txt" | tr -d '\r'
echo "message boxes shown (from Wine's relay trace; without a display each returns at once):"
grep -o 'Call user32.MessageBoxW(.*' "$out/relay.txt" | sed 's/^/  /' || echo "  none"
echo "nothing was started."
