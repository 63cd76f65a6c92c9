#!/usr/bin/env bash
# Makes a test CA and a server certificate signed by it, at test time:
#   make-certs.sh DIR HOST [ADDRESS...]
# DIR receives ca.pem, server.pem and server.key (and other-ca.pem, a CA
# that signed nothing here, for verification failures).
set -euo pipefail
dir=$1 host=$2
shift 2
mkdir -p "$dir"
cd "$dir"
san="DNS:$host,IP:127.0.0.1"
for a in "$@"; do san="$san,IP:$a"; done
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $ec -keyout ca.key -out ca.pem -days 2 -subj "/CN=Nodrella test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -x509 $ec -keyout other-ca.key -out other-ca.pem -days 2 -subj "/CN=Nodrella other CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req $ec -keyout server.key -out server.csr -subj "/CN=$host" 2>/dev/null
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$san" > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
  -extfile ext.cnf 2>/dev/null
rm -f server.csr ext.cnf ca.srl
