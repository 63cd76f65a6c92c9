#!/usr/bin/env bash
# Starts the Nodrella test service on nginx in the foreground, for a trial,
# from this folder's configuration: nothing is installed, everything lives
# in a temporary folder removed at the end.
#   deploy/run-test-service.sh (--cert FILE --key FILE | --make-cert NAME) --port N [--address A] [--http1]
#                              [--behind BALANCER] [--log FILE] [--error-log FILE] [--workers N] [--sink FILE]
# --make-cert makes a throw-away CA and a certificate for NAME in that
# folder and prints the CA's path and the commands that check the service;
# --address is the one address to listen on, IPv4 or IPv6 (without it,
# every address of both families, as the installed site); --http1 leaves
# HTTP/2 out; --behind runs it as a node behind the balancer at address
# BALANCER (nginx/site-node.conf: PROXY protocol, served only for it);
# --log writes nginx's access log to FILE and its log of refusals to
# FILE-refused; --error-log writes nginx's error log to FILE at the level
# the installed main settings keep (without it, to standard error with
# notices); --workers sets the number of worker processes; --sink names
# the upload sink program (src/upload_sink; without it, build/ of this
# tree has it, or it is on the PATH). Every other main setting
# (connections per worker, the file limit) is the installed one, read from
# nginx/nginx.conf. Needs nginx and its JavaScript module (Debian: nginx,
# libnginx-mod-http-js), and openssl for --make-cert. Ctrl-C stops it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() {
  echo "usage: $0 (--cert FILE --key FILE | --make-cert NAME) --port N [--address A] [--http1]" \
    "[--behind BALANCER] [--log FILE] [--error-log FILE] [--workers N] [--sink FILE]" >&2
  exit 2
}
cert="" key="" name="" port="" address="" http2=" http2" behind="" log=off errlog="" workers="" sink=""
while (($#)); do
  case "$1" in
    --cert) cert=$(realpath "$2"); shift 2 ;;
    --key) key=$(realpath "$2"); shift 2 ;;
    --make-cert) name=$2; shift 2 ;;
    --port) port=$2; shift 2 ;;
    --address) address=${2#[}; address=${address%]}; shift 2 ;;
    --http1) http2=""; shift ;;
    --behind) behind=$2; shift 2 ;;
    --log) log=$(realpath "$2"); shift 2 ;;
    --error-log) errlog=$(realpath "$2"); shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --sink) sink=$(realpath "$2"); shift 2 ;;
    *) usage ;;
  esac
done
[[ -n "$port" ]] || usage
[[ -n "$name" && -z "$cert$key" ]] || [[ -z "$name" && -n "$cert" && -n "$key" ]] || usage
module=/usr/lib/nginx/modules/ngx_http_js_module.so
[[ -f $module ]] || { echo "nginx's JavaScript module is missing ($module): apt-get install nginx libnginx-mod-http-js" >&2; exit 1; }
if [[ -z "$sink" ]]; then
  sink=$here/../build/nodrella-upload-sink
  [[ -x "$sink" ]] || sink=$(command -v nodrella-upload-sink || true)
fi
[[ -n "$sink" && -x "$sink" ]] ||
  { echo "the upload sink is missing: cmake -S . -B build && cmake --build build --target nodrella-upload-sink" >&2; exit 1; }

