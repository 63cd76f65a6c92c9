#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing: with
# "windows" also the cross compiler and wine, with "package" the packaging
# tools and the test service's nginx, with "test" everything the tests need
# (HAProxy among them, for the balancer trial, and Orca for the
# screen-reader trial).
# Run as root on Debian 12.
set -euo pipefail

pkgs=(g++ cmake make pkg-config libboost-dev libcurl4-openssl-dev nlohmann-json3-dev)
lean=()  # installed without their recommendations
if [[ "${1:-}" == "test" || "${1:-}" == "windows" || "${1:-}" == "package" ]]; then
  lean+=(g++-mingw-w64-x86-64-posix wine64 wine googletest dpkg-dev patch)
fi
if [[ "${1:-}" == "test" || "${1:-}" == "package" ]]; then
  lean+=(nginx libnginx-mod-http-js nsis lintian dpkg-dev fakeroot zip file osslsigncode openssl python3)
fi
if [[ "${1:-}" == "test" ]]; then
  pkgs+=(googletest libgtest-dev iproute2 procps util-linux curl openssl python3 chromium clang libclang-rt-14-dev
    clang-format)
  lean+=(haproxy gpg nftables)
  # The screen-reader trial: Orca, Speech Dispatcher, a virtual screen, key
  # presses, a D-Bus session, the accessibility bus, a Spanish locale.
  lean+=(orca speech-dispatcher xvfb xdotool dbus dbus-x11 at-spi2-core locales python3-pyatspi)
  command -v node >/dev/null 2>&1 || pkgs+=(nodejs)
  command -v npm >/dev/null 2>&1 || pkgs+=(npm)
fi

missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
want=($(missing "${pkgs[@]}"))
wantLean=($(missing "${lean[@]}"))
if ((${#want[@]} + ${#wantLean[@]})); then
  echo "Installing: ${want[*]} ${wantLean[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another apt or dpkg (an unattended upgrade, say) may hold the locks:
  # wait for it, ten minutes at most, and let apt itself wait as long for
  # the moment between its steps.
  "$(dirname "$0")/apt-wait.sh" 600
  wait=(-o DPkg::Lock::Timeout=600)
  apt-get "${wait[@]}" update -qq
  ((${#want[@]})) && apt-get "${wait[@]}" install -y -qq "${want[@]}" >/dev/null
  ((${#wantLean[@]})) && apt-get "${wait[@]}" install -y -qq --no-install-recommends "${wantLean[@]}" >/dev/null
fi
true
