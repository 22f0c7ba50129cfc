#!/usr/bin/env bash
# Scrivet demonstration: QML, loaded by a plain QML engine with the build's import folder, writes
# files through FileWriter; they are shown as text and as bytes (od, from coreutils). windows.sh runs
# the same script in the Windows build and compares its files with these.
set -euo pipefail

build=${VELMORA_LINUX_BUILD:?VELMORA_LINUX_BUILD names the linux build tree}
out=${VELMORA_DEMO_OUT:?VELMORA_DEMO_OUT names the output folder}/qml-file-writer
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$out/linux"
mkdir -p "$out/linux"
if [[ -f $build/qml/Velmora/Cutbridge/qmldir ]]; then
  echo "Velmora.Cutbridge found in $build/qml: the first file will hold title data made by PremiereHelper"
fi

echo "== Linux: $build/qml/Velmora/Scrivet"
QML_DISABLE_DISK_CACHE=1 timeout 60 "$build/testing/qml/scrivet_qmlrun" "$build/qml" "$here/write_files.qml" \
  "$out/linux" 2>&1

for file in "$out/linux"/*; do
  echo
  echo "---- $file ($(stat -c %s "$file") bytes)"
  cat "$file"
  [[ $(tail -c 1 "$file" | od -An -c) == *'\n'* ]] || echo
  od -A x -t x1z -v "$file" | head -n 8
done
if [[ -f $out/linux/title-data.txt ]]; then
  echo
  echo "---- header of the decoded title data"
  base64 -d "$out/linux/title-data.txt" 2>/dev/null | head -c 32 | od -A x -t x1z -v || true
fi
