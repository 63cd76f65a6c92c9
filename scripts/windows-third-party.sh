#!/usr/bin/env bash
# Builds the Windows program's HTTPS libraries, nghttp2 and libcurl (with
# Schannel), static, from Debian's own source packages at the versions that
# third_party/windows.lock pins:
#   windows-third-party.sh [--sources FILE] [--lock FILE] CACHE_DIR
# prints the install prefix (CACHE_DIR/<key>/prefix). The key is a checksum
# of the lock file and of this script, so only a change of those, or a clean
# build, builds them again. The sources come through a private apt
# configuration kept under CACHE_DIR (scripts/debian-sources.sh), from the
# suites of the lock's release that the machine's apt sources name (deb822
# or one-line), or that FILE names (a mirror, say); whichever mirror serves
# them, each .dsc must have the SHA-256 that the lock pins. --lock FILE pins
# them in place of third_party/windows.lock. The machine's own apt sources,
# lists and caches are never changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sources="" lock="$here/third_party/windows.lock"
while [[ "${1:-}" == --* ]] && (($# > 1)); do
  case "$1" in
    --sources) sources=$(realpath "$2") ;;
    --lock) lock=$(realpath "$2") ;;
    *) break ;;
  esac
  shift 2
done
[[ $# == 1 && "$1" != --* ]] || { echo "usage: $0 [--sources FILE] [--lock FILE] CACHE_DIR" >&2; exit 2; }
cache=$(mkdir -p "$1" && cd "$1" && pwd)
key=$(cat "$lock" "$0" | sha256sum | cut -c1-16)
top="$cache/$key"
prefix="$top/prefix"
if [[ -f "$top/done" ]]; then
  echo "$prefix"
  exit 0
fi
rm -rf "$top"
mkdir -p "$top"/{src,build} "$prefix"
exec 3>&1 1>"$top/build.log" 2>&1  # the log keeps the details; stdout names the prefix

fail() {
  echo "windows-third-party: $*" >&3
  exit 1
}

source "$here/scripts/debian-sources.sh"
release=$(lock_release "$lock") || fail "$lock names no release"
lock_pins "$lock" > "$top/pins" || fail "$lock cannot be read"
private_apt "$top/apt" "$release" "$sources" \
  || fail "no source of $release ($(release_suites "$release")) in ${sources:-/etc/apt} to fetch from"
private_apt_update "$top/update.log" || fail "the source indexes could not be read and verified (see $top/update.log)"

# Fetch, check and unpack each pinned package.
while read -r name version sum; do
  (cd "$top/src" && apt-get "${apt[@]}" -qq source --download-only "$name=$version" < /dev/null) \
    || fail "$name $version is not offered by the sources; scripts/third-party.sh status tells whether an update is due or the sources are behind the lock"
  dsc="$top/src/${name}_${version#*:}.dsc"
  [[ "$(sha256sum "$dsc" | cut -d' ' -f1)" == "$sum" ]] || fail "$dsc does not match the SHA-256 that third_party/windows.lock pins"
  echo "fetched $dsc, its SHA-256 the pinned one"
  dpkg-source --no-check -x "$dsc" "$top/src/$name" >/dev/null || fail "dpkg-source could not unpack $dsc"
done < "$top/pins"

# curl's last two Debian patches rename the library for its GnuTLS and NSS
# packages; the plain library is wanted.
for p in 99_nss.patch 90_gnutls.patch; do
  (cd "$top/src/curl" && patch -R -p1 -s < "debian/patches/$p") || fail "could not reverse curl's $p"
done
# Schannel's ALPN (HTTP/2 negotiation) is compiled for MSVC alone; mingw's
# headers have all it needs.
sed -i 's/^#if defined(_MSC_VER) && (_MSC_VER >= 1800) && !defined(_USING_V110_SDK71_)$/#if 1/' \
  "$top/src/curl/lib/vtls/schannel.c"
# curl turns ALPN off under wine (its bug #983, from wine versions long
# gone); wine 8 negotiates it, and the tests under wine need HTTP/2.
sed -i 's/!GetProcAddress(GetModuleHandle(TEXT("ntdll")),$/(1 || !GetProcAddress(GetModuleHandle(TEXT("ntdll")),/; s/"wine_get_version") &&$/"wine_get_version")) \&\&/' \
  "$top/src/curl/lib/vtls/schannel.c"
grep -q '^#if 1$' "$top/src/curl/lib/vtls/schannel.c" && grep -q '(1 || !GetProcAddress' "$top/src/curl/lib/vtls/schannel.c" \
  || fail "curl's Schannel ALPN lines have changed; look at lib/vtls/schannel.c"

# Both static, with the program's toolchain; no build path in the objects.
common=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DCMAKE_CROSSCOMPILING_EMULATOR=
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_C_FLAGS="-ffile-prefix-map=$top=third-party")
jobs=$(nproc)

cmake -S "$top/src/nghttp2" -B "$top/build/nghttp2" "${common[@]}" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
  -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DWITH_JEMALLOC=OFF -DENABLE_FAILMALLOC=OFF \
  -DHAVE_CLOCK_GETTIME=0 || fail "nghttp2: cmake failed (see $top/build.log)"
cmake --build "$top/build/nghttp2" -j"$jobs" && cmake --install "$top/build/nghttp2" \
  || fail "nghttp2: build failed (see $top/build.log)"

cmake -S "$top/src/curl" -B "$top/build/curl" "${common[@]}" -DCMAKE_C_FLAGS="-ffile-prefix-map=$top=third-party -DNGHTTP2_STATICLIB" \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=OFF \
  -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$prefix/include" -DNGHTTP2_LIBRARY="$prefix/lib/libnghttp2.a" \
  -DHTTP_ONLY=ON -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_DOH=ON \
  -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_HTTP_AUTH=ON -DCURL_DISABLE_NTLM=ON \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_LIBPSL=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_ARES=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DENABLE_MANUAL=OFF -DCURL_ENABLE_EXPORT_TARGET=ON \
  -DPICKY_COMPILER=OFF || fail "curl: cmake failed (see $top/build.log)"
cmake --build "$top/build/curl" -j"$jobs" && cmake --install "$top/build/curl" \
  || fail "curl: build failed (see $top/build.log)"

# The licences that the notices of the packages carry.
mkdir -p "$prefix/licenses"
cp "$top/src/curl/COPYING" "$prefix/licenses/curl.txt"
cp "$top/src/nghttp2/COPYING" "$prefix/licenses/nghttp2.txt"
touch "$top/done"
echo "$prefix" >&3
