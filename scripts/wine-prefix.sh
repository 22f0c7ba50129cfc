#!/usr/bin/env bash
# Creates the Wine prefix used by the Windows tests and the demonstration, in the build's shared
# folder (cmake/BuildLayout.cmake), unless it is there. A prefix must belong to the user who runs Wine,
# so it is made here rather than shared. Runs at the same time wait for the first to make it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/wine.sh

velmora_wine_env "$(cmake -P cmake/BuildLayout.cmake wineprefix)"
mkdir -p "$(dirname "$WINEPREFIX")"
exec 8>"$WINEPREFIX.lock"
flock 8
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "== creating Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # Wine's server outlives wineboot; it must not hold the lock.
  wineboot -i >/dev/null 2>&1 8>&- || true
  wineserver -w 8>&-
fi
