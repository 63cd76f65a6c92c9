#!/usr/bin/env bash
# The test service's Debian package on this machine's Debian, untouched: in
# a mount namespace of its own, /etc, /usr and /var are overlays whose
# changes live in memory and go with it, /run is empty, and a network
# namespace of its own has no way out. There the package is installed
# (nothing starts before its host name and certificate are set),
# configured with a test certificate, its nginx started as its unit starts
# it, the program's speed test run against it, the check command run
# passing and failing, the package upgraded to a second revision (an edited
# configuration file kept), removed and purged; nginx's and nftables' own
# files are compared byte for byte with what they were before.
#   tests/package/service.sh DIST NODRELLA_BIN SERVICE_HOST
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ "${1:-}" != --inside ]]; then
  [[ $# -eq 3 ]] || { echo "usage: $0 DIST NODRELLA_BIN SERVICE_HOST" >&2; exit 2; }
  [[ $EUID -eq 0 ]] || { echo "needs root for its namespaces" >&2; exit 1; }
  dist=$(realpath "$1")
  debs=("$dist"/nodrella-test-service_*_amd64.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "no single test service package in $dist" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'umount -R "$work" 2>/dev/null || true; rm -rf "$work"' EXIT
  # The second revision: the same files but two configuration files, one
  # that the trial edits before the upgrade (upload.conf) and one it leaves
  # (http.conf).
  dpkg-deb -R "${debs[0]}" "$work/rev2"
  version=$(dpkg-deb -f "${debs[0]}" Version)
  second="${version%-*}-$((${version##*-} + 1))"
  sed -i "s/^Version: .*/Version: $second/" "$work/rev2/DEBIAN/control"
  echo "# Second revision." | tee -a "$work/rev2/etc/nodrella-test-service/upload.conf" \
    >> "$work/rev2/etc/nodrella-test-service/http.conf"
  dpkg-deb --root-owner-group -b "$work/rev2" "$work/second.deb" >/dev/null
  "$here/../service/make-certs.sh" "$work/certs" "$3" 10.97.0.1 >/dev/null
  unshare --mount --net --propagation private "$0" --inside "$work" "${debs[0]}" "$work/second.deb" "$2" "$3" "$second"
  exit
fi
shift
work=$1 first=$2 second_deb=$3 bin=$4 host=$5 second=$6
source "$here/../support/check.sh"
mkdir "$work/ov"
mount -t tmpfs tmpfs "$work/ov"
for d in etc usr var; do
  mkdir -p "$work/ov/$d/up" "$work/ov/$d/work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$work/ov/$d/up,workdir=$work/ov/$d/work" "/$d"
done
mount -t tmpfs tmpfs /run
sink_pid=""
cleanup() {
  [[ -n "$sink_pid" ]] && kill "$sink_pid" 2>/dev/null || true
  local pid
  pid=$(cat /run/nodrella-test-service-nginx.pid 2>/dev/null) && kill -QUIT "$pid" 2>/dev/null || true
}
trap cleanup EXIT
# The service's address, on loopback, named in the hosts file; no
# resolver, no route out; the test CA the whole trust store.
ip link set lo up
ip addr add 10.97.0.1/24 dev lo
printf '127.0.0.1 localhost\n10.97.0.1 %s\n' "$host" > /etc/hosts
printf 'nameserver 127.0.0.1\n' > /etc/resolv.conf
cp "$work/certs/ca.pem" /etc/ssl/certs/ca-certificates.crt

# nginx's and nftables' own files, and Debian's nginx configuration.
others() {
  { dpkg -L nginx nginx-common libnginx-mod-http-js nftables; find /etc/nginx; echo /etc/nftables.conf; } |
    sort -u | while read -r f; do if [[ -f "$f" && ! -L "$f" ]]; then sha256sum "$f"; fi; done
}
others > "$work/others.before"
echo "nginx's and nftables' files: $(wc -l < "$work/others.before")"

echo "== Installed: nothing serves before the host name and the certificate are set"
dpkg -i "$first" > "$work/install.log" 2>&1 && rc=0 || rc=$?
cat "$work/install.log"
check "installed" test "$rc" -eq 0
check "... it names the host name as missing" grep -q "set server_name in /etc/nodrella-test-service/site.conf" "$work/install.log"
check "... and the certificate" grep -q "the certificate: /etc/nodrella-test-service/fullchain.pem is not there" "$work/install.log"
check "... no site enabled" test ! -e /var/lib/nodrella-test-service/enabled/site.conf
check "... no firewall table" bash -c '! nft list table inet nodrella_test_service >/dev/null 2>&1'
check "... nothing listens" test -z "$(ss -Hltn 'sport = :443')"
conffiles=$(dpkg-query -W -f='${Conffiles}\n' nodrella-test-service | awk 'NF {print $1}' | sort | tr '\n' ' ')
echo "configuration files: $conffiles"
check "ten configuration files, under /etc" test "$(wc -w <<<"$conffiles")" -eq 10 -a -z "$(tr ' ' '\n' <<<"$conffiles" | grep -v '^/etc/' | grep .)"
check "the data files made at installation" test "$(stat -c %s /var/lib/nodrella-test-service/blob-1m /var/lib/nodrella-test-service/blob-8m /var/lib/nodrella-test-service/empty | tr '\n' ' ')" = "1048576 8388608 0 "

echo "== Configured and started as its units start it"
cp "$work/certs/server.pem" /etc/nodrella-test-service/fullchain.pem
cp "$work/certs/server.key" /etc/nodrella-test-service/privkey.pem
# Two names: the first is the service's.
sed -i "s|# server_name speed.example.net;|server_name $host www.$host;|" /etc/nodrella-test-service/site.conf
# unit FILE KEY: the command lines of KEY in the installed unit FILE.
unit() { sed -n "s/^$2=-\?//p" "/lib/systemd/system/$1"; }
mkdir -m 755 /run/nodrella-test-service
$(unit nodrella-upload-sink.service ExecStart) &
sink_pid=$!
nodrella-test-service-apply > "$work/apply.log" 2>&1 && rc=0 || rc=$?
cat "$work/apply.log"
check "apply: in force" test "$rc" -eq 0
check "... the site of one machine enabled" grep -q "site enabled: machine (/etc/nodrella-test-service/site.conf) for $host" "$work/apply.log"
check "... the firewall table loaded" bash -c 'nft list table inet nodrella_test_service >/dev/null'
while read -r line; do $line; done < <(unit nodrella-test-service.service ExecStartPre; unit nodrella-test-service.service ExecStart)
for _ in $(seq 1 50); do [[ -n "$(ss -Hltn 'sport = :443')" ]] && break; sleep 0.1; done
check "nginx of the service listens on 443" test -n "$(ss -Hltn 'sport = :443')"
check "... apart from Debian's nginx: its own pid file" test -s /run/nodrella-test-service-nginx.pid

mkdir -p "$work/program"
"$bin" > "$work/program/out" 2> "$work/program/err" &
program=$!
for _ in $(seq 1 100); do grep -q 'Interfaz local' "$work/program/out" 2>/dev/null && break; sleep 0.05; done
url=$(grep -oE 'http://127\.0\.0\.1:[0-9]+/' "$work/program/out")
token=$(curl -s --max-time 10 "$url" | grep -oE 'const TOKEN = "[0-9a-f]{48}"' | cut -d'"' -f2)
reply=$(curl -s --max-time 70 -X POST -H "X-Nodrella-Token: $token" -w '\n%{http_code}' "${url}api/speed")
curl -s -X POST -H "X-Nodrella-Token: $token" "${url}api/exit" >/dev/null
wait "$program" || true
echo "the program's speed test: $(head -c 200 <<<"$reply")"
check "the program's speed test passes" test "$(tail -n1 <<<"$reply")" = 200
check "... with its figures" grep -qE '"download_mbps":[0-9.]+,"upload_mbps":[0-9.]+' <<<"$reply"

echo "== The check command"
# checked NAME STATUS PATTERN...: the check command's status and words.
checked() {
  local name=$1 want=$2 rc
  shift 2
  nodrella-test-service-check > "$work/check.log" 2>&1 && rc=0 || rc=$?
  cat "$work/check.log"
  check "$name: exit status $want" test "$rc" -eq "$want"
  for pattern in "$@"; do check "... '$pattern'" grep -qF -- "$pattern" "$work/check.log"; done
}
checked "installed and running" 0 "ok    ping: 200, empty" "ok    download: 200, 8388608 bytes" \
  "ok    upload: 200, 3145728 bytes acknowledged" "ok    firewall: table inet nodrella_test_service loaded (machine)" \
  "ok    data file /var/lib/nodrella-test-service/blob-8m: 8388608 bytes" "4096 connections and 8192 files a worker" \
  "all 13 checks passed"
rm /var/lib/nodrella-test-service/blob-8m
checked "a data file missing" 1 \
  "FAIL  data file /var/lib/nodrella-test-service/blob-8m: missing: dpkg-reconfigure nodrella-test-service" \
  "FAIL  download: status 500" "2 of 13 checks failed"
dpkg-reconfigure nodrella-test-service > "$work/reconfigure.log" 2>&1
checked "... made again by dpkg-reconfigure" 0 "all 13 checks passed"
nft delete table inet nodrella_test_service
checked "the rule set not loaded" 1 \
  "FAIL  firewall: table inet nodrella_test_service not loaded: systemctl restart nodrella-test-service-firewall" \
  "1 of 13 checks failed"
nodrella-test-service-apply >/dev/null
checked "... loaded again by apply" 0 "all 13 checks passed"

echo "== nginx's configuration guards every reload"
cp /etc/nodrella-test-service/upload.conf "$work/upload.conf"
echo "limit_conn nodrella_nowhere 1;" >> /etc/nodrella-test-service/upload.conf
nodrella-test-service-apply > "$work/apply.log" 2>&1 && rc=0 || rc=$?
cat "$work/apply.log"
check "a broken configuration: apply refuses" test "$rc" -eq 1
check "... with nginx's own words" grep -q "nginx's configuration fails its test, nothing changed" "$work/apply.log"
check "... the running service goes on" curl -sf -o /dev/null "https://$host/functions/tavrin-network-test?mode=ping&n=1"
cp "$work/upload.conf" /etc/nodrella-test-service/upload.conf

echo "== The same package on a node: one setting"
sed -i 's/^ROLE=machine$/ROLE=node/' /etc/nodrella-test-service/settings
sed -i "s|# server_name speed.example.net;|server_name $host;|" /etc/nodrella-test-service/site-node.conf
nodrella-test-service-apply > "$work/apply.log" 2>&1 && rc=0 || rc=$?
cat "$work/apply.log"
check "a node: in force" test "$rc" -eq 0
check "... its site enabled" grep -q "site enabled: node (/etc/nodrella-test-service/site-node.conf)" "$work/apply.log"
check "... its rule set, which lets only the balancers in" bash -c 'nft list set inet nodrella_test_service balancers4 >/dev/null'
check "... a user straight at it is not served" \
  test "$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' "https://$host/functions/tavrin-network-test?mode=ping&n=1")" = 000
sed -i 's/^ROLE=node$/ROLE=machine/' /etc/nodrella-test-service/settings
nodrella-test-service-apply >/dev/null
# A reload's new workers take over in a moment.
for _ in $(seq 1 50); do
  curl -sf -o /dev/null "https://$host/functions/tavrin-network-test?mode=ping&n=1" && break
  sleep 0.1
done
checked "one machine again" 0 "all 13 checks passed"

echo "== Upgraded to a second revision"
others > "$work/others.installed"
check "nginx's and nftables' files as they were, installed" cmp "$work/others.before" "$work/others.installed"
sed -i 's/^limit_conn nodrella_uploads 256;/limit_conn nodrella_uploads 128;/' /etc/nodrella-test-service/upload.conf
cp /etc/nodrella-test-service/upload.conf "$work/edited.conf"
cp /etc/nodrella-test-service/site.conf "$work/site.conf"
dpkg -i --force-confdef --force-confold "$second_deb" > "$work/upgrade.log" 2>&1 && rc=0 || rc=$?
cat "$work/upgrade.log"
check "upgraded" test "$rc" -eq 0 -a "$(dpkg-query -W -f='${Version}' nodrella-test-service)" = "$second"
check "... the edited upload.conf kept" cmp "$work/edited.conf" /etc/nodrella-test-service/upload.conf
check "... the new one beside it" grep -q "# Second revision." /etc/nodrella-test-service/upload.conf.dpkg-dist
check "... the site's host name kept" cmp "$work/site.conf" /etc/nodrella-test-service/site.conf
check "... an unedited configuration file is the new revision's" grep -q "# Second revision." /etc/nodrella-test-service/http.conf
checked "after the upgrade" 0 "128 uploads at once" "all 13 checks passed"

echo "== Removed, then purged"
dpkg -r nodrella-test-service > "$work/remove.log" 2>&1 && rc=0 || rc=$?
cat "$work/remove.log"
check "removed" test "$rc" -eq 0
for _ in $(seq 1 50); do [[ -z "$(ss -Hltn 'sport = :443')" ]] && break; sleep 0.1; done
check "... its nginx stopped" test -z "$(ss -Hltn 'sport = :443')"
check "... its firewall table deleted" bash -c '! nft list table inet nodrella_test_service >/dev/null 2>&1'
check "... the site disabled" test ! -e /var/lib/nodrella-test-service/enabled
check "... its configuration files kept" test -f /etc/nodrella-test-service/settings -a -f /etc/nodrella-test-service/upload.conf
dpkg -P nodrella-test-service > "$work/purge.log" 2>&1 && rc=0 || rc=$?
cat "$work/purge.log"
check "purged" test "$rc" -eq 0
kill "$sink_pid" 2>/dev/null || true
wait "$sink_pid" 2>/dev/null || true
sink_pid=""
left=$(find /etc /usr /var -name '*nodrella-test-service*' -o -name '*nodrella-upload-sink*' 2>/dev/null)
check "nothing of it left by name" test -z "$left"
# Everything the overlays still hold besides dpkg's own records, the
# manual pages' index and what the trial itself set up.
changed=$(cd "$work/ov" && find etc/up usr/up var/up -mindepth 1 \( -type f -o -type l -o -type c \) |
  grep -vE '^var/up/(lib/dpkg/|log/dpkg\.log$|cache/man/|cache/debconf/)' |
  grep -vxE 'etc/up/(hosts|resolv\.conf|ssl/certs/ca-certificates\.crt)' || true)
[[ -n "$changed$left" ]] && echo "left: $left $changed"
check "nothing of it left in /etc, /usr or /var" test -z "$changed"
others > "$work/others.after"
check "nginx's and nftables' files as they were" cmp "$work/others.before" "$work/others.after"
check_summary
