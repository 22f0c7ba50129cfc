#!/usr/bin/env bash
# Runs the Scrivet benchmark once and prints its figures (also kept in VELMORA_BENCH_OUT).
set -euo pipefail

build=${VELMORA_LINUX_BUILD:?VELMORA_LINUX_BUILD names the linux build tree}
out=${VELMORA_BENCH_OUT:?VELMORA_BENCH_OUT names the output folder}
mkdir -p "$out"

QML_DISABLE_DISK_CACHE=1 "$build/qml-file-writer/bench/scrivet_bench" "$build/qml" "$out/scrivet-bench.txt" |
  tee "$out/qml-file-writer.txt"
