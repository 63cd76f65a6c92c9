#!/usr/bin/env bash
# The speed test on links with a rate and a delay, against curl doing the
# same sequence: two network namespaces, the local test service in one and
# the clients in the other, joined by
#   - a veth pair shaped with tbf on both ends, when the delay is 0;
#   - two tun devices and bench/delay_link_linux.cpp between them, which
#     holds each packet for half the round trip, tbf on both devices setting
#     the rate, when it is not (the kernel here has no netem).
# The service is the deployable one on nginx (deploy/run-test-service.sh),
# what the program's users meet, or with --service node the tests' own
# (tests/service/server.mjs), whose HTTP/2 flow-control window of 64 KiB
# caps every upload on a link with delay (16.6 Mbit/s at 20 ms).
# Contenders, in interleaved rounds (each round starts with the next one):
#   program     the program's whole speed test (bench/speed_once.cpp)
#   curl        curl doing the same eleven requests on one connection,
#               uploads without Expect: 100-continue (-H 'Expect:'), bodies
#               read into memory first (--data-binary @FILE)
#   curl-file   the same, the bodies streamed from their files (-T FILE
#               -X POST) rather than read into memory first
#   program.exe the Windows build's speed_once.exe, under wine
#   curl.exe    curl.exe built from the same pinned curl sources
#               (bench/windows-curl.sh), the same requests, under wine
# Figures the program's way: 16 MiB over the two counted downloads' time,
# 5 MiB over the two uploads'. For each case and protocol it prints each
# contender's medians, their ratio to the line's rate, the medians of each
# round's ratio to the first curl contender, the median spans of the
# counted transfers, how busy the machine was just before and after (the
# share of processor time outside idle while the benchmark itself idles,
# and the 1-minute load average; a case with a fifth of the machine busy
# either side is marked unsettled: these machines have 2 cores, and the
# service and a client need one each) and, on a delayed link, what the
# forwarder passed and the processor time it took.
#   bench/link-speed.sh [options]
#     --rounds N          interleaved rounds (9)
#     --cases "R/D ..."   rate in Mbit/s (0: unshaped) / round trip in ms
#                         ("0/10 20/40 100/20 1000/10 1000/0"; the first
#                         shows what the delayed path carries here)
#     --http "2 1.1"      the protocols (both)
#     --with "program curl"   the contenders, the first curl one the reference
#     --service nginx|node    the service (nginx)
#     --burst BYTES       tbf's bucket (a millisecond of the rate, 16 KiB at
#                         least: a line never sends much faster than its
#                         rate, and a bucket that fills while a client
#                         pauses would favour the client that pauses)
#     --times             also what libcurl timed of each upload, under the
#                         program and under curl alike (bench/curl_times,
#                         preloaded; not for the Windows contenders): each
#                         round's upload spans, then for each contender the
#                         medians of libcurl's times (start of sending,
#                         first byte of the answer, end; connections
#                         opened) and of the rounds' ratios of each upload's
#                         span to curl's
# Root, after the release build (build/) and, for the Windows contenders,
# scripts/build-windows.sh tests.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=9 cases="0/10 20/40 100/20 1000/10 1000/0" protocols="2 1.1" contenders="program curl" service=nginx burst=""
times=""
while (($#)); do
  case "$1" in
    --times) times=1; shift; continue ;;
    --rounds) rounds=$2 ;;
    --cases) cases=$2 ;;
    --http) protocols=$2 ;;
    --with) contenders=$2 ;;
    --service) service=$2 ;;
    --burst) burst=$2 ;;
    *) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
  shift 2
done
[[ $EUID -eq 0 ]] || { echo "needs root for its network namespaces" >&2; exit 1; }
once="$top/build/bench/speed_once" forwarder="$top/build/bench/delay_link"
once_exe="$top/build-windows/bench/speed_once.exe" curl_exe=""
preload="$top/build/bench/curl_times.so"
[[ -x "$once" && -x "$forwarder" && -f "$preload" ]] || { echo "build it first: cmake --build build" >&2; exit 1; }
if [[ -n "$times" && " $contenders " == *".exe "* ]]; then
  echo "--times times the Linux contenders only" >&2
  exit 2
fi
if [[ " $contenders " == *" program.exe "* || " $contenders " == *" curl.exe "* ]]; then
  [[ -f "$once_exe" ]] || { echo "build it first: scripts/build-windows.sh tests" >&2; exit 1; }
  curl_exe=$("$top/bench/windows-curl.sh")
fi

