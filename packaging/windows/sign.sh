#!/usr/bin/env bash
# Signs one Windows file in place with osslsigncode, SHA-256, for
# scripts/package.sh and the installer's build (its !finalize and
# !uninstfinalize commands):
#   NODRELLA_SIGN_CERT=CERT.pfx NODRELLA_SIGN_PASSWORD_FILE=FILE
#   [NODRELLA_SIGN_TIMESTAMP=URL] packaging/windows/sign.sh FILE
set -euo pipefail
: "${NODRELLA_SIGN_CERT:?}" "${NODRELLA_SIGN_PASSWORD_FILE:?}"
file=$1
stamp=()
[[ -n "${NODRELLA_SIGN_TIMESTAMP:-}" ]] && stamp=(-ts "$NODRELLA_SIGN_TIMESTAMP")
osslsigncode sign -pkcs12 "$NODRELLA_SIGN_CERT" -readpass "$NODRELLA_SIGN_PASSWORD_FILE" -h sha256 \
  -n "Tavrin Nodrella" -i "https://tavrin.example" "${stamp[@]}" -in "$file" -out "$file.signed" >/dev/null
mv "$file.signed" "$file"
