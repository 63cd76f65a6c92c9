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

source ../support/netns.sh
ns="nodr-ui-$$"
sink="nodr-sink-$$"
certs=$(mktemp -d)
service_pid=""
cleanup() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$certs"
  remove_netns "$ns" "$sink"
}
trap cleanup EXIT
cleanup
host=${SERVICE_HOST:-test.tavrin.example}
isolated_netns "$ns" "$sink" nd0 10.99.0.1 10.99.0.254 "$host"

# The test service answers for the service host at 10.99.0.1:443, with a
# certificate from a CA made now; that CA is the namespace's whole trust store.
../service/make-certs.sh "$certs" "$host" 10.99.0.1
trust_only "$ns" "$certs/ca.pem"
start_test_service "$ns" 10.99.0.1 "$certs" "$certs/ready"

ip netns exec "$ns" env NODRELLA_BIN="$NODRELLA_BIN" SERVICE_CONTROL="$service_control" node --test --test-concurrency=1 ./*.test.mjs
