#!/usr/bin/env bash
# The Cutbridge demonstration in the Windows build under Wine: Cutbridge.dll in the cross-built Qt's
# QML engine, whose output must be the same bytes as the Linux build's (linux.sh, run before).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../../scripts/wine.sh"
windows=${VELMORA_WINDOWS_BUILD:?set VELMORA_WINDOWS_BUILD to the windows build tree}
out="${VELMORA_DEMO_OUT:?set VELMORA_DEMO_OUT to the output folder}"
linux_output=$out/cutbridge-demo.txt
[[ -f $linux_output ]] || { echo "no output of the Linux build ($linux_output) to compare with" >&2; exit 1; }

echo "== Windows, under Wine: $windows/qml/Velmora/Cutbridge/Cutbridge.dll"
echo "   imports: $(x86_64-w64-mingw32-objdump -p "$windows/qml/Velmora/Cutbridge/Cutbridge.dll" |
  sed -n 's/^\tDLL Name: //p' | paste -sd ' ')"
# The program's stdout is in text mode (CR LF).
"$windows/wine-run.sh" "$windows/testing/qml/cutbridge_qml_demo.exe" "$(winpath "$windows/qml")" "$(winpath "$here/title_demo.qml")" |
  tr -d '\r' >"$out/cutbridge-demo-windows.txt"
if cmp -s "$linux_output" "$out/cutbridge-demo-windows.txt"; then
  echo "   the same output as the Linux build, title data and decoded documents byte for byte"
else
  echo "   the Windows build's output differs from the Linux build's:"
  diff "$linux_output" "$out/cutbridge-demo-windows.txt" | sed 's/^/   /'
  exit 1
fi
