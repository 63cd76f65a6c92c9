#!/usr/bin/env bash
# The packages of dist/ as a user meets them (scripts/package.sh makes them):
#   0. each package's bill of materials, beside it and inside it, valid
#      CycloneDX 1.5 by the CycloneDX library's strict validator, naming
#      the program's SHA-256 as that package holds it; the Debian package's
#      the same bytes whatever versions of the shared libraries it requires
#      the building machine has; the Windows packages' naming the pinned
#      sources of the lock file and every package the link map shows linked
#      in, with the texts of their licences in the notices (libstdc++'s
#      with Ryu's); documents changed in one point refused (a version on a
#      required library, a component depending on nothing, a package URL
#      not canonical, a licence without its text, a linked component that
#      the link map lacks); the Debian changelog's first entry the
#      package's version;
#   1. the Debian package installed with apt, its program started inside a
#      network namespace (banner, page), its files and notices in place,
#      then removed;
#   2. the Windows zip: one folder with the program, the read-me, the
#      third-party notices and the bill of materials;
#   3. the Windows installer under wine in a fresh prefix: a silent install
#      puts the program, the read-me, the notices, the uninstaller, the
#      Start-menu shortcut and the uninstall entry in place; the installed
#      program starts and serves its page; a silent uninstall while it runs
#      ends it and removes all of it; the uninstaller's status, run as the
#      uninstall entry has it and in place, with a file made undeletable
#      (chattr +i) and without;
#   4. the same commit built again in another folder gives the same bytes;
#      built with --sign and a throw-away code-signing certificate, the
#      program, the installer and the uninstaller it writes verify; wrong
#      signing inputs are refused before anything is built;
#      scripts/check-download.sh finds the signed files the same, and a
#      changed one different.
#   tests/package/run.sh DIST_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dist=$(realpath "$1")
[[ $EUID -eq 0 ]] || { echo "needs root (apt, network namespaces)" >&2; exit 1; }
version=$(sed -n 's/^project(nodrella VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
revision=$(sed -n 's/^set(NODRELLA_PACKAGE_REVISION \([0-9]*\))$/\1/p' "$here/../../CMakeLists.txt")
release="$version-$revision"
lock="$here/../../third_party/windows.lock"
ns="nodr-pkg-$$"
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
program=""
cleanup() {
  [[ -n "$program" ]] && kill "$program" 2>/dev/null || true
  ip netns exec "$ns" wineserver -k 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "/etc/netns/$ns" "$work"
}
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up
mkdir -p "$work/bin" "/etc/netns/$ns"
printf '127.0.0.1 localhost\n' > "/etc/netns/$ns/hosts"
# Browser openers that record and open nothing.
printf '#!/bin/sh\necho "$@" > %s/opened\n' "$work" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

source "$here/../support/netns.sh"
source "$here/../support/check.sh"
# Starts a program in the namespace, output to a file; waits for its banner.
start() {  # OUT COMMAND...
  local out=$1; shift
  ip netns exec "$ns" env PATH="$work/bin:$PATH" "$@" > "$out" 2>"$out.err" </dev/null &
  program=$!
  for _ in $(seq 1 300); do grep -q 'Interfaz local' "$out" 2>/dev/null && break; sleep 0.1; done
}
serves_page() {  # OUT
  local url
  url=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/' "$1") || return 1
  page_token "$ns" "$url" >/dev/null
}
exit_program() {  # OUT
  local url token
  url=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/' "$1")
  token=$(page_token "$ns" "$url")
  ip netns exec "$ns" curl -s -X POST -H "X-Nodrella-Token: $token" "${url}api/exit" >/dev/null
  for _ in $(seq 1 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  wait "$program" 2>/dev/null || true
  program=""
}

echo "== The bills of materials"
deb="$dist/nodrella_${release}_amd64.deb"
zipfile="$dist/nodrella-${release}-windows-x64.zip"
setup="$dist/nodrella-${release}-setup.exe"
top="nodrella-$release"
mkdir "$work/debfs" "$work/zip"
dpkg-deb -x "$deb" "$work/debfs"
(cd "$work/zip" && unzip -q "$zipfile")
notices="$work/zip/$top/AVISOS-DE-TERCEROS.txt"
bom_ok() {  # BOM PROGRAM KIND
  node "$here/check-bom.mjs" "$@" "$lock" "$notices"
}
check "Debian package: its bill of materials valid, naming its program" \
  bom_ok "$dist/nodrella_${release}_amd64.cdx.json" "$work/debfs/usr/bin/nodrella" deb
check "... the same inside it" cmp "$dist/nodrella_${release}_amd64.cdx.json" "$work/debfs/usr/share/doc/nodrella/nodrella.cdx.json"
service="$dist/nodrella-test-service_${release}_amd64"
mkdir "$work/servicefs"
dpkg-deb -x "$service.deb" "$work/servicefs"
check "test service's package: its bill of materials valid, naming its upload sink and what it runs on" \
  bom_ok "$service.cdx.json" "$work/servicefs/usr/sbin/nodrella-upload-sink" service
check "... the same inside it" cmp "$service.cdx.json" "$work/servicefs/usr/share/doc/nodrella-test-service/nodrella-test-service.cdx.json"
check "zip: its bill of materials valid, naming its program and the pinned sources" \
  bom_ok "$dist/nodrella-${release}-windows-x64.cdx.json" "$work/zip/$top/nodrella.exe" zip
check "... the same inside it" cmp "$dist/nodrella-${release}-windows-x64.cdx.json" "$work/zip/$top/nodrella.cdx.json"
check "installer: its bill of materials valid, naming its program and the pinned sources" \
  bom_ok "$dist/nodrella-${release}-setup.cdx.json" "$work/zip/$top/nodrella.exe" installer
# A document that names another program file, or other pins, fails.
printf 'X' >> "$work/zip/other.exe"
check "a bill of materials checked against another program fails" \
  bash -c '! node "$1/check-bom.mjs" "$2" "$3" zip "$4" "$5" >/dev/null' _ "$here" "$dist/nodrella-${release}-windows-x64.cdx.json" \
  "$work/zip/other.exe" "$lock" "$notices"
sed 's/^curl .*/curl 7.88.1-10+deb12u99 0000000000000000000000000000000000000000000000000000000000000000/' "$lock" > "$work/other.lock"
check "... and against another lock file" \
  bash -c '! node "$1/check-bom.mjs" "$2" "$3" zip "$4" "$5" >/dev/null' _ "$here" "$dist/nodrella-${release}-windows-x64.cdx.json" \
  "$work/zip/$top/nodrella.exe" "$work/other.lock" "$notices"
# The Debian package's document names the shared libraries it requires by
# their constraint: another installed version of them changes nothing.
mkdir "$work/fakebin"
cat > "$work/fakebin/dpkg-query" <<'FAKE'
#!/bin/sh
# dpkg-query as on a machine with other versions of the shared libraries.
case "$*" in
  *" libc6"|*" libcurl4"|*" libstdc++6"|*" libgcc-s1") echo "99.0-1 amd64" ;;
  *) exec /usr/bin/dpkg-query "$@" ;;
