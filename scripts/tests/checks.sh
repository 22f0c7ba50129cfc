# Sourced by the scripts' tests: a scratch folder ($work) removed on exit, fail to report a failed
# check and go on, and finish to end with the count of failures or, when there are none, a summary.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# finish <summary>
finish() {
  if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "$1"
}
