#!/usr/bin/env bash
# The Windows program's speed test against curl.exe built from the same
# pinned curl sources (bench/windows-curl.sh), both under wine, inside a
# network namespace of its own with the local test service on its link
# address: interleaved rounds of one whole speed test (bench/speed_once.cpp,
# the program's client and procedure) and of curl.exe doing the same eleven
# requests on one connection over HTTP/2, its figures computed the
# program's way (16 MiB over the two counted downloads' times, 5 MiB over
# the two uploads' times); each round's figures and the medians. Root.
#   bench/windows-speed.sh [rounds]   (after scripts/build-windows.sh tests)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-9}
[[ $EUID -eq 0 ]] || { echo "needs root for its network namespace" >&2; exit 1; }
once="$top/build-windows/bench/speed_once.exe"
[[ -f "$once" ]] || { echo "build it first: scripts/build-windows.sh tests" >&2; exit 1; }
curl_exe=$("$top/bench/windows-curl.sh")

source "$top/tests/support/netns.sh"
ns="nodr-wbench-$$" sink="nodr-wbsink-$$" work=$(mktemp -d) service_pid=""
host=test.tavrin.example address=10.98.0.1
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
cleanup() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null || true
  ip netns exec "$ns" wineserver -k 2>/dev/null || true
  remove_netns "$ns" "$sink"
  rm -rf "$work"
}
trap cleanup EXIT
isolated_netns "$ns" "$sink" nb0 "$address" 10.98.0.254 "$host"
"$top/tests/service/make-certs.sh" "$work/certs" "$host" "$address" >/dev/null
start_test_service "$ns" "$address" "$work/certs" "$work/ready"
ip netns exec "$ns" "$top/tests/windows/wine-run.sh" --boot
head -c 2097152 /dev/urandom > "$work/up2"
head -c 3145728 /dev/urandom > "$work/up3"
win() { echo "Z:${1//\//\\}"; }
ca=$(win "$work/certs/ca.pem")
base="https://$host/functions/tavrin-network-test"
pin="$host:443:$address"

# curl.exe: the speed test's eleven requests, one connection.
common=(--http2 --cacert "$ca" --resolve "$pin" -H "Cache-Control: no-store" -o NUL -s
  -w "%{response_code} %{time_total}\n")
args=()
for i in 1 2 3 4 5 6; do args+=("${common[@]}" "$base?mode=ping&n=1" --next); done
for b in 1048576 8388608 8388608; do args+=("${common[@]}" "$base?mode=download&bytes=$b&n=1" --next); done
args+=("${common[@]}" -H "Content-Type: application/octet-stream" --data-binary "@$(win "$work/up2")"
  "$base?mode=upload&n=1" --next)
args+=("${common[@]}" -H "Content-Type: application/octet-stream" --data-binary "@$(win "$work/up3")"
  "$base?mode=upload&n=1")

inwine() { ip netns exec "$ns" timeout 120 wine "$@" 2>/dev/null </dev/null; }
program() { inwine "$once" "$base" "$ca" "$pin" | tr -d '\r'; }
curl_round() {
  inwine "$curl_exe" "${args[@]}" | awk '
    { n++; code[n] = $1; t[n] = $2 }
    END {
      if (n != 11) exit 1
      for (i = 1; i <= 11; i++) if (code[i] != 200) exit 1
      printf "%.1f %.1f\n", 16777216 * 8 / (t[8] + t[9]) / 1e6, 5242880 * 8 / (t[10] + t[11]) / 1e6
    }'
}

echo "Windows build under wine, test service on the namespace's link, HTTP/2, $rounds interleaved rounds (Mbit/s):"
: > "$work/figures"
for ((i = 1; i <= rounds; i++)); do
  # Each round starts with the other contender; a round in which one fails
  # counts for none.
  if ((i % 2)); then p=$(program || true); c=$(curl_round || true); else c=$(curl_round || true); p=$(program || true); fi
  printf '  %2d   program %-14s   curl.exe %s\n' "$i" "${p:-failed}" "${c:-failed}"
  [[ "$p" =~ ^[0-9.]+\ [0-9.]+$ && "$c" =~ ^[0-9.]+\ [0-9.]+$ ]] && echo "$p $c" >> "$work/figures"
done
python3 - "$work/figures" <<'PY'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
if not rows:
    sys.exit("no round completed")
col = lambda k: [r[k] for r in rows]
med = statistics.median
print(f"Medians of {len(rows)} rounds:")
for name, k in (("download", 0), ("upload", 1)):
    p, c = med(col(k)), med(col(k + 2))
    paired = med([r[k] / r[k + 2] - 1 for r in rows]) * 100
    print(f"  {name:8} program {p:7.1f}   curl.exe {c:7.1f}   {100 * (p / c - 1):+5.1f} %  (rounds' ratios: {paired:+5.1f} %)")
PY
