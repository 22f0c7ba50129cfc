#!/usr/bin/env bash
# Grades a colour chart and a short sequence with the ASC CDL through the velmora.ASC-CDL OpenFX effect
# on OpenCL: the grade comes from a .ccc file, the sequence shows the progress line, and a picture shows
# a frame before and after. Env: VELMORA_LINUX_BUILD (build tree), VELMORA_DEMO_OUT (output folder).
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

# A sequence: 24 half-float EXR frames of the chart fading up, graded with one look of a collection.
seq="$out/cdl-sequence"
rm -rf "$seq" && mkdir -p "$seq/plates" "$seq/graded"
for f in $(seq 1001 1024); do
  oiiotool "$out/cdl-chart-before.png" --mulc "$(awk "BEGIN { print 0.55 + 0.45 * ($f - 1001) / 23 }")" \
    -d half -o "$seq/plates/plate.$f.exr"
done
cat >"$seq/looks.ccc" <<'CCC'
<?xml version="1.0" encoding="UTF-8"?>
<ColorCorrectionCollection xmlns="urn:ASC:CDL:v1.01">
  <ColorCorrection id="dusk">
    <SOPNode><Slope>1.1 0.95 0.8</Slope><Offset>0.02 0 -0.01</Offset><Power>1.2 1.1 1.0</Power></SOPNode>
    <SatNode><Saturation>1.25</Saturation></SatNode>
  </ColorCorrection>
  <ColorCorrection id="bleach">
    <SOPNode><Slope>1.05 1.05 1.05</Slope><Offset>0 0 0</Offset><Power>1.4 1.4 1.4</Power></SOPNode>
    <SatNode><Saturation>0.35</Saturation></SatNode>
  </ColorCorrection>
</ColorCorrectionCollection>
CCC
echo "Grading $seq/plates/plate.####.exr with the look \"dusk\" of looks.ccc:"
# script(1) gives the tool a terminal, so that the progress line shows also when this runs in a log.
script -qefc "'$tool' --bundle '$bundle' --cdl '$seq/looks.ccc' --id dusk --save-cc '$seq/dusk.cc' \
  --frames 1001-1024 '$seq/plates/plate.####.exr' '$seq/graded/dusk.####.exr'" /dev/null
# Before (left) and after (right), frame 1012.
oiiotool "$seq/plates/plate.1012.exr" "$seq/graded/dusk.1012.exr" --mosaic 2x1 -d uint8 \
  -o "$out/cdl-sequence-before-after.png"
echo "ASC CDL demo: chart before $out/cdl-chart-before.png, after $out/cdl-chart-after.png," \
  "grey $out/cdl-chart-grey.png, float $out/cdl-chart-bright.exr;" \
  "sequence $seq/graded (grade saved as $seq/dusk.cc), before and after $out/cdl-sequence-before-after.png"
