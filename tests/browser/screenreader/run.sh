#!/usr/bin/env bash
# The page as a screen-reader user hears it: Debian's Orca reads Debian's
# chromium on a virtual screen (Xvfb) with a D-Bus session of its own, in
# Spanish, while walk.mjs walks the page by keyboard (xdotool) and checks
# what Orca says at each step, as Speech Dispatcher hands it to its output
# module (below: a file instead of a sound card).
# Everything runs inside a network namespace like the browser tests' own:
# the program, the browser, the test service (started by the walk, once
# the failing speed test is done) and the virtual screen.
#   run.sh [TRANSCRIPT_FILE]   (NODRELLA_BIN: the program)
set -euo pipefail
cd "$(dirname "$0")"
: "${NODRELLA_BIN:?path of the nodrella program}"
[[ $EUID -eq 0 ]] || { echo "the screen-reader trial needs root for its network namespace" >&2; exit 1; }
transcript=${1:-}

source ../../support/netns.sh
ns="nodr-sr-$$"
sink="nodr-srs-$$"
work=$(mktemp -d)
cleanup() {
  # The walk ends what it started; what a failure left is ended here.
  ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
  remove_netns "$ns" "$sink"
  rm -rf "$work"
}
trap cleanup EXIT
host=${SERVICE_HOST:-test.tavrin.example}
isolated_netns "$ns" "$sink" nd0 10.99.0.1 10.99.0.254 "$host"
../../service/make-certs.sh "$work/certs" "$host" 10.99.0.1
trust_only "$ns" "$work/certs/ca.pem"

# Orca's own words in Spanish: a Spanish locale made for this run alone.
mkdir -p "$work/locale" "$work/home" "$work/run"
chmod 700 "$work/run"
localedef -i es_ES -f UTF-8 "$work/locale/es_ES.UTF-8"

# Speech Dispatcher (which Orca starts) speaks through a module that writes
# each text to a file instead of a sound card, followed by an empty line:
# that file is what the user would hear. (Orca's debug file says the same
# but reaches the disk late, in blocks.)
mkdir -p "$work/config/speech-dispatcher/modules"
printf '%s\n' 'AddModule "capture" "sd_generic" "capture.conf"' 'DefaultModule capture' 'DefaultLanguage "es"' \
  'AudioOutputMethod "libao"' \
  > "$work/config/speech-dispatcher/speechd.conf"
printf '%s\n' "GenericExecuteSynth \"echo \\'\$DATA\\' >> $work/spoken.txt; echo '' >> $work/spoken.txt\"" 'GenericLanguage "es" "es" "utf-8"' \
  'AddVoice "es" "MALE1" "es"' > "$work/config/speech-dispatcher/modules/capture.conf"

# The walk in the namespace, under a D-Bus session of its own; at most ten
# minutes in all.
ip netns exec "$ns" timeout -k 10 600 env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" LOCPATH="$work/locale" \
  LANG=es_ES.UTF-8 LANGUAGE=es NODRELLA_BIN="$NODRELLA_BIN" WORK="$work" SERVICE_ADDRESS=10.99.0.1 \
  TRANSCRIPT="$transcript" \
  dbus-run-session -- node walk.mjs
