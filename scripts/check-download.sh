#!/usr/bin/env bash
# Checks downloaded packages against a build of this tree: builds them again
# (scripts/package.sh) and compares every byte. Check out the commit of
# their version first. Signed Windows files are checked as they are: their
# signatures are taken from the downloads and put on the files built here
# (scripts/package.sh --signatures-from), so a signed file is the same only
# when everything it carries is; the uninstaller's signature is read from a
# silent install of the downloaded installer into a throw-away wine prefix.
#   scripts/check-download.sh [--no-build] DIR
# DIR holds any of nodrella_<version>_amd64.deb,
# nodrella-<version>-windows-x64.zip, nodrella-<version>-setup.exe and
# nodrella-test-service_<version>_amd64.deb, and of their bills of
# materials (the same names, .cdx.json), as downloaded
# (<version>: the program's version and the packages' revision, 1.0.0-1).
# --no-build compares with what dist/ holds already (from an
# earlier run of this script). Exit status 0 when every file is the same.
set -euo pipefail
cd "$(dirname "$0")/.."
build=1
[[ "${1:-}" == "--no-build" ]] && { build=""; shift; }
[[ $# -eq 1 && -d "$1" ]] || { echo "usage: $0 [--no-build] DIR" >&2; exit 2; }
downloads=$(realpath "$1")
version=$(sed -n 's/^project(nodrella VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
revision=$(sed -n 's/^set(NODRELLA_PACKAGE_REVISION \([0-9]*\))$/\1/p' CMakeLists.txt)
release="$version-$revision"
names=("nodrella_${release}_amd64.deb" "nodrella-${release}-windows-x64.zip" "nodrella-${release}-setup.exe"
  "nodrella_${release}_amd64.cdx.json" "nodrella-${release}-windows-x64.cdx.json" "nodrella-${release}-setup.cdx.json"
  "nodrella-test-service_${release}_amd64.deb" "nodrella-test-service_${release}_amd64.cdx.json")
found=()
for n in "${names[@]}"; do [[ -f "$downloads/$n" ]] && found+=("$n"); done
((${#found[@]})) || { echo "check-download: no package of version $release in $downloads" >&2; exit 2; }
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/sigs"

# signature_of KIND FILE: its signature into the folder, when it has one.
signature_of() {
  osslsigncode extract-signature -in "$2" -out "$work/sigs/$1.sig" >/dev/null 2>&1 || rm -f "$work/sigs/$1.sig"
}
if [[ -n "$build" ]]; then
  zip="$downloads/${names[1]}" setup="$downloads/${names[2]}"
  if [[ -f "$zip" ]]; then
    mkdir "$work/zip" && (cd "$work/zip" && unzip -q "$zip")
    signature_of program "$work/zip/nodrella-$release/nodrella.exe"
  fi
  if [[ -f "$setup" ]]; then
    signature_of installer "$setup"
    if [[ -f "$work/sigs/installer.sig" ]]; then
      # The installer carries the signed program and uninstaller: a silent
      # install gives both.
      export WINEPREFIX="$work/prefix" WINEDEBUG=-all
      wineboot -i >/dev/null 2>&1 </dev/null || true
      wine "$setup" /S >/dev/null 2>&1 </dev/null || true
      installed=$(find "$WINEPREFIX/drive_c/users" -path '*/Programs/Tavrin Nodrella' -type d | head -n1)
      [[ -n "$installed" ]] || { echo "check-download: the installer did not install under wine" >&2; exit 1; }
      signature_of uninstaller "$installed/Desinstalar.exe"
      [[ -f "$work/sigs/program.sig" ]] || signature_of program "$installed/nodrella.exe"
      wineserver -k 2>/dev/null || true
    fi
  fi
  if compgen -G "$work/sigs/*.sig" >/dev/null; then
    scripts/package.sh --signatures-from "$work/sigs" >"$work/build.log" 2>&1
  else
    scripts/package.sh >"$work/build.log" 2>&1
  fi || { tail -20 "$work/build.log" >&2; echo "check-download: the build failed" >&2; exit 1; }
fi

differ=0
for n in "${found[@]}"; do
  if [[ -f "dist/$n" ]] && cmp -s "$downloads/$n" "dist/$n"; then
    echo "same: $n"
  else
    echo "DIFFERS: $n"
    differ=1
  fi
done
exit "$differ"
