#!/usr/bin/env bash
# The test service on two nodes behind HAProxy (deploy/haproxy/nodrella.cfg,
# deploy/nginx/site-node.conf, deploy/nftables/test-service-node.nft), in
# network namespaces of its own: the balancer, two nodes, six clients and an
# attacker, each on addresses of its own (IPv4 and IPv6), each speed test
# the real program's. Tests are spread by user and stay on one node; the
# nodes' limits count each user (PROXY protocol), an IPv6 /64 as one; one
# address attacking the balancer is capped there while everyone else is
# served and no node leaves; rotation over one user's or one customer's
# addresses is counted as that user or customer; slow uploads lose their
# places and a rapid reset writes little to the nodes' logs while speed
# tests pass; a node killed mid-download fails its test in
# Spanish, leaves the balancer within its checks, moves only its own users,
# and comes back; a client that reaches a node directly is not served.
#   tests/deploy/balancer.sh NODRELLA_BIN SERVICE_HOST
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deploy=$here/../../deploy
bin=$1 host=$2
[[ $EUID -eq 0 ]] || { echo "needs root for its network namespaces" >&2; exit 1; }
command -v haproxy >/dev/null || { echo "haproxy is missing: apt-get install haproxy" >&2; exit 1; }
source "$here/../support/netns.sh"
source "$here/../support/check.sh"
source "$here/attacks.sh"

