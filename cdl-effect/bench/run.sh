#!/usr/bin/env bash
# Runs the effect benchmark once on a 3840x2160 RGBA float image, then cdl-grade beside oiiotool on the
# same files, and keeps their figures.
# Env: VELMORA_LINUX_BUILD (build tree), VELMORA_BENCH_OUT (output folder), CDL_BENCH_ROUNDS (default 5).
set -euo pipefail
build=${VELMORA_LINUX_BUILD:?set VELMORA_LINUX_BUILD to the linux build tree}
out=${VELMORA_BENCH_OUT:?set VELMORA_BENCH_OUT to the output folder}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
bundle="$build/cdl-effect/velmora.ASC-CDL.ofx.bundle"
"$build/cdl-effect/cdl-bench" "$bundle" | tee "$out/cdl-effect.txt"
"$build/cdl-effect/cdl-file-bench" "$out/cdl-files" | tee "$out/cdl-files.txt"
python3 "$here/compare_oiiotool.py" "$build/cdl-effect/cdl-grade" "$bundle" "$out/cdl-grade-files" \
  "${CDL_BENCH_ROUNDS:-5}" | tee "$out/cdl-grade.txt"
# 200 frames on a private single-node Slurm cluster against one local run (needs root; says so otherwise).
python3 "$here/farm_slurm.py" "$build/cdl-effect/cdl-grade" "$bundle" "$out/cdl-grade-farm-files" \
  "${CDL_BENCH_ROUNDS:-5}" | tee "$out/cdl-grade-farm.txt"
