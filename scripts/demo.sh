#!/usr/bin/env bash
# Installs what is missing, builds, and demonstrates each deliverable through its real counterpart:
# the Linux build's demonstrations while the Windows Qt builds (when its cache lacks it), then the
# Windows build's under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/presets.sh

VELMORA_DEMO_OUT=$(build_path demo)
export VELMORA_DEMO_OUT
mkdir -p "$VELMORA_DEMO_OUT"

linux_demos() {
  bash scripts/build.sh linux || return 1
  VELMORA_LINUX_BUILD=$(build_path linux) && export VELMORA_LINUX_BUILD && run_parts demo/linux.sh
}
windows_demos() {
  bash scripts/build.sh windows || return 1
  VELMORA_WINDOWS_BUILD=$(build_path windows) && export VELMORA_WINDOWS_BUILD && run_parts demo/windows.sh
}

bash scripts/deps.sh
status=0
linux_then_windows --yield linux_demos windows_demos || status=1
echo
echo "Demonstration output is in $VELMORA_DEMO_OUT"
exit "$status"
