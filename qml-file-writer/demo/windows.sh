#!/usr/bin/env bash
# The Scrivet demonstration in the Windows build under Wine (Scrivet.dll in the cross-built Qt's
# engine): the same script, handed an output folder with a drive letter and backslashes, and its files
# compared with those of the Linux build (linux.sh, run before).
set -euo pipefail

windows=${VELMORA_WINDOWS_BUILD:?VELMORA_WINDOWS_BUILD names the windows build tree}
out=${VELMORA_DEMO_OUT:?VELMORA_DEMO_OUT names the output folder}/qml-file-writer
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/wine.sh"
compgen -G "$out/linux/*" >/dev/null ||
  { echo "no files of the Linux build in $out/linux to compare with" >&2; exit 1; }

rm -rf "$out/windows" "$out/run-windows.bat"
mkdir -p "$out/windows"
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
