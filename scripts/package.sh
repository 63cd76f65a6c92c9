#!/usr/bin/env bash
# Builds what is handed out, into dist/:
#   dist/nodrella_<version>_amd64.deb           the Debian package (CPack), checked by lintian
#   dist/nodrella-<version>-windows-x64.zip     the Windows program and a short read-me
#   dist/nodrella-<version>-setup.exe           the Windows installer (NSIS)
# NODRELLA_CMAKE_ARGS reaches cmake (a deployment's service host, say).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package
version=$(sed -n 's/^project(nodrella VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p dist

echo "== Debian package"
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DNODRELLA_TESTS=OFF ${NODRELLA_CMAKE_ARGS:-} >/dev/null
cmake --build build-package -j"$(nproc)"
(cd build-package && cpack -G DEB >/dev/null)
deb="nodrella_${version}_amd64.deb"
mv "build-package/$deb" dist/
lintian --fail-on error "dist/$deb"

echo "== Windows zip and installer"
scripts/build-windows.sh
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp build-windows/nodrella.exe "$stage/nodrella.exe"
sed "s/@VERSION@/$version/" packaging/windows/LEEME.txt | sed 's/$/\r/' > "$stage/LEEME.txt"
(cd "$stage" && rm -f zip.zip && zip -q -X -9 zip.zip nodrella.exe LEEME.txt)
mv "$stage/zip.zip" "dist/nodrella-${version}-windows-x64.zip"
# makensis works from the script's folder, where the icon is.
makensis -V2 -DVERSION="$version" -DEXE="$stage/nodrella.exe" -DREADME="$stage/LEEME.txt" \
  -DOUTFILE="$PWD/dist/nodrella-${version}-setup.exe" packaging/windows/nodrella.nsi
ls -l dist/
