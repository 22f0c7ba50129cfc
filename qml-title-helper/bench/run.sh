#!/usr/bin/env bash
# Runs the Cutbridge benchmark once on the linux build and keeps its figures.
set -euo pipefail
build="${VELMORA_LINUX_BUILD:?set VELMORA_LINUX_BUILD to the linux build tree}"
out="${VELMORA_BENCH_OUT:?set VELMORA_BENCH_OUT to the output folder}"
mkdir -p "$out"
"$build/qml-title-helper/bench/cutbridge_bench" | tee "$out/cutbridge-bench.txt"
