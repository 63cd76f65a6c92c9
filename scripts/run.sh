#!/usr/bin/env bash
# Installs what is missing, builds and starts Nodrella. Its build folder,
# build-run/, is its own: the test command's builds are never reconfigured.
# NODRELLA_CMAKE_ARGS reaches cmake (a deployment's service host, say).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DNODRELLA_TESTS=OFF ${NODRELLA_CMAKE_ARGS:-} >/dev/null
cmake --build build-run -j"$(nproc)" --target nodrella
exec build-run/nodrella
