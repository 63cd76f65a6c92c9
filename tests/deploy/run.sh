#!/usr/bin/env bash
# The deployable test service (deploy/) on nginx, started as a deployer
# would try it, inside a network namespace of its own under the service
# host name, with a test certificate: the real program's speed test against
# it over HTTP/2 and over HTTP/1.1, and the service's refusals.
#   tests/deploy/run.sh NODRELLA_BIN SERVICE_HOST
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 host=$2
[[ $EUID -eq 0 ]] || { echo "needs root for its network namespace" >&2; exit 1; }
source "$here/../support/netns.sh"
ns="nodr-dep-$$" sink="nodr-depsink-$$"
work=$(mktemp -d)
service=""
cleanup() {
  [[ -n "$service" ]] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null || true
  remove_netns "$ns" "$sink"
  rm -rf "$work"
}
trap cleanup EXIT
isolated_netns "$ns" "$sink" nd1 10.95.0.1 10.95.0.254 "$host"
"$here/../service/make-certs.sh" "$work/certs" "$host" 10.95.0.1 >/dev/null
trust_only "$ns" "$work/certs/ca.pem"

source "$here/../support/check.sh"
inns() { ip netns exec "$ns" "$@"; }
start_service() {  # extra arguments of run-test-service.sh
  ip netns exec "$ns" "$here/../../deploy/run-test-service.sh" --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
    --port 443 --address 10.95.0.1 "$@" > "$work/service.log" 2>&1 &
  service=$!
  for _ in $(seq 1 50); do inns curl -s -o /dev/null "https://$host/" && break; sleep 0.1; done
}
stop_service() {
  kill "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
  service=""
}

speed_test() { program_speed_test "$ns" "$bin" "$work/program"; }

for version in 2 1.1; do
  if [[ $version == 2 ]]; then start_service; else start_service --http1; fi
  proto=$(inns curl -s -o /dev/null -w '%{http_version}' "https://$host/functions/tavrin-network-test?mode=ping&n=1")
  check "HTTP/$version spoken" test "$proto" = "$version"
  reply=$(speed_test)
  echo "$reply" | head -c 300; echo
  check "speed test over HTTP/$version: 200" test "$(tail -n1 <<<"$reply")" = 200
  check "speed test over HTTP/$version: figures" grep -qE '"download_mbps":[0-9.]+,"upload_mbps":[0-9.]+,"http_latency_ms":[0-9.]+' <<<"$reply"
  stop_service
done

start_service
base="https://$host/functions/tavrin-network-test"
data=$(sed -n 's/^Datos de descarga: //p' "$work/service.log")
status() { inns curl -s -o /dev/null -w '%{http_code}' "$@"; }
check "download past 8 MiB refused" test "$(status "$base?mode=download&bytes=8388609&n=1")" = 400
check "download size not a number refused" test "$(status "$base?mode=download&bytes=1e6&n=1")" = 400
head -c 4194305 /dev/zero > "$work/big"
check "upload past 4 MiB refused" test "$(status --data-binary @"$work/big" "$base?mode=upload&n=1")" = 413
check "upload past 4 MiB refused, chunked" \
  test "$(status --http1.1 -H 'Transfer-Encoding: chunked' --data-binary @"$work/big" "$base?mode=upload&n=1")" = 413
check "unknown mode refused" test "$(status "$base?mode=speed&n=1")" = 400
check "other paths refused" test "$(status "https://$host/functions/other")" = 404
check "an upload counted without a length" \
  test "$(inns curl -s --http1.1 -H 'Transfer-Encoding: chunked' --data-binary @"$work/certs/ca.pem" "$base?mode=upload&n=1")" \
       = "{\"ok\":true,\"bytes\":$(stat -c %s "$work/certs/ca.pem")}"
