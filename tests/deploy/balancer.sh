#!/usr/bin/env bash
# The test service on two nodes behind HAProxy (deploy/haproxy/nodrella.cfg,
# deploy/nginx/site-node.conf), in network namespaces of its own: the
# balancer, two nodes and six clients, each on an address of its own, each
# speed test the real program's. Tests are spread by address and stay on
# one node; the nodes' limits count each user's address (PROXY protocol);
# a node killed mid-download fails its test in Spanish, leaves the balancer
# within its checks and comes back; a client that reaches a node directly
# is not served.
#   tests/deploy/balancer.sh NODRELLA_BIN SERVICE_HOST
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deploy=$here/../../deploy
bin=$1 host=$2
[[ $EUID -eq 0 ]] || { echo "needs root for its network namespaces" >&2; exit 1; }
command -v haproxy >/dev/null || { echo "haproxy is missing: apt-get install haproxy" >&2; exit 1; }
source "$here/../support/netns.sh"
source "$here/../support/check.sh"

pfx="nodr-lb$$"
bal="$pfx-bal"
clients=(1 2 3 4 5 6)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  for ns in "$bal" "$pfx-n1" "$pfx-n2" "${clients[@]/#/$pfx-c}"; do
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The balancer's namespace routes between the clients' links and the
# nodes' links; the service's address, 10.96.0.1, is its own.
ip netns add "$bal"
ip -n "$bal" link set lo up
ip -n "$bal" addr add 10.96.0.1/32 dev lo
ip netns exec "$bal" sysctl -qw net.ipv4.ip_forward=1
joined() {  # NS PEER_IFACE PEER_ADDRESS NS_ADDRESS: NS linked to the balancer
  ip netns add "$1"
  ip -n "$1" link set lo up
  ip link add "$2" netns "$bal" type veth peer name eth0 netns "$1"
  ip -n "$bal" addr add "$3/24" dev "$2"
  ip -n "$bal" link set "$2" up
  ip -n "$1" addr add "$4/24" dev eth0
  ip -n "$1" link set eth0 up
  ip -n "$1" route add default via "$3"
}
for k in 1 2; do joined "$pfx-n$k" "bn$k" "10.97.$k.1" "10.97.$k.2"; done
for k in "${clients[@]}"; do
  ns="$pfx-c$k"
  joined "$ns" "bc$k" "10.96.$k.1" "10.96.$k.2"
  mkdir -p "/etc/netns/$ns"
  printf 'nameserver 127.0.0.1\n' > "/etc/netns/$ns/resolv.conf"
  printf 'passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n' > "/etc/netns/$ns/nsswitch.conf"
  printf '127.0.0.1 localhost\n10.96.0.1 %s\n' "$host" > "/etc/netns/$ns/hosts"
done
"$here/../service/make-certs.sh" "$work/certs" "$host" >/dev/null
for ns in "$bal" "${clients[@]/#/$pfx-c}"; do trust_only "$ns" "$work/certs/ca.pem"; done

# The nodes, each as a deployer sets one up behind the balancer.
start_node() {  # K
  ip netns exec "$pfx-n$1" "$deploy/run-test-service.sh" --cert "$work/certs/server.pem" --key "$work/certs/server.key" \
    --port 443 --address "10.97.$1.2" --behind "10.97.$1.1" --log "$work/node$1.log" > "$work/node$1.out" 2>&1 &
  pids+=("$!")
}
: > "$work/node1.log"
: > "$work/node2.log"
start_node 1
start_node 2

# The balancer: the shipped recipe with this trial's addresses and name,
# behind a global section that gives it a command socket.
sed -e "s|10\.0\.0\.11|10.97.1.2|" -e "s|10\.0\.0\.12|10.97.2.2|" -e "s|speed\.example\.net|$host|g" \
    -e '/bind :::443/d' "$deploy/haproxy/nodrella.cfg" > "$work/nodrella.cfg"
printf 'global\n    stats socket %s mode 600 level admin\n    maxconn 2000\n' "$work/haproxy.sock" > "$work/global.cfg"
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
wait_state() {  # K STATE SECONDS: whether node K reached STATE within SECONDS
  local deadline=$(($(date +%s%N) + $3 * 1000000000))
  while (($(date +%s%N) < deadline)); do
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

# 4. A node killed while it sends a download: a client of it (not the one
# past its rate) loses its test in Spanish, with no figures; the node is out
# within the checks' interval times their fall count (2 s x 3, and the
# check's own 2 s time limit); the client's next test passes on the other
# node; the node started again is used again.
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
check "node $x out within 2 s x 3 and a check's time" wait_state "$x" DOWN 9
echo "node $x out after $((($(date +%s%N) - killed) / 1000000)) ms"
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

check_summary
