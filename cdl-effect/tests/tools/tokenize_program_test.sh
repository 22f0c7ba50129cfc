#!/usr/bin/env bash
# The kernel tokenizer refuses what its re-assembly would break, and over-large dictionaries.
# usage: tokenize_program_test.sh <python3> <tokenize_program.py> <scratch dir>
set -uo pipefail
py=$1 tool=$2 dir=$3
mkdir -p "$dir"
fail=0

expect_refusal() { # name, expected message part, source
  printf '%s\n' "$3" >"$dir/$1.cl"
  if "$py" "$tool" "$dir/$1.cl" "$dir/$1.h" 2>"$dir/$1.err"; then
    echo "FAIL $1: accepted"; fail=1
  elif ! grep -q "$2" "$dir/$1.err"; then
    echo "FAIL $1: message was: $(cat "$dir/$1.err")"; fail=1
  else
    echo "ok   $1: $(cat "$dir/$1.err")"
  fi
}

expect_refusal line_comment "line comment" $'__kernel void k() { // note\n}'
expect_refusal directive "preprocessor" $'#define N 4\n__kernel void k() { }'
expect_refusal continuation "line continuation" $'__kernel void k() { int a = 1 \\\n; }'
expect_refusal string "string literal" $'__kernel void k() { printf("a b"); }'
expect_refusal open_comment "unterminated" $'__kernel void k() { } /* no end'
many=$(for i in $(seq 1 256); do printf 'int v%d ; ' "$i"; done)
expect_refusal too_many "at most 255" "$many"

# Block comments vanish, 255 distinct tokens are fine, and re-assembly keeps the tokens.
ok=$(for i in $(seq 1 255); do printf 'v%d ' "$i"; done)
printf '/* a\n comment */ %s\n' "$ok" >"$dir/ok.cl"
if ! "$py" "$tool" "$dir/ok.cl" "$dir/ok.h"; then
  echo "FAIL ok: refused"; fail=1
elif grep -q comment "$dir/ok.h" || ! grep -q '"v255"' "$dir/ok.h"; then
  echo "FAIL ok: wrong dictionary"; fail=1
fi
exit $fail