esac
FAKE
chmod +x "$work/fakebin/dpkg-query"
(cd "$work/debfs" && SOURCE_DATE_EPOCH=$(git -C "$here" log -1 --format=%ct) PATH="$work/fakebin:$PATH" \
  "$here/../../packaging/sbom.py" deb --program usr/bin/nodrella --shipped-as usr/bin/nodrella \
  --package "nodrella_${release}_amd64.deb" --version "$version" --revision "$revision" \
  --depends "$(dpkg-deb -f "$deb" Depends)") > "$work/other-machine.cdx.json"
check "Debian package: its document the same bytes on a machine with other shared libraries installed" \
  cmp "$work/other-machine.cdx.json" "$dist/nodrella_${release}_amd64.cdx.json"
# Every package linked into the Windows program, by its link map.
windows_build=$(cd "$here/../../build-windows" && pwd)
deps=$(sed -n 's/^NODRELLA_WIN_DEPS:PATH=//p' "$windows_build/CMakeCache.txt")
linked_ok() {  # BOM
  node "$here/check-link-map.mjs" "$windows_build/nodrella.map" "$windows_build/src/service" "$windows_build" "$deps" "$1"
}
check "zip: every package the link map shows linked in is a component, and no other" \
  linked_ok "$dist/nodrella-${release}-windows-x64.cdx.json"
