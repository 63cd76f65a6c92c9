#!/usr/bin/env bash
# Cross-builds the Windows x86-64 program into build-windows/nodrella.exe
# (static, windowed). Its libcurl and nghttp2 are built first from Debian's
# sources (scripts/windows-third-party.sh, cached in build-windows/third-party).
# With "tests" it also builds the tests, which CTest runs through wine.
# NODRELLA_CMAKE_ARGS reaches cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh windows
tests=OFF
[[ "${1:-}" == "tests" ]] && tests=ON
deps=$(scripts/windows-third-party.sh build-windows/third-party)
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DNODRELLA_WIN_DEPS="$deps" -DNODRELLA_TESTS=$tests ${NODRELLA_CMAKE_ARGS:-} >/dev/null
if [[ $tests == ON ]]; then
  cmake --build build-windows -j"$(nproc)"
else
  cmake --build build-windows -j"$(nproc)" --target nodrella
fi
