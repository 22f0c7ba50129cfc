#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test: the native tests, and the
# native tests again under ASan and UBSan, while the Windows Qt builds (when its cache lacks it); then
# the Windows tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/presets.sh

# test_presets <preset>...: builds the presets, then runs each one's tests.
test_presets() {
  bash scripts/build.sh "$@" || return 1
  local preset status=0
  for preset in "$@"; do
    echo "== tests: $preset"
    ctest --preset "$preset" -j "$(nproc)" || status=1
  done
  return "$status"
}
linux_tests() { test_presets linux linux-asan; }
windows_tests() { test_presets windows; }

bash scripts/deps.sh
linux_then_windows linux_tests windows_tests