check "installer: the same" linked_ok "$dist/nodrella-${release}-setup.cdx.json"
# (A function, not "bash -c": a child shell has no linked_ok, and "!" of
# its "command not found" would pass.)
map_refuses() { ! linked_ok "$1" > /dev/null; }
python3 -c 'import json, sys
bom = json.load(open(sys.argv[1]))
bom["components"] = [c for c in bom["components"] if c["name"] != "gcc-mingw-w64-x86-64-posix"]
json.dump(bom, open(sys.argv[2], "w"))' "$dist/nodrella-${release}-windows-x64.cdx.json" "$work/without-libgcc.cdx.json"
check "... a document without libgcc's package fails it" map_refuses "$work/without-libgcc.cdx.json"
sed 's/Neither the name of the University/-/g' "$notices" > "$work/notices-without-bsd"
check "... and notices without a licence's text fail the document" \
  bash -c '! node "$1/check-bom.mjs" "$2" "$3" zip "$4" "$5" >/dev/null' _ "$here" "$dist/nodrella-${release}-windows-x64.cdx.json" \
  "$work/zip/$top/nodrella.exe" "$lock" "$work/notices-without-bsd"
# Documents changed in one point each, every one of which the checks refuse.
# mutant NAME KIND PYTHON: the package's document with the Python statement
# applied to it (the document is `b`, its components `c`).
mutant() {
  local doc=$dist/nodrella-${release}-windows-x64.cdx.json
  [[ $2 == deb ]] && doc=$dist/nodrella_${release}_amd64.cdx.json
  python3 -c 'import json, sys
b = json.load(open(sys.argv[1]))
c = {x["name"]: x for x in b["components"]}
exec(sys.argv[3])
json.dump(b, open(sys.argv[2], "w"), indent=2)' "$doc" "$work/mutant-$1.cdx.json" "$3"
}
refused() {  # NAME KIND PROGRAM
  ! node "$here/check-bom.mjs" "$work/mutant-$1.cdx.json" "$3" "$2" "$lock" "$notices" > "$work/mutant-$1.out"
}
mutant version deb 'c["libc6"]["version"] = "2.36"'
check "Debian package: a version on a required shared library is refused" refused version deb "$work/debfs/usr/bin/nodrella"
mutant nothing zip 'b["dependencies"].append({"ref": c["curl"]["bom-ref"], "dependsOn": []})'
check "zip: a component said to depend on nothing is refused" refused nothing zip "$work/zip/$top/nodrella.exe"
mutant purl zip 'c["curl"]["purl"] = c["curl"]["purl"].replace("%2B", "+")'
check "zip: a package URL not in its canonical encoding is refused" refused purl zip "$work/zip/$top/nodrella.exe"
mutant isc zip 'c["nlohmann-json3-dev"]["licenses"] = [{"expression": "ISC"}]'
check "zip: a licence whose text the notices lack is refused" refused isc zip "$work/zip/$top/nodrella.exe"
mutant ryu zip 'c["g++-mingw-w64-x86-64-posix"]["licenses"] = [{"expression": "GPL-3.0-or-later WITH GCC-exception-3.1"}]'
check "zip: libstdc++ without Ryu's licence is refused" refused ryu zip "$work/zip/$top/nodrella.exe"
mutant linked zip 'b["components"].append(dict(c["curl"], name="libssh2-1", **{"bom-ref": "pkg:deb/debian/libssh2-1"}))'
check "zip: a component marked linked in that the link map lacks fails the map's check" \
  map_refuses "$work/mutant-linked.cdx.json"

