#!/usr/bin/env bash
# scripts/apt-wait.sh, which scripts/deps.sh runs before apt: it waits while
# another process holds one of the locks, and past its limit names that
# process. Lock files of the test's own stand in for apt's and dpkg's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/check.sh"
work=$(mktemp -d)
holder=""
cleanup() {
  [[ -n "$holder" ]] && kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
touch "$work/frontend" "$work/lists"
export NODRELLA_APT_LOCKS="$work/frontend $work/lists $work/missing"
wait_for() { "$here/../../scripts/apt-wait.sh" "$@" 2>"$work/err"; }
# hold SECONDS: a process holding the lists lock as apt does (fcntl).
hold() {
  python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "w"); fcntl.lockf(f, fcntl.LOCK_EX); print("held", flush=True); time.sleep(float(sys.argv[2]))' \
    "$work/lists" "$1" > "$work/held" &
  holder=$!
  for _ in $(seq 1 50); do grep -q held "$work/held" 2>/dev/null && break; sleep 0.1; done
}

check "free locks: at once" wait_for 5
hold 2
t0=$(date +%s%N)
check "a lock held 2 s: waited for" wait_for 30
took=$(( ($(date +%s%N) - t0) / 1000000 ))
check "... until it was let go (${took} ms)" test "$took" -ge 1000 -a "$took" -lt 10000
check "... saying it waits" grep -q 'waiting for another apt or dpkg' "$work/err"
wait "$holder" || true
hold 30
check "a lock held past the limit: failure" bash -c '! "$1" 1 2>"$2"' _ "$here/../../scripts/apt-wait.sh" "$work/err"
check "... naming the process that holds it" grep -q "$holder .*fcntl.lockf" "$work/err"
check_summary
