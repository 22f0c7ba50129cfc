#!/usr/bin/env bash
# cdl-grade end to end: a chart graded through the effect into PNG, 16-bit TIFF and float EXR, and the
# one-line errors with their exit codes.
# usage: cdl_grade_test.sh <cdl-grade> <bundle> <scratch dir>
set -uo pipefail
tool=$1 bundle=$2 dir=$3
rm -rf "$dir" && mkdir -p "$dir"
fail=0
check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}

check "chart written" "$tool" --chart "$dir/chart.png"
check "PNG graded" "$tool" --bundle "$bundle" --slope 1.2 1 0.8 --power 1.2 1 1 --saturation 1.3 \
  "$dir/chart.png" "$dir/graded.png"
check "graded PNG differs from the chart" bash -c "! cmp -s '$dir/chart.png' '$dir/graded.png'"
check "neutral grade reproduces the chart" bash -c "'$tool' --bundle '$bundle' '$dir/chart.png' '$dir/same.png' >/dev/null && idiff -q '$dir/chart.png' '$dir/same.png' >/dev/null"
check "16-bit TIFF graded" "$tool" --bundle "$bundle" --depth short --offset 0.1 0.1 0.1 "$dir/chart.png" "$dir/graded.tif"
check "float EXR keeps values above 1" bash -c "'$tool' --bundle '$bundle' --slope 2 2 2 --offset 0.5 0.5 0.5 '$dir/chart.png' '$dir/bright.exr' >/dev/null && oiiotool --stats '$dir/bright.exr' | grep -E 'Max: +2\\.[0-9]+ +2\\.[0-9]+ +2\\.[0-9]+'"
check "EXR read back and graded" "$tool" --bundle "$bundle" --slope 0.5 0.5 0.5 "$dir/bright.exr" "$dir/back.exr"

expect_error() { # description, exit code, message part, command...
  local what=$1 code=$2 part=$3; shift 3
  "$@" >"$dir/out.txt" 2>"$dir/err.txt"
  local rc=$?
  local lines; lines=$(wc -l <"$dir/err.txt")
  if [[ $rc -ne $code ]] || [[ $lines -ne 1 ]] || ! grep -q -- "$part" "$dir/err.txt"; then
    echo "FAIL $what: exit $rc, stderr: $(cat "$dir/err.txt")"; fail=1
  else
    echo "ok   $what: $(cat "$dir/err.txt")"
  fi
}

expect_error "missing bundle" 3 "cannot use the OpenFX bundle" \
  "$tool" --bundle "$dir/none.ofx.bundle" "$dir/chart.png" "$dir/x.png"
expect_error "no OpenCL device" 4 "no OpenCL device" \
  env OCL_ICD_VENDORS="$dir/no-vendors" "$tool" --bundle "$bundle" "$dir/chart.png" "$dir/x.png"
printf 'not an image' >"$dir/junk.png"
expect_error "unreadable image" 5 "cannot read image" "$tool" --bundle "$bundle" "$dir/junk.png" "$dir/x.png"
expect_error "missing image" 5 "cannot read image" "$tool" --bundle "$bundle" "$dir/absent.exr" "$dir/x.png"
expect_error "bad number" 2 "bad number for --offset: '0.1x'" \
  "$tool" --bundle "$bundle" --offset 0.1x 0 0 "$dir/chart.png" "$dir/x.png"
exit $fail
