#!/usr/bin/env bash
# The Windows program under wine inside a network namespace of its own:
#   1. the WinHTTP client against the local test service, found by name
#      through the namespace's hosts file and trusted through the namespace's
#      trust store (/etc/netns/NAME/ssl), which is how wine reads trust;
#   2. the whole program: banner, page and token, an audit that names the
#      namespace's interface and gateway, a speed test, the exit route.
# The namespace's one link leads to a second namespace that drops
# everything; its default gateway 10.97.0.254 never answers.
#   run.sh NODRELLA_EXE WINDOWS_TESTS_EXE HELPER_EXE WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$1 tests=$2 helper=$3 work=$4
[[ $EUID -eq 0 ]] || { echo "needs root for its network namespace" >&2; exit 1; }

source "$here/../support/netns.sh"
ns="nodr-win-$$"
sink="nodr-winsink-$$"
host=$(sed -n 's/^NODRELLA_SERVICE_HOST:STRING=//p' "$(dirname "$exe")/CMakeCache.txt")
service_pid="" program_pid=""
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null || true
  ip netns exec "$ns" wineserver -k 2>/dev/null || true
  remove_netns "$ns" "$sink"
  rm -rf "$work"
}
trap cleanup EXIT
cleanup
mkdir -p "$work/bin"
# other.tavrin.example reaches the service too, under a name its
# certificate does not carry.
isolated_netns "$ns" "$sink" nw0 10.97.0.1 10.97.0.254 "$host" other.tavrin.example
"$here/../service/make-certs.sh" "$work/certs" "$host" 10.97.0.1 >/dev/null
trust_only "$ns" "$work/certs/ca.pem"
start_test_service "$ns" 10.97.0.1 "$work/certs" "$work/ready"
control=$service_control

# A prefix of its own, started inside the namespace: a wineserver started
# outside would show the machine's own interfaces.
ip netns exec "$ns" wineboot -i >/dev/null 2>&1 </dev/null

source "$here/../support/check.sh"

echo "== WinHTTP client"
ip netns exec "$ns" env NODRELLA_TEST_ENDPOINT="https://$host/functions/tavrin-network-test" \
  NODRELLA_TEST_CONTROL="$control" wine "$tests" --gtest_filter='WinHttp.*' >"$work/winhttp.out" 2>&1 </dev/null \
  && winhttp=0 || winhttp=$?
cat "$work/winhttp.out"
check "WinHTTP tests" test "$winhttp" -eq 0
check "WinHTTP tests ran" grep -q '^\[  PASSED  \] [1-9]' "$work/winhttp.out"

echo "== The whole program"
ip netns exec "$ns" curl -s -X POST "http://127.0.0.1:$control/reset" >/dev/null
# A powershell.exe stand-in that prints the namespace's gateway as
# Get-NetRoute would, first on the program's search path.
cp "$helper" "$work/bin/powershell.exe"
printf '10.97.0.254\r\n' > "$work/gateway.txt"
# The browser opener that wine's rundll32 calls: records, opens nothing.
printf '#!/bin/sh\necho "$1" > %s/opened\n' "$work" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
ip netns exec "$ns" env PATH="$work/bin:$PATH" WINEPATH="$(winepath -w "$work/bin" 2>/dev/null || echo "Z:${work//\//\\}\\bin")" \
  NODRELLA_STANDIN_POWERSHELL="$work/gateway.txt" wine "$exe" >"$work/out" 2>"$work/err" </dev/null &
program_pid=$!
for _ in $(seq 1 200); do grep -q $'\n' "$work/out" 2>/dev/null && break; sleep 0.1; done
check "banner" bash -c "grep -qxE 'Tavrin Nodrella 1\.0\.0 - Interfaz local: http://127\.0\.0\.1:[0-9]+/' '$work/out'"
ends=$(tail -c 2 "$work/out" | od -An -tx1 | tr -d ' \n')
check "banner ends with one line feed" test "$ends" = 2f0a
url=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/' "$work/out" || true)
inns() { ip netns exec "$ns" "$@"; }
token=$(page_token "$ns" "$url" || true)
check "page with its token" test "${#token}" -eq 48
post() { inns curl -s --max-time 70 -X POST -H "X-Nodrella-Token: $token" -w '\n%{http_code}' "$url$1"; }
audit=$(post api/audit)
echo "$audit" | head -c 600; echo
check "audit status" test "$(tail -n1 <<<"$audit")" = 200
audit=$(head -n1 <<<"$audit")
check "audit system" grep -q '"system":"windows / amd64"' <<<"$audit"
check "audit interface" grep -qE '"interfaces":\["[^"]*: 10\.97\.0\.1"\]' <<<"$audit"
check "audit gateway" grep -q '"gateway":"10.97.0.254"' <<<"$audit"
check "router ports probed" grep -q '"port":8080' <<<"$audit"
# A client that goes away ends its audit at once (the connection watcher),
# and the next one is admitted; without the watcher the first would hold
# the runner for seconds (its router probes never get an answer).
inns curl -s --max-time 1 -X POST -H "X-Nodrella-Token: $token" "${url}api/audit" >/dev/null || true
sleep 0.5
again=$(post api/audit)
check "a closed client frees the runner" test "$(tail -n1 <<<"$again")" = 200
speed=$(post api/speed)
echo "$speed" | head -c 400; echo
check "speed status" test "$(tail -n1 <<<"$speed")" = 200
check "speed figures" grep -qE '"download_mbps":[0-9.]+,"upload_mbps":[0-9.]+' <<<"$speed"
check "browser asked" grep -qx "$url" "$work/opened"
exit=$(post api/exit)
check "exit route" test "$(head -n1 <<<"$exit")" = '{"ok":true}'
status=1
for _ in $(seq 1 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
wait "$program_pid" && status=0 || status=$?
program_pid=""
check "exit status 0" test "$status" -eq 0
check "nothing more on standard output" test "$(wc -l < "$work/out")" -eq 1
check_summary
