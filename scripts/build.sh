#!/usr/bin/env bash
# Configures and builds the given presets (default: linux and windows), after installing what is missing.
# For the windows preset, creates the Wine prefix when none is there (scripts/wine-prefix.sh) and builds
# the Windows Qt into its cache when the cache lacks it (scripts/windows-qt.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

presets=("$@")
((${#presets[@]})) || presets=(linux windows)

for p in "${presets[@]}"; do
  if [[ $p == windows ]]; then
    bash scripts/wine-prefix.sh
    # Qt for Windows: built once per machine into a cache outside the clone, reused afterwards.
    bash scripts/windows-qt.sh >/dev/null
  fi
  echo "== configure and build: $p"
  # Every part: a tree that was configured with fewer (VELMORA_PARTS) gets them all again.
  cmake --preset "$p" -UVELMORA_PARTS >/dev/null
  cmake --build --preset "$p" -j "$(nproc)"
done
