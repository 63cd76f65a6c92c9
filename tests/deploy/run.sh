#!/usr/bin/env bash
# The deployable test service (deploy/) on nginx, started as a deployer
# would try it, inside a network namespace of its own under the service
# host name, with a test certificate and the machine's rule set
# (deploy/nftables/test-service.nft) loaded as the guide installs it: the
# real program's speed test against it over HTTP/2 and over HTTP/1.1, the
# service's refusals, slow uploads from a few addresses and from one
# customer's many /64s (and the worker's memory meanwhile), one address
# attacking it three ways, rotation over one user's or one customer's
# addresses, and HTTP/2 abuse with the logs as installed, each while others
# are served.
#   tests/deploy/run.sh NODRELLA_BIN SERVICE_HOST
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 host=$2
[[ $EUID -eq 0 ]] || { echo "needs root for its network namespace" >&2; exit 1; }
source "$here/../support/netns.sh"
ns="nodr-dep-$$" sink="nodr-depsink-$$"
work=$(mktemp -d)
service=""
source "$here/attacks.sh"
cleanup() {
  for pid in "${attackers[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n "$service" ]] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null || true
  remove_netns "$ns" "$sink"
  rm -rf "$work"
}
trap cleanup EXIT
isolated_netns "$ns" "$sink" nd1 10.95.0.1 10.95.0.254 "$host"
# IPv6 on the same link: the service's address and users' prefixes, each
# a /64 of its own.
for a in fd00:95::1/64 fd00:95:0:1::1/64; do ip -n "$ns" addr add "$a" dev nd1 nodad; done
"$here/../service/make-certs.sh" "$work/certs" "$host" 10.95.0.1 >/dev/null
trust_only "$ns" "$work/certs/ca.pem"
# The caps per user, as the guide installs them.
ip netns exec "$ns" nft -f "$here/../../deploy/nftables/test-service.nft"
# An attacker holds thousands of sockets.
ulimit -n "$(ulimit -Hn)"

