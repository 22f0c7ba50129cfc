#!/usr/bin/env bash
# Runs the effect benchmark once on a 3840x2160 RGBA float image and keeps its figures.
# Env: VELMORA_LINUX_BUILD (build tree), VELMORA_BENCH_OUT (output folder).
set -euo pipefail
build=${VELMORA_LINUX_BUILD:?set VELMORA_LINUX_BUILD to the linux build tree}
out=${VELMORA_BENCH_OUT:?set VELMORA_BENCH_OUT to the output folder}
mkdir -p "$out"
"$build/cdl-effect/cdl-bench" "$build/cdl-effect/velmora.ASC-CDL.ofx.bundle" | tee "$out/cdl-effect.txt"
