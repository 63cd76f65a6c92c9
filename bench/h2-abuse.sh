#!/usr/bin/env bash
# One address abusing HTTP/2 against the deployable test service (deploy/),
# as the guide installs it on one machine (the caps' rule set loaded), and
# an honest speed test from another address meanwhile: nginx with one
# worker on processor 0; the attacker (tests/deploy/h2-flood.mjs: a rapid
# reset, PING and SETTINGS floods, many streams at once, each on 10
# connections) and the honest client (the program's own procedure,
# build/bench/speed_once) on processor 1. Each round runs the speed test
# once during the attack and once beside a busy loop that takes the
# attacker's measured share of processor 1 in its place, in turns, and
# prints both and their ratios; then each kind's medians of the rounds'
# ratios (download and upload, during the attack to beside the loop).
# With --balancer the service is a node behind the balancer as the guide
# sets one up (site-node.conf, the node's rule set, HAProxy with
# deploy/haproxy/nodrella.cfg in front, on processor 0 beside nginx).
#   bench/h2-abuse.sh [ROUNDS] [--balancer]   (root; 5 rounds by default; after the test command has built build/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$here/..
rounds=5 balancer=""
for a in "$@"; do
  if [[ "$a" == --balancer ]]; then balancer=1; else rounds=$a; fi
done
[[ $EUID -eq 0 ]] || { echo "needs root for its network namespace" >&2; exit 1; }
once=$top/build/bench/speed_once
[[ -x "$once" ]] || { echo "build it first: scripts/test.sh, or cmake --build build --target speed_once" >&2; exit 1; }
source "$top/tests/support/netns.sh"
host=speed.example.net
ns="nodr-h2a-$$" sink="nodr-h2asink-$$"
work=$(mktemp -d)
service="" haproxy=""
cleanup() {
  [[ -n "$haproxy" ]] && kill "$haproxy" 2>/dev/null && wait "$haproxy" 2>/dev/null || true
  [[ -n "$service" ]] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null || true
  remove_netns "$ns" "$sink"
  rm -rf "$work"
}
trap cleanup EXIT
isolated_netns "$ns" "$sink" h2a 10.99.0.1 10.99.0.254 "$host"
for a in 10.99.0.2 10.99.0.10 10.99.0.66; do ip -n "$ns" addr add "$a/24" dev h2a; done
"$top/tests/service/make-certs.sh" "$work/certs" "$host" 10.99.0.1 >/dev/null
service_args=(--cert "$work/certs/server.pem" --key "$work/certs/server.key" --workers 1 --log "$work/access.log"
  --error-log "$work/error.log")
if [[ -z "$balancer" ]]; then
  ip netns exec "$ns" nft -f "$top/deploy/nftables/test-service.nft"
  ip netns exec "$ns" taskset -c 0 "$top/deploy/run-test-service.sh" "${service_args[@]}" --port 443 \
    --address 10.99.0.1 > "$work/service.log" 2>&1 &
  service=$!
else
  # The node on 10.99.0.10:8443, reached by the balancer from 10.99.0.1
  # alone; the balancer on 10.99.0.1:443, trusting the test CA.
  trust_only "$ns" "$work/certs/ca.pem"
  sed -e 's/^define service_port = 443$/define service_port = 8443/' -e 's/10\.0\.0\.2/10.99.0.1/' \
    "$top/deploy/nftables/test-service-node.nft" | ip netns exec "$ns" nft -f -
  ip netns exec "$ns" taskset -c 0 "$top/deploy/run-test-service.sh" "${service_args[@]}" --port 8443 \
    --address 10.99.0.10 --behind 10.99.0.1 > "$work/service.log" 2>&1 &
  service=$!
  sed -e 's|10\.0\.0\.11:443|10.99.0.10:8443 source 10.99.0.1|' -e '/10\.0\.0\.12:443/d' -e 's|bind :443|bind 10.99.0.1:443|' \
    -e '/bind :::443/d' -e "s|speed\.example\.net|$host|g" "$top/deploy/haproxy/nodrella.cfg" > "$work/haproxy.cfg"
  ip netns exec "$ns" taskset -c 0 haproxy -db -f "$work/haproxy.cfg" > "$work/haproxy.log" 2>&1 &
  haproxy=$!
