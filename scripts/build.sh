#!/usr/bin/env bash
# Configures and builds the given presets (default: linux and windows), after installing what is missing.
# Creates the Wine prefix inside the build tree when none is there.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

presets=("$@")
((${#presets[@]})) || presets=(linux windows)

for p in "${presets[@]}"; do
  if [[ $p == windows ]]; then
    bash scripts/wine-prefix.sh
  fi
  echo "== configure and build: $p"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$(nproc)"
done
