#!/usr/bin/env bash
# Puts a signature taken from a signed file (osslsigncode extract-signature)
# onto the same file built here, in place, for scripts/check-download.sh:
# when the build is the same, the result is the signed file byte for byte.
#   packaging/windows/attach.sh SIGNATURE FILE
set -euo pipefail
sig=$1 file=$2
# osslsigncode also checks the signer's chain, which it cannot do without
# the issuer's CA: its status says nothing here; the comparison of the
# bytes that follows is the check.
osslsigncode attach-signature -sigin "$sig" -in "$file" -out "$file.signed" >/dev/null 2>&1 || true
[[ -s "$file.signed" ]] || { echo "attach: could not put $sig on $file" >&2; exit 1; }
mv "$file.signed" "$file"
