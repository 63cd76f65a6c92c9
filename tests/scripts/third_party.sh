#!/usr/bin/env bash
# scripts/third-party.sh and the fetching of scripts/windows-third-party.sh,
# offline: source repositories of the test's own, signed with a throw-away
# key, stand in for Debian's suites. Pins move forward only, and only to
# what the release's own suites offer:
#   - a newer security revision moves curl's pin, and nothing else moves;
#     the pinned version dropped by the security suite while a newer one is
#     offered is an update due too;
#   - another release's suite, backports and proposed-updates beside them
#     are not read, and sources of another release alone are refused;
#   - a mirror behind the pins, or one that does not offer a pin while
#     offering nothing newer, is an error, the lock untouched;
#   - an index unsigned, signed by another key, of another release than its
#     entry says, or whose .dsc of a pin is not the pinned one, is refused;
#   - the machine's one-line sources.list (set up in a private mount
#     namespace, the machine's files untouched) is read by both scripts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
script=$top/scripts/third-party.sh
source "$here/../support/check.sh"
work=$(mktemp -d)
trap 'gpgconf --homedir "$work/gpg" --kill all 2>/dev/null || true; rm -rf "$work"' EXIT

# A .dsc of the test's own for NAME VERSION in DIR/pool; its SHA-256.
dsc() {
  local dir=$1 name=$2 version=$3
  mkdir -p "$dir/pool"
  printf 'Format: 3.0 (quilt)\nSource: %s\nVersion: %s\nMaintainer: Nodrella test <test@tavrin.example>\n' \
    "$name" "$version" > "$dir/pool/${name}_${version}.dsc"
  sha256sum "$dir/pool/${name}_${version}.dsc" | cut -d' ' -f1
}
# suite DIR SUITE SIGNER [CODENAME] NAME=VERSION...: suite SUITE of the
# repository DIR, whose Release says CODENAME (SUITE unless given as
# codename=NAME) and whose InRelease SIGNER signs ("none": a Release
# without signature). DIR-SUITE.sources is its deb822 entry; its one-line
# entry is printed by `line`.
suite() {
  local dir=$1 name=$2 signer=$3 codename=$2
  shift 3
  if [[ "${1:-}" == codename=* ]]; then codename=${1#codename=}; shift; fi
  local dists="$dir/dists/$name" entry package version file
  mkdir -p "$dists/main/source"
  : > "$dists/main/source/Sources"
  for entry in "$@"; do
    package=${entry%%=*} version=${entry#*=}
    dsc "$dir" "$package" "$version" > /dev/null
    file="$dir/pool/${package}_${version}.dsc"
    printf 'Package: %s\nVersion: %s\nDirectory: pool\nFiles:\n %s %s %s\nChecksums-Sha256:\n %s %s %s\n\n' \
      "$package" "$version" "$(md5sum < "$file" | cut -d' ' -f1)" "$(stat -c %s "$file")" "${package}_${version}.dsc" \
      "$(sha256sum < "$file" | cut -d' ' -f1)" "$(stat -c %s "$file")" "${package}_${version}.dsc" \
      >> "$dists/main/source/Sources"
  done
  {
    printf 'Origin: Nodrella test\nSuite: %s\nCodename: %s\nComponents: main\nArchitectures: source\n' "$codename" "$codename"
    printf 'Date: %s\nSHA256:\n' "$(LC_ALL=C date -u '+%a, %d %b %Y %H:%M:%S UTC')"
    printf ' %s %s main/source/Sources\n' "$(sha256sum < "$dists/main/source/Sources" | cut -d' ' -f1)" \
      "$(stat -c %s "$dists/main/source/Sources")"
  } > "$dists/Release"
  rm -f "$dists/InRelease"
  if [[ $signer != none ]]; then
    gpg --homedir "$work/gpg" --batch -q --yes --local-user "$signer" --clearsign -o "$dists/InRelease" "$dists/Release"
  fi
  printf 'Types: deb\nURIs: file:%s\nSuites: %s\nComponents: main\nSigned-By: %s\n\n' \
    "$dir" "$name" "$work/archive.gpg" > "$dir-$name.sources"
}
# line DIR SUITE: the one-line entry of suite SUITE of DIR.
line() {
  echo "deb [signed-by=$work/archive.gpg] file:$1 $2 main"
}
# sources NAME DIR-SUITE...: NAME.sources, the entries of the suites given.
sources() {
  local name=$1
  shift
  printf '%s.sources ' "${@/#/$work/}" | xargs cat > "$work/$name.sources"
}
# run NAME COMMAND ARGS...: the script's exit status in $rc, its output in
# $work/out.
run() {
  "$script" "$@" > "$work/out" 2>&1 && rc=0 || rc=$?
  sed 's/^/    /' "$work/out"
}
pin() {  # NAME VERSION REPO: the lock's line
  printf '%-10s %-23s %s\n' "$1" "$2" "$(sha256sum < "$3/pool/${1}_$2.dsc" | cut -d' ' -f1)"
}
quoted() { sed 's/[+.]/\\&/g' <<< "$1"; }

mkdir -m 700 "$work/gpg"
for who in archive other; do
  gpg --homedir "$work/gpg" --batch -q --pinentry-mode loopback --passphrase '' \
    --quick-gen-key "Nodrella test $who <$who@tavrin.example>" ed25519 sign 1d
done
gpg --homedir "$work/gpg" --batch -q --export archive@tavrin.example > "$work/archive.gpg"

curl_pinned=7.88.1-10+deb12u15 curl_security=7.88.1-10+deb12u16 nghttp2_pinned=1.52.0-1+deb12u3
# The release: curl pinned and an older curl that sorts after it as text;
# its security suite: a newer curl. Beside them, what must not count.
suite "$work/debian" bookworm archive@tavrin.example "curl=$curl_pinned" "curl=7.88.1-10+deb12u9" \
  "nghttp2=$nghttp2_pinned" "other=9.9"
suite "$work/security" bookworm-security archive@tavrin.example "curl=$curl_security"
suite "$work/debian" bookworm-updates archive@tavrin.example "nghttp2=$nghttp2_pinned"
suite "$work/debian" bookworm-backports archive@tavrin.example "curl=8.14.1-1~bpo12+1" "nghttp2=1.64.0-1~bpo12+1"
suite "$work/debian" bookworm-proposed-updates archive@tavrin.example "curl=7.88.1-10+deb12u17"
suite "$work/debian" trixie archive@tavrin.example "curl=8.14.1-2" "nghttp2=1.64.0-1"
sources release debian-bookworm debian-bookworm-updates security-bookworm-security
sources mixed debian-bookworm debian-bookworm-updates security-bookworm-security debian-bookworm-backports \
  debian-bookworm-proposed-updates debian-trixie
sources trixie debian-trixie
{
  echo "release bookworm"
  echo "# package  version                 dsc-sha256"
  pin nghttp2 "$nghttp2_pinned" "$work/debian"
  pin curl "$curl_pinned" "$work/debian"
} > "$work/lock.before"
cp "$work/lock.before" "$work/lock"

echo "# a newer security revision, with other releases' and suites' newer versions beside it"
run status --sources "$work/mixed.sources" --lock "$work/lock"
check "status: an update due, exit 1" test "$rc" = 1
check "status: curl's newest is the security revision, not another release's or suite's, nor the higher text" \
  grep -qE "^curl +$(quoted "$curl_pinned") +$(quoted "$curl_security") +update due$" "$work/out"
check "status: nghttp2 current, another release's 1.64.0 not counted" \
  grep -qE "^nghttp2 +$(quoted "$nghttp2_pinned") +$(quoted "$nghttp2_pinned") +current$" "$work/out"
check "status changes nothing" cmp -s "$work/lock" "$work/lock.before"
run update --sources "$work/mixed.sources" --lock "$work/lock"
check "update: exit 0" test "$rc" = 0
check "update: curl's pin moved forward, with the SHA-256 of its .dsc" \
  grep -qxF "$(pin curl "$curl_security" "$work/security")" "$work/lock"
check "update: nothing else changed" test "$(diff "$work/lock.before" "$work/lock" | grep -c '^[<>]')" = 2
cp "$work/lock" "$work/lock.moved"
run status --sources "$work/release.sources" --lock "$work/lock"
check "status after update: nothing due, exit 0" test "$rc" = 0

echo "# a deb822 entry with Enabled: no is not read"
{ cat "$work/debian-bookworm.sources" "$work/debian-bookworm-updates.sources"
  sed 's/^Types: deb$/Types: deb\nEnabled: no/' "$work/security-bookworm-security.sources"; } > "$work/disabled.sources"
check "... (the entry carries it)" grep -qx 'Enabled: no' "$work/disabled.sources"
cp "$work/lock.before" "$work/lock"
run status --sources "$work/disabled.sources" --lock "$work/lock"
check "the disabled security suite's newer curl is not offered: nothing due, exit 0" test "$rc" = 0
check "... curl current at its pin" grep -qE "^curl +$(quoted "$curl_pinned") +$(quoted "$curl_pinned") +current$" "$work/out"

echo "# the security suite drops the pinned version for a newer one"
suite "$work/dropped" bookworm archive@tavrin.example "curl=7.88.1-10+deb12u9" "nghttp2=$nghttp2_pinned"
suite "$work/security2" bookworm-security archive@tavrin.example "curl=$curl_security"
sources dropped dropped-bookworm security2-bookworm-security
cp "$work/lock.before" "$work/lock"
run status --sources "$work/dropped.sources" --lock "$work/lock"
check "a pin no longer offered beside a newer one: status 1" test "$rc" = 1
check "... saying so" grep -qE "^curl .*update due \(pinned version no longer offered\)$" "$work/out"
run update --sources "$work/dropped.sources" --lock "$work/lock"
check "... and update moves it" cmp -s "$work/lock" "$work/lock.moved"

echo "# a mirror behind the pins"
suite "$work/behind" bookworm archive@tavrin.example "curl=7.88.1-10+deb12u12" "nghttp2=1.52.0-1+deb12u1"
suite "$work/behind" bookworm-security archive@tavrin.example "curl=7.88.1-10+deb12u14"
sources behind behind-bookworm behind-bookworm-security
for command in status update; do
  cp "$work/lock.before" "$work/lock"
  run "$command" --sources "$work/behind.sources" --lock "$work/lock"
  check "behind: $command is an error, exit 2" test "$rc" = 2
  check "behind: $command leaves the lock" cmp -s "$work/lock" "$work/lock.before"
  check "behind: $command names both pins" \
    grep -qF "offer nothing at or above nghttp2 $nghttp2_pinned, curl $curl_pinned" "$work/out"
done
suite "$work/partly" bookworm archive@tavrin.example "curl=$curl_security" "nghttp2=1.52.0-1+deb12u1"
sources partly partly-bookworm
run update --sources "$work/partly.sources" --lock "$work/lock"
check "one pin due, another behind: update is an error, the lock untouched" \
  test "$rc" = 2 -a "$(cmp -s "$work/lock" "$work/lock.before" && echo same)" = same
check "... naming the one behind alone" grep -qF "offer nothing at or above nghttp2 $nghttp2_pinned:" "$work/out"

echo "# another release's sources alone, and a mirror whose suite is another release"
for command in status update; do
  run "$command" --sources "$work/trixie.sources" --lock "$work/lock"
  check "trixie alone: $command cannot tell, exit 2" test "$rc" = 2
done
check "... saying there is no source of the release" grep -q "no source of bookworm" "$work/out"
suite "$work/impostor" bookworm archive@tavrin.example codename=trixie "curl=8.14.1-2" "nghttp2=1.64.0-1"
run update --sources "$work/impostor-bookworm.sources" --lock "$work/lock"
check "an index of trixie served as bookworm: refused, exit 2" test "$rc" = 2
check "... the lock untouched" cmp -s "$work/lock" "$work/lock.before"

echo "# indexes unsigned, signed by another key, or giving a pin another .dsc"
suite "$work/unsigned" bookworm none "curl=$curl_pinned" "curl=$curl_security" "nghttp2=$nghttp2_pinned"
suite "$work/forged" bookworm other@tavrin.example "curl=$curl_pinned" "curl=$curl_security" "nghttp2=$nghttp2_pinned"
for kind in unsigned forged; do
  for command in status update; do
    run "$command" --sources "$work/$kind-bookworm.sources" --lock "$work/lock"
    check "$kind index: $command cannot tell, exit 2" test "$rc" = 2
    check "$kind index: $command leaves the lock" cmp -s "$work/lock" "$work/lock.before"
  done
done
check "... and says why" grep -q "could not be read and verified" "$work/out"
sed -i "s/^\(curl  *$curl_pinned  *\).*/\1$(printf '0%.0s' $(seq 64))/" "$work/lock"
run status --sources "$work/release.sources" --lock "$work/lock"
check "a pin whose .dsc the index gives another SHA-256: exit 2" test "$rc" = 2
check "... naming it" grep -q "curl $curl_pinned: the index gives its .dsc the SHA-256" "$work/out"
cp "$work/lock.before" "$work/lock"

echo "# the machine's one-line sources, in a private mount namespace"
# A copy of the machine's apt configuration whose sources are one-line
# files alone, mounted over /etc/apt for the namespace's life.
cp -a /etc/apt "$work/etc-apt"
rm -f "$work/etc-apt/sources.list.d/"*.sources "$work/etc-apt/sources.list.d/"*.list
{
  echo "# the machine's release, as Debian's installer writes it"
  line "$work/debian" bookworm
  line "$work/debian" trixie
} > "$work/etc-apt/sources.list"
line "$work/security" bookworm-security > "$work/etc-apt/sources.list.d/security.list"
{ line "$work/debian" bookworm; line "$work/security" bookworm-security; } > "$work/oneline.list"
machine_sources() {
  find /etc/apt \( -name 'sources.list*' -o -path '*/sources.list.d/*' \) -type f -print0 | sort -z | xargs -0r sha256sum
}
before=$(machine_sources)
unshare --mount --propagation private bash -c '
  mount --bind "$1/etc-apt" /etc/apt
  "$2/scripts/third-party.sh" status --lock "$1/lock" > "$1/out" 2>&1; echo $? > "$1/rc"
  "$2/scripts/windows-third-party.sh" --lock "$1/lock" "$1/cache" > "$1/win.out" 2>&1 || true
' _ "$work" "$top"
sed 's/^/    /' "$work/out"
check "one-line sources: status reads them, an update due (exit 1)" test "$(cat "$work/rc")" = 1
check "... from the release's security suite" grep -qE "^curl .* $(quoted "$curl_security") +update due$" "$work/out"
check "the Windows build fetches the pinned sources from them" \
  grep -q "fetched .*/nghttp2_${nghttp2_pinned}.dsc, its SHA-256 the pinned one" "$work/cache"/*/build.log
check "the machine's sources untouched" test "$(machine_sources)" = "$before"
run status --sources "$work/oneline.list" --lock "$work/lock"
check "--sources takes a one-line file: exit 1" test "$rc" = 1
rm -rf "$work/cache"
"$top/scripts/windows-third-party.sh" --sources "$work/oneline.list" --lock "$work/lock" "$work/cache" > "$work/win.out" 2>&1 || true
check "the Windows build takes --sources" \
  grep -q "fetched .*/nghttp2_${nghttp2_pinned}.dsc, its SHA-256 the pinned one" "$work/cache"/*/build.log
check_summary
