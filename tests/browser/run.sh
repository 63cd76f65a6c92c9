#!/usr/bin/env bash
# Runs the browser tests inside a network namespace of their own: node,
# chromium, the program and (for the speed test) the local test service all
# live there, so nothing can reach a real address. Its only link leads to a
# second namespace that drops everything: the default gateway 10.99.0.254
# never answers, so the audit probes a private router and takes a few
# seconds.
set -euo pipefail
cd "$(dirname "$0")"
: "${NODRELLA_BIN:?path of the nodrella program}"
[[ $EUID -eq 0 ]] || { echo "the browser tests need root for their network namespace" >&2; exit 1; }

ns="nodr-ui-$$"
sink="nodr-sink-$$"
certs=$(mktemp -d)
service_pid=""
cleanup() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$certs"
  ip netns del "$ns" 2>/dev/null || true
  ip netns del "$sink" 2>/dev/null || true
  rm -rf "/etc/netns/$ns"
}
trap cleanup EXIT
cleanup
ip netns add "$ns"
ip netns add "$sink"
ip -n "$ns" link set lo up
ip link add nd0 netns "$ns" type veth peer name sink0 netns "$sink"
ip -n "$sink" link set sink0 up
ip -n "$ns" addr add 10.99.0.1/24 dev nd0
ip -n "$ns" link set nd0 up
# Frames for the gateway go to a hardware address nobody has.
ip -n "$ns" neigh add 10.99.0.254 lladdr 02:00:00:00:00:fe dev nd0 nud permanent
ip -n "$ns" route add default via 10.99.0.254 dev nd0

mkdir -p "/etc/netns/$ns"
printf 'nameserver 127.0.0.1\n' > "/etc/netns/$ns/resolv.conf"
printf 'passwd: files\ngroup: files\nshadow: files\nhosts: files dns\n' > "/etc/netns/$ns/nsswitch.conf"
host=${SERVICE_HOST:-test.tavrin.example}
printf '127.0.0.1 localhost\n10.99.0.1 %s\n' "$host" > "/etc/netns/$ns/hosts"

# The test service answers for the service host at 10.99.0.1:443, with a
# certificate from a CA made now; that CA is the namespace's whole trust store.
../service/make-certs.sh "$certs" "$host" 10.99.0.1
mkdir -p "/etc/netns/$ns/ssl/certs"
cp "$certs/ca.pem" "/etc/netns/$ns/ssl/certs/ca-certificates.crt"
ip netns exec "$ns" node ../service/server.mjs --cert "$certs/server.pem" --key "$certs/server.key" \
  --host 10.99.0.1 --port 443 > "$certs/ready" &
service_pid=$!
for _ in $(seq 1 100); do grep -q READY "$certs/ready" && break; sleep 0.1; done
read -r _ _ control < "$certs/ready"

ip netns exec "$ns" env NODRELLA_BIN="$NODRELLA_BIN" SERVICE_CONTROL="$control" node --test --test-concurrency=1 ./*.test.mjs