source "$top/tests/support/netns.sh"
server="nodr-ls-s-$$" client="nodr-ls-c-$$" work=$(mktemp -d) service_pid="" forwarder_pid=""
host=test.tavrin.example address=10.97.0.1 peer=10.97.0.2
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
stop_service() {
  [[ -n "$service_pid" ]] && { kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; } || true
  service_pid=""
}
stop_forwarder() {
  [[ -n "$forwarder_pid" ]] && { kill "$forwarder_pid" 2>/dev/null; wait "$forwarder_pid" 2>/dev/null; } || true
  forwarder_pid=""
}
cleanup() {
  stop_service
  stop_forwarder
  ip netns exec "$client" wineserver -k 2>/dev/null || true
  ip netns del "$server" 2>/dev/null || true
  ip netns del "$client" 2>/dev/null || true
  rm -rf "/etc/netns/$client" "$work"
}
trap cleanup EXIT
"$top/tests/service/make-certs.sh" "$work/certs" "$host" "$address" >/dev/null
head -c 2097152 /dev/urandom > "$work/up2"
head -c 3145728 /dev/urandom > "$work/up3"
# busy: how busy the machine is while this script idles: the share of all
# processors' time spent outside idle over two seconds, with the 1-minute
# load average ("12% 0.85"). The load average follows the benchmark's own
# work; the share says whether something else runs.
busy() {
  local a b
  read -r -a a < /proc/stat
  sleep 2
  read -r -a b < /proc/stat
  awk -v a="${a[*]}" -v b="${b[*]}" -v l="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    for (i = 2; i <= 9; i++) { t += y[i] - x[i] }
    idle = (y[5] - x[5]) + (y[6] - x[6])
    printf "%.0f%% %s\n", t ? 100 * (t - idle) / t : 0, l }'
}

# link RATE RTT: the two namespaces, joined as the case asks (tbf's bucket:
# $bucket bytes).
link() {
  local rate=$1 rtt=$2 dev
  # Wine's server holds the sockets of the programs under it, in the
  # namespace it started in: it goes with the link.
  [[ -n "$curl_exe" ]] && { wineserver -k 2>/dev/null || true; }
  ip netns del "$server" 2>/dev/null || true
  ip netns del "$client" 2>/dev/null || true
  ip netns add "$server"
  ip netns add "$client"
  ip -n "$server" link set lo up
  ip -n "$client" link set lo up
  if ((rtt == 0)); then
    dev=lv0
    ip link add "$dev" netns "$client" type veth peer name "$dev" netns "$server"
    ip -n "$server" addr add "$address/24" dev "$dev"
    ip -n "$client" addr add "$peer/24" dev "$dev"
  else
    dev=lt0
    ip -n "$server" tuntap add dev "$dev" mode tun
    ip -n "$client" tuntap add dev "$dev" mode tun
    ip -n "$server" addr add "$address" peer "$peer" dev "$dev"
    ip -n "$client" addr add "$peer" peer "$address" dev "$dev"
  fi
  ip -n "$server" link set "$dev" up
  ip -n "$client" link set "$dev" up
  if ((rate > 0)); then
    for ns in "$server" "$client"; do
      tc -n "$ns" qdisc add dev "$dev" root tbf rate "${rate}mbit" burst "$bucket" latency 50ms
    done
  fi
  if ((rtt > 0)); then
    "$forwarder" "$server" "$dev" "$client" "$dev" "$rtt" 3600 > "$work/forwarder.out" 2> "$work/forwarder.err" &
    forwarder_pid=$!
    for _ in $(seq 1 50); do grep -q ready "$work/forwarder.out" 2>/dev/null && break; sleep 0.1; done
  fi
}

