#!/usr/bin/env bash
# scripts/third-party.sh, offline: a source repository of the test's own,
# signed with a throw-away key, stands in for Debian's. It holds the pinned
# .dsc of each package and, for curl, the same .dsc republished under a
# newer version and under an older one that sorts after it as text. status
# finds the update due, update moves that pin alone, and an index that is
# unsigned or signed by another key is refused, the lock untouched.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=$here/../../scripts/third-party.sh
source "$here/../support/check.sh"
work=$(mktemp -d)
trap 'gpgconf --homedir "$work/gpg" --kill all 2>/dev/null || true; rm -rf "$work"' EXIT

# A .dsc of the test's own for NAME VERSION; its SHA-256.
dsc() {
  local dir=$1 name=$2 version=$3
  mkdir -p "$dir/pool"
  printf 'Format: 3.0 (quilt)\nSource: %s\nVersion: %s\nMaintainer: Nodrella test <test@tavrin.example>\n' \
    "$name" "$version" > "$dir/pool/${name}_${version}.dsc"
  sha256sum "$dir/pool/${name}_${version}.dsc" | cut -d' ' -f1
}
# repo DIR SIGNER NAME=VERSION...: a repository for suite bookworm whose
# InRelease SIGNER signs ("none": a Release without signature).
repo() {
  local dir=$1 signer=$2
  shift 2
  mkdir -p "$dir/dists/bookworm/main/source"
  local sources="$dir/dists/bookworm/main/source/Sources" entry name version file
  : > "$sources"
  for entry in "$@"; do
    name=${entry%%=*} version=${entry#*=}
    dsc "$dir" "$name" "$version" > /dev/null
    file="$dir/pool/${name}_${version}.dsc"
    printf 'Package: %s\nVersion: %s\nDirectory: pool\nFiles:\n %s %s %s\nChecksums-Sha256:\n %s %s %s\n\n' \
      "$name" "$version" "$(md5sum < "$file" | cut -d' ' -f1)" "$(stat -c %s "$file")" "${name}_${version}.dsc" \
      "$(sha256sum < "$file" | cut -d' ' -f1)" "$(stat -c %s "$file")" "${name}_${version}.dsc" >> "$sources"
  done
  {
    printf 'Origin: Nodrella test\nSuite: bookworm\nCodename: bookworm\nComponents: main\nArchitectures: source\n'
    printf 'Date: %s\nSHA256:\n' "$(LC_ALL=C date -u '+%a, %d %b %Y %H:%M:%S UTC')"
    printf ' %s %s main/source/Sources\n' "$(sha256sum < "$sources" | cut -d' ' -f1)" "$(stat -c %s "$sources")"
  } > "$dir/dists/bookworm/Release"
  if [[ $signer != none ]]; then
    gpg --homedir "$work/gpg" --batch -q --yes --local-user "$signer" --clearsign \
      -o "$dir/dists/bookworm/InRelease" "$dir/dists/bookworm/Release"
  fi
  printf 'Types: deb-src\nURIs: file:%s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
    "$dir" "$work/archive.gpg" > "$dir.sources"
}

mkdir -m 700 "$work/gpg"
for who in archive other; do
  gpg --homedir "$work/gpg" --batch -q --pinentry-mode loopback --passphrase '' \
    --quick-gen-key "Nodrella test $who <$who@tavrin.example>" ed25519 sign 1d
done
gpg --homedir "$work/gpg" --batch -q --export archive@tavrin.example > "$work/archive.gpg"

pinned_curl=7.88.1-10+deb12u15 newer_curl=7.88.1-10+deb12u16 pinned_nghttp2=1.52.0-1+deb12u3
repo "$work/good" archive@tavrin.example "curl=$pinned_curl" "curl=$newer_curl" "curl=7.88.1-10+deb12u9" \
  "nghttp2=$pinned_nghttp2" "other=9.9"
{
  echo "# package  version                 dsc-sha256"
  printf '%-10s %-23s %s\n' nghttp2 "$pinned_nghttp2" "$(dsc "$work/good" nghttp2 "$pinned_nghttp2")"
  printf '%-10s %-23s %s\n' curl "$pinned_curl" "$(dsc "$work/good" curl "$pinned_curl")"
} > "$work/lock"
cp "$work/lock" "$work/lock.before"

"$script" status --sources "$work/good.sources" --lock "$work/lock" > "$work/out" 2>&1 && rc=0 || rc=$?
cat "$work/out"
check "status: an update due, exit 1" test "$rc" = 1
check "status: curl's newest is the higher version, not the higher text" \
  grep -qE "^curl +${pinned_curl//+/\\+} +${newer_curl//+/\\+} +update due$" "$work/out"
check "status: nghttp2 current" grep -qE "^nghttp2 +${pinned_nghttp2//+/\\+} +${pinned_nghttp2//+/\\+} +current$" "$work/out"
check "status changes nothing" cmp -s "$work/lock" "$work/lock.before"

"$script" update --sources "$work/good.sources" --lock "$work/lock" > "$work/out" 2>&1 && rc=0 || rc=$?
check "update: exit 0" test "$rc" = 0
check "update: curl's pin moved, with the SHA-256 of its .dsc" \
  grep -qxF "$(printf '%-10s %-23s %s' curl "$newer_curl" "$(sha256sum < "$work/good/pool/curl_${newer_curl}.dsc" | cut -d' ' -f1)")" \
  "$work/lock"
check "update: nothing else changed" \
  test "$(diff "$work/lock.before" "$work/lock" | grep -c '^[<>]')" = 2
"$script" status --sources "$work/good.sources" --lock "$work/lock" > "$work/out" 2>&1 && rc=0 || rc=$?
check "status after update: nothing due, exit 0" test "$rc" = 0

# Refused: an index without signature, one signed by another key, and one
# whose .dsc of the pinned version does not match the lock.
cp "$work/lock.before" "$work/lock"
repo "$work/unsigned" none "curl=$pinned_curl" "curl=$newer_curl" "nghttp2=$pinned_nghttp2"
repo "$work/forged" other@tavrin.example "curl=$pinned_curl" "curl=$newer_curl" "nghttp2=$pinned_nghttp2"
for kind in unsigned forged; do
  for command in status update; do
    "$script" "$command" --sources "$work/$kind.sources" --lock "$work/lock" > "$work/out" 2>&1 && rc=0 || rc=$?
    check "$kind index: $command cannot tell, exit 2" test "$rc" = 2
    check "$kind index: $command leaves the lock" cmp -s "$work/lock" "$work/lock.before"
  done
done
check "... and says why" grep -q "could not be read and verified" "$work/out"
sed -i "s/^\(curl  *$pinned_curl  *\).*/\1$(printf '0%.0s' $(seq 64))/" "$work/lock"
"$script" status --sources "$work/good.sources" --lock "$work/lock" > "$work/out" 2>&1 && rc=0 || rc=$?
check "a pin whose .dsc the index gives another SHA-256: exit 2" test "$rc" = 2
check "... naming it" grep -q "curl $pinned_curl: the index gives its .dsc the SHA-256" "$work/out"
check_summary