echo "== The Debian package"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > "$work/apt.log" 2>&1
check "installed" bash -c "dpkg-query -W -f='\${Status}' nodrella | grep -q 'install ok installed'"
check "program in /usr/bin" test -x /usr/bin/nodrella
check "desktop entry" grep -qx 'Categories=Network;' /usr/share/applications/nodrella.desktop
check "icon" test -s /usr/share/icons/hicolor/scalable/apps/nodrella.svg
check "manual page" test -s /usr/share/man/man1/nodrella.1.gz
check "manual page says what is sent where" bash -c "zcat /usr/share/man/man1/nodrella.1.gz | grep -q '1.1.1.1' && zcat /usr/share/man/man1/nodrella.1.gz | grep -q 'servidor de nombres' && zcat /usr/share/man/man1/nodrella.1.gz | grep -q 'pkill'"
# dpkg-parsechangelog: each entry's version, the newest first.
changelog_versions() {
  zcat /usr/share/doc/nodrella/changelog.Debian.gz > "$work/changelog"
  dpkg-parsechangelog -l "$work/changelog" --all --format rfc822 | sed -n "s/^Version: //p"
}
changelog_ordered() { diff <(changelog_versions) <(changelog_versions | sort -u -r -V) > /dev/null; }
check "changelog: its newest entry is this revision's" test "$(changelog_versions | head -n1)" = "$release"
check "... and each revision has an entry of its own, newest first" changelog_ordered
check "third-party notices in the copyright file" \
  bash -c "grep -q '^License: Expat' /usr/share/doc/nodrella/copyright && grep -q '^License: BSL-1.0' /usr/share/doc/nodrella/copyright"
start "$work/deb.out" /usr/bin/nodrella
check "banner" grep -qE '^Tavrin Nodrella [0-9.]+ - Interfaz local: http://127\.0\.0\.1:[0-9]+/$' "$work/deb.out"
check "page served" serves_page "$work/deb.out"
exit_program "$work/deb.out"
DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq nodrella > "$work/apt.log" 2>&1
check "removed" bash -c '! dpkg-query -W -f="\${Status}" nodrella 2>/dev/null | grep -q installed'
check "no file left" bash -c '! ls /usr/bin/nodrella /usr/share/applications/nodrella.desktop /usr/share/doc/nodrella 2>/dev/null | grep -q .'

echo "== The Windows zip"
check "zip holds one folder: the program, its read-me, the notices and the bill of materials" \
  test "$(python3 -c 'import sys, zipfile; print(" ".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zipfile")" \
  = "$top/ $top/AVISOS-DE-TERCEROS.txt $top/LEEME.txt $top/nodrella.cdx.json $top/nodrella.exe"
readme="$work/zip/$top/LEEME.txt"
check "read-me: UTF-8 with a byte-order mark" test "$(head -c3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf
check "read-me: its title underlined to its length" \
  bash -c 'sed "1s/^\xef\xbb\xbf//" "$1" | tr -d "\r" | awk "NR==1{n=length(\$0)} NR==2{exit !(\$0 ~ /^=+\$/ && length(\$0)==n)}"' _ "$readme"
check "read-me: what is sent where, ending, uninstalling" \
  bash -c "grep -q '1.1.1.1' '$readme' && grep -q 'servidor de nombres' '$readme' && grep -q 'Administrador de tareas' '$readme' && grep -q 'Desinstalar' '$readme'"
for part in "nlohmann/json" "Boost" "curl" "nghttp2" "mingw-w64" "GCC RUNTIME LIBRARY EXCEPTION"; do
  check "notices: $part" grep -q "$part" "$work/zip/$top/AVISOS-DE-TERCEROS.txt"
