#!/usr/bin/env bash
# The Windows program under wine inside a network namespace of its own,
# the test service found by name through the namespace's hosts file and
# trusted through the namespace's trust store (/etc/netns/NAME/ssl), which
# is how wine reads trust: banner, page and token, an audit that names the
# namespace's interface and gateway, speed tests over HTTP/2 against a
# service that delays, stalls or never speaks TLS, a closed page freeing
# the runner, the exit route, and one copy per user: a second start handing
# over to the first, garbage on the channel refused, a start right after
# the exit route serving on its own, two starts at the same moment, and a
# copy that does not answer. (Another user's copy cannot be
# shown here: a prefix, and its wineserver, belong to one Unix user.)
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
service_pid="" program_pid="" copies=()
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
  for pid in "${copies[@]}"; do kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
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
# outside would show the machine's own interfaces. It reports Windows 10,
# whose Schannel negotiates HTTP/2.
ip netns exec "$ns" "$here/wine-run.sh" --boot

source "$here/../support/check.sh"

echo "== The whole program"
ip netns exec "$ns" curl -s -X POST "http://127.0.0.1:$control/reset" >/dev/null
# A powershell.exe stand-in that prints the namespace's gateway as
# Get-NetRoute would, first on the program's search path.
cp "$helper" "$work/bin/powershell.exe"
printf '10.97.0.254\r\n' > "$work/gateway.txt"
# The browser opener that wine's rundll32 calls: records, opens nothing.
printf '#!/bin/sh\necho "$1" >> %s/opened\n' "$work" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
winepath=$(winepath -w "$work/bin" 2>/dev/null || echo "Z:${work//\//\\}\\bin")
# The program runs in the namespace with its stand-ins: "${in_ns[@]}" wine "$exe".
in_ns=(ip netns exec "$ns" env PATH="$work/bin:$PATH" WINEPATH="$winepath"
  NODRELLA_STANDIN_POWERSHELL="$work/gateway.txt")
# start_copy OUT [ERR]: the program in the background; copy_pid is its own
# process (ip, env and wine each run the next in their place).
start_copy() {
  "${in_ns[@]}" wine "$exe" >"$1" 2>"${2:-/dev/null}" </dev/null &
  copy_pid=$!
}
start_copy "$work/out" "$work/err"
program_pid=$copy_pid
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
svc() { inns curl -s -X POST --data-binary "${2:-}" "http://127.0.0.1:$control/$1"; }
stats=$(svc stats)
check "HTTP/2 to an HTTP/2 service" grep -q '"httpVersion":"2.0"' <<<"$stats"
check "... for every request" bash -c '! grep -q "\"httpVersion\":\"1.1\"" <<<"$1"' _ "$stats"
# How long one speed test takes, in seconds, and its reply.
timed_speed() {
  local t0 t1
  t0=$(date +%s.%N)
  speed=$(post api/speed)
  t1=$(date +%s.%N)
  took=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
  echo "speed test: ${took} s: $(head -c 300 <<<"$speed")"
}
within() { awk -v t="$took" -v lo="$1" -v hi="$2" 'BEGIN { exit !(t >= lo && t <= hi) }'; }

svc reset >/dev/null
svc config '{"ping":{"headerDelayMs":16000}}' >/dev/null
timed_speed
check "ping headers after 16 s: the header limit" grep -q 'tiempo de espera agotado a la espera de la respuesta' <<<"$speed"
check "... between 15 and 16 s" within 15 16

svc config '{"download":{"stallMs":17000,"stallTimes":1}}' >/dev/null
timed_speed
check "a download body that stalls 17 s passes" test "$(tail -n1 <<<"$speed")" = 200

# The page closes while a download stalls; the runner is free within 1 s.
svc config '{"download":{"stallMs":20000}}' >/dev/null
inns curl -s --max-time 3 -X POST -H "X-Nodrella-Token: $token" "${url}api/speed" >/dev/null || true
sleep 0.9
admitted=$(inns curl -s --max-time 1 -o /dev/null -w '%{http_code}' -X POST -H "X-Nodrella-Token: $token" "${url}api/speed" || true)
check "a closed page frees the runner within 1 s" test "$admitted" != 429
svc reset >/dev/null
sleep 30
check "30 s later the page answers" test "$(inns curl -s -o /dev/null -w '%{http_code}' "$url")" = 200
timed_speed
check "30 s later a whole speed test passes" test "$(tail -n1 <<<"$speed")" = 200

# A service that accepts and never speaks TLS: the handshake limit.
kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true
service_pid=""
ip netns exec "$ns" node -e 'require("net").createServer((s) => s.on("error", () => {})).listen(443, "10.97.0.1")' &
service_pid=$!
sleep 1
timed_speed
check "a silent service: the TLS limit" grep -q 'tiempo de espera agotado en la negociación TLS' <<<"$speed"
check "... between 7.0 and 7.5 s" within 7.0 7.5

