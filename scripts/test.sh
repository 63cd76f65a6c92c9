#!/usr/bin/env bash
# Installs what is missing, then in this order: checks the C++ formatting;
# runs the scripts' own checks; builds and runs the unit and integration
# tests (with those that need network namespaces), again under
# AddressSanitizer and UndefinedBehaviorSanitizer; runs the fuzz targets for
# a short while; the browser tests; the page walked by keyboard with Orca
# speaking; the deployable test service, alone and on two nodes behind a
# balancer; a short soak of the program; the Windows build's tests under
# wine; and the packages, built, installed and removed (the test service's
# in overlays of this machine's system). Each build has its
# own folder: build/ (release), build-asan/ (sanitizers), build-fuzz/ (clang,
# libFuzzer), build-windows/ (cross-built); scripts/run.sh uses build-run/.
# NODRELLA_CMAKE_ARGS reaches every one of them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
extra=(${NODRELLA_CMAKE_ARGS:-})

echo "== Formatting"
scripts/check-format.sh

echo "== The scripts' own checks"
tests/scripts/apt_wait.sh
tests/scripts/third_party.sh
tests/scripts/service_terms.sh

echo "== Release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DNODRELLA_TESTS=ON "${extra[@]}" >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs" --timeout 300)

echo "== Sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DNODRELLA_SANITIZE=ON -DNODRELLA_TESTS=ON "${extra[@]}" >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure -j"$jobs" --timeout 300)

echo "== Fuzzing, about 20 s a target"
tests/fuzz/run.sh 20

echo "== Browser tests"
(cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
SERVICE_HOST=$(sed -n 's/^NODRELLA_SERVICE_HOST:STRING=//p' build/CMakeCache.txt) \
  NODRELLA_BIN="$PWD/build/nodrella" tests/browser/run.sh

echo "== The page as a screen reader speaks it (Orca)"
NODRELLA_BIN="$PWD/build/nodrella" tests/browser/screenreader/run.sh

echo "== The deployable test service, with the program's speed test"
tests/deploy/run.sh "$PWD/build/nodrella" "$(sed -n 's/^NODRELLA_SERVICE_HOST:STRING=//p' build/CMakeCache.txt)"

echo "== The test service on two nodes behind HAProxy, with the program's speed tests"
tests/deploy/balancer.sh "$PWD/build/nodrella" "$(sed -n 's/^NODRELLA_SERVICE_HOST:STRING=//p' build/CMakeCache.txt)"

echo "== The program under mixed use, 3 minutes: its memory stays put"
bench/soak.sh "$PWD/build/nodrella" "$(sed -n 's/^NODRELLA_SERVICE_HOST:STRING=//p' build/CMakeCache.txt)" 180

echo "== Windows build, its tests under wine"
scripts/build-windows.sh tests
(cd build-windows && ctest --output-on-failure --timeout 600)

echo "== Packages: the Debian package and the Windows installer, installed and removed"
scripts/package.sh
(cd tests/package && npm ci --no-audit --no-fund --loglevel=error)
tests/package/run.sh dist

echo "== The test service's package, installed, checked, upgraded and purged (overlays: the machine untouched)"
tests/package/service.sh dist "$PWD/build/nodrella" "$(sed -n 's/^NODRELLA_SERVICE_HOST:STRING=//p' build/CMakeCache.txt)"
