#!/usr/bin/env bash
# Waits until no process holds apt's or dpkg's locks, at most SECONDS
# (default 600); then exits 0, or names what still holds them and exits 1.
#   scripts/apt-wait.sh [SECONDS]
# NODRELLA_APT_LOCKS, a list of paths, stands for the system's lock files
# (for the test of this script).
set -euo pipefail
limit=${1:-600}
read -r -a locks <<<"${NODRELLA_APT_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock}"

# The processes holding a lock on any of the files, from /proc/locks (whose
# sixth field is MAJOR:MINOR:INODE, the fifth the holder's process).
holders() {
  local inodes=() f
  for f in "${locks[@]}"; do [[ -e "$f" ]] && inodes+=("$(stat -c %i "$f")"); done
  ((${#inodes[@]})) || return 0
  awk -v list="${inodes[*]}" 'BEGIN { n = split(list, a, " "); for (i = 1; i <= n; i++) want[a[i]] = 1 }
    { split($6, id, ":"); if ((id[3] in want) && $5 > 0) print $5 }' /proc/locks | sort -un
}

said=""
for ((waited = 0; ; waited++)); do
  pids=$(holders)
  [[ -z "$pids" ]] && exit 0
  if ((waited >= limit)); then
    echo "apt-wait: apt or dpkg is still busy after ${limit} s; the locks are held by:" >&2
    for pid in $pids; do
      echo "  $pid $(tr '\0\n' '  ' < "/proc/$pid/cmdline" 2>/dev/null || echo '(ended)')" >&2
    done
    exit 1
  fi
  [[ -n "$said" ]] || { echo "apt-wait: waiting for another apt or dpkg to finish (at most ${limit} s)" >&2; said=1; }
  sleep 1
done
