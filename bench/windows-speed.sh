#!/usr/bin/env bash
# The Windows program's speed test under wine on shaped links, beside
# curl.exe built from the same pinned curl sources (bench/windows-curl.sh)
# and beside the Linux program and Linux curl on the same link: interleaved
# rounds of bench/link-speed.sh (its README section says what each
# contender runs), over HTTP/2 on the deployable nginx service, at 20, 100
# and 400 Mbit/s without delay and at 100 Mbit/s with a 20 ms round trip.
# Root, after the release build and scripts/build-windows.sh tests.
#   bench/windows-speed.sh [rounds]   (9)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/link-speed.sh" --rounds "${1:-9}" --cases "20/0 100/0 400/0 100/20" --http 2 \
  --with "program.exe curl.exe curl program"
