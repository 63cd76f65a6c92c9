#!/usr/bin/env bash
# Runs a Windows program under wine for CTest. Wine's output goes to files,
# never to a pipe: its background services would hold a pipe open long
# after the program has ended. "--boot" makes the prefix, "--end" ends its
# wineserver; "--hub PROGRAM..." runs the program with the helper that
# starts test services on its behalf (tests/service/hub.mjs), its port in
# NODRELLA_SERVICE_HUB.
set -uo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=-all
case "${1:-}" in
  --boot)  # a prefix that reports Windows 10, whose Schannel negotiates HTTP/2
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 </dev/null || exit 1
    exec wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1 </dev/null ;;
  --end) wineserver -k 2>/dev/null; exit 0 ;;
esac
out=$(mktemp) err=$(mktemp) hub_pid=""
trap '[[ -n "$hub_pid" ]] && kill "$hub_pid" 2>/dev/null; rm -f "$out" "$err" "$out.hub"' EXIT
if [[ "${1:-}" == "--hub" ]]; then
  shift
  node "$(dirname "$0")/../service/hub.mjs" >"$out.hub" &
  hub_pid=$!
  for _ in $(seq 1 100); do grep -q '^HUB ' "$out.hub" && break; sleep 0.1; done
  export NODRELLA_SERVICE_HUB=$(sed -n 's/^HUB //p' "$out.hub")
  [[ -n "$NODRELLA_SERVICE_HUB" ]] || { echo "the test services' helper did not start" >&2; exit 1; }
fi
wine "$@" >"$out" 2>"$err" </dev/null
rc=$?
cat "$out"
cat "$err" >&2
exit $rc
