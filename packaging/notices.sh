#!/usr/bin/env bash
# Writes the notices of the third-party software built into the program,
# with each licence's text, from the copyright files of the Debian packages
# it is built from (and, for Windows, of the libraries that
# scripts/windows-third-party.sh builds, and the texts of the licences that
# those files only refer to):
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
source "$here/../scripts/debian-sources.sh"
# The versions that third_party/windows.lock pins, which the Windows build
# is made from.
pinned() { lock_pins "$here/../third_party/windows.lock" | awk -v name="$1" '$1 == name { print $2 }'; }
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
section "mingw-w64 $(version mingw-w64-x86-64-dev) (Debian package mingw-w64-x86-64-dev): C run-time start-up, libmingw32, libmingwex with gdtoa (Lucent, David M. Gay), winpthreads, import libraries; linked statically"
doc mingw-w64-x86-64-dev
section "GCC $(version gcc-mingw-w64-x86-64-posix) run-time libraries, linked statically: libgcc, libgcc_eh, crtbegin.o, crtend.o (Debian package gcc-mingw-w64-x86-64-posix) and libstdc++ (g++-mingw-w64-x86-64-posix): GPL-3 with the GCC Runtime Library Exception 3.1"
doc gcc-mingw-w64-x86-64-posix
section "GNU General Public License, version 3: the licence of the GCC run-time libraries above, with their exception"
cat /usr/share/common-licenses/GPL-3
section "Ryu (in libstdc++, its floating-point formatting): Apache-2.0 or BSL-1.0 (the Boost Software License's text is above, under Boost); the Apache License 2.0"
cat /usr/share/common-licenses/Apache-2.0
