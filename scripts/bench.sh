#!/usr/bin/env bash
# Builds and runs every deliverable's benchmark once and prints the figures.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

velmora_run_parts bench/run.sh VELMORA_BENCH_OUT build/bench linux windows
