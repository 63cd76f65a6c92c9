#!/usr/bin/env bash
# The packages of dist/ as a user meets them (scripts/package.sh makes them):
#   1. the Debian package installed with apt, its program started inside a
#      network namespace (banner, page), its files in place, then removed;
#   2. the Windows installer under wine in a fresh prefix: a silent install
#      puts the program, the read-me, the uninstaller, the Start-menu
#      shortcut and the uninstall entry in place; the installed program
#      starts and serves its page; a silent uninstall removes all of it.
#   tests/package/run.sh DIST_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dist=$(realpath "$1")
[[ $EUID -eq 0 ]] || { echo "needs root (apt, network namespaces)" >&2; exit 1; }
version=$(sed -n 's/^project(nodrella VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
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

echo "== The Debian package"
deb="$dist/nodrella_${version}_amd64.deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > "$work/apt.log" 2>&1
check "installed" bash -c "dpkg-query -W -f='\${Status}' nodrella | grep -q 'install ok installed'"
check "program in /usr/bin" test -x /usr/bin/nodrella
check "desktop entry" grep -qx 'Categories=Network;' /usr/share/applications/nodrella.desktop
check "icon" test -s /usr/share/icons/hicolor/scalable/apps/nodrella.svg
check "manual page" test -s /usr/share/man/man1/nodrella.1.gz
start "$work/deb.out" /usr/bin/nodrella
check "banner" grep -qE '^Tavrin Nodrella [0-9.]+ - Interfaz local: http://127\.0\.0\.1:[0-9]+/$' "$work/deb.out"
check "page served" serves_page "$work/deb.out"
exit_program "$work/deb.out"
DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq nodrella > "$work/apt.log" 2>&1
check "removed" bash -c '! dpkg-query -W -f="\${Status}" nodrella 2>/dev/null | grep -q installed'
check "no file left" bash -c '! ls /usr/bin/nodrella /usr/share/applications/nodrella.desktop /usr/share/doc/nodrella 2>/dev/null | grep -q .'

echo "== The Windows zip"
zipfile="$dist/nodrella-${version}-windows-x64.zip"
check "zip holds the program and its read-me" test "$(python3 -c 'import sys, zipfile; print(" ".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zipfile")" = "LEEME.txt nodrella.exe"

echo "== The Windows installer, under wine"
ip netns exec "$ns" wineboot -i >/dev/null 2>&1 </dev/null || true
user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -n1)
local_app="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Tavrin Nodrella"
shortcut="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tavrin Nodrella.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrinNodrella'
ip netns exec "$ns" wine "$dist/nodrella-${version}-setup.exe" /S > "$work/setup.log" 2>&1 </dev/null
check "program installed" test -s "$local_app/nodrella.exe"
check "read-me installed" test -s "$local_app/LEEME.txt"
check "uninstaller installed" test -s "$local_app/Desinstalar.exe"
check "Start-menu shortcut" test -s "$shortcut"
check "version information in the program" bash -c "strings -el '$local_app/nodrella.exe' | grep -qx 'Tavrin Nodrella' && strings -el '$local_app/nodrella.exe' | grep -qx '$version'"
ip netns exec "$ns" wine reg query "$key" > "$work/reg.txt" 2>&1 </dev/null || true
check "listed with the programs" grep -q 'DisplayName.*Tavrin Nodrella' "$work/reg.txt"
check "uninstall string" grep -q 'UninstallString.*Desinstalar.exe' "$work/reg.txt"
start "$work/win.out" wine "$local_app/nodrella.exe"
check "installed program's banner" grep -qE '^Tavrin Nodrella [0-9.]+ - Interfaz local: http://127\.0\.0\.1:[0-9]+/$' "$work/win.out"
check "installed program serves its page" serves_page "$work/win.out"
exit_program "$work/win.out"
ip netns exec "$ns" wine "$local_app/Desinstalar.exe" /S > "$work/uninstall.log" 2>&1 </dev/null
# The uninstaller runs again from a copy of itself and returns at once.
for _ in $(seq 1 150); do [[ -e "$local_app" || -e "$shortcut" ]] || break; sleep 0.2; done
check "program folder removed" test ! -e "$local_app"
check "shortcut removed" test ! -e "$shortcut"
ip netns exec "$ns" wine reg query "$key" > "$work/reg.txt" 2>&1 </dev/null || true
check "uninstall entry removed" bash -c "! grep -q DisplayName '$work/reg.txt'"
check_summary
