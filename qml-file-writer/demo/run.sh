#!/usr/bin/env bash
# Scrivet demonstration: QML, loaded by a plain QML engine with the build's import folder, writes
# files through FileWriter; they are shown as text and as bytes (od, from coreutils). The same script
# then runs in the Windows build under Wine (Scrivet.dll in the cross-built Qt's engine), handed an
# output folder with a drive letter and backslashes, and its files are compared with the Linux ones.
set -euo pipefail

build=${VELMORA_LINUX_BUILD:?VELMORA_LINUX_BUILD names the linux build tree}
windows=${VELMORA_WINDOWS_BUILD:-}
out=${VELMORA_DEMO_OUT:?VELMORA_DEMO_OUT names the output folder}/qml-file-writer
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/wine.sh"

mkdir -p "$out"
rm -rf "${out:?}"/*
mkdir "$out/linux"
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

echo
if [[ -z $windows || ! -f $windows/qml/Velmora/Scrivet/Scrivet.dll ]]; then
  echo "== Windows: no Scrivet.dll in ${windows:-the Windows build} (build the windows preset); skipped"
  exit 0
fi
mkdir "$out/windows"
echo "== Windows, under Wine: $windows/qml/Velmora/Scrivet/Scrivet.dll"
echo "   imports: $(x86_64-w64-mingw32-objdump -p "$windows/qml/Velmora/Scrivet/Scrivet.dll" |
  sed -n 's/^\tDLL Name: //p' | paste -sd ' ')"
echo "   output folder as the script gets it: $(winpath "$out/windows")"
# Wine keeps QT_* variables from Windows programs, so a batch file sets them on the Windows side: the
# one that sends console.log to stderr, and no QML disk cache.
printf '@set QT_FORCE_STDERR_LOGGING=1\r\n@set QML_DISABLE_DISK_CACHE=1\r\n@"%s" "%s" "%s" "%s"\r\n@exit /b %%errorlevel%%\r\n' \
  "$(winpath "$windows/testing/qml/scrivet_qmlrun.exe")" "$(winpath "$windows/qml")" \
  "$(winpath "$here/write_files.qml")" "$(winpath "$out/windows")" >"$out/run-windows.bat"
timeout 120 "$windows/wine-run.sh" cmd /c "$(winpath "$out/run-windows.bat")" 2>&1 | tr -d '\r'

echo
status=0
for file in "$out/linux"/*; do
  name=$(basename "$file")
  if cmp -s "$file" "$out/windows/$name"; then
    echo "$name: the same $(stat -c %s "$file") bytes from Linux and Windows"
  else
    echo "$name: Linux and Windows differ"
    status=1
  fi
done
echo "(greeting.txt's text has a CR LF and a lone LF: Windows stores both as they are, no line-end translation)"
exit $status
