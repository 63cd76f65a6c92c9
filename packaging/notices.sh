#!/usr/bin/env bash
# Writes the notices of the third-party software built into the program,
# with each licence's text, from the copyright files of the Debian packages
# it is built from (and, for Windows, of the libraries that
# scripts/windows-third-party.sh builds):
#   packaging/notices.sh linux                 the .deb's copyright stanzas (DEP-5)
#   packaging/notices.sh windows DEPS_PREFIX   a plain text for the zip and the installer
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kind=$1
version() { dpkg-query -W -f='${Version}' "$1"; }
doc() { cat "/usr/share/doc/$1/copyright"; }
# A licence text as the paragraph of a DEP-5 stanza: each line indented,
# blank lines as " .".
indent() { sed 's/^$/./; s/^/ /'; }

if [[ $kind == linux ]]; then
  cat <<STANZAS

Files: usr/bin/nodrella
Copyright: 2013-2022 Niels Lohmann <https://nlohmann.me>
Comment: nlohmann/json $(version nlohmann-json3-dev), header-only, from Debian's
 nlohmann-json3-dev, compiled into the program.
License: Expat
$(awk '/^License: Expat$/ { take = 1; next } take && /^ / { print; found = 1; next } take { if (found) exit; take = 0 }' \
  /usr/share/doc/nlohmann-json3-dev/copyright)

Files: usr/bin/nodrella
Copyright: The Boost authors (Asio: Christopher M. Kohlhoff; Beast: Vinnie Falco)
Comment: Boost $(version libboost1.74-dev), header-only parts (Asio, Beast, System),
 from Debian's libboost1.74-dev, compiled into the program.
License: BSL-1.0
$(indent < "$here/notices/BSL-1.0.txt")
STANZAS
  exit 0
fi

prefix=$2
# The versions that third_party/windows.lock pins, which the Windows build
# is made from.
pinned() { awk -v name="$1" '$1 == name { print $2 }' "$here/../third_party/windows.lock"; }
for p in curl nghttp2; do [[ -n "$(pinned $p)" ]] || { echo "notices: $p is not in third_party/windows.lock" >&2; exit 1; }; done
section() { printf '\n\n==== %s ====\n\n' "$1"; }
echo "Tavrin Nodrella: software de terceros incluido en nodrella.exe / third-party software built into nodrella.exe"
section "nlohmann/json $(version nlohmann-json3-dev) (MIT), header-only"
doc nlohmann-json3-dev
section "Boost $(version libboost1.74-dev): Asio, Beast, System, header-only (BSL-1.0)"
cat "$here/notices/BSL-1.0.txt"
section "curl (libcurl) $(pinned curl), built from Debian's source package (curl licence)"
cat "$prefix/licenses/curl.txt"
section "nghttp2 (libnghttp2) $(pinned nghttp2), built from Debian's source package (MIT)"
cat "$prefix/licenses/nghttp2.txt"
section "mingw-w64 $(version mingw-w64-common): C runtime and winpthreads, linked statically"
doc mingw-w64-common
section "GCC $(version gcc-mingw-w64-base) runtime libraries (libgcc, libstdc++), linked statically: GPL-3 with the GCC Runtime Library Exception 3.1"
doc gcc-mingw-w64-base
