#!/usr/bin/env bash
# Demonstrates Cutbridge in a real QML engine: a title object and an XML title become Premiere Pro
# title data through PremiereHelper, which is then decoded back and printed. windows.sh runs the same
# in the Windows build and compares.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${VELMORA_LINUX_BUILD:?set VELMORA_LINUX_BUILD to the linux build tree}"
out="${VELMORA_DEMO_OUT:?set VELMORA_DEMO_OUT to the output folder}"
mkdir -p "$out"

export QT_QPA_PLATFORM=offscreen
"$build/testing/qml/cutbridge_qml_demo" "$build/qml" "$here/title_demo.qml" | tee "$out/cutbridge-demo.txt"

# The first title data line (from prmTitleFromJson) as a file of its own.
sed -n '/^== prmTitleFromJson/{n;n;p;q}' "$out/cutbridge-demo.txt" > "$out/cutbridge-title-data.txt"
echo "Title data written to $out/cutbridge-title-data.txt"
