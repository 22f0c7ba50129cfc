#!/usr/bin/env bash
# Grades a colour chart with the ASC CDL through the velmora.ASC-CDL OpenFX effect on OpenCL and writes
# before and after pictures. Env: VELMORA_LINUX_BUILD (build tree), VELMORA_DEMO_OUT (output folder).
set -euo pipefail
build=${VELMORA_LINUX_BUILD:?set VELMORA_LINUX_BUILD to the linux build tree}
out=${VELMORA_DEMO_OUT:?set VELMORA_DEMO_OUT to the output folder}
tool="$build/cdl-effect/cdl-grade"
bundle="$build/cdl-effect/velmora.ASC-CDL.ofx.bundle"
mkdir -p "$out"

"$tool" --chart "$out/cdl-chart-before.png"
# A warm, contrasty look: more red, less blue, lifted shadows, a gamma-like power, richer colour.
"$tool" --bundle "$bundle" --slope 1.15 1.0 0.85 --offset 0.02 0.0 -0.02 --power 1.3 1.1 0.9 \
  --saturation 1.4 "$out/cdl-chart-before.png" "$out/cdl-chart-after.png"
# The same chart desaturated to grey by the effect (saturation 0 keeps the Rec. 709 luma).
"$tool" --bundle "$bundle" --saturation 0 "$out/cdl-chart-before.png" "$out/cdl-chart-grey.png"
# A float EXR keeps values above 1 that 8-bit pictures cannot hold.
"$tool" --bundle "$bundle" --slope 2 2 2 --offset 0.5 0.5 0.5 "$out/cdl-chart-before.png" "$out/cdl-chart-bright.exr"
echo "ASC CDL demo: before $out/cdl-chart-before.png, after $out/cdl-chart-after.png," \
  "grey $out/cdl-chart-grey.png, float $out/cdl-chart-bright.exr"
