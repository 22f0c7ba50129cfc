#!/usr/bin/env bash
# The effect binary exports exactly OfxGetNumberOfPlugins and OfxGetPlugin, and imports from OpenCL
# only the functions its import list names.
# usage: exports_test.sh <binary> <linux|windows> <OpenCL.def>
set -euo pipefail
bin=$1 kind=$2 def=$3
expected=$'OfxGetNumberOfPlugins\nOfxGetPlugin'

if [[ $kind == windows ]]; then
  dump=$(x86_64-w64-mingw32-objdump -p "$bin")
  exports=$(awk '/Ordinal\/Name Pointer\] Table/{t=1;next} t && /^[[:space:]]*\[/{print $NF;next} {t=0}' <<<"$dump" | sort)
  imports=$(awk '/DLL Name: /{dll=tolower($3)} /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+cl[A-Za-z]+/{if(dll=="opencl.dll")print $3}' <<<"$dump" | sort)
else
  exports=$(nm -D --defined-only "$bin" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort)
  imports=$(nm -D --undefined-only "$bin" | awk '{print $2}' | grep '^cl' | sed 's/@.*//' | sort || true)
fi

echo "exports:"; echo "$exports"
if [[ $exports != "$expected" ]]; then
  echo "FAIL: the exports must be exactly OfxGetNumberOfPlugins and OfxGetPlugin"; exit 1
fi
echo "OpenCL imports:"; echo "$imports"
[[ -n $imports ]] || { echo "FAIL: no OpenCL import found"; exit 1; }
listed=$(grep -E '^cl' "$def" | sort)
unlisted=$(comm -23 <(echo "$imports") <(echo "$listed"))
if [[ -n $unlisted ]]; then
  echo "FAIL: imports not in $def: $unlisted"; exit 1
fi
effect=$'clCreateKernel\nclEnqueueNDRangeKernel\nclGetCommandQueueInfo\nclGetImageInfo\nclGetMemObjectInfo\nclGetProgramBuildInfo\nclReleaseKernel\nclReleaseProgram\nclSetKernelArg'
if [[ $imports != "$effect" ]]; then
  echo "FAIL: the effect calls exactly: $effect"; exit 1
fi
