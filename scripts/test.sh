#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# the native tests, the Windows tests under Wine, and the native tests again under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh linux windows linux-asan

status=0
for p in linux windows linux-asan; do
  echo "== tests: $p"
  ctest --preset "$p" -j "$(nproc)" || status=1
done
exit $status