echo "== One copy per user"
listening() { inns ss -ltnH | awk '{print $4}' | sort | tr '\n' ' '; }
opened_count() { grep -cx "$url" "$work/opened" || true; }
before=$(listening)
opens=$(opened_count)
"${in_ns[@]}" timeout 30 wine "$exe" >"$work/second" 2>"$work/second.err" </dev/null && rc=0 || rc=$?
check "a second start ends with status 0" test "$rc" -eq 0
check "... its banner the first copy's" cmp -s "$work/second" "$work/out"
check "... and nothing on standard error" test ! -s "$work/second.err"
for _ in $(seq 1 30); do (($(opened_count) > opens)) && break; sleep 0.1; done
check "the first copy opened its page again" test "$(opened_count)" -eq $((opens + 1))
check "... and no more ports listen" test "$(listening)" = "$before"
channel() {  # TEXT: what the helper got for it on the user's channel
  inns wine "$helper" channel "$1" >"$work/said" 2>/dev/null </dev/null || true
  cat "$work/said"
}
for garbage in 'GET / HTTP/1.1\r\n\r\n' 'tavrin-nodrella mostrar-pagina\nmas\n' 'tavrin-nodrella exit\n' ''; do
  check "refused on the channel: '$garbage'" test "$(channel "$garbage")" = absent
done
check "... the page not opened for any of them" test "$(opened_count)" -eq $((opens + 1))
check "... and the copy serves on" test "$(inns curl -s -o /dev/null -w '%{http_code}' "$url")" = 200
check "the request itself answered with the page's address" test "$(channel 'tavrin-nodrella mostrar-pagina\n')" = "answered $url"

banner_in() { for _ in $(seq 1 200); do grep -q $'\n' "$1" 2>/dev/null && return; sleep 0.1; done; }
exit=$(post api/exit)
# A start right after the exit route's answer: the going copy has stopped
# answering, so the start serves its own page.
start_copy "$work/p0"
p0=$copy_pid
copies+=("$p0")
check "exit route" test "$(head -n1 <<<"$exit")" = '{"ok":true}'
status=1
for _ in $(seq 1 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
wait "$program_pid" && status=0 || status=$?
program_pid=""
check "exit status 0" test "$status" -eq 0
check "nothing more on standard output" test "$(wc -l < "$work/out")" -eq 1
banner_in "$work/p0"
p0url=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/' "$work/p0" || true)
check "a start right after the exit route serves its own page" test -n "$p0url" -a "$p0url" != "$url"
check "... which answers" test "$(inns curl -s -o /dev/null -w '%{http_code}' "$p0url")" = 200
check "... and the going copy opened no page for it" test "$(opened_count)" -eq $((opens + 1))
inns curl -s -o /dev/null -X POST -H "X-Nodrella-Token: $(page_token "$ns" "$p0url")" "${p0url}api/exit" || true
for _ in $(seq 1 100); do kill -0 "$p0" 2>/dev/null || break; sleep 0.1; done

echo "== One copy per user: after the first copy, two starts at the same moment"
start_copy "$work/p1"
p1=$copy_pid
start_copy "$work/p2"
p2=$copy_pid
copies+=("$p1" "$p2")
banner_in "$work/p1"
banner_in "$work/p2"
check "both print one address" bash -c "grep -qE 'Interfaz local: http://127\.0\.0\.1:[0-9]+/$' '$work/p1' && cmp -s '$work/p1' '$work/p2'"
for _ in $(seq 1 100); do ! kill -0 "$p1" 2>/dev/null || ! kill -0 "$p2" 2>/dev/null && break; sleep 0.1; done
ended="" survivor=""
kill -0 "$p1" 2>/dev/null || { ended=$p1; survivor=$p2; }
kill -0 "$p2" 2>/dev/null || { ended=${ended:+both} ; ended=${ended:-$p2}; survivor=${survivor:-$p1}; }
check "one of them ended" test -n "$ended" -a "$ended" != both
rc=1
[[ -n "$ended" && "$ended" != both ]] && { wait "$ended" && rc=0 || rc=$?; }
check "... with status 0" test "$rc" -eq 0
url=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/' "$work/p1" || true)
check "the other serves that page" test "$(inns curl -s -o /dev/null -w '%{http_code}' "$url")" = 200

echo "== One copy per user: a copy that does not answer"
if [[ -n "$survivor" && "$ended" != both ]]; then
  kill -STOP "$survivor"
  t0=$(date +%s.%N)
  start_copy "$work/p3"
  copies+=("$copy_pid")
  banner_in "$work/p3"
  took=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  kill -CONT "$survivor"
  echo "a start beside a stopped copy printed its banner after $took s"
  third=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/' "$work/p3" || true)
  check "a start beside a stopped copy serves on its own" test -n "$third" -a "$third" != "$url"
  check "... its page" test "$(inns curl -s -o /dev/null -w '%{http_code}' "$third")" = 200
  check "... after the 2 s it waited for an answer, and not much longer" within 2 8
fi
check_summary
