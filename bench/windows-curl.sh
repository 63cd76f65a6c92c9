#!/usr/bin/env bash
# Builds curl.exe, the command-line tool, from the very sources and with the
# very options of the Windows program's libcurl (scripts/windows-third-party.sh,
# whose unpacked sources it reuses), for the Windows speed comparison:
#   windows-curl.sh   prints the path of curl.exe
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
prefix=$("$here/scripts/windows-third-party.sh" "$here/build-windows/third-party")
top=$(dirname "$prefix")
exe="$top/build/curl-exe/src/curl.exe"
if [[ ! -f "$exe" ]]; then
  # The library's own configuration, read back from its cache, with the tool on.
  opts=$(sed -n 's/^\(CURL_[A-Z0-9_]*\|HTTP_ONLY\|USE_[A-Z0-9_]*\|ENABLE_[A-Z0-9_]*\|NGHTTP2_[A-Z_]*\):[A-Z]*=\(.*\)$/-D\1=\2/p' \
    "$top/build/curl/CMakeCache.txt" | grep -v -e '^-DCURL_ENABLE_EXPORT_TARGET=' -e '^-DENABLE_MANUAL=' -e '^-DCURL_BINARY_DIR=' -e '^-DCURL_SOURCE_DIR=' -e '^-DCURL_IS_TOP_LEVEL=')
  # shellcheck disable=SC2086
  cmake -S "$top/src/curl" -B "$top/build/curl-exe" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DBUILD_CURL_EXE=ON -DENABLE_MANUAL=OFF -DCMAKE_C_FLAGS="-DNGHTTP2_STATICLIB" \
    -DCMAKE_EXE_LINKER_FLAGS=-static -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-municode $opts >"$top/curl-exe.log" 2>&1 \
    && cmake --build "$top/build/curl-exe" -j"$(nproc)" --target curl >>"$top/curl-exe.log" 2>&1 \
    || { echo "windows-curl: the build failed (see $top/curl-exe.log)" >&2; exit 1; }
fi
echo "$exe"
