#!/usr/bin/env bash
# Cross-builds the Windows x86-64 program into build-windows/nodrella.exe
# (static, windowed). Its libcurl and nghttp2 are built first from Debian's
# sources (scripts/windows-third-party.sh, cached in build-windows/third-party).
# With "tests" it also builds the tests, which CTest runs through wine; with
# --sources FILE the libraries' sources come from the apt sources of FILE
# (a mirror, say) in place of the machine's.
#   scripts/build-windows.sh [tests] [--sources FILE]
# NODRELLA_CMAKE_ARGS reaches cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh windows
tests=OFF sources=()
while (($#)); do
  case "$1" in
    tests) tests=ON; shift ;;
    --sources) sources=(--sources "$(realpath "$2")"); shift 2 ;;
    *) echo "usage: $0 [tests] [--sources FILE]" >&2; exit 2 ;;
  esac
done
deps=$(scripts/windows-third-party.sh "${sources[@]}" build-windows/third-party)
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DNODRELLA_WIN_DEPS="$deps" -DNODRELLA_TESTS=$tests ${NODRELLA_CMAKE_ARGS:-} >/dev/null
if [[ $tests == ON ]]; then
  cmake --build build-windows -j"$(nproc)"
else
  cmake --build build-windows -j"$(nproc)" --target nodrella
fi
