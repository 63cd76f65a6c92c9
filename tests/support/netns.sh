# Shell helpers for tests that run inside a network namespace of their own.
# Sourced by the shell trials: tests/browser, tests/deploy, tests/package and
# tests/windows.

# isolated_netns NS SINK IFACE ADDRESS GATEWAY NAMES...
# Makes NS with its loopback up and one veth link (IFACE, ADDRESS/24) to the
# namespace SINK, which drops everything. The default route leads to
# GATEWAY, a private address that never answers (its frames go to a
# hardware address nobody has). Programs started with "ip netns exec NS"
# get a resolver that reaches nothing and a hosts file that names NAMES at
# ADDRESS.
isolated_netns() {
  local ns=$1 sink=$2 iface=$3 address=$4 gateway=$5
  shift 5
  ip netns add "$ns"
  ip netns add "$sink"
  ip -n "$ns" link set lo up
  ip link add "$iface" netns "$ns" type veth peer name "s$iface" netns "$sink"
  ip -n "$sink" link set "s$iface" up
  ip -n "$ns" addr add "$address/24" dev "$iface"
  ip -n "$ns" link set "$iface" up
  ip -n "$ns" neigh add "$gateway" lladdr 02:00:00:00:00:fe dev "$iface" nud permanent
  ip -n "$ns" route add default via "$gateway" dev "$iface"
  mkdir -p "/etc/netns/$ns"
  printf 'nameserver 127.0.0.1\n' > "/etc/netns/$ns/resolv.conf"
  printf 'passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n' > "/etc/netns/$ns/nsswitch.conf"
  printf '127.0.0.1 localhost\n%s %s\n' "$address" "$*" > "/etc/netns/$ns/hosts"
}

# trust_only NS CA_FILE: the CA is the namespace's whole trust store.
trust_only() {
  mkdir -p "/etc/netns/$1/ssl/certs"
  cp "$2" "/etc/netns/$1/ssl/certs/ca-certificates.crt"
}

# remove_netns NS SINK
remove_netns() {
  ip netns del "$1" 2>/dev/null || true
  ip netns del "$2" 2>/dev/null || true
  rm -rf "/etc/netns/$1"
}

# start_test_service NS ADDRESS CERT_DIR OUT_FILE: the local test service
# (tests/service) on ADDRESS:443 inside NS, in the background; sets
# service_pid and service_control (its control port on 127.0.0.1).
start_test_service() {
  local ns=$1 address=$2 certs=$3 out=$4
  local here
  here=$(dirname "${BASH_SOURCE[0]}")
  ip netns exec "$ns" node "$here/../service/server.mjs" --cert "$certs/server.pem" --key "$certs/server.key" \
    --host "$address" --port 443 > "$out" 2>"$out.err" &
  service_pid=$!
  for _ in $(seq 1 100); do grep -q READY "$out" && break; sleep 0.1; done
  read -r _ _ service_control < "$out"
}

# page_token NS URL: the session token in the page that URL serves inside NS;
# fails when there is none.
page_token() {
  ip netns exec "$1" curl -s --max-time 10 "$2" | grep -oE 'const TOKEN = "[0-9a-f]{48}"' | cut -d'"' -f2
}

# program_speed_test NS BIN DIR: the program BIN started inside NS, its
# speed test run from its page's API, then its exit route; prints the
# reply's body, then its status on a line of its own. The program's output
# goes to DIR.
program_speed_test() {
  local ns=$1 bin=$2 dir=$3
  mkdir -p "$dir"
  ip netns exec "$ns" "$bin" > "$dir/out" 2>"$dir/err" &
  local pid=$!
  for _ in $(seq 1 100); do grep -q 'Interfaz local' "$dir/out" 2>/dev/null && break; sleep 0.05; done
  local url token
  url=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/' "$dir/out")
  token=$(page_token "$ns" "$url")
  ip netns exec "$ns" curl -s --max-time 70 -X POST -H "X-Nodrella-Token: $token" -w '\n%{http_code}' "${url}api/speed"
  ip netns exec "$ns" curl -s -X POST -H "X-Nodrella-Token: $token" "${url}api/exit" >/dev/null
  wait "$pid" || true
}
