#!/usr/bin/env bash
# The source packages that third_party/windows.lock pins for the Windows
# program (scripts/windows-third-party.sh builds them), against what Debian
# offers now for the release, its security and updates suites included:
#   scripts/third-party.sh status [--sources FILE] [--lock FILE]
#     lists each pinned package: the version pinned, the newest offered and
#     whether an update is due. Exit status 0 when none is due, 1 when an
#     update is due, 2 when it could not tell.
#   scripts/third-party.sh update [--sources FILE] [--lock FILE]
#     moves each pin of the lock file to the newest version, with the
#     SHA-256 of its .dsc as the verified source index gives it, and changes
#     nothing else. Exit status 0 when the lock is current, 2 when it could
#     not tell (the lock is then untouched).
# Both read Debian's source indexes through a private apt configuration in a
# temporary folder (scripts/debian-sources.sh) whose entries are the deb-src
# twins of the machine's own deb822 sources, or those of FILE (a deb822
# .sources file); apt checks each index's signature, and an index that is
# unsigned or wrongly signed fails the run. The machine's apt configuration
# is never touched.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  echo "usage: $0 (status | update) [--sources FILE] [--lock FILE]" >&2
  exit 2
}
(($#)) || usage
command=$1
shift
[[ $command == status || $command == update ]] || usage
sources="" lock="$here/third_party/windows.lock"
while (($#)); do
  case "$1" in
    --sources) sources=$(realpath "$2"); shift 2 ;;
    --lock) lock=$(realpath "$2"); shift 2 ;;
    *) usage ;;
  esac
done
cannot() {
  echo "third-party: $*" >&2
  exit 2
}
[[ -r "$lock" ]] || cannot "cannot read $lock"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/scripts/debian-sources.sh"
private_apt "$work/apt" "$sources" || cannot "no deb-src source to read (/etc/apt/sources.list.d/*.sources or --sources)"
# Every failure of an index, its signature's first, is an error here.
apt-get "${apt[@]}" -q update --error-on=any > "$work/update.log" 2>&1 || {
  grep -E '^(E|W):' "$work/update.log" >&2 || cat "$work/update.log" >&2
  cannot "the source indexes could not be read and verified"
}

# versions NAME: "VERSION SHA256" for each version of source package NAME
# in the indexes, with its .dsc's SHA-256.
versions() {
  apt-cache "${apt[@]}" showsrc --only-source "$1" 2>/dev/null | awk -v name="$1" '
    /^Package: / { pkg = $2; version = ""; inSums = 0 }
    /^Version: / { version = $2 }
    /^[A-Za-z0-9-]+:/ { inSums = ($1 == "Checksums-Sha256:") ; next }
    inSums && pkg == name && version != "" {
      plain = version; sub(/^[0-9]+:/, "", plain)
      if ($3 == name "_" plain ".dsc") print version, $1
    }' | sort -u
}

due=0
printf '%-10s %-24s %-24s %s\n' package pinned newest state
while read -r name version sum; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  versions "$name" > "$work/versions"
  [[ -s "$work/versions" ]] || cannot "$name is not in the source indexes"
  # The newest in Debian's version order; the pinned one, if still offered,
  # must be the .dsc the lock names.
  now="" nowSum=""
  while read -r v s; do
    if [[ -z "$now" ]] || dpkg --compare-versions "$v" gt "$now"; then now=$v nowSum=$s; fi
    if [[ "$v" == "$version" && "$s" != "$sum" ]]; then
      cannot "$name $version: the index gives its .dsc the SHA-256 $s, the lock $sum"
    fi
  done < "$work/versions"
  if dpkg --compare-versions "$now" gt "$version"; then
    state="update due"
    due=1
  else
    state="current"
  fi
  printf '%-10s %-24s %-24s %s\n' "$name" "$version" "$now" "$state"
  echo "$name $now $nowSum" >> "$work/newest"
done < "$lock"

if [[ $command == status ]]; then
  exit "$due"
fi
# The lock with each pin moved: the same lines, in the same columns, with
# the new version and SHA-256 in place of the old.
awk 'NR == FNR { version[$1] = $2; sum[$1] = $3; next }
     /^[^#[:space:]]/ && ($1 in version) { printf "%-10s %-23s %s\n", $1, version[$1], sum[$1]; next }
     { print }' "$work/newest" "$lock" > "$work/lock"
if cmp -s "$work/lock" "$lock"; then
  echo "$lock is current"
else
  cat "$work/lock" > "$lock"
  echo "$lock moved to the newest versions; build and test (packaging/README.md: Shipping a fix of a library)"
fi
