#!/usr/bin/env bash
# The check that shipped targets link no test code: a clean project configures, and each way of bringing
# test code into a shipped target stops the configure step with the chain that brought it in.
# Usage: shipped_code_test.sh <cmake> <scratch folder>
set -uo pipefail
cmake=$1
scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
failures=0

configure() { # <case>: the configure step's output; its status is the step's
  rm -rf "$scratch/$1"
  "$cmake" -S "$here/shipped-code" -B "$scratch/$1" -DCASE="$1" -DVELMORA_CMAKE_DIR="$here/.." 2>&1
}

if ! out=$(configure clean); then
  echo "FAIL clean: a project without test code in its shipped target was refused:"
  echo "$out"
  failures=$((failures + 1))
fi

# case|text the refusal must name
while IFS='|' read -r name expected; do
  if out=$(configure "$name"); then
    echo "FAIL $name: configured although tool links test code"
    failures=$((failures + 1))
  elif ! grep -qF -- "$expected" <<<"$out"; then
    echo "FAIL $name: the refusal does not name '$expected':"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $name: $expected"
  fi
done <<'CASES'
direct|tool -> test_support (defined in tests/)
transitive|tool -> core -> test_support (defined in tests/)
alias|tool -> core -> fixture::support (defined in tests/)
conditional|tool -> test_support (defined in tests/)
marked|tool -> marked (marked as a test library)
source|tool compiles tests/support.c
CASES

rm -rf "$scratch"
exit $((failures > 0))
