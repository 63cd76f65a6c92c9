#!/usr/bin/env bash
# Builds what is handed out, into dist/:
#   dist/nodrella_<version>_amd64.deb           the Debian package (CPack), checked by lintian
#   dist/nodrella-<version>-windows-x64.zip     one folder: the Windows program, its read-me and
#                                               the third-party notices
#   dist/nodrella-<version>-setup.exe           the Windows installer (NSIS)
#   scripts/package.sh [--sign CERT.pfx --sign-password-file FILE [--sign-timestamp URL]]
#   scripts/package.sh --signatures-from DIR
# --signatures-from puts the signatures of DIR (program.sig, uninstaller.sig,
# installer.sig, taken from signed files) where --sign would sign: the way
# scripts/check-download.sh rebuilds signed files.
# With --sign, the program (before it goes into the zip and the installer),
# the uninstaller and the installer are signed with osslsigncode (SHA-256);
# without it nothing is signed. The certificate is opened with its password
# before anything is built. Unsigned, two builds of one commit give the
# same bytes: times come from the last commit (SOURCE_DATE_EPOCH). dist/
# holds only what this run made: it is emptied first, and a run that fails
# leaves it without a package.
# NODRELLA_CMAKE_ARGS reaches cmake (a deployment's service host, say).
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: $0 [--sign CERT.pfx --sign-password-file FILE [--sign-timestamp URL] | --signatures-from DIR]" >&2
  exit 2
}
sign="" signatures=""
while (($#)); do
  case "$1" in
    --sign) export NODRELLA_SIGN_CERT=$(realpath "$2"); sign=1; shift 2 ;;
    --sign-password-file) export NODRELLA_SIGN_PASSWORD_FILE=$(realpath "$2"); shift 2 ;;
    --sign-timestamp) export NODRELLA_SIGN_TIMESTAMP=$2; shift 2 ;;
    --signatures-from) signatures=$(realpath "$2"); shift 2 ;;
    *) usage ;;
  esac
done
[[ -z "$sign" || -n "${NODRELLA_SIGN_PASSWORD_FILE:-}" ]] || usage
[[ -z "$sign" || -z "$signatures" ]] || usage
# What an earlier run left goes first, whatever this one does.
rm -rf dist
scripts/deps.sh package
if [[ -n "$sign" ]]; then
  [[ -r "$NODRELLA_SIGN_CERT" ]] || { echo "package: cannot read the signing certificate $NODRELLA_SIGN_CERT" >&2; exit 2; }
  [[ -r "$NODRELLA_SIGN_PASSWORD_FILE" ]] || { echo "package: cannot read the password file $NODRELLA_SIGN_PASSWORD_FILE" >&2; exit 2; }
  opens() { openssl pkcs12 "$@" -in "$NODRELLA_SIGN_CERT" -passin "file:$NODRELLA_SIGN_PASSWORD_FILE" -noout 2>/dev/null; }
  opens || opens -legacy || {
    echo "package: $NODRELLA_SIGN_CERT does not open with the password in $NODRELLA_SIGN_PASSWORD_FILE" >&2
    exit 2
  }
fi
version=$(sed -n 's/^project(nodrella VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
export TZ=UTC LC_ALL=C.UTF-8
umask 022
mkdir dist
finished="" stage=""
trap '[[ -n "$finished" ]] || rm -rf dist; [[ -z "$stage" ]] || rm -rf "$stage"' EXIT

echo "== Debian package"
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DNODRELLA_TESTS=OFF ${NODRELLA_CMAKE_ARGS:-} >/dev/null
cmake --build build-package -j"$(nproc)"
(cd build-package && cpack -G DEB >/dev/null)
deb="nodrella_${version}_amd64.deb"
mv "build-package/$deb" dist/
lintian --fail-on error "dist/$deb"

echo "== Windows zip and installer"
scripts/build-windows.sh
host=$(sed -n 's/^NODRELLA_SERVICE_HOST:STRING=//p' build-windows/CMakeCache.txt)
deps=$(sed -n 's/^NODRELLA_WIN_DEPS:PATH=//p' build-windows/CMakeCache.txt)
stage=$(mktemp -d)
folder="$stage/nodrella-$version"
mkdir "$folder"
cp build-windows/nodrella.exe "$folder/nodrella.exe"
# sign_file KIND FILE: signs FILE, or puts the signature of its KIND on it.
sign_file() {
  if [[ -n "$sign" ]]; then
    packaging/windows/sign.sh "$2"
  elif [[ -n "$signatures" && -f "$signatures/$1.sig" ]]; then
    packaging/windows/attach.sh "$signatures/$1.sig" "$2"
  fi
}
sign_file program "$folder/nodrella.exe"
# Texts for every Notepad: UTF-8 with a byte-order mark, CRLF line ends; the
# read-me's title underlined to its length.
crlf() { printf '\xef\xbb\xbf'; sed 's/$/\r/'; }
sed -e "s/@VERSION@/$version/" -e "s/@SERVICE_HOST@/$host/" packaging/windows/LEEME.txt |
  awk 'NR == 1 { title = length($0) } NR == 2 { s = ""; while (length(s) < title) s = s "="; print s; next } { print }' |
  crlf > "$folder/LEEME.txt"
packaging/notices.sh windows "$deps" | crlf > "$folder/AVISOS-DE-TERCEROS.txt"
touch -d "@$SOURCE_DATE_EPOCH" "$folder" "$folder"/*
zipfile="$PWD/dist/nodrella-${version}-windows-x64.zip"
rm -f "$zipfile"
(cd "$stage" && zip -q -X -9 "$zipfile" "nodrella-$version/" $(cd "$stage" && find "nodrella-$version" -type f | sort))
# makensis works from the script's folder, where the icon is. The
# uninstaller first, signed like the program before it goes in.
makensis -V2 -DVERSION="$version" -DOUTFILE="$stage/Desinstalar.exe" packaging/windows/desinstalar.nsi
sign_file uninstaller "$stage/Desinstalar.exe"
signer=()
if [[ -n "$sign" ]]; then
  signer=(-DSIGN="$PWD/packaging/windows/sign.sh %1")
elif [[ -n "$signatures" && -f "$signatures/installer.sig" ]]; then
  signer=(-DSIGN="$PWD/packaging/windows/attach.sh $signatures/installer.sig %1")
fi
makensis -V2 -DVERSION="$version" -DEXE="$folder/nodrella.exe" -DUNINSTALLER="$stage/Desinstalar.exe" \
  -DREADME="$folder/LEEME.txt" -DNOTICES="$folder/AVISOS-DE-TERCEROS.txt" \
  -DOUTFILE="$PWD/dist/nodrella-${version}-setup.exe" "${signer[@]}" packaging/windows/nodrella.nsi
finished=1
ls -l dist/
