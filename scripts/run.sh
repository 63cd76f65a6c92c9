#!/usr/bin/env bash
# Installs what is missing, builds and starts Nodrella.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DNODRELLA_TESTS=OFF ${NODRELLA_CMAKE_ARGS:-} >/dev/null
cmake --build build -j"$(nproc)" --target nodrella
exec build/nodrella
