#!/usr/bin/env bash
# Installs what is missing, builds, and demonstrates each deliverable through its real counterpart.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

velmora_run_parts demo/run.sh VELMORA_DEMO_OUT build/demo linux windows
echo
echo "Demonstration output is in $VELMORA_DEMO_OUT"