source "$here/../support/check.sh"
inns() { ip netns exec "$ns" "$@"; }
start_service() {  # extra arguments of run-test-service.sh: on every address of both families by default
  ip netns exec "$ns" "$here/../../deploy/run-test-service.sh" --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
    --port 443 "$@" > "$work/service.log" 2>&1 &
  service=$!
  # Listening once nginx's master holds the port; its log may not say so
  # (--error-log keeps only errors).
  for _ in $(seq 1 100); do [[ -n "$(inns ss -Hltn 'sport = :443')" ]] && break; sleep 0.1; done
  sleep 0.3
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

# One address to listen on, IPv6 or IPv4: that one alone.
ping_at() {  # ADDRESS [CURL_ARGS...]: the status of a ping to the service at ADDRESS ([...] for IPv6)
  local to=$1; shift
  inns curl -s --max-time 5 -o /dev/null -w '%{http_code}' --resolve "$host:443:$to" "$@" \
    "https://$host/functions/tavrin-network-test?mode=ping&n=1" || true
}
start_service --address fd00:95::1
check "--address takes an IPv6 address" test "$(ping_at [fd00:95::1])" = 200
check "... and listens on it alone" test "$(ping_at 10.95.0.1)" = 000
stop_service
start_service --address 10.95.0.1
check "--address takes an IPv4 address" test "$(ping_at 10.95.0.1)" = 200
check "... and listens on it alone" test "$(ping_at [fd00:95::1])" = 000
stop_service

start_service
check "without --address, both families: IPv4" test "$(ping_at 10.95.0.1)" = 200
check "... and IPv6" test "$(ping_at [fd00:95::1])" = 200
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
  check "$1: not to be cached" grep -qi '^cache-control: no-store' "$work/h"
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
# One the workers cannot read: the same 500 and text, not a 403.
chmod 000 "$data/blob-1m"
refusal "download of an unreadable data file" 500 --max-time 10 "$base?mode=download&bytes=1048576&n=1"
check "... named as missing data" test "$(cat "$work/b")" = "Error interno del servicio de prueba: faltan los datos de descarga"
chmod 644 "$data/blob-1m"
# The loopback server behind downloads of other sizes out of reach: 502,
# in the service's own words.
blobport=$(sed -n 's/^ *listen 127\.0\.0\.1:\([0-9]*\);/\1/p' "$data/http.conf")
ip netns exec "$ns" nft add table inet nodrella_trial
ip netns exec "$ns" nft add chain inet nodrella_trial out '{ type filter hook output priority filter; }'
ip netns exec "$ns" nft add rule inet nodrella_trial out tcp dport "$blobport" reject with tcp reset
refusal "download while its data server is out of reach" 502 --max-time 10 "$base?mode=download&bytes=1000&n=1"
check "... in the service's words" test "$(cat "$work/b")" = "Servicio de prueba no disponible"
ip netns exec "$ns" nft delete table inet nodrella_trial
# The upload sink out of reach (its socket gone): 502 too.
mv "$data/upload.sock" "$data/upload.sock.away"
refusal "upload while the upload sink is out of reach" 502 --max-time 10 --data-binary @"$work/certs/ca.pem" "$base?mode=upload&n=1"
check "... in the service's words" test "$(cat "$work/b")" = "Servicio de prueba no disponible"
mv "$data/upload.sock.away" "$data/upload.sock"
# A download is the whole body, every time: no ranges, no validators, no
# conditional answer, whichever way it is served.
for size in 1048576 1000; do
  inns curl -s -D "$work/h" -o "$work/b" -H 'Range: bytes=0-9' -H 'If-Modified-Since: Thu, 01 Jan 2099 00:00:00 GMT' \
    -H 'If-None-Match: *' "$base?mode=download&bytes=$size&n=1" || true
  check "download of $size with a range and conditions: 200, whole" \
    test "$(sed -n '1s/^HTTP\/[0-9.]* \([0-9]*\).*/\1/p' "$work/h") $(stat -c %s "$work/b")" = "200 $size"
  check "... no range, no validators" bash -c "! grep -qiE '^(content-range|accept-ranges|etag|last-modified):' '$work/h'"
done
# Four uploads at once per user: a fifth from the same address, while four
# are held, is refused.
ip -n "$ns" addr add 10.95.0.77/24 dev nd1
hold_uploads hold5 "$ns" 10.95.0.1 5 10.95.0.77
check "five uploads of one user at once: one refused, 503" \
  test "$(grep -c '^STATUS' "$work/hold5.out")-$(grep -c '^STATUS 503' "$work/hold5.out")" = 1-1
stop_attacks
# Past the request rate of one address: 429, still readable. (80 pings on
# one connection, then one more on it at once: a new process would leave
# the bucket time to let one more through.)
args=(); for i in $(seq 1 80); do args+=(-o /dev/null "$base?mode=ping&n=$i"); done
inns curl -s "${args[@]}" --next -D "$work/h" -o "$work/b" "$base?mode=ping&n=81" || true
judge "too many requests" 429

stop_service

# Slow uploads, while others upload: four IPv4 addresses try eight uploads
# each, and sixteen /64s of one IPv6 customer (a /56) two each, every body
# all but its last 64 bytes at once and then a byte every 14 s: inside
# nginx's 15 s between two reads, and behind the sink's pace once what came
# at once is used up (about 41 s for 4 MiB). Each address holds 4 (the cap
# per user), the customer 16 (its cap), and the rest are refused at once;
# the held ones lose their place with 408 when they fall behind. Meanwhile
# the program's speed test and other users' uploads pass. One worker, as
# the guide's memory figures count.
for i in $(seq 100 103) 140; do ip -n "$ns" addr add "10.95.0.$i/24" dev nd1; done
customer=(); for x in $(seq 0 15); do customer+=("fd00:95:0:1$(printf %02x "$x")::2"); done
for a in "${customer[@]}" fd00:95:0:200::2; do ip -n "$ns" addr add "$a/64" dev nd1 nodad; done
start_service --workers 1
data=$(sed -n 's/^Datos de descarga: //p' "$work/service.log")
worker=$(pgrep -P "$(cat "$data/nginx.pid")" | head -n1)
rss() { sed -n "s/^$1:[[:space:]]*\([0-9]*\).*/\1/p" "/proc/$worker/status"; }
base_kb=$(rss VmRSS)
hold_uploads slow4 "$ns" 10.95.0.1 8 10.95.0.100 10.95.0.101 10.95.0.102 10.95.0.103
hold_uploads slow56 "$ns" fd00:95::1 2 "${customer[@]}"
check "slow uploads from four addresses: 4 held of each, the rest refused" test "$(ready_counts slow4)" = "held=16 refused=16"
check "slow uploads from 16 /64s of one /56: 16 held, the rest refused" test "$(ready_counts slow56)" = "held=16 refused=16"
check "... each refusal a 503 at once" test "$(cat "$work/slow4.out" "$work/slow56.out" | awk '$1 == "STATUS" && $2 == 503 && $3 < 3' | wc -l)" = 32
reply=$(speed_test)
echo "during slow uploads, the speed test: $(head -c 200 <<<"$reply")"
check "... the program's speed test passes meanwhile" test "$(tail -n1 <<<"$reply")" = 200
head -c 3145728 /dev/urandom > "$work/up3"
for from in 10.95.0.140 fd00:95:0:200::2; do
  check "... an upload from $from (another user) is acknowledged" \
    test "$(inns curl -s --interface "$from" --resolve "$host:443:$([[ $from == *:* ]] && echo '[fd00:95::1]' || echo 10.95.0.1)" \
      --data-binary @"$work/up3" "$base?mode=upload&n=1")" = '{"ok":true,"bytes":3145728}'
done
peak_kb=$(rss VmHWM)
deadline=$((SECONDS + 60))
while ((SECONDS < deadline)) && (($(answers 408 slow4.out slow56.out) < 32)); do
  sleep 0.5
done
echo "the held uploads: $(answers 408 slow4.out slow56.out) refused 408, after $(awk '$1 == "STATUS" && $2 == 408 {print $3}' \
  "$work/slow4.out" "$work/slow56.out" | sort -n | sed -n '1p;$p' | paste -sd' ') s (first, last);" \
  "$(grep -hc '^CLOSED' "$work/slow4.out" "$work/slow56.out" | paste -sd+) closed unanswered"
check "the 32 held uploads lose their place with 408 when they fall behind (38-50 s)" \
  test "$(grep -h '^STATUS 408' "$work/slow4.out" "$work/slow56.out" | awk '$3 >= 38 && $3 <= 50' | wc -l)" = 32
stop_attacks
sleep 1
after_kb=$(rss VmRSS)
echo "worker memory: idle ${base_kb} KiB, peak ${peak_kb} KiB with 32 uploads held and 3 MiB uploads passing, ${after_kb} KiB after"
check "the worker's peak stays under its idle size + 32 uploads x 256 KiB + 16 MiB for the speed test" \
  test "$peak_kb" -le $((base_kb + 32 * 256 + 16384))
check "... and its memory comes back within 16 MiB of its idle size" test "$after_kb" -le $((base_kb + 16384))
stop_service
check "the service's folder is gone when it stops" test ! -e "$data"

# One address attacks (10.95.0.66), three ways in turn, while others are
# served: its connections are capped at 32 before they cost nginx a slot,
# nginx lets go of those within its time limits, everyone else's speed test
# and pings pass meanwhile, and the attacker is served again once it stops.
ip -n "$ns" addr add 10.95.0.66/24 dev nd1
for a in fd00:95::a fd00:95::b fd00:95::c fd00:95:0:1::d; do ip -n "$ns" addr add "$a/64" dev nd1 nodad; done
start_service
served_again() {  # FROM: a ping from FROM passes within 10 s
  for _ in $(seq 1 20); do [[ "$(ping_at 10.95.0.1 --interface "$1")" == 200 ]] && return 0; sleep 0.5; done
  return 1
}
for wave in "idle 3000" "slow-head 2000" "h2-idle 300"; do
  set -- $wave
  attack "$1" "$ns" "$1" "$2" 10.95.0.66 10.95.0.1
  # The kernel's count of an address's connections is lazy (deploy/README.md,
  # "Caps and time limits"): the wave after one the server closed has held
  # 32 to 36 here. Without the cap it would hold every one it tried.
  check "$1 x $2 from one address: about 32 held, the rest refused" test "$held" -ge 30 -a "$held" -le 40
  reply=$(speed_test)
  echo "$1: the speed test: $(head -c 200 <<<"$reply")"
  check "$1: a speed test from another address passes" test "$(tail -n1 <<<"$reply")" = 200
  check "$1: an IPv6 user is served" test "$(ping_at [fd00:95::1] --interface fd00:95:0:1::d)" = 200
  # The handshake and the head within 22 s of the connection's start; an
  # idle HTTP/2 connection within 10 s.
  check "$1: nginx lets go of the held connections within its limits" released "$1" 35
  # A request that timed out (the slow head) is reset, not closed: its
  # socket's buffers go at once (reset_timedout_connection).
  if [[ $1 == slow-head ]]; then
    check "$1: each timed-out connection reset" \
      test "$(grep -c '^CLOSED .* reset$' "$work/$1.out")" = "$(grep -c '^CLOSED' "$work/$1.out")"
  fi
  stop_attacks
  check "$1: the attacker is served again once it stops" served_again 10.95.0.66
done

# A user is an IPv4 address or an IPv6 /64: three addresses of one /64 share
# one bucket, of connections and of requests; another /64 has its own.
attack six-a "$ns" idle 12 fd00:95::a fd00:95::1; a=$held
attack six-b "$ns" idle 12 fd00:95::b fd00:95::1; b=$held
attack six-c "$ns" idle 12 fd00:95::c fd00:95::1; c=$held
attack six-d "$ns" idle 12 fd00:95:0:1::d fd00:95::1; d=$held
echo "held from one /64: $a + $b + $c; from another: $d"
check "three addresses of one /64: about 32 connections between them" \
  test "$a-$b" = 12-12 -a "$((a + b + c))" -ge 30 -a "$((a + b + c))" -le 34
check "another /64: a cap of its own" test "$d" = 12
stop_attacks
# Requests: a burst past the rate from one address of a /64 and a request
# from another address of it, both on one curl (--next), so that the
# bucket has no time to let one more through in between.
args=(); for i in $(seq 1 80); do args+=(-o /dev/null "$base?mode=ping&n=$i"); done
inns curl -s --resolve "$host:443:[fd00:95::1]" --interface fd00:95::a "${args[@]}" \
  --next -s --resolve "$host:443:[fd00:95::1]" --interface fd00:95::b -o /dev/null -w '%{http_code}' \
  "$base?mode=ping&n=81" > "$work/next" || true
check "past the request rate from one address of a /64, another of it: 429" test "$(cat "$work/next")" = 429
check "... an address of another /64 is served" test "$(ping_at [fd00:95::1] --interface fd00:95:0:1::d)" = 200
# Requests in progress: 8 per user, a /64 counted as one. Four slow
# downloads from each of three addresses of a fresh /64: 8 served, 4 refused.
slow=()
for a in fd00:95:0:3::a fd00:95:0:3::b fd00:95:0:3::c; do
  ip -n "$ns" addr add "$a/64" dev nd1 nodad
  for i in 1 2 3 4; do
    inns curl -s --resolve "$host:443:[fd00:95::1]" --interface "$a" --limit-rate 1k -D "$work/slow-$a-$i.h" \
      -o /dev/null "$base?mode=download&bytes=8388608&n=$i" &
    slow+=("$!")
  done
done
for _ in $(seq 1 100); do (($(cat "$work"/slow-*.h 2>/dev/null | grep -c '^HTTP/') >= 12)) && break; sleep 0.1; done
in_progress="$(cat "$work"/slow-*.h | grep -c '^HTTP/[0-9.]* 200')-$(cat "$work"/slow-*.h | grep -c '^HTTP/[0-9.]* 503')"
kill "${slow[@]}" 2>/dev/null || true
wait "${slow[@]}" 2>/dev/null || true
check "twelve slow downloads from three addresses of one /64: 8 served, 4 refused with 503" test "$in_progress" = 8-4
# New connections from one IPv4 address past 10 a second (after 40): the
# firewall resets them, even when none stays open. (The burst takes well
# under a second here: about 40 get through; a slow machine lets a few
# more through while it runs; without the rule all 100 would.)
ip -n "$ns" addr add 10.95.0.88/24 dev nd1
burst=$(inns node "$here/connect-burst.mjs" 100 10.95.0.88 10.95.0.1 443)
echo "100 connections opened and reset at once from one address: $burst"
accepted=$(sed -n 's/^accepted=\([0-9]*\).*/\1/p' <<<"$burst")
check "100 new connections at once from one IPv4 address: about 40 let through, the rest refused" \
  test "$accepted" -ge 38 -a "$accepted" -le 75
# An idle connection after a request is closed after 10 s, on both
# protocols (keepalive_timeout; HTTP/2's idle connections too).
for protocol in h2 http/1.1; do
  idle=$(inns node "$here/keepalive.mjs" "$protocol" "$host" 10.95.0.1 443 "$work/certs/ca.pem")
  echo "$protocol: idle after a request, closed after $idle s"
  check "$protocol: an idle connection after a request closed after 10 s" \
    awk -v t="$idle" 'BEGIN { exit !(t + 0 >= 9 && t + 0 <= 13) }'
done

# Rotating over many addresses of one user, or many users of one customer,
# is counted as that user, or that customer: 64 addresses of one /64 hold
# about 32 connections between them; 16 /64s of one /56, 12 connections
# each, about 128; and those /64s' pings, 20 each (under each /64's burst
# of 40), meet the customer's rate (20 a second after 160) together.
rotation=(); for i in $(seq 1 64); do rotation+=("fd00:95::1:$(printf %x "$i")"); done
for a in "${rotation[@]}"; do ip -n "$ns" addr add "$a/64" dev nd1 nodad; done
attack rot64 "$ns" idle 64 "$(IFS=,; echo "${rotation[*]}")" fd00:95::1
check "64 addresses of one /64: about 32 connections between them" test "$held" -ge 30 -a "$held" -le 40
stop_attacks
attack rot56 "$ns" idle 192 "$(IFS=,; echo "${customer[*]}")" fd00:95::1
check "16 /64s of one /56, 12 each: about 128 connections between them" test "$held" -ge 124 -a "$held" -le 140
stop_attacks
for a in "${customer[@]}"; do
  args=(); for i in $(seq 1 20); do args+=(-o /dev/null -w '%{http_code}\n' "$base?mode=ping&n=$i"); done
  inns curl -s --resolve "$host:443:[fd00:95::1]" --interface "$a" "${args[@]}" || true
done > "$work/rot56-pings"
refused=$(grep -c 429 "$work/rot56-pings" || true)
echo "320 pings from 16 /64s of one /56: $(grep -c 200 "$work/rot56-pings" || true) served, $refused refused"
check "... their pings meet the customer's rate together: 429 past it" test "$refused" -ge 60
check "... a user of another /56 is served" test "$(ping_at [fd00:95::1] --interface fd00:95:0:200::2)" = 200
stop_service

# HTTP/2 abuse from one address (10.95.0.66), each kind for 20 s on 10
# connections, with the logs as installed (nginx's error log at its
# installed level; the access log, and the refusals' own): what one address
# makes them grow, in bytes an hour, stays under 8 MiB; and the program's
# speed test from another address passes during each.
mkdir -p "$work/logs"
start_service --workers 1 --log "$work/logs/access.log" --error-log "$work/logs/error.log"
data=$(sed -n 's/^Datos de descarga: //p' "$work/service.log")
worker=$(pgrep -P "$(cat "$data/nginx.pid")" | head -n1)
idle_kb=$(rss VmRSS)
logged() {  # the bytes the logs hold of 10.95.0.66, and the whole error log
  echo $(( $(grep -h '10\.95\.0\.66 ' "$work/logs/access.log" "$work/logs/access.log-refused" 2>/dev/null | wc -c) +
           $(stat -c %s "$work/logs/error.log") ))
}
reply=$(speed_test)
echo "quiet, the speed test: $(head -c 200 <<<"$reply")"
for kind in rapid-reset ping settings streams; do
  before=$(logged)
  inns node "$here/h2-flood.mjs" "$kind" 20 10 10.95.0.66 "$host" 10.95.0.1 443 > "$work/flood.out" 2>&1 &
  flood=$!
  sleep 2
  reply=$(speed_test)
  wait "$flood" || true
  grown=$(( ($(logged) - before) * 3600 / 20 ))
  echo "$kind: $(cat "$work/flood.out"); logs grow by $grown bytes an hour; the speed test: $(head -c 200 <<<"$reply")"
  check "$kind from one address: the speed test from another passes" test "$(tail -n1 <<<"$reply")" = 200
  check "$kind from one address: the logs grow by less than 8 MiB an hour" test "$grown" -lt $((8 * 1024 * 1024))
done
echo "refusals sampled: $(wc -l < "$work/logs/access.log-refused") lines; error log: $(wc -l < "$work/logs/error.log") lines"
sleep 1
echo "worker memory: idle ${idle_kb} KiB, peak $(rss VmHWM) KiB, $(rss VmRSS) KiB after the four"
check "the worker's memory comes back within 16 MiB of its idle size" test "$(rss VmRSS)" -le $((idle_kb + 16384))
stop_service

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
