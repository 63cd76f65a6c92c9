#!/usr/bin/env bash
# The program under mixed use for a long while, in a network namespace of
# its own with the local test service under the service host name: in each
# round a speed test, an audit refused while it runs (busy), an audit, an
# audit whose client leaves (abandoned: the next one is admitted), refused
# requests of a dozen kinds (each status checked), a start that hands over
# (within 10 s), and a flood of idle connections past the server's cap
# while the page is still served. Every step has a time limit. Every round
# prints the program's resident memory, descriptors, threads and the
# allocator's arenas; the exit status is 1 when a step failed, when the
# resident memory grew by more than 256 KiB from a sixth of the run to its
# end (an hour grew by 4 KiB; without the program's arena limit and trim a
# 3-minute run grew by 636 KiB), when the arenas passed the program's limit
# of 4, or when the descriptors or threads ended above where they began.
#   bench/soak.sh NODRELLA_BIN SERVICE_HOST [SECONDS]   (root; 3600 s by default)
# (The program sets its allocator's arena limit itself at start, which
# GLIBC_TUNABLES in the environment cannot raise.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 host=$2 seconds=${3:-3600}
[[ $EUID -eq 0 ]] || { echo "needs root for its network namespace" >&2; exit 1; }
source "$here/../tests/support/netns.sh"
ns="nodr-soak-$$" sink="nodr-soaksink-$$"
work=$(mktemp -d)
program="" service_pid=""
cleanup() {
  [[ -n "$program" ]] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null || true
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  remove_netns "$ns" "$sink"
  rm -rf "$work"
}
trap cleanup EXIT
isolated_netns "$ns" "$sink" ns1 10.98.0.1 10.98.0.254 "$host"
"$here/../tests/service/make-certs.sh" "$work/certs" "$host" 10.98.0.1 >/dev/null
trust_only "$ns" "$work/certs/ca.pem"
start_test_service "$ns" 10.98.0.1 "$work/certs" "$work/service.out"
# A browser opener that opens nothing.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
inns() { ip netns exec "$ns" "$@"; }
# (Started with exec's own chain, ip then env, so that $! is the program.)
ip netns exec "$ns" env PATH="$work/bin:/usr/bin:/bin" "$bin" > "$work/out" 2> "$work/err" &
program=$!
for _ in $(seq 1 100); do grep -q 'Interfaz local' "$work/out" 2>/dev/null && break; sleep 0.05; done
url=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/' "$work/out")
port=${url##*:}; port=${port%/}
token=$(page_token "$ns" "$url")
[[ -n "$token" ]] || { echo "the program did not start: $(cat "$work/err")" >&2; exit 1; }

api() {  # PATH [CURL_ARGS...]: the status of a POST to the API with the token
  local path=$1; shift
  inns curl -s -o /dev/null -w '%{http_code}' --max-time 70 -X POST -H "X-Nodrella-Token: $token" "$@" "${url}${path#/}"
}
# Requests the program refuses, each of its own kind, with the status it
# must answer; prints one line for each that answered otherwise.
refused() {
  local c=(inns curl -s -o /dev/null -w '%{http_code}' --max-time 5) t=(-H "X-Nodrella-Token: $token") wrong
  # The token with its last character changed.
  wrong=${token%?}$([[ ${token: -1} == 0 ]] && echo 1 || echo 0)
  expect() { local want=$1 what=$2; shift 2; local got; got=$("$@" || true); [[ "$got" == "$want" ]] || echo "$what: $got"; }
  expect 405 "GET" "${c[@]}" "${url}api/audit"
  expect 403 "no token" "${c[@]}" -X POST "${url}api/audit"
  expect 403 "wrong token" "${c[@]}" -X POST -H "X-Nodrella-Token: $wrong" "${url}api/speed"
  expect 413 "a body too large" "${c[@]}" -X POST "${t[@]}" -H 'Content-Length: 5000' "${url}api/exit"
  expect 413 "a body of undeclared length" "${c[@]}" -X POST "${t[@]}" -H 'Transfer-Encoding: chunked' -d x "${url}api/exit"
  expect 403 "another host" "${c[@]}" -X POST "${t[@]}" -H 'Host: evil.example' "${url}api/audit"
  expect 301 "a path not clean" "${c[@]}" --path-as-is "${url}a/../api/audit"
  expect 405 "another method" "${c[@]}" -X DELETE "${url}api/exit"
  expect 400 "a head too large" "${c[@]}" -H "X-Big: $(head -c 70000 /dev/zero | tr '\0' a)" "$url"
  expect 400 "garbage" inns timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port; printf 'GARBAGE\r\n\r\n' >&3; head -c 12 <&3 | cut -c10-12"
  printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n' | inns timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port; cat >&3; sleep 1" || true
}
# 300 connections opened at once, past the server's cap of 256: the oldest
# idle ones give way, and the page is still served while they are held.
flood() {
  inns timeout 20 bash -c "for i in \$(seq 1 300); do exec {fd}<>/dev/tcp/127.0.0.1/$port || true; done
    curl -s -o /dev/null -w '%{http_code}' --max-time 5 '$url'" 2>/dev/null || true
}
# The allocator's arenas besides the main one: heaps of 64 MiB, aligned to
# their size, in the process's anonymous mappings.
arenas() {
  python3 - "/proc/$program/maps" <<'PY'
import sys
size = 64 << 20
regions = []
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) == 5 or (len(f) == 6 and f[5] == ""):
        a, b = (int(x, 16) for x in f[0].split("-"))
        regions.append((a, b))
heaps, i = 0, 0
while i < len(regions):
    a, b = regions[i]
    if a % size == 0:
        end, j = b, i + 1
        while j < len(regions) and regions[j][0] == end and end - a < size:
            end, j = regions[j][1], j + 1
        if end - a == size:
            heaps += 1
            i = j
            continue
    i += 1
print(heaps)
PY
}
sample() {  # elapsed seconds, resident KiB, descriptors, threads, arenas besides the main one
  local rss threads fds
  rss=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$program/status")
  threads=$(sed -n 's/^Threads:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$program/status")
  fds=$(ls "/proc/$program/fd" | wc -l)
  echo "$1 $rss $fds $threads $(arenas)"
}

echo "soak of ${seconds} s"
echo "seconds  resident KiB  descriptors  threads  arenas  (steps failed)"
start=$SECONDS failed=0 rounds=0 reference="" max_arenas=0
first=$(sample 0)
printf '%7s %13s %12s %8s %7s\n' $first
fail() { failed=$((failed + 1)); echo "  failed: $*"; }
while ((SECONDS - start < seconds)); do
  # An audit (a few seconds: its private router never answers), and a
  # speed test asked for meanwhile: busy (429); then a speed test.
  api /api/audit > "$work/audit" &
  audit=$!
  sleep 0.5
  busy=$(api /api/speed)
  wait "$audit" || true
  [[ "$(cat "$work/audit")" == 200 ]] || fail "audit: $(cat "$work/audit")"
  [[ "$busy" == 429 ]] || fail "a speed test during the audit: $busy"
  s=$(api /api/speed); [[ "$s" == 200 ]] || fail "speed test: $s"
  # An audit whose client leaves after a second: the job ends with it, and
  # the next audit is admitted (at once, or within 5 s).
  api /api/audit --max-time 1 > /dev/null || true
  for _ in $(seq 1 10); do s=$(api /api/audit); [[ "$s" == 429 ]] || break; sleep 0.5; done
  [[ "$s" == 200 ]] || fail "an audit after an abandoned one: $s"
  while read -r wrong; do fail "refused request, $wrong"; done < <(refused)
  inns timeout 10 env PATH="$work/bin:/usr/bin:/bin" "$bin" > "$work/second" 2>&1 || fail "second start: status $?"
  grep -q "$url" "$work/second" || fail "second start: no hand-over"
  s=$(flood); [[ "$s" == 200 ]] || fail "the page during a flood past the cap: $s"
  rounds=$((rounds + 1))
  now=$(sample $((SECONDS - start)))
  printf '%7s %13s %12s %8s %7s  (%d)\n' $now "$failed"
  read -r _ _ _ _ a <<<"$now"
  ((a > max_arenas)) && max_arenas=$a
  # The reference: the first sample past a sixth of the run.
  [[ -z "$reference" ]] && ((SECONDS - start >= seconds / 6)) && reference=$now
done
# The speed test's idle connection is closed 10 s after its last use.
sleep 12
last=$(sample $((SECONDS - start)))
printf '%7s %13s %12s %8s %7s  (after the last round)\n' $last
read -r _ ref_rss _ _ _ <<<"$reference"
read -r _ last_rss last_fds last_threads _ <<<"$last"
read -r _ _ first_fds first_threads _ <<<"$first"
growth=$((last_rss - ref_rss))
echo "rounds: $rounds; steps failed: $failed; resident memory from $ref_rss KiB at a sixth of the run to" \
  "$last_rss KiB at its end: ${growth} KiB; descriptors $first_fds -> $last_fds, threads $first_threads -> $last_threads;" \
  "arenas besides the main one: at most $max_arenas"
verdict=0
judge() { if eval "$1"; then echo "ok - $2"; else echo "not ok - $2"; verdict=1; fi; }
judge '((failed == 0))' "every step of every round as it should be"
judge '((growth <= 256))' "resident memory within 256 KiB of its value at a sixth of the run"
judge '((max_arenas <= 3))' "the allocator's arenas within the program's limit of 4"
judge '((last_fds <= first_fds))' "descriptors back where they began"
judge '((last_threads <= first_threads))' "threads back where they began"
exit $verdict