# Whatever ends the script (TERM, INT, a failed step, nginx or the sink
# ending), what it started ends with it: the cleanup stands from before the
# first child starts, and a signal ends the script through it.
tmp=$(mktemp -d)
cleanup() {
  # Every child of the script, also one started a moment before a signal.
  local children
  children=$(jobs -p)
  [[ -n "$children" ]] && { kill $children 2>/dev/null || true; wait $children 2>/dev/null || true; }
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir -p "$tmp/logs"
if [[ -n "$name" ]]; then
  # A CA of its own and a certificate for the name, valid for two days,
  # with a configuration of its own (the system's may be absent, as in a
  # network namespace with a trust store of its own).
  printf '[req]\ndistinguished_name = dn\n[dn]\n' > "$tmp/openssl.cnf"
  ec=(-config "$tmp/openssl.cnf" -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  made() { "$@" 2>>"$tmp/openssl.log" || { cat "$tmp/openssl.log" >&2; exit 1; }; }
  made openssl req -x509 "${ec[@]}" -keyout "$tmp/ca.key" -out "$tmp/ca.pem" -days 2 -subj "/CN=Nodrella trial CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  made openssl req "${ec[@]}" -keyout "$tmp/server.key" -out "$tmp/server.csr" -subj "/CN=$name"
  printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$name" > "$tmp/ext.cnf"
  made openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial \
    -out "$tmp/server.pem" -days 2 -extfile "$tmp/ext.cnf"
  rm -f "$tmp/ca.key" "$tmp/server.csr" "$tmp/ext.cnf" "$tmp/ca.srl" "$tmp/openssl.cnf" "$tmp/openssl.log"
  cert=$tmp/server.pem key=$tmp/server.key
fi
# The data files: the blobs of download bodies, 1 MiB and 8 MiB of zeros
# (sparse files), and the empty body of a ping.
truncate -s 1048576 "$tmp/blob-1m"
truncate -s 8388608 "$tmp/blob-8m"
: > "$tmp/empty"
# nginx's workers may run as another user: they read the data files and the
# configuration.
chmod 755 "$tmp"
chmod 644 "$tmp/blob-1m" "$tmp/blob-8m" "$tmp/empty"
# A free loopback port for the blob server: one that nothing answers on.
for _ in $(seq 1 50); do
  blobport=$((20000 + RANDOM % 40000))
  (exec 3<>"/dev/tcp/127.0.0.1/$blobport") 2>/dev/null || break
done

sed -e "s|/usr/share/nodrella-test-service|$here/nginx|" -e "s|root /var/lib/nodrella-test-service|root $tmp|" \
    -e "s|127.0.0.1:18480|127.0.0.1:$blobport|" -e "s|/run/nodrella-test-service/upload.sock|$tmp/upload.sock|" \
    "$here/nginx/http.conf" > "$tmp/http.conf"
sed -e "s|127.0.0.1:18480|127.0.0.1:$blobport|" -e "s|/usr/share/nodrella-test-service|$here/nginx|" \
    -e "s|/etc/nodrella-test-service/upload.conf|$here/nginx/upload.conf|" \
    -e "s|/var/lib/nodrella-test-service|$tmp|" "$here/nginx/locations.conf" > "$tmp/locations.conf"
# The server block is the one a deployer installs (site.conf, or
# site-node.conf behind a balancer), with this trial's address, port,
# certificate, log and balancer: its two listen lines (every IPv4 and every
# IPv6 address) as they stand, or one for the one address asked for.
site=$here/nginx/site.conf
[[ -n "$behind" ]] && site=$here/nginx/site-node.conf
if [[ -z "$address" ]]; then
  listen=$port shown="*:$port" six="s|listen \[::\]:443 ssl http2|listen [::]:$port ssl$http2|"
else
  listen=$address shown=$address six='/listen \[::\]:443/d'
  [[ "$address" == *:* ]] && listen="[$address]"
  listen+=":$port" shown=$listen
fi
logged="s|access_log /var/log/nodrella-test-service/access.log|access_log $log|;s|access_log /var/log/nodrella-test-service/refused.log|access_log $log-refused|"
[[ "$log" == off ]] && logged='s|access_log /var/log/nodrella-test-service/access.log [^;]*;|access_log off;|;/access_log .*refused.log/d'
sed -e "$six" -e "s|listen 443 ssl http2|listen $listen ssl${http2}|" \
    -e "s|/etc/nodrella-test-service/fullchain.pem|$cert|" -e "s|/etc/nodrella-test-service/privkey.pem|$key|" \
    -e "$logged" -e "s|/etc/nodrella-test-service/locations.conf|$tmp/locations.conf|" \
    -e "s|10\.0\.0\.2|$behind|" "$site" > "$tmp/site.conf"
grep -qF "listen $listen ssl" "$tmp/site.conf" || { echo "$site: no listen line to set" >&2; exit 1; }
# The installed main settings (nginx/nginx.conf): workers, their file limit
# and their connections.
main=$here/nginx/nginx.conf
setting() { sed -n "s/^ *$1 \([^;]*\);.*/\1/p" "$main"; }
[[ -n "$workers" ]] || workers=$(setting worker_processes)
errors="stderr notice"
[[ -n "$errlog" ]] && errors="$errlog $(setting error_log | awk '{print $2}')"
cat > "$tmp/nginx.conf" <<CONF
load_module $module;
worker_processes $workers;
worker_rlimit_nofile $(setting worker_rlimit_nofile);
pid $tmp/nginx.pid;
error_log $errors;
events { worker_connections $(setting worker_connections); }
http {
    access_log off;
    client_body_temp_path $tmp/body;
    proxy_temp_path $tmp/proxy;
    fastcgi_temp_path $tmp/fastcgi;
    uwsgi_temp_path $tmp/uwsgi;
    scgi_temp_path $tmp/scgi;
    include $tmp/http.conf;
    include $tmp/site.conf;
}
CONF
echo "Servicio de prueba de Nodrella en https://${shown}/functions/tavrin-network-test"
echo "Datos de descarga: $tmp"
if [[ -n "$name" ]]; then
  # The guide's check commands (deploy/README.md), ready to paste.
  ip=$address
  [[ -z "$ip" || "$ip" == "0.0.0.0" ]] && ip=127.0.0.1
  [[ "$ip" == "::" ]] && ip=::1
  [[ "$ip" == *:* ]] && ip="[$ip]"
  url="https://$name:$port/functions/tavrin-network-test"
  echo "CA de prueba: $tmp/ca.pem"
  echo "Comprobaciones:"
  echo "  CA=$tmp/ca.pem"
  echo "  curl -s --cacert \"\$CA\" --resolve $name:$port:$ip '$url?mode=ping&n=1' -w '%{http_code}\\n'"
  echo "  curl -s --cacert \"\$CA\" --resolve $name:$port:$ip -o /dev/null -w '%{size_download}\\n' '$url?mode=download&bytes=8388608&n=1'"
  echo "  head -c 3145728 /dev/urandom | curl -s --cacert \"\$CA\" --resolve $name:$port:$ip --data-binary @- -H 'Content-Type: application/octet-stream' '$url?mode=upload&n=1'"
fi
"$sink" --socket "$tmp/upload.sock" &
sinkpid=$!
nginx -p "$tmp" -c "$tmp/nginx.conf" -g "daemon off;" &
pid=$!
# nginx and the sink stand or fall together.
wait -n "$pid" "$sinkpid"