fi
for _ in $(seq 1 100); do [[ -n "$(ip netns exec "$ns" ss -Hltn 'sport = :443')" ]] && break; sleep 0.1; done
# The first answer through the service, the balancer's health check
# included, within 20 s.
for _ in $(seq 1 40); do
  [[ "$(ip netns exec "$ns" curl -s -o /dev/null -w '%{http_code}' --cacert "$work/certs/ca.pem" \
    --resolve "$host:443:10.99.0.1" "https://$host/functions/tavrin-network-test?mode=ping&n=1")" == 200 ]] && break
  sleep 0.5
done

# The honest test: "DOWN UP" in Mbit/s, from 10.99.0.2 on processor 1.
honest() {
  ip netns exec "$ns" taskset -c 1 "$once" "https://$host/functions/tavrin-network-test" "$work/certs/ca.pem" \
    "$host:443:10.99.0.1" 2>&1 | awk '{print $1, $2}'
}
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
hz=$(getconf CLK_TCK)

echo "HTTP/2 abuse from one address${balancer:+ through the balancer}, $rounds rounds of each kind;" \
  "the honest test's download and upload in Mbit/s"
for kind in rapid-reset ping settings streams; do
  : > "$work/ratios"
  for round in $(seq 1 "$rounds"); do
    # During the attack: the flood has 2 s to get going, the test runs,
    # and the flood's share of processor 1 is what it used meanwhile.
    # (Through the balancer, the attacker's earlier attempts, refused ones
    # included, leave its count of new connections first: the count
    # weighs the last two periods of 10 s.)
    [[ -n "$balancer" ]] && sleep 21
    ip netns exec "$ns" taskset -c 1 node "$top/tests/deploy/h2-flood.mjs" "$kind" 12 10 10.99.0.66 "$host" \
      10.99.0.1 443 > "$work/flood.out" 2>&1 &
    flood=$!
    sleep 2
    t0=$(date +%s%N) c0=$(ticks "$flood")
    during=$(honest)
    share=$(awk -v c="$(( $(ticks "$flood") - c0 ))" -v t="$(( $(date +%s%N) - t0 ))" -v hz="$hz" \
      'BEGIN { s = c / hz / (t / 1e9); print (s > 1 ? 1 : s) }')
    wait "$flood" || true
    sleep 2
    # Beside a busy loop that takes the same share of processor 1.
    taskset -c 1 python3 -c '
import sys, time
share, end = float(sys.argv[1]), time.monotonic() + 30
while time.monotonic() < end:
    busy = time.monotonic() + share * 0.01
    while time.monotonic() < busy: pass
    time.sleep((1 - share) * 0.01)' "$share" &
    loop=$!
    beside=$(honest)
    kill "$loop"; wait "$loop" 2>/dev/null || true
    sleep 2
    echo "$kind round $round: during $during, beside a loop of $share of a processor $beside ($(cat "$work/flood.out"))"
    read -r dd du <<<"$during"
    read -r bd bu <<<"$beside"
    awk -v dd="$dd" -v du="$du" -v bd="$bd" -v bu="$bu" 'BEGIN { if (bd > 0 && bu > 0) print dd / bd, du / bu }' >> "$work/ratios"
  done
  echo "$kind: medians of the rounds' ratios, during the attack to beside the loop: download $(cut -d' ' -f1 "$work/ratios" | median), upload $(cut -d' ' -f2 "$work/ratios" | median)"
done
echo "logs: access $(stat -c %s "$work/access.log") bytes, refusals $(stat -c %s "$work/access.log-refused" 2>/dev/null || echo 0) bytes, errors $(stat -c %s "$work/error.log") bytes"