# Every upload the limit admits is counted in memory and acknowledged,
# however it is framed; none is written to disk (nginx says so in its log
# when it does).
for n in 4190000 4194000 4194303 4194304; do
  head -c "$n" /dev/zero > "$work/up"
  for framing in "Content-Length" "Transfer-Encoding: chunked"; do
    extra=(); [[ $framing == Transfer* ]] && extra=(--http1.1 -H "$framing")
    check "$n bytes with $framing acknowledged" \
      test "$(inns curl -s "${extra[@]}" --data-binary @"$work/up" "$base?mode=upload&n=1")" = "{\"ok\":true,\"bytes\":$n}"
  done
done
check "no body written to disk" bash -c "! grep -q 'buffered to a temporary file' '$work/service.log'"
check "no compression" test "$(inns curl -s -H 'Accept-Encoding: gzip' -o /dev/null -w '%{size_download}' "$base?mode=download&bytes=100000&n=1")" = 100000
check "not cached" grep -qi '^cache-control: no-store' <(inns curl -s -D - -o /dev/null "$base?mode=ping&n=1")

# Refusals a person can read: short plain Spanish, no markup, no final line
# feed, no server version.
fetch() { inns curl -s -D "$work/h" -o "$work/b" "$@" || true; }
judge() {  # NAME STATUS: the last answer fetched
  local got type
  got=$(sed -n '1s/^HTTP\/[0-9.]* \([0-9]*\).*/\1/p' "$work/h")
  type=$(sed -n 's/^[Cc]ontent-[Tt]ype: *\([^\r]*\).*/\1/p' "$work/h")
  check "$1: $2" test "$got" = "$2"
  check "$1: plain text" test "$type" = "text/plain; charset=utf-8"
  check "$1: short, no markup, no final line feed" \
    bash -c '(( $(stat -c %s "$1") > 0 && $(stat -c %s "$1") <= 100 )) && ! grep -q "<" "$1" && [[ "$(tail -c1 "$1" | od -An -tx1)" != " 0a" ]]' _ "$work/b"
  check "$1: no server version" bash -c "! grep -qi '^server:.*[0-9]' '$work/h'"
}
refusal() { local name=$1 want=$2; shift 2; fetch "$@"; judge "$name" "$want"; }
# A request written as it stands, over TLS; its answer judged the same way.
raw_refusal() {  # NAME STATUS REQUEST
  printf '%b' "$3" | inns timeout 10 openssl s_client -quiet -connect 10.95.0.1:443 -servername "$host" \
    -CAfile "$work/certs/ca.pem" > "$work/raw" 2>/dev/null || true
  python3 - "$work/raw" "$work/h" "$work/b" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
head, _, body = data.partition(b"\r\n\r\n")
open(sys.argv[2], "wb").write(head + b"\r\n")
open(sys.argv[3], "wb").write(body)
PY
  judge "$1" "$2"
}
refusal "bad mode" 400 "$base?mode=x&n=1"
refusal "other path" 404 "https://$host/x"
refusal "upload by GET" 405 "$base?mode=upload&n=1"
refusal "too large" 413 --data-binary @"$work/big" "$base?mode=upload&n=1"
refusal "URI too long" 414 --http1.1 "$base?mode=ping&n=$(head -c 10000 /dev/zero | tr '\0' 1)"
refusal "header too large" 400 --http1.1 -H "X-Big: $(head -c 20000 /dev/zero | tr '\0' a)" "$base?mode=ping&n=1"
refusal "unknown transfer coding" 501 --http1.1 -H "Transfer-Encoding: gzip" "$base?mode=ping&n=1"
refusal "plain HTTP to the TLS port" 400 "http://$host:443/functions/tavrin-network-test?mode=ping&n=1"
raw_refusal "HTTP/3.0 request line" 505 "GET /functions/tavrin-network-test?mode=ping&n=1 HTTP/3.0\r\nHost: $host\r\n\r\n"
# A missing data file is the service's fault, answered at once.
rm -f "$data/blob-8m"
t0=$(date +%s%N)
refusal "download without its data" 500 --max-time 10 "$base?mode=download&bytes=8388608&n=1"
check "... at once" test $(( ($(date +%s%N) - t0) / 1000000 )) -lt 2000
truncate -s 8388608 "$data/blob-8m"
chmod 644 "$data/blob-8m"
# Past the request rate of one address: 429, still readable. (80 pings on
# one connection, then one more on it at once: a new process would leave
# the bucket time to let one more through.)
args=(); for i in $(seq 1 80); do args+=(-o /dev/null "$base?mode=ping&n=$i"); done
inns curl -s "${args[@]}" --next -D "$work/h" -o "$work/b" "$base?mode=ping&n=81" || true
judge "too many requests" 429

