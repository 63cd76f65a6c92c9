#!/usr/bin/env bash
# Installs the Debian packages the build needs, and with "test" also those
# the tests need, when they are missing. Run as root on Debian 12.
set -euo pipefail

pkgs=(g++ cmake make pkg-config libboost-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev)
if [[ "${1:-}" == "test" ]]; then
  pkgs+=(googletest libgtest-dev iproute2 procps curl openssl chromium)
  command -v node >/dev/null 2>&1 || pkgs+=(nodejs)
  command -v npm >/dev/null 2>&1 || pkgs+=(npm)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
