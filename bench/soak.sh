#!/usr/bin/env bash
# The program under mixed use for a long while, in a network namespace of
# its own with the local test service under the service host name: in each
# round a speed test, an audit, refused requests of a dozen kinds, a start
# that hands over, and a flood of idle connections. Every round prints the
# program's resident memory, descriptors and threads; at the end, the
# growth of its resident memory from the sixth of the run to its end (from
# minute 10 to minute 60 in the hour-long run), which must stay within
# 8 MiB: the exit status is 1 past it, or when a job failed.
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
# Requests the program refuses, each of its own kind.
refused() {
  local c=(inns curl -s -o /dev/null --max-time 5)
  "${c[@]}" "${url}api/audit"                                             # GET: 405
  "${c[@]}" -X POST "${url}api/audit"                                     # no token: 403
  "${c[@]}" -X POST -H "X-Nodrella-Token: ${token%?}0" "${url}api/speed"  # wrong token: 403
  "${c[@]}" -X POST -H "X-Nodrella-Token: $token" -H 'Content-Length: 5000' "${url}api/exit"  # too large: 413
  "${c[@]}" -X POST -H "X-Nodrella-Token: $token" -H 'Host: evil.example' "${url}api/audit"  # another host
  "${c[@]}" --path-as-is "${url}a/../api/audit"                           # a path not clean: 301
  "${c[@]}" -X DELETE "${url}api/exit"                                    # another method: 405
  "${c[@]}" -H 'Transfer-Encoding: chunked' -d x "${url}api/audit"        # a body: refused
  "${c[@]}" -H "X-Big: $(head -c 20000 /dev/zero | tr '\0' a)" "$url"  # a head too large
  printf 'GARBAGE\r\n\r\n' | inns timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port; cat >&3; cat <&3 >/dev/null" || true
  printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n' | inns timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port; cat >&3; sleep 1" || true
}
# 64 connections opened at once, held a second, closed.
flood() {
  inns bash -c "for i in \$(seq 1 64); do exec {fd}<>/dev/tcp/127.0.0.1/$port || true; done; sleep 1" 2>/dev/null || true
}
sample() {  # elapsed seconds, resident KiB, descriptors, threads
  local rss threads fds
  rss=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$program/status")
  threads=$(sed -n 's/^Threads:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$program/status")
  fds=$(ls "/proc/$program/fd" | wc -l)
  echo "$1 $rss $fds $threads"
}

echo "soak of ${seconds} s"
echo "seconds  resident KiB  descriptors  threads  (jobs failed)"
start=$SECONDS failed=0 rounds=0 reference=""
first=$(sample 0)
printf '%7s %13s %12s %8s\n' $first
while ((SECONDS - start < seconds)); do
  [[ "$(api /api/speed)" == 200 ]] || failed=$((failed + 1))
  [[ "$(api /api/audit)" == 200 ]] || failed=$((failed + 1))
  refused
  inns env PATH="$work/bin:/usr/bin:/bin" "$bin" > "$work/second" 2>&1 || failed=$((failed + 1))
  grep -q "$url" "$work/second" || failed=$((failed + 1))
  flood
  rounds=$((rounds + 1))
  now=$(sample $((SECONDS - start)))
  printf '%7s %13s %12s %8s  (%d)\n' $now "$failed"
  # The reference: the first sample past a sixth of the run.
  [[ -z "$reference" ]] && ((SECONDS - start >= seconds / 6)) && reference=$now
done
sleep 2
last=$(sample $((SECONDS - start)))
printf '%7s %13s %12s %8s  (after the last round)\n' $last
read -r _ ref_rss _ _ <<<"$reference"
read -r _ last_rss last_fds last_threads <<<"$last"
read -r _ _ first_fds first_threads <<<"$first"
growth=$((last_rss - ref_rss))
echo "rounds: $rounds; jobs failed: $failed; resident memory from $((ref_rss / 1024)) MiB at a sixth of the run to" \
  "$((last_rss / 1024)) MiB at its end: ${growth} KiB; descriptors $first_fds -> $last_fds, threads $first_threads -> $last_threads"
((failed == 0)) || { echo "not ok - jobs failed"; exit 1; }
((growth <= 8192)) || { echo "not ok - resident memory grew by more than 8 MiB"; exit 1; }
echo "ok - resident memory within 8 MiB of its value at a sixth of the run"
