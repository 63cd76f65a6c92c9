#!/usr/bin/env bash
# Runs a Windows program under wine for CTest. Wine's output goes to files,
# never to a pipe: its background services would hold a pipe open long
# after the program has ended. "--boot" makes the prefix, "--end" ends its
# wineserver.
set -uo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=-all
case "${1:-}" in
  --boot) rm -rf "$WINEPREFIX"; exec wineboot -i >/dev/null 2>&1 </dev/null ;;
  --end) wineserver -k 2>/dev/null; exit 0 ;;
esac
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err" </dev/null
rc=$?
cat "$out"
cat "$err" >&2
exit $rc
