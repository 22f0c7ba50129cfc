#!/usr/bin/env bash
# Creates the Wine prefix used by the Windows tests and the demonstration, build/wineprefix.
# A prefix must belong to the user who runs Wine, so it is made here rather than shared.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/wine.sh

velmora_wine_env "$PWD/build/wineprefix"
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "== creating Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
