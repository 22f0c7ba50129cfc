#!/usr/bin/env bash
# Builds and runs every deliverable's benchmark once and prints the figures.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh linux windows

export VELMORA_ROOT="$PWD"
export VELMORA_LINUX_BUILD="$PWD/build/linux"
export VELMORA_WINDOWS_BUILD="$PWD/build/windows"
export VELMORA_BENCH_OUT="$PWD/build/bench"
mkdir -p "$VELMORA_BENCH_OUT"

for part in preloader cdl-effect qml-title-helper qml-file-writer; do
  if [[ -f $part/bench/run.sh ]]; then
    echo
    echo "================ $part"
    bash "$part/bench/run.sh"
  fi
done
