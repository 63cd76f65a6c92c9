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

# The real program's speed test, from its page's API.
speed_test() {  # prints the reply's body, then its status
  ip netns exec "$ns" "$bin" > "$work/out" 2>"$work/err" &
  local pid=$!
  for _ in $(seq 1 100); do grep -q 'Interfaz local' "$work/out" 2>/dev/null && break; sleep 0.05; done
  local url token
  url=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/' "$work/out")
  token=$(page_token "$ns" "$url")
  inns curl -s --max-time 70 -X POST -H "X-Nodrella-Token: $token" -w '\n%{http_code}' "${url}api/speed"
  inns curl -s -X POST -H "X-Nodrella-Token: $token" "${url}api/exit" >/dev/null
  wait "$pid" || true
}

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
status() { inns curl -s -o /dev/null -w '%{http_code}' "$@"; }
check "download past 8 MiB refused" test "$(status "$base?mode=download&bytes=8388609&n=1")" = 400
check "download size not a number refused" test "$(status "$base?mode=download&bytes=1e6&n=1")" = 400
head -c 4194305 /dev/zero > "$work/big"
check "upload past 4 MiB refused" test "$(status --data-binary @"$work/big" "$base?mode=upload&n=1")" = 413
check "unknown mode refused" test "$(status "$base?mode=speed&n=1")" = 400
check "other paths refused" test "$(status "https://$host/functions/other")" = 404
check "an upload counted without a length" \
  test "$(inns curl -s --http1.1 -H 'Transfer-Encoding: chunked' --data-binary @"$work/certs/ca.pem" "$base?mode=upload&n=1")" \
       = "{\"ok\":true,\"bytes\":$(stat -c %s "$work/certs/ca.pem")}"
check "no compression" test "$(inns curl -s -H 'Accept-Encoding: gzip' -o /dev/null -w '%{size_download}' "$base?mode=download&bytes=100000&n=1")" = 100000
check "not cached" grep -qi '^cache-control: no-store' <(inns curl -s -D - -o /dev/null "$base?mode=ping&n=1")
check "no body on disk" test -z "$(find /tmp -maxdepth 3 -path '*/body/*' -newer "$work/big" 2>/dev/null)"
check_summary