win() { echo "Z:${1//\//\\}"; }
base="https://$host/functions/tavrin-network-test"
pin="$host:443:$address"
# curl_args CA UP2 UP3 HTTP OUT [BODY]: the speed test's eleven requests
# on one connection; BODY "file" streams the upload bodies from their files.
curl_args() {
  local body=--data-binary at=@ extra=()
  if [[ "${6:-}" == file ]]; then body=-T at="" extra=(-X POST); fi
  local common=("--http$4" --cacert "$1" --resolve "$pin" -H "Cache-Control: no-store" -o "$5" -s
    -w "%{response_code} %{time_total}\n")
  local i b args=()
  for i in 1 2 3 4 5 6; do args+=("${common[@]}" "$base?mode=ping&n=1" --next); done
  for b in 1048576 8388608 8388608; do args+=("${common[@]}" "$base?mode=download&bytes=$b&n=1" --next); done
  args+=("${common[@]}" "${extra[@]}" -H "Content-Type: application/octet-stream" -H "Expect:" "$body" "$at$2"
    "$base?mode=upload&n=1" --next)
  args+=("${common[@]}" "${extra[@]}" -H "Content-Type: application/octet-stream" -H "Expect:" "$body" "$at$3"
    "$base?mode=upload&n=1")
  printf '%s\0' "${args[@]}"
}
# curl's eleven lines as the program's figures and spans.
curl_figures() {
  awk '
    { n++; code[n] = $1; t[n] = $2 }
    END {
      if (n != 11) exit 1
      for (i = 1; i <= 11; i++) if (code[i] != 200) exit 1
      printf "%.1f %.1f %.1f %.1f %.1f %.1f\n", 16777216 * 8 / (t[8] + t[9]) / 1e6, 5242880 * 8 / (t[10] + t[11]) / 1e6,
        t[8] * 1000, t[9] * 1000, t[10] * 1000, t[11] * 1000
    }'
}
inns() { ip netns exec "$client" timeout 180 "$@" 2>/dev/null </dev/null; }
# timed COMMAND...: the command under the timing library, with --times.
timed() {
  if [[ -n "$times" ]]; then inns env LD_PRELOAD="$preload" NODRELLA_CURL_TIMES="$work/times" "$@"; else inns "$@"; fi
}
# contender NAME HTTP: one run's "download upload d1 d2 u1 u2", or nothing;
# with --times, then each upload's "pretransfer starttransfer total
# connects" as libcurl timed it (ms, ms, ms, count).
contender() {
  local args=() figures
  rm -f "$work/times"
  figures=$(contender_run "$@") || return 1
  if [[ -n "$times" ]]; then
    [[ -f "$work/times" && $(wc -l < "$work/times") -eq 2 ]] || return 1
    figures+=" $(awk '{ printf "%s%.3f %.3f %.3f %d", (NR > 1 ? " " : ""), $2 / 1000, $3 / 1000, $4 / 1000, $5 }' "$work/times")"
  fi
  echo "$figures"
}
contender_run() {
  local args=()
  case "$1" in
    program) timed "$once" "$base" "$work/certs/ca.pem" "$pin" ;;
    program.exe) inns wine "$once_exe" "$base" "$(win "$work/certs/ca.pem")" "$pin" | tr -d '\r' ;;
    curl)
      mapfile -d '' args < <(curl_args "$work/certs/ca.pem" "$work/up2" "$work/up3" "$2" /dev/null)
      timed curl "${args[@]}" | curl_figures ;;
    curl-file)
      mapfile -d '' args < <(curl_args "$work/certs/ca.pem" "$work/up2" "$work/up3" "$2" /dev/null file)
      timed curl "${args[@]}" | curl_figures ;;
    curl.exe)
      mapfile -d '' args < <(curl_args "$(win "$work/certs/ca.pem")" "$(win "$work/up2")" "$(win "$work/up3")" "$2" NUL)
      inns wine "$curl_exe" "${args[@]}" | tr -d '\r' | curl_figures ;;
  esac
}

