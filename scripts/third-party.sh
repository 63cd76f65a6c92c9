#!/usr/bin/env bash
# The source packages that third_party/windows.lock pins for the Windows
# program (scripts/windows-third-party.sh builds them), against what Debian
# offers now in the suites of the release the lock follows: the release
# itself, its updates and its security suite, never backports,
# proposed-updates or another release, whatever else the sources hold.
#   scripts/third-party.sh status [--sources FILE] [--lock FILE]
#     lists each pin: the version pinned, the newest offered and its state.
#     Exit status 0 when each pin is offered and is the newest version
#     offered, 1 when an update is due (a newer version is offered, whether
#     or not the pinned one still is), 2 when it could not tell or when
#     nothing offered is at or above a pin (sources behind the lock).
#   scripts/third-party.sh update [--sources FILE] [--lock FILE]
#     moves each pin that is due to the newest version, with the SHA-256 of
#     its .dsc as the verified source index gives it, and changes nothing
#     else. A pin never moves backwards: when the sources are behind any
#     pin, that is an error. Exit status 0 when the lock is current, 2 when
#     it could not tell or the sources are behind (the lock is then
#     untouched).
# Both read Debian's source indexes through a private apt configuration in a
# temporary folder (scripts/debian-sources.sh) whose entries are the deb-src
# twins of the machine's own sources (deb822 or one-line), or those of FILE
# (either format); apt checks each index's signature, and an index that is
# unsigned, wrongly signed or of another release fails the run. The
# machine's apt configuration is never touched.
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
source "$here/scripts/debian-sources.sh"
release=$(lock_release "$lock") || cannot "$lock names no release (a line: release CODENAME)"
lock_pins "$lock" > /dev/null || cannot "$lock cannot be read"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
private_apt "$work/apt" "$release" "$sources" \
  || cannot "no source of $release ($(release_suites "$release")) to read in ${sources:-/etc/apt}"
private_apt_update "$work/update.log" || {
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

due=0 behind=()
: > "$work/newest"
printf '%-10s %-24s %-24s %s\n' package pinned newest state
while read -r name version sum; do
  versions "$name" > "$work/versions"
  [[ -s "$work/versions" ]] || cannot "$name is not in the source indexes of $release"
  # The newest in Debian's version order; the pinned one, if still offered,
  # must be the .dsc the lock names.
  now="" nowSum="" offered=""
  while read -r v s; do
    if [[ -z "$now" ]] || dpkg --compare-versions "$v" gt "$now"; then now=$v nowSum=$s; fi
    if [[ "$v" == "$version" ]]; then
      offered=1
      [[ "$s" == "$sum" ]] || cannot "$name $version: the index gives its .dsc the SHA-256 $s, the lock $sum"
    fi
  done < "$work/versions"
  if dpkg --compare-versions "$now" gt "$version"; then
    state="update due"
    if [[ -z "$offered" ]]; then state="update due (pinned version no longer offered)"; fi
    due=1
    echo "$name $now $nowSum" >> "$work/newest"
  elif [[ -n "$offered" ]]; then
    state="current"
    echo "$name $version $sum" >> "$work/newest"
  else
    state="behind: nothing offered at or above the pin"
    behind+=("$name $version")
  fi
  printf '%-10s %-24s %-24s %s\n' "$name" "$version" "$now" "$state"
done < <(lock_pins "$lock")

if ((${#behind[@]})); then
  cannot "the sources offer nothing at or above $(printf '%s, ' "${behind[@]}" | sed 's/, $//'): they are behind the lock, which a pin never follows back; nothing was changed"
fi
[[ -s "$work/newest" ]] || cannot "$lock pins nothing"
if [[ $command == status ]]; then
  exit "$due"
fi
# The lock with each due pin moved: the same lines, in the same columns,
# with the new version and SHA-256 in place of the old.
awk 'NR == FNR { version[$1] = $2; sum[$1] = $3; next }
     /^[^#[:space:]]/ && ($1 in version) { printf "%-10s %-23s %s\n", $1, version[$1], sum[$1]; next }
     { print }' "$work/newest" "$lock" > "$work/lock"
if cmp -s "$work/lock" "$lock"; then
  echo "$lock is current"
else
  cat "$work/lock" > "$lock"
  echo "$lock moved forward to the newest versions; build and test (packaging/README.md: Shipping a fix of a library)"
fi
