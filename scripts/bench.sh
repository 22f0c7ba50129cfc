#!/usr/bin/env bash
# Builds and runs every deliverable's benchmark once and prints the figures. Nothing else of this
# project runs beside them: the Windows Qt, when its cache lacks it, is built first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/presets.sh

bash scripts/build.sh linux windows
{ read -r VELMORA_LINUX_BUILD; read -r VELMORA_WINDOWS_BUILD; read -r VELMORA_BENCH_OUT; } < <(build_path linux windows bench)
export VELMORA_LINUX_BUILD VELMORA_WINDOWS_BUILD VELMORA_BENCH_OUT
mkdir -p "$VELMORA_BENCH_OUT"
run_parts bench/run.sh