read -r -a who <<< "$contenders"
echo "Speed test on links with rate and delay: $rounds interleaved rounds; $(nproc) processors, $(uname -r)"
for case in $cases; do
  rate=${case%/*} rtt=${case#*/}
  bucket=${burst:-$((rate * 125 > 16384 ? rate * 125 : 16384))}
  link "$rate" "$rtt"
  [[ " $contenders " == *".exe "* ]] && ip netns exec "$client" "$top/tests/windows/wine-run.sh" --boot
  for http in $protocols; do
    flag=()
    [[ $http == 1.1 ]] && flag=(--http1)
    if [[ $service == node ]]; then
      ip netns exec "$server" node "$top/tests/service/server.mjs" --cert "$work/certs/server.pem" \
        --key "$work/certs/server.key" --host "$address" --port 443 "${flag[@]}" > "$work/service" 2>&1 &
    else
      ip netns exec "$server" "$top/deploy/run-test-service.sh" --cert "$work/certs/server.pem" \
        --key "$work/certs/server.key" --address "$address" --port 443 "${flag[@]}" > "$work/service" 2>&1 &
    fi
    service_pid=$!
    for _ in $(seq 1 100); do
      inns curl -s -o /dev/null --cacert "$work/certs/ca.pem" --resolve "$pin" "$base?mode=ping&n=1" && break
      sleep 0.1
    done
    before=$(busy)
    : > "$work/rows"
    for ((i = 0; i < rounds; i++)); do
      row=""
      for ((k = 0; k < ${#who[@]}; k++)); do
        name=${who[(i + k) % ${#who[@]}]}
        started=$(date +%s.%N)
        figures=$(contender "$name" "$http" || true)
        # nginx lets 5 requests a second through from one address (a burst
        # of 40): a contender's 11 take at least 2.2 s.
        [[ $service == nginx ]] && sleep "$(awk -v s="$started" -v n="$(date +%s.%N)" 'BEGIN { w = 2.3 - (n - s); print (w > 0 ? w : 0) }')"
        if ! [[ "$figures" =~ ^[0-9.]+(\ [0-9.]+){5}$ || ( -n "$times" && "$figures" =~ ^[0-9.]+(\ [0-9.]+){13}$ ) ]]; then
          echo "  round $((i + 1)): $name failed${figures:+: $figures}" >&2
          figures=""
        fi
        echo "$name ${figures:-failed}" >> "$work/round"
      done
      # A round counts when every contender completed it.
      if ! grep -q failed "$work/round"; then
        sort "$work/round" | awk '{ $1 = ""; printf "%s", $0 } END { print "" }' >> "$work/rows"
        # Each upload's span, the contender's own and libcurl's.
        [[ -n "$times" ]] && sort "$work/round" | awk -v r=$((i + 1)) '
          { line = line sprintf("   %s u1 %.1f (libcurl %.1f) u2 %.1f (libcurl %.1f)", $1, $6, $10, $7, $14) }
          END { printf "  round %2d:%s\n", r, line }'
      fi
      rm -f "$work/round"
    done
    stop_service
    after=$(busy)
    python3 - "$work/rows" "$rate" "$rtt" "$http" "$service" "$bucket" "$before" "$after" "${times:-0}" \
      $(printf '%s\n' "${who[@]}" | sort) <<'PY'
import statistics, sys
rows_file, rate, rtt, http, service, bucket, before, after, timed, *names = sys.argv[1:]
width = 14 if timed == "1" else 6
rows = [list(map(float, l.split())) for l in open(rows_file) if l.strip()]
rate = float(rate)
# Something else busy before or after: a fifth of the machine or more.
unsettled = "  UNSETTLED (the machine was busy)" if max(int(before.split("%")[0]), int(after.split("%")[0])) >= 20 else ""
link = f"{rate:g} Mbit/s (bucket {bucket} bytes)" if rate else "unshaped"
print(f"\n{link}, round trip {rtt} ms, HTTP/{http}, {service} service: {len(rows)} rounds; "
      f"busy (load) {before} -> {after}{unsettled}")
if not rows:
    sys.exit(0)
med = statistics.median
ref = next((i for i, n in enumerate(names) if n.startswith("curl")), 0)
col = lambda i, k: [r[width * i + k] for r in rows]
print(f"  {'':12} {'download':>9} {'upload':>9} {'of rate':>15} {'vs ' + names[ref]:>17}   spans d1 d2 u1 u2 (ms)")
for i, n in enumerate(names):
    d, u = med(col(i, 0)), med(col(i, 1))
    share = f"{100 * d / rate:5.1f} {100 * u / rate:5.1f} %" if rate else ""
    vs = ""
    if i != ref:
        rd = med([a / b - 1 for a, b in zip(col(i, 0), col(ref, 0))]) * 100
        ru = med([a / b - 1 for a, b in zip(col(i, 1), col(ref, 1))]) * 100
        vs = f"{rd:+6.1f} {ru:+6.1f} %"
    spans = " ".join(f"{med(col(i, k)):6.1f}" for k in range(2, 6))
    print(f"  {n:12} {d:9.1f} {u:9.1f} {share:>15} {vs:>17}   {spans}")
if width == 14:
    print(f"  libcurl's times of each upload, medians (ms): sending starts, first byte of the answer, end; "
          f"connections opened; the rounds' ratios of each upload's span to {names[ref]}'s")
    for i, n in enumerate(names):
        parts = []
        for u, k in ((1, 6), (2, 10)):
            pre, start, total, opened = (med(col(i, k + j)) for j in range(4))
            vs = "" if i == ref else " span {:+.1f} %".format(
                med([a / b - 1 for a, b in zip(col(i, 3 + u), col(ref, 3 + u))]) * 100)
            parts.append(f"u{u} {pre:.3f} {start:.3f} {total:.3f} ({opened:g}){vs}")
        print(f"  {n:12} " + ";  ".join(parts))
PY
  done
  if [[ -n "$forwarder_pid" ]]; then
    stop_forwarder
    sed 's/^/  /' "$work/forwarder.err"
  fi
done
