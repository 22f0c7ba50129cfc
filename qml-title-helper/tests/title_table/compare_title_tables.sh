#!/usr/bin/env bash
# Runs cutbridge_title_table from the Linux and from the Windows build (under Wine) over one table of
# titles and compares the two outputs byte for byte.
#
#   compare_title_tables.sh TITLES.json LINUX_BUILD WINE_RUN WINDOWS_TABLE_PROGRAM WINDOWS_IMPORT_FOLDER
#
# LINUX_BUILD is the linux preset's build tree; without its Cutbridge the test is skipped.
set -euo pipefail
. "$(dirname "$0")/../../../scripts/wine.sh"

table=$1 linux_build=$2 wine_run=$3 windows_program=$4 windows_imports=$5
linux_program=$linux_build/testing/qml/cutbridge_title_table
linux_imports=$linux_build/qml

if [[ ! -x $linux_program || ! -f $linux_imports/Velmora/Cutbridge/qmldir ]]; then
  echo "SKIPPED: no Linux build of Cutbridge and its title table program in $linux_build (build the linux preset first)"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$linux_program" "$linux_imports" "$table" "$work/linux.txt"
"$wine_run" "$windows_program" "$(winpath "$windows_imports")" "$(winpath "$table")" "$(winpath "$work/windows.txt")"

titles=$(wc -l <"$work/linux.txt")
if cmp -s "$work/linux.txt" "$work/windows.txt"; then
  echo "The Linux and the Windows build give the same title data, byte for byte, for all $titles titles"
  cut -f1 "$work/linux.txt" | sed 's/^/  /'
  exit 0
fi
echo "The Linux and the Windows build differ:"
diff <(cut -c1-200 "$work/linux.txt") <(cut -c1-200 "$work/windows.txt") | sed 's/^/  /' || true
exit 1
