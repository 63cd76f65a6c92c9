#!/usr/bin/env bash
# Builds what is handed out, into dist/ (<version>: the program's version and
# the packages' revision, 1.0.0-1; both in CMakeLists.txt):
#   dist/nodrella_<version>_amd64.deb           the Debian package (CPack), checked by lintian
#   dist/nodrella-test-service_<version>_amd64.deb
#                                               the test service's package (deploy/, the upload
#                                               sink; packaging/test-service), checked by lintian
#   dist/nodrella-<version>-windows-x64.zip     one folder: the Windows program, its read-me,
#                                               the third-party notices and the bill of materials
#   dist/nodrella-<version>-setup.exe           the Windows installer (NSIS)
# and beside each its bill of materials (packaging/sbom.py: CycloneDX 1.5
# JSON, the same document that the package carries), named as the package
# with .cdx.json in place of .deb, .zip or .exe. Each names the SHA-256 of
# the program as that package holds it, signed or not (the test service's,
# its upload sink).
#   scripts/package.sh [--sign CERT.pfx --sign-password-file FILE [--sign-timestamp URL]] [--sources FILE]
#   scripts/package.sh --signatures-from DIR [--sources FILE]
# --signatures-from puts the signatures of DIR (program.sig, uninstaller.sig,
# installer.sig, taken from signed files) where --sign would sign: the way
# scripts/check-download.sh rebuilds signed files. --sources FILE: the apt
# sources that the Windows libraries' Debian sources come from
# (scripts/build-windows.sh).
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
  echo "usage: $0 [--sign CERT.pfx --sign-password-file FILE [--sign-timestamp URL] | --signatures-from DIR] [--sources FILE]" >&2
  exit 2
}
sign="" signatures="" sources=()
while (($#)); do
  case "$1" in
    --sign) export NODRELLA_SIGN_CERT=$(realpath "$2"); sign=1; shift 2 ;;
    --sign-password-file) export NODRELLA_SIGN_PASSWORD_FILE=$(realpath "$2"); shift 2 ;;
    --sign-timestamp) export NODRELLA_SIGN_TIMESTAMP=$2; shift 2 ;;
    --signatures-from) signatures=$(realpath "$2"); shift 2 ;;
    --sources) sources=(--sources "$(realpath "$2")"); shift 2 ;;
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
revision=$(sed -n 's/^set(NODRELLA_PACKAGE_REVISION \([0-9]*\))$/\1/p' CMakeLists.txt)
[[ -n "$version" && -n "$revision" ]] || { echo "package: no version or revision in CMakeLists.txt" >&2; exit 2; }
release="$version-$revision"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
export TZ=UTC LC_ALL=C.UTF-8
umask 022
mkdir dist
finished=""
stage=$(mktemp -d)
trap '[[ -n "$finished" ]] || rm -rf dist; rm -rf "$stage"' EXIT
lock=third_party/windows.lock
# bom KIND PROGRAM SHIPPED_AS PACKAGE [ARGS...]: the bill of materials.
bom() {
  packaging/sbom.py "$1" --program "$2" --shipped-as "$3" --package "$4" --version "$version" --revision "$revision" \
    "${@:5}"
}

echo "== Debian package"
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DNODRELLA_TESTS=OFF ${NODRELLA_CMAKE_ARGS:-} >/dev/null
cmake --build build-package -j"$(nproc)"
deb="nodrella_${release}_amd64.deb"
# Packed twice: the bill of materials names the dependencies that CPack
# finds and the program as it packs it (stripped), so it is written from the
# first package and packed into the second.
rm -f build-package/nodrella.cdx.json
(cd build-package && cpack -G DEB >/dev/null)
packed() {  # DIR: the program of build-package's package, unpacked there
  mkdir -p "$1"
  dpkg-deb --fsys-tarfile "build-package/$deb" | tar -x -C "$1" ./usr/bin/nodrella
}
packed "$stage/first"
bom deb "$stage/first/usr/bin/nodrella" usr/bin/nodrella "$deb" \
  --depends "$(dpkg-deb -f "build-package/$deb" Depends)" > build-package/nodrella.cdx.json
(cd build-package && cpack -G DEB >/dev/null)
packed "$stage/second"
cmp -s "$stage/first/usr/bin/nodrella" "$stage/second/usr/bin/nodrella" \
  || { echo "package: the program packed the second time is not the first's" >&2; exit 1; }
mv "build-package/$deb" dist/
cp build-package/nodrella.cdx.json "dist/${deb%.deb}.cdx.json"
lintian --fail-on error "dist/$deb"

echo "== The test service's Debian package"
packaging/test-service/make-deb.sh build-package/nodrella-upload-sink "$version" "$revision" dist
lintian --fail-on error "dist/nodrella-test-service_${release}_amd64.deb"

echo "== Windows zip and installer"
scripts/build-windows.sh "${sources[@]}"
host=$(sed -n 's/^NODRELLA_SERVICE_HOST:STRING=//p' build-windows/CMakeCache.txt)
deps=$(sed -n 's/^NODRELLA_WIN_DEPS:PATH=//p' build-windows/CMakeCache.txt)
folder="$stage/nodrella-$release"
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
zipname="nodrella-${release}-windows-x64.zip"
bom zip "$folder/nodrella.exe" "nodrella-$release/nodrella.exe" "$zipname" --lock "$lock" > "$folder/nodrella.cdx.json"
cp "$folder/nodrella.cdx.json" "dist/${zipname%.zip}.cdx.json"
touch -d "@$SOURCE_DATE_EPOCH" "$folder" "$folder"/*
zipfile="$PWD/dist/$zipname"
rm -f "$zipfile"
(cd "$stage" && zip -q -X -9 "$zipfile" "nodrella-$release/" $(cd "$stage" && find "nodrella-$release" -type f | sort))
# makensis works from the script's folder, where the icon is. The
# uninstaller first, signed like the program before it goes in.
makensis -V2 -DVERSION="$version" -DREVISION="$revision" -DOUTFILE="$stage/Desinstalar.exe" packaging/windows/desinstalar.nsi
sign_file uninstaller "$stage/Desinstalar.exe"
signer=()
if [[ -n "$sign" ]]; then
  signer=(-DSIGN="$PWD/packaging/windows/sign.sh %1")
elif [[ -n "$signatures" && -f "$signatures/installer.sig" ]]; then
  signer=(-DSIGN="$PWD/packaging/windows/attach.sh $signatures/installer.sig %1")
fi
setup="nodrella-${release}-setup.exe"
bom installer "$folder/nodrella.exe" nodrella.exe "$setup" --lock "$lock" > "$stage/nodrella.cdx.json"
cp "$stage/nodrella.cdx.json" "dist/${setup%.exe}.cdx.json"
makensis -V2 -DVERSION="$version" -DREVISION="$revision" -DEXE="$folder/nodrella.exe" \
  -DUNINSTALLER="$stage/Desinstalar.exe" -DREADME="$folder/LEEME.txt" -DNOTICES="$folder/AVISOS-DE-TERCEROS.txt" \
  -DBOM="$stage/nodrella.cdx.json" -DOUTFILE="$PWD/dist/$setup" "${signer[@]}" packaging/windows/nodrella.nsi
finished=1
ls -l dist/