pfx="nodr-lb$$"
bal="$pfx-bal"
clients=(1 2 3 4 5 6)
att="$pfx-att"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}" "${attackers[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  for ns in "$bal" "$pfx-n1" "$pfx-n2" "${clients[@]/#/$pfx-c}" "$att"; do
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The balancer's namespace routes between the clients' links and the
# nodes' links; the service's addresses, 10.96.0.1 and fd00:96::1, are its
# own.
ip netns add "$bal"
ip -n "$bal" link set lo up
ip -n "$bal" addr add 10.96.0.1/32 dev lo
ip -n "$bal" addr add fd00:96::1/128 dev lo
ip netns exec "$bal" sysctl -qw net.ipv4.ip_forward=1
ip netns exec "$bal" sysctl -qw net.ipv6.conf.all.forwarding=1
joined() {  # NS PEER_IFACE PEER_ADDRESS NS_ADDRESS [V6_PREFIX...]: NS linked to the balancer
  local ns=$1 iface=$2 peer=$3 own=$4 p
  shift 4
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip link add "$iface" netns "$bal" type veth peer name eth0 netns "$ns"
  ip -n "$bal" addr add "$peer/24" dev "$iface"
  ip -n "$bal" link set "$iface" up
  ip -n "$ns" addr add "$own/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" route add default via "$peer"
  # Each IPv6 prefix P (a /64): the balancer P::1, the namespace P::2.
  for p in "$@"; do
    ip -n "$bal" addr add "$p:1/64" dev "$iface" nodad
    ip -n "$ns" addr add "$p:2/64" dev eth0 nodad
  done
  if (($#)); then ip -n "$ns" -6 route add default via "$1:1" dev eth0; fi
}
for k in 1 2; do joined "$pfx-n$k" "bn$k" "10.97.$k.1" "10.97.$k.2"; done
# Only the balancer reaches a node's port: the rule set as the guide
# installs it, with the address the balancer connects from.
for k in 1 2; do
  sed "s|10\.0\.0\.2|10.97.$k.1|" "$deploy/nftables/test-service-node.nft" | ip netns exec "$pfx-n$k" nft -f -
done
# The attacker: an IPv4 address, three addresses of one /64 and one of
# another.
joined "$att" ba 10.96.9.1 10.96.9.2 fd00:96:9: fd00:96:a:
for a in fd00:96:9::a fd00:96:9::b fd00:96:9::c fd00:96:a::d; do ip -n "$att" addr add "$a/64" dev eth0 nodad; done
# Its other addresses: four more IPv4 ones; 64 of its first /64; and one in
# each of 16 /64s of one customer's /56, which the balancer routes to it.
for i in 3 4 5 6; do ip -n "$att" addr add "10.96.9.$i/24" dev eth0; done
rotation=(); for i in $(seq 1 64); do rotation+=("fd00:96:9::1:$(printf %x "$i")"); done
customer=(); for x in $(seq 0 15); do customer+=("fd00:96:0:1$(printf %02x "$x")::2"); done
for a in "${rotation[@]}" "${customer[@]}"; do ip -n "$att" addr add "$a/128" dev eth0 nodad; done
ip -n "$bal" -6 route add fd00:96:0:100::/56 via fd00:96:9::2 dev ba
for k in "${clients[@]}" att; do
  ns="$pfx-c$k"
  if [[ $k == att ]]; then ns=$att; else joined "$ns" "bc$k" "10.96.$k.1" "10.96.$k.2" "fd00:96:$k:"; fi
  mkdir -p "/etc/netns/$ns"
  printf 'nameserver 127.0.0.1\n' > "/etc/netns/$ns/resolv.conf"
  printf 'passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n' > "/etc/netns/$ns/nsswitch.conf"
  printf '127.0.0.1 localhost\n10.96.0.1 %s\n' "$host" > "/etc/netns/$ns/hosts"
done
"$here/../service/make-certs.sh" "$work/certs" "$host" >/dev/null
for ns in "$bal" "${clients[@]/#/$pfx-c}" "$att"; do trust_only "$ns" "$work/certs/ca.pem"; done

# The nodes, each as a deployer sets one up behind the balancer.
start_node() {  # K
  ip netns exec "$pfx-n$1" "$deploy/run-test-service.sh" --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
    --port 443 --address "10.97.$1.2" --behind "10.97.$1.1" --log "$work/node$1.log" --error-log "$work/node$1.err" \
    > "$work/node$1.out" 2>&1 &
  pids+=("$!")
}
: > "$work/node1.log"
: > "$work/node2.log"
start_node 1
start_node 2

# The balancer: the shipped recipe with this trial's addresses and name,
# behind a global section that gives it a command socket.
sed -e "s|10\.0\.0\.11|10.97.1.2|" -e "s|10\.0\.0\.12|10.97.2.2|" -e "s|speed\.example\.net|$host|g" \
    "$deploy/haproxy/nodrella.cfg" > "$work/nodrella.cfg"
printf 'global\n    stats socket %s mode 600 level admin\n' "$work/haproxy.sock" > "$work/global.cfg"
check "the balancer's configuration is valid" ip netns exec "$bal" haproxy -c -q -f "$work/global.cfg" -f "$work/nodrella.cfg"
ip netns exec "$bal" haproxy -db -f "$work/global.cfg" -f "$work/nodrella.cfg" > "$work/haproxy.log" 2>&1 &
pids+=("$!")

haproxy_say() {  # COMMAND: its answer on the balancer's command socket
  python3 - "$work/haproxy.sock" "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(5)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
out = b""
while True:
    data = s.recv(65536)
    if not data:
        break
    out += data
sys.stdout.write(out.decode())
PY
}
node_state() {  # K: UP, DOWN, ...
  haproxy_say "show stat" 2>/dev/null | awk -F, -v n="node$1" '$1 == "nodrella_nodes" && $2 == n { print $18 }'
}
# wait_state K STATE SECONDS [FROM]: whether node K reached STATE within
# SECONDS of FROM (date +%s%N; now by default); sets "reached" to when.
wait_state() {
  local deadline=$((${4:-$(date +%s%N)} + $3 * 1000000000))
  while (($(date +%s%N) < deadline)); do
    reached=$(date +%s%N)
    [[ "$(node_state "$1")" == "$2"* ]] && return 0
    sleep 0.1
  done
  return 1
}
check "node 1 in service" wait_state 1 UP 20
check "node 2 in service" wait_state 2 UP 20

requests_of() {  # ADDRESS K: the requests of ADDRESS that node K logged
  grep -c "^$1 " "$work/node$2.log" || true
}
node_of() {  # ADDRESS: the node that logged its requests
  if (($(requests_of "$1" 1) > 0)); then echo 1; else echo 2; fi
}
address() { echo "10.96.$1.2"; }

# 1. A speed test from each client, all at once.
testers=()
for k in "${clients[@]}"; do
  program_speed_test "$pfx-c$k" "$bin" "$work/c$k" > "$work/c$k.reply" &
  testers+=("$!")
done
wait "${testers[@]}" || true
spread=()
for k in "${clients[@]}"; do
  a=$(address "$k")
  check "client $k: speed test passed" test "$(tail -n1 "$work/c$k.reply")" = 200
  check "client $k: figures" grep -qE '"download_mbps":[0-9.]+,"upload_mbps":[0-9.]+' "$work/c$k.reply"
  one=$(requests_of "$a" 1) two=$(requests_of "$a" 2)
  echo "client $k ($a): $one requests on node 1, $two on node 2"
  check "client $k: its 11 requests on one node" test "$((one + two))-$((one * two))" = "11-0"
  spread[$k]=$(node_of "$a")
done
check "both nodes have tests" bash -c "[[ ' ${spread[*]} ' == *' 1 '* && ' ${spread[*]} ' == *' 2 '* ]]"
# The balancer's checks (every 2 s, for a minute by now) are not logged.
check "no node logs the balancer's checks" bash -c "! grep -q '^10\.97\.' '$work/node1.log' '$work/node2.log'"

# 2. Each address its own bucket: two clients on one node; one past its
# rate gets 429 in Spanish, the other is served at once.
a="" b=""
for k in "${clients[@]}"; do
  for j in "${clients[@]}"; do
    if ((j > k)) && [[ -z "$a" && "${spread[$k]}" == "${spread[$j]}" ]]; then a=$k b=$j; fi
  done
done
base="https://$host/functions/tavrin-network-test"
args=(); for i in $(seq 1 80); do args+=(-o /dev/null "$base?mode=ping&n=$i"); done
ip netns exec "$pfx-c$a" curl -s "${args[@]}" --next -D "$work/h" -o "$work/b" "$base?mode=ping&n=81" || true
check "client $a past its rate: 429" grep -q '^HTTP/[0-9.]* 429' "$work/h"
check "... in Spanish" test "$(cat "$work/b")" = "Demasiadas solicitudes; vuelve a intentarlo en unos segundos"
check "client $b on the same node (node ${spread[$b]}) is served at once" \
  test "$(ip netns exec "$pfx-c$b" curl -s -o /dev/null -w '%{http_code}' "$base?mode=ping&n=1")" = 200

# 3. Straight to a node, with a PROXY header of its own or without one: not
# served. (The same client through the balancer is, above.)
direct() {  # extra curl arguments: the status of a ping sent straight to client b's node
  ip netns exec "$pfx-c$b" curl -s --max-time 5 -o /dev/null -w '%{http_code}' \
    --resolve "$host:443:10.97.${spread[$b]}.2" "$@" "$base?mode=ping&n=1" || true
}
check "a client straight to a node is not served" test "$(direct)" = 000
check "nor one that sends its own PROXY header" test "$(direct --haproxy-protocol)" = 000
attack direct "$att" slow-head 100 10.96.9.2 "10.97.${spread[$b]}.2" --proxy "$(address "$b")"
check "an attack straight at a node, with PROXY headers of its own: nothing held" test "$held" = 0
stop_attacks

# 4. One address attacks the balancer, three ways in turn: it holds 32
# connections at most; two other users' speed tests pass meanwhile, one on
# each node; no node leaves the balancer; the nodes let go of what it held
# within their limits; once it stops, it is served again.
on_node() {  # K: a client whose tests go to node K, other than the one past its rate
  local k
  for k in "${clients[@]}"; do [[ "${spread[$k]}" == "$1" && $k != "$a" ]] && { echo "$k"; return; }; done
}
# tests_on_both_nodes NAME WHEN: a speed test on each node at once, from a
# client of it; each printed and checked.
tests_on_both_nodes() {
  local k
  for k in 1 2; do
    program_speed_test "$pfx-c$(on_node "$k")" "$bin" "$work/$1$k" > "$work/$1$k.reply" &
    testers[$k]=$!
  done
  wait "${testers[1]}" "${testers[2]}" || true
  for k in 1 2; do
    echo "$2, the speed test on node $k: $(head -c 200 "$work/$1$k.reply")"
    check "$2: a speed test on node $k passes" test "$(tail -n1 "$work/$1$k.reply")" = 200
  done
}
watch_nodes() {  # FILE: the nodes' states every 0.5 s, until killed
  while true; do echo "$(node_state 1) $(node_state 2)" >> "$1"; sleep 0.5; done
}
ping_from() {  # NS [CURL_ARGS...]: the status of one ping through the balancer
  local ns=$1; shift
  ip netns exec "$ns" curl -s --max-time 5 -o /dev/null -w '%{http_code}' "$@" "$base?mode=ping&n=1" || true
}
served_again() {  # ADDRESS: a ping from the attacker's ADDRESS passes within 10 s
  for _ in $(seq 1 20); do [[ "$(ping_from "$att" --interface "$1")" == 200 ]] && return 0; sleep 0.5; done
  return 1
}
for wave in "idle 3000" "slow-head 2000" "h2-idle 300"; do
  set -- $wave
  : > "$work/states"
  watch_nodes "$work/states" &
  watcher=$!
  attack "$1" "$att" "$1" "$2" 10.96.9.2 10.96.0.1
  check "$1 x $2 from one address: 32 held, the rest refused" test "$held" = 32
  tests_on_both_nodes wave "$1"
  check "$1: an IPv6 user is served" \
    test "$(ping_from "$pfx-c$(on_node 1)" --resolve "$host:443:[fd00:96::1]")" = 200
  check "$1: the nodes let go of the held connections within their limits" released "$1" 40
  stop_attacks
  kill "$watcher"; wait "$watcher" 2>/dev/null || true
  check "$1: no node left the balancer" bash -c "[[ -s '$work/states' ]] && ! grep -q DOWN '$work/states'"
  check "$1: the attacker is served again once it stops" served_again 10.96.9.2
done

# 5. A user is an IPv4 address or an IPv6 /64, for the balancer's caps and
# the nodes' limits alike: three addresses of one /64 share one bucket,
# another /64 has its own.
six() { ip netns exec "$att" curl -s --max-time 5 --resolve "$host:443:[fd00:96::1]" "$@"; }
attack six-a "$att" idle 12 fd00:96:9::a fd00:96::1; a6=$held
attack six-b "$att" idle 12 fd00:96:9::b fd00:96::1; b6=$held
attack six-c "$att" idle 12 fd00:96:9::c fd00:96::1; c6=$held
attack six-d "$att" idle 12 fd00:96:a::d fd00:96::1; d6=$held
echo "held from one /64: $a6 + $b6 + $c6; from another: $d6"
check "three addresses of one /64: 32 connections between them" test "$a6-$b6-$c6" = 12-12-8
check "another /64: a cap of its own" test "$d6" = 12
stop_attacks
sleep 1
# The burst and the other address's request on one curl (--next): the
# bucket has no time to let one more through in between.
six --interface fd00:96:9::a "${args[@]}" --next -s --max-time 5 --resolve "$host:443:[fd00:96::1]" \
  --interface fd00:96:9::b -o /dev/null -w '%{http_code}' "$base?mode=ping&n=81" > "$work/next" || true
check "past the request rate from one address of a /64, another of it: 429" test "$(cat "$work/next")" = 429
check "... an address of another /64 is served" \
  test "$(six -o /dev/null -w '%{http_code}' --interface fd00:96:a::d "$base?mode=ping&n=1")" = 200

# 6. Rotating over many addresses of one user, or many users of one
# customer, is counted at the balancer as that user, or that customer: 64
# addresses of one /64 hold 32 connections between them; 16 /64s of one
# /56, 12 each, 128.
attack rot64 "$att" idle 64 "$(IFS=,; echo "${rotation[*]}")" fd00:96::1
check "64 addresses of one /64: 32 connections between them" test "$held" = 32
stop_attacks
attack rot56 "$att" idle 192 "$(IFS=,; echo "${customer[*]}")" fd00:96::1
check "16 /64s of one /56, 12 each: 128 connections between them" test "$held" = 128
stop_attacks

# 7. Slow uploads through the balancer, as on one machine
# (tests/deploy/run.sh): four IPv4 addresses, eight each, and 16 /64s of one
# /56, two each, trickling behind the upload sink's pace. A customer keeps
# to one node, so each node counts its caps whole: 4 held of each address,
# 16 of the customer, the rest refused at once; the held ones get 408 when
# they fall behind; meanwhile speed tests on both nodes pass.
sleep 2
hold_uploads slow4 "$att" 10.96.0.1 8 10.96.9.3 10.96.9.4 10.96.9.5 10.96.9.6
hold_uploads slow56 "$att" fd00:96::1 2 "${customer[@]}"
check "slow uploads from four addresses: 4 held of each, the rest refused" test "$(ready_counts slow4)" = "held=16 refused=16"
check "slow uploads from 16 /64s of one /56: 16 held, the rest refused" test "$(ready_counts slow56)" = "held=16 refused=16"
tests_on_both_nodes slow "slow uploads"
deadline=$((SECONDS + 60))
while ((SECONDS < deadline)) && (($(answers 408 slow4.out slow56.out) < 32)); do sleep 0.5; done
echo "the held uploads: $(answers 408 slow4.out slow56.out) refused 408, after $(awk '$1 == "STATUS" && $2 == 408 {print $3}' \
  "$work/slow4.out" "$work/slow56.out" | sort -n | sed -n '1p;$p' | paste -sd' ') s (first, last);" \
  "$(grep -hc '^CLOSED' "$work/slow4.out" "$work/slow56.out" | paste -sd+) closed unanswered"
# (The balancer's 30 s without a byte from the node do not end them first:
# the trickle keeps the connection going.)
check "the 32 held uploads lose their place with 408 when they fall behind (38-50 s)" \
  test "$(awk '$1 == "STATUS" && $2 == 408 && $3 >= 38 && $3 <= 50' "$work/slow4.out" "$work/slow56.out" | wc -l)" = 32
stop_attacks

# 8. A rapid reset through the balancer, 20 s on 10 connections from one
# address: the speed tests on both nodes pass meanwhile, and the nodes'
# logs (as installed: the access log, the refusals' own, the error log at
# its installed level) grow by less than 8 MiB an hour from it.
logged() {  # the bytes the nodes' logs hold of 10.96.9.2, and their whole error logs
  echo $(( $(cat "$work"/node[12].log "$work"/node[12].log-refused 2>/dev/null | grep -h '^10\.96\.9\.2 \| 10\.96\.9\.2 ' | wc -c) +
           $(cat "$work"/node[12].err | wc -c) ))
}
before=$(logged)
ip netns exec "$att" node "$here/h2-flood.mjs" rapid-reset 20 10 10.96.9.2 "$host" 10.96.0.1 443 > "$work/flood.out" 2>&1 &
flood=$!
sleep 2
tests_on_both_nodes flood "rapid reset"
wait "$flood" || true
grown=$(( ($(logged) - before) * 3600 / 20 ))
echo "rapid reset through the balancer: $(cat "$work/flood.out"); the nodes' logs grow by $grown bytes an hour"
check "rapid reset: the nodes' logs grow by less than 8 MiB an hour" test "$grown" -lt $((8 * 1024 * 1024))

# 9. A node killed while it sends a download: a client of it (not the one
# past its rate) loses its test in Spanish, with no figures; the node is out
# within the checks' interval times their fall count (2 s x 3, and the
# check's own 2 s time limit) of the kill; the client's next test passes on
# the other node, whose own clients stay there; the node started again is
# used again, by its own clients alone.
c=$b x=${spread[$b]}
y=$((3 - x))
ca=$(address "$c")
ip netns exec "$pfx-n$x" tc qdisc add dev eth0 root tbf rate 40mbit burst 32kb latency 400ms
warmups() { grep -c "^$ca .*bytes=1048576" "$work/node$x.log" || true; }
earlier=$(warmups)
program_speed_test "$pfx-c$c" "$bin" "$work/kill" > "$work/kill.reply" &
tester=$!
# This test's warm-up download logged, its first 8 MiB one has begun; at
# 40 Mbit/s it takes 1.7 s.
for _ in $(seq 1 300); do (($(warmups) > earlier)) && break; sleep 0.02; done
sleep 0.3
data=$(sed -n 's/^Datos de descarga: //p' "$work/node$x.out")
master=$(cat "$data/nginx.pid")
kill -KILL "$master" $(pgrep -P "$master")
killed=$(date +%s%N)
wait "$tester" || true
echo "killed mid-download: $(head -n1 "$work/kill.reply")"
check "the test on the killed node fails: 502" test "$(tail -n1 "$work/kill.reply")" = 502
check "... with a Spanish cause and no figures" \
  test "$(head -n1 "$work/kill.reply")" = "No se pudo completar: descarga incompleta: conexión interrumpida"
check "node $x out within 2 s x 3 and a check's time of the kill" wait_state "$x" DOWN 9 "$killed"
echo "node $x out $(((reached - killed) / 1000000)) ms after the kill"
# node_now K: the node that a ping from client K reaches now.
node_now() {
  local a one
  a=$(address "$1") one=$(requests_of "$a" 1)
  ping_from "$pfx-c$1" >/dev/null
  sleep 0.2
  if (($(requests_of "$a" 1) > one)); then echo 1; else echo 2; fi
}
stayed() {  # the clients that node $y had before the kill are on it still
  local k
  for k in "${clients[@]}"; do [[ "${spread[$k]}" == "$y" && "$(node_now "$k")" != "$y" ]] && return 1; done
  return 0
}
check "node $y's own clients stay on it" stayed
before=$(requests_of "$ca" "$y")
program_speed_test "$pfx-c$c" "$bin" "$work/after" > "$work/after.reply"
check "the client's next test passes" test "$(tail -n1 "$work/after.reply")" = 200
check "... on node $y" test "$(($(requests_of "$ca" "$y") - before))" = 11
ip netns exec "$pfx-n$x" tc qdisc del dev eth0 root
start_node "$x"
check "node $x back in service" wait_state "$x" UP 20
before=$(requests_of "$ca" "$x")
program_speed_test "$pfx-c$c" "$bin" "$work/back" > "$work/back.reply"
check "the client's test after that passes" test "$(tail -n1 "$work/back.reply")" = 200
check "... on node $x again" test "$(($(requests_of "$ca" "$x") - before))" = 11
home() {  # every client on the node it had at first
  local k
  for k in "${clients[@]}"; do [[ "$(node_now "$k")" == "${spread[$k]}" ]] || return 1; done
}
check "every client back on the node it had at first" home

check_summary
