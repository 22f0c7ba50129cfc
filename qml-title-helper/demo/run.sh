#!/usr/bin/env bash
# Demonstrates Cutbridge in a real QML engine: a title object and an XML title become Premiere Pro
# title data through PremiereHelper, which is then decoded back and printed; then the same in the
# Windows build under Wine, whose output must be the same bytes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../../scripts/wine.sh"
build="${VELMORA_LINUX_BUILD:?set VELMORA_LINUX_BUILD to the linux build tree}"
out="${VELMORA_DEMO_OUT:?set VELMORA_DEMO_OUT to the output folder}"
mkdir -p "$out"

export QT_QPA_PLATFORM=offscreen
"$build/testing/qml/cutbridge_qml_demo" "$build/qml" "$here/title_demo.qml" | tee "$out/cutbridge-demo.txt"

# The first title data line (from prmTitleFromJson) as a file of its own.
sed -n '/^== prmTitleFromJson/{n;n;p;q}' "$out/cutbridge-demo.txt" > "$out/cutbridge-title-data.txt"
echo "Title data written to $out/cutbridge-title-data.txt"

# The same in the Windows build under Wine: Cutbridge.dll in the cross-built Qt's QML engine.
windows=${VELMORA_WINDOWS_BUILD:-}
echo
if [[ -z $windows || ! -f $windows/qml/Velmora/Cutbridge/Cutbridge.dll ]]; then
  echo "== Windows: no Cutbridge.dll in ${windows:-the Windows build} (build the windows preset); skipped"
  exit 0
fi
echo "== Windows, under Wine: $windows/qml/Velmora/Cutbridge/Cutbridge.dll"
echo "   imports: $(x86_64-w64-mingw32-objdump -p "$windows/qml/Velmora/Cutbridge/Cutbridge.dll" |
  sed -n 's/^\tDLL Name: //p' | paste -sd ' ')"
# The program's stdout is in text mode (CR LF).
"$windows/wine-run.sh" "$windows/testing/qml/cutbridge_qml_demo.exe" "$(winpath "$windows/qml")" "$(winpath "$here/title_demo.qml")" |
  tr -d '\r' >"$out/cutbridge-demo-windows.txt"
if cmp -s "$out/cutbridge-demo.txt" "$out/cutbridge-demo-windows.txt"; then
  echo "   the same output as the Linux build above, title data and decoded documents byte for byte"
else
  echo "   the Windows build's output differs from the Linux build's:"
  diff "$out/cutbridge-demo.txt" "$out/cutbridge-demo-windows.txt" | sed 's/^/   /'
  exit 1
fi
