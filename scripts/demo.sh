#!/usr/bin/env bash
# Installs what is missing, builds, and demonstrates each deliverable through its real counterpart.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh linux windows

export VELMORA_ROOT="$PWD"
export VELMORA_LINUX_BUILD="$PWD/build/linux"
export VELMORA_WINDOWS_BUILD="$PWD/build/windows"
export VELMORA_DEMO_OUT="$PWD/build/demo"
mkdir -p "$VELMORA_DEMO_OUT"

for part in preloader cdl-effect qml-title-helper qml-file-writer; do
  if [[ -f $part/demo/run.sh ]]; then
    echo
    echo "================ $part"
    bash "$part/demo/run.sh"
  fi
done
echo
echo "Demonstration output is in $VELMORA_DEMO_OUT"
