#!/usr/bin/env bash
# What the program and the test service must agree on stands once, in
# src/base/service_terms.h, which the program, the upload sink and the C++
# benchmarks include. The files that cannot include it (the service's
# nginx, njs and start script, the shell benchmark) are held against it
# here: asking the program for another size, or changing a time limit on
# one side only, fails this check instead of failing only against the real
# service.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
source "$here/../support/check.sh"
terms=$top/src/base/service_terms.h
deploy=$top/deploy

# term NAME: the value the header gives NAME (a number, or a list of them).
term() { sed -n "s/.* $1\(\[\]\)\? = {\?\([0-9, ]*\)}\?;.*/\2/p; s/.* $1{\([0-9]*\)};.*/\1/p" "$terms" | tr -d ' '; }
warm=$(term kWarmUpBytes) download=$(term kDownloadBytes) uploads=$(term kUploadBytes) max=$(term kMaxUploadBytes)
tls=$(term kTlsLimit) head=$(term kHeadLimit) whole=$(term kWholeLimit)
echo "terms: warm-up $warm, downloads $download, uploads $uploads, the service's cap $max; limits $tls/$head/$whole ms"
largest_upload=${uploads##*,}
check "the header gives every term" test -n "$warm" -a -n "$download" -a -n "$uploads" -a -n "$max" -a -n "$tls" -a -n "$head" -a -n "$whole"
check "the largest upload fits under the service's cap" test "$largest_upload" -le "$max"

js=$deploy/nginx/nodrella.js
check "njs: the largest download is the counted downloads' size" grep -q "^const MAX_DOWNLOAD = $download;" "$js"
check "njs: the small data file serves the warm-up" grep -q "downloadSize(r) <= $warm ? \"/blob-1m\"" "$js"
check "nginx: the dispatcher's shortcuts name both sizes" \
  test "$(grep -oE 'mode=download&bytes=[0-9]+' "$deploy/nginx/http.conf" | sort -u | tr '\n' ' ')" = \
  "mode=download&bytes=$warm mode=download&bytes=$download "
check "nginx: uploads past the service's cap refused" grep -qx "client_max_body_size $((max / 1048576))m;" "$deploy/nginx/locations.conf"
check "start script: the data files the downloads' sizes" \
  test "$(grep -oE '^truncate -s [0-9]+' "$deploy/run-test-service.sh" | awk '{print $3}' | tr '\n' ' ')" = "$warm $download "
check "start script: its printed checks ask for a counted download" grep -q "bytes=$download&n=1" "$deploy/run-test-service.sh"
check "package: the data files it makes the downloads' sizes" \
  grep -q "blob-1m:$warm blob-8m:$download empty:0" "$top/packaging/test-service/postinst"
check "check command: a counted download, the largest upload" \
  bash -c 'grep -q "bytes=$1&n=1" "$3" && grep -q "head -c $2 /dev/urandom" "$3"' _ "$download" "$largest_upload" \
  "$deploy/bin/nodrella-test-service-check"
check "... and send the largest upload" grep -q "head -c $largest_upload /dev/urandom" "$deploy/run-test-service.sh"
# The service's time limits are the program's: the handshake and the head
# within theirs together, a body or an answer that stops for the head's.
check "nginx: the handshake and the head within the program's two limits" \
  grep -qx "client_header_timeout $(((tls + head) / 1000))s;" "$deploy/nginx/locations.conf"
check "nginx: a stalled body dropped after the head's limit" \
  grep -qx "client_body_timeout $((head / 1000))s;" "$deploy/nginx/locations.conf"
check "nginx: a stalled answer dropped after the head's limit" \
  grep -qx "send_timeout $((head / 1000))s;" "$deploy/nginx/locations.conf"
for t in client server; do
  check "HAProxy: its $t time-out outlasts the program's whole request" \
    test "$(sed -n "s/^ *timeout $t \([0-9]*\)s$/\1/p" "$deploy/haproxy/nodrella.cfg")" -gt $((whole / 1000))
done
check "link benchmark: the same transfers" \
  grep -q "for b in $warm $download $download; do" "$top/bench/link-speed.sh"
check "link benchmark: the same upload bodies" \
  test "$(grep -oE '^head -c [0-9]+ /dev/urandom' "$top/bench/link-speed.sh" | awk '{print $3}' | tr '\n' ',')" = "$uploads,"
check_summary