done
# The versions of the sources the Windows build is made from.
source "$here/../../scripts/debian-sources.sh"
while read -r name pin _; do
  check "notices: $name $pin, as the lock file pins" grep -q "^==== $name .* $pin, built from" "$work/zip/$top/AVISOS-DE-TERCEROS.txt"
done < <(lock_pins "$lock")

echo "== The Windows installer, under wine"
ip netns exec "$ns" wineboot -i >/dev/null 2>&1 </dev/null || true
user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -n1)
local_app="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Tavrin Nodrella"
shortcut="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tavrin Nodrella.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrinNodrella'
ip netns exec "$ns" wine "$setup" /S > "$work/setup.log" 2>&1 </dev/null
check "program installed" test -s "$local_app/nodrella.exe"
check "read-me installed" test -s "$local_app/LEEME.txt"
check "notices installed" test -s "$local_app/AVISOS-DE-TERCEROS.txt"
check "uninstaller installed" test -s "$local_app/Desinstalar.exe"
check "Start-menu shortcut" test -s "$shortcut"
check "version information in the program" bash -c "strings -el '$local_app/nodrella.exe' | grep -qx 'Tavrin Nodrella' && strings -el '$local_app/nodrella.exe' | grep -qx '$version'"
check "... its file version carrying the packages' revision" grep -qx "$version.$revision" <(strings -el "$local_app/nodrella.exe")
check "bill of materials installed beside the uninstaller" cmp "$local_app/nodrella.cdx.json" "$dist/nodrella-${release}-setup.cdx.json"
ip netns exec "$ns" wine reg query "$key" > "$work/reg.txt" 2>&1 </dev/null || true
check "listed with the programs" grep -q 'DisplayName.*Tavrin Nodrella' "$work/reg.txt"
check "uninstall string" grep -q 'UninstallString.*Desinstalar.exe' "$work/reg.txt"
start "$work/win.out" wine "$local_app/nodrella.exe"
check "installed program's banner" grep -qE '^Tavrin Nodrella [0-9.]+ - Interfaz local: http://127\.0\.0\.1:[0-9]+/$' "$work/win.out"
check "installed program serves its page" serves_page "$work/win.out"
# The uninstaller's status is its own, run as the uninstall entry has it or
# with NSIS's in-place argument: 0 when all is gone (its own file goes a
# moment after it ends), 1 when something stayed, 2 when the program could
# not be removed (then only the running program has been ended), 3 when the
# question was answered no (nothing touched). Nothing stays in the
# temporary folder either.
winapp="C:\\users\\$user\\AppData\\Local\\Programs\\Tavrin Nodrella"
temp="$WINEPREFIX/drive_c/users/$user/Temp"
uninstall() {  # FORM (entry | in-place): runs the installed uninstaller silently; its status in $status
  local args=(/S)
  [[ $1 == in-place ]] && args+=("_?=$winapp")
  ip netns exec "$ns" wine "$local_app/Desinstalar.exe" "${args[@]}" > "$work/uninstall.log" 2>&1 </dev/null \
    && status=0 || status=$?
}
gone_soon() {  # PATH: gone within 30 s
  for _ in $(seq 1 300); do [[ -e "$1" ]] || return 0; sleep 0.1; done
  return 1
}
entry_listed() {
  ip netns exec "$ns" wine reg query "$key" > "$work/reg.txt" 2>&1 </dev/null || true
  grep -q DisplayName "$work/reg.txt"
}
temp_before=$(ls -A "$temp" 2>/dev/null | sort)
new_in_temp() { comm -13 <(echo "$temp_before") <(ls -A "$temp" 2>/dev/null | sort); }

# Not silent, the uninstaller asks first; wine without a display cannot show
# the question, which counts as no: status 3, nothing touched, the program
# left running.
ip netns exec "$ns" env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 wine "$local_app/Desinstalar.exe" \
  > "$work/uninstall.log" 2>&1 </dev/null && status=0 || status=$?