# Memory for the whole server: 80 uploads held from 40 addresses, each with
# all but the last byte of a 4 MiB body sent. 32 are let in; the worker's
# peak stays under 32 x 5 MiB plus what it held idle.
for i in $(seq 100 140); do ip -n "$ns" addr add "10.95.0.$i/24" dev nd1; done
master=$(cat "$data/nginx.pid")
worker=$(pgrep -P "$master" | head -n1)
base_kb=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$worker/status")
mkfifo "$work/hold"
inns node "$here/hold-uploads.mjs" "$host" 10.95.0.1 443 "$work/certs/ca.pem" 2 $(seq -f '10.95.0.%g' 100 139) \
  < "$work/hold" > "$work/held" 2>&1 &
holder=$!
exec 7>"$work/hold"
for _ in $(seq 1 300); do grep -q HELD "$work/held" && break; sleep 0.1; done
for _ in $(seq 1 50); do (( $(grep -c '^STATUS 503' "$work/held") >= 48 )) && break; sleep 0.1; done
peak_kb=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$worker/status")
refused=$(grep -c '^STATUS 503' "$work/held" || true)
# One more upload, from an address of its own, while they are held.
refusal "server busy" 503 --interface 10.95.0.140 --http1.1 --data-binary @"$work/certs/ca.pem" "$base?mode=upload&n=1"
exec 7>&-
wait "$holder" 2>/dev/null || true
bound_kb=$(( 32 * 5 * 1024 + base_kb ))
echo "worker memory: idle ${base_kb} KiB, peak ${peak_kb} KiB under 80 held uploads; bound ${bound_kb} KiB (32 x 5 MiB + idle)"
check "uploads held" grep -q HELD "$work/held"
check "past 32 uploads in flight: 503" test "$refused" -ge 48
check "the worker's peak stays under 32 x 5 MiB + its base" test "$peak_kb" -le "$bound_kb"
stop_service
check "the service's folder is gone when it stops" test ! -e "$data"

# The guide's trial, as it stands: the service with a throw-away
# certificate, then the check commands of deploy/README.md, line by line.
ip netns exec "$ns" "$here/../../deploy/run-test-service.sh" --make-cert speed.example.net --port 8443 --address 127.0.0.1 \
  > "$work/trial.log" 2>&1 &
service=$!
for _ in $(seq 1 50); do grep -qs '^CA de prueba' "$work/trial.log" && break; sleep 0.1; done
sleep 0.3
ca=$(sed -n 's/^CA de prueba: //p' "$work/trial.log")
sed -n '/<!-- checks:/,/^```$/p' "$here/../../deploy/README.md" | sed '1,2d;$d' | grep -v '^CA=' > "$work/guide.sh"
check "the guide has its three checks" test "$(wc -l < "$work/guide.sh")" -eq 3
inns env CA="$ca" bash "$work/guide.sh" > "$work/guide.out" 2>&1 || true
cat "$work/guide.out"; echo
check "the guide's checks answer as it says" \
  test "$(tr '\n' ' ' < "$work/guide.out")" = '200 8388608 {"ok":true,"bytes":3145728}'
check "the script prints the same checks" \
  bash -c "diff <(sed -n 's/^  //p' '$work/trial.log' | grep -v '^CA=') '$work/guide.sh'"
stop_service
check_summary
