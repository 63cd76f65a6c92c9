# A tally of named checks for the shell trials, printed as "ok - NAME" or
# "not ok - NAME". Sourced by tests/deploy, tests/package and tests/windows.

fails=0 passes=0

# check NAME COMMAND...: runs the command; it passes when it succeeds.
check() {
  local name=$1; shift
  if "$@"; then passes=$((passes + 1)); echo "ok - $name"; else fails=$((fails + 1)); echo "not ok - $name"; fi
}

# check_summary: prints the tally; fails when any check failed.
check_summary() {
  echo "$passes passed, $fails failed"
  ((fails == 0))
}