check "uninstall answered no: status 3" test "$status" -eq 3
check "... all stays" bash -c "cd '$local_app' && test -e nodrella.exe -a -e LEEME.txt -a -e AVISOS-DE-TERCEROS.txt -a -e nodrella.cdx.json -a -e Desinstalar.exe -a -e '$shortcut'"
check "... the program still runs" kill -0 "$program"

# Uninstalled while it runs, as the uninstall entry has it: the program is
# ended first, then everything goes.
uninstall entry
for _ in $(seq 1 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
check "uninstall while the program runs: status 0" test "$status" -eq 0
check "the running program was ended" bash -c "! kill -0 $program 2>/dev/null"
wait "$program" 2>/dev/null || true
program=""
check "program folder removed, the uninstaller with it" gone_soon "$local_app"
check "shortcut removed" test ! -e "$shortcut"
entry_listed && listed=1 || listed=0
check "uninstall entry removed" test "$listed" -eq 0
check "nothing left in the temporary folder" test -z "$(new_in_temp)"

# A program file that cannot be removed: status 2, nothing touched.
for form in entry in-place; do
  ip netns exec "$ns" wine "$setup" /S > "$work/setup.log" 2>&1 </dev/null
  chattr +i "$local_app/nodrella.exe"
  uninstall "$form"
  check "$form, the program undeletable: status 2" test "$status" -eq 2
  check "$form, the program undeletable: all stays" bash -c "cd '$local_app' && test -e nodrella.exe -a -e LEEME.txt -a -e AVISOS-DE-TERCEROS.txt -a -e nodrella.cdx.json -a -e Desinstalar.exe -a -e '$shortcut'"
  entry_listed && listed=1 || listed=0
  check "$form, the program undeletable: the entry stays" test "$listed" -eq 1
  chattr -i "$local_app/nodrella.exe"
  # Another file that cannot be removed: status 1; the uninstaller and the
  # entry stay for another try, which then removes all.
  chattr +i "$local_app/LEEME.txt"
  uninstall "$form"
  check "$form, the read-me undeletable: status 1" test "$status" -eq 1
  check "$form, the read-me undeletable: the uninstaller stays" test -e "$local_app/Desinstalar.exe"
  entry_listed && listed=1 || listed=0
  check "$form, the read-me undeletable: the entry stays" test "$listed" -eq 1
  chattr -i "$local_app/LEEME.txt"
  uninstall "$form"
  check "$form, again: status 0" test "$status" -eq 0
  check "$form, again: all gone" gone_soon "$local_app"
  entry_listed && listed=1 || listed=0
  check "$form, again: the entry gone" test "$listed" -eq 0
done
check "nothing left in the temporary folder" test -z "$(new_in_temp)"

echo "== The same commit, built again elsewhere"
repo=$(cd "$here/../.." && pwd)
git clone -q "$repo" "$work/again"
# The checksummed third-party build may be reused: its key is the lock
# file's and the build script's checksum.
mkdir -p "$work/again/build-windows"
[[ -d "$repo/build-windows/third-party" ]] && cp -a "$repo/build-windows/third-party" "$work/again/build-windows/"
(cd "$work/again" && scripts/package.sh > "$work/again.log" 2>&1) || { tail -20 "$work/again.log"; false; }
for f in $(cd "$dist" && ls); do
  check "same bytes: $f" test "$(sha256sum < "$dist/$f")" = "$(sha256sum < "$work/again/dist/$f")"
done

echo "== Signed with a throw-away code-signing certificate"
mkdir "$work/sign"
(
  cd "$work/sign"
  printf '[req]\ndistinguished_name = dn\n[dn]\n' > openssl.cnf
  openssl req -config openssl.cnf -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Nodrella test signing CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -config openssl.cnf -newkey rsa:2048 -nodes -keyout sign.key -out sign.csr -subj "/CN=Tavrin test signing" 2>/dev/null
  printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\nbasicConstraints=CA:FALSE\n' > ext.cnf
  openssl x509 -req -in sign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out sign.pem -days 2 -extfile ext.cnf 2>/dev/null
  printf 'una-clave-de-prueba' > password
  openssl pkcs12 -export -in sign.pem -inkey sign.key -out sign.pfx -passout file:password
)
# Signing inputs are checked before anything is built; a failed run
# leaves no package in dist/.
printf 'otra-clave' > "$work/wrong-password"
badsign() {  # NAME CERT PASSWORD_FILE
  local t0 refused
  t0=$(date +%s)
  (cd "$work/again" && scripts/package.sh --sign "$2" --sign-password-file "$3" > "$work/badsign.log" 2>&1) \
    && refused=0 || refused=$?
  check "$1: refused" test "$refused" -ne 0
  check "$1: at once, before building" bash -c "(( $(date +%s) - $t0 < 30 )) && ! grep -q '== Debian package' '$work/badsign.log'"
  check "$1: saying why" grep -q '^package: ' "$work/badsign.log"
  check "$1: no package left in dist/" bash -c "! ls '$work/again/dist/'* >/dev/null 2>&1"
}
badsign "a certificate file that is missing" "$work/sign/missing.pfx" "$work/sign/password"
badsign "a wrong password" "$work/sign/sign.pfx" "$work/wrong-password"
(cd "$work/again" && scripts/package.sh --sign "$work/sign/sign.pfx" --sign-password-file "$work/sign/password" \
  > "$work/signed.log" 2>&1) || { tail -20 "$work/signed.log"; false; }
verify() { osslsigncode verify -CAfile "$work/sign/ca.pem" -in "$1" > "$work/verify.log" 2>&1; }
mkdir "$work/signedzip" && (cd "$work/signedzip" && unzip -q "$work/again/dist/nodrella-${release}-windows-x64.zip")
check "signed: the program in the zip" verify "$work/signedzip/$top/nodrella.exe"
check "signed: the installer" verify "$work/again/dist/nodrella-${release}-setup.exe"
check "unsigned without --sign" bash -c "! osslsigncode verify -CAfile '$work/sign/ca.pem' -in '$setup' >/dev/null 2>&1"
ip netns exec "$ns" wine "$work/again/dist/nodrella-${release}-setup.exe" /S > "$work/setup2.log" 2>&1 </dev/null
check "signed: the installed program" verify "$local_app/nodrella.exe"
check "signed: the uninstaller it writes" verify "$local_app/Desinstalar.exe"
check "signed: the zip's bill of materials names the signed program" \
  node "$here/check-bom.mjs" "$work/again/dist/nodrella-${release}-windows-x64.cdx.json" "$work/signedzip/$top/nodrella.exe" zip "$lock" "$notices"
check "signed: the installer's too" \
  node "$here/check-bom.mjs" "$work/again/dist/nodrella-${release}-setup.cdx.json" "$local_app/nodrella.exe" installer "$lock" "$notices"

echo "== Signed downloads checked against a build of their commit"
mkdir "$work/downloaded"
cp "$work/again/dist/"* "$work/downloaded/"
(cd "$work/again" && ip netns exec "$ns" scripts/check-download.sh "$work/downloaded") > "$work/check.log" 2>&1 \
  && checked=0 || checked=$?
cat "$work/check.log"
check "check-download: all eight the same (packages and bills of materials)" bash -c "test $checked -eq 0 && test \$(grep -c '^same: ' '$work/check.log') -eq 8"
# One byte changed in one download: that file, and only it, differs.
printf 'X' | dd of="$work/downloaded/nodrella-${release}-windows-x64.zip" bs=1 seek=100 conv=notrunc status=none
(cd "$work/again" && scripts/check-download.sh --no-build "$work/downloaded") > "$work/check.log" 2>&1 \
  && checked=0 || checked=$?
check "check-download: a changed file fails the check" test "$checked" -ne 0
check "... and is named" grep -qx "DIFFERS: nodrella-${release}-windows-x64.zip" "$work/check.log"
check "... the others still the same" test "$(grep -c '^same: ' "$work/check.log")" -eq 7
check_summary
