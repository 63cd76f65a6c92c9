#!/usr/bin/env python3
"""Writes the bill of materials of one package, a CycloneDX 1.5 JSON document:
the program as that package ships it (its file's SHA-256), and every
component built into the package, each with its version, supplier, licence,
package URL and how it came into the build.

  sbom.py deb       --program FILE --version V --revision R --depends LINE
  sbom.py zip       --program FILE --version V --revision R --lock FILE
  sbom.py installer --program FILE --version V --revision R --lock FILE
  sbom.py service   --program FILE --version V --revision R --depends LINE
(each with --shipped-as PATH, the program's path in the package, and
--package NAME, the package's file name). The test service's package
(service) is named as a whole, with the one program compiled into it, its
upload sink: what it runs on (nginx, nftables...) is required through its
Depends like the shared libraries.

What is compiled or linked into the program carries its exact version: that
of the Debian package on the building machine (dpkg-query) for the
header-only libraries and the Windows build's run-time libraries, and, for
the libraries the Windows build makes from Debian's sources, the one that
the lock file pins, with the SHA-256 of its .dsc. A shared library that the
Debian package requires but does not contain is named with the constraint
of its Depends entry and without a version, its package URL too: apt picks
the version on the user's machine, so the building machine's is not
written. The one time in it is the last commit's (SOURCE_DATE_EPOCH), and it
has no serial number, so two builds of one commit write the same bytes.

The dependencies written are the program's, on every component; what each
component depends on in turn is left out rather than written as "none".
"""

import argparse
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
import urllib.parse

DEBIAN = {"name": "Debian", "url": ["https://www.debian.org"]}
TAVRIN = {"name": "Tavrin", "url": ["https://tavrin.example"]}
GCC_RUNTIME = "GPL-3.0-or-later WITH GCC-exception-3.1"
# libstdc++ formats floating-point numbers with Ryu's code (floating_to_chars).
LIBSTDCXX = GCC_RUNTIME + " AND (Apache-2.0 OR BSL-1.0)"
# mingw-w64's run-time: the project's own code (ZPL-2.1), winpthreads (MIT),
# BSD code, and gdtoa and printf's number formatting under the licences of
# Lucent and of David M. Gay as Debian's copyright file names them (the
# texts are in the notices).
MINGW_RUNTIME = "ZPL-2.1 AND MIT AND BSD-3-Clause AND LicenseRef-Lucent AND LicenseRef-David-Gay"

# The licences of the packages the Debian packages may depend on: the
# program's and the upload sink's shared libraries, and what the test
# service runs on. A new dependency stops the build here until its licence
# is written down.
SHARED_LIBRARY_LICENCES = {
    "libc6": "LGPL-2.1-or-later",
    "libcurl4": "curl",
    "libgcc-s1": GCC_RUNTIME,
    "libstdc++6": GCC_RUNTIME,
}
SERVICE_DEPENDENCY_LICENCES = {
    "nginx": "BSD-2-Clause",
    "libnginx-mod-http-js": "BSD-2-Clause",
    "nftables": "GPL-2.0-only",
    "curl": "curl",
    "openssl": "Apache-2.0",
    "init-system-helpers": "BSD-3-Clause",
}


def fail(message):
    sys.exit("sbom: " + message)


def installed(package):
    """The version of a Debian package on this machine, and its architecture."""
    try:
        out = subprocess.run(
            ["dpkg-query", "-W", "-f=${Version} ${Architecture}", package],
            check=True, capture_output=True, text=True).stdout.split()
    except subprocess.CalledProcessError:
        fail(package + " is not installed")
    return out[0], out[1]


def purl(name, version, arch):
    """A package URL in its canonical form: the name and version
    percent-encoded ("+" as %2B), no version when it is None."""
    encode = lambda text: urllib.parse.quote(text, safe="")
    at = "" if version is None else "@" + encode(version)
    return "pkg:deb/debian/{}{}?arch={}".format(encode(name), at, arch)


def prop(name, value):
    return {"name": "nodrella:" + name, "value": value}


# Marks a component whose archives or objects the Windows program's link
# takes in; the package trial holds them against the link map.
LINKED = prop("linked", "static")


def debian_component(package, licence, description, properties):
    """A Debian package built into the program, at the version installed."""
    version, arch = installed(package)
    ref = purl(package, version, arch)
    return {
        "type": "library",
        "bom-ref": ref,
        "supplier": DEBIAN,
        "name": package,
        "version": version,
        "description": description,
        "licenses": [{"expression": licence}],
        "purl": ref,
        "properties": properties,
    }


def header_only():
    """The header-only libraries compiled into the program on every system."""
    return [
        debian_component("nlohmann-json3-dev", "MIT", "nlohmann/json, header-only, compiled into the program",
                         [prop("how", "headers of the Debian package, compiled in")]),
        debian_component("libboost1.74-dev", "BSL-1.0", "Boost (Asio, Beast, System), header-only parts, "
                         "compiled into the program", [prop("how", "headers of the Debian package, compiled in")]),
    ]


def shared_libraries(depends):
    """The Debian package's Depends line: one required component per package,
    without a version (it is not shipped), its constraint in a property."""
    components = []
    for entry in depends.split(","):
        for alternative in entry.split("|"):
            m = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]*)(?::\w+)?\s*(?:\(([^)]*)\))?\s*", alternative)
            if not m:
                fail("cannot read the dependency " + repr(alternative))
            name, constraint = m.group(1), (m.group(2) or "").strip()
            if name in SHARED_LIBRARY_LICENCES:
                kind, licence = "library", SHARED_LIBRARY_LICENCES[name]
                what = "shared library the program is linked against"
            elif name in SERVICE_DEPENDENCY_LICENCES:
                kind, licence = "application", SERVICE_DEPENDENCY_LICENCES[name]
                what = "what the service runs on"
            else:
                fail("no licence written down for the dependency " + name
                     + " (SHARED_LIBRARY_LICENCES or SERVICE_DEPENDENCY_LICENCES)")
            ref = purl(name, None, "amd64")
            components.append({
                "type": kind,
                "bom-ref": ref,
                "supplier": DEBIAN,
                "name": name,
                "description": what + ", not in the package: apt installs it to satisfy the package's Depends",
                "scope": "required",
                "licenses": [{"expression": licence}],
                "purl": ref,
                "properties": [prop("depends", constraint or "any version"),
                               prop("how", "installed by the package's Depends")],
            })
    return components


def pinned_sources(lock):
    """The libraries that the Windows build makes from the Debian sources
    that the lock file pins."""
    licences = {"curl": "curl", "nghttp2": "MIT"}
    what = {"curl": "libcurl with Schannel", "nghttp2": "libnghttp2"}
    components = []
    with open(lock, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#") or fields[0] == "release":
                continue
            name, version, dsc = fields
            if name not in licences:
                fail("no licence written down for " + name + " of " + lock)
            ref = purl(name, version, "source")
            components.append({
                "type": "library",
                "bom-ref": ref,
                "supplier": DEBIAN,
                "name": name,
                "version": version,
                "description": what[name] + ", built statically from Debian's source package",
                "licenses": [{"expression": licences[name]}],
                "purl": ref,
                "properties": [
                    prop("how", "Debian source package " + name + " " + version
                         + ", built by scripts/windows-third-party.sh, linked statically"),
                    prop("dsc-sha256", dsc),
                    LINKED,
                ],
            })
    if not components:
        fail(lock + " pins nothing")
    return components


def windows_runtimes():
    """What the cross compiler links in statically, under the package that
    ships each part."""
    how = [prop("how", "libraries of the Debian package, linked statically"), LINKED]
    return [
        debian_component("mingw-w64-x86-64-dev", MINGW_RUNTIME,
                         "mingw-w64: C run-time start-up (crt2.o), libmingw32, libmingwex (gdtoa among it), "
                         "winpthreads and the import libraries of the system DLLs, linked statically", how),
        debian_component("gcc-mingw-w64-x86-64-posix", GCC_RUNTIME,
                         "GCC's run-time support of the cross compiler: libgcc, libgcc_eh, crtbegin.o and "
                         "crtend.o, linked statically", how),
        debian_component("g++-mingw-w64-x86-64-posix", LIBSTDCXX,
                         "libstdc++ of the cross compiler (with Ryu's floating-point formatting), "
                         "linked statically", how),
    ]


def installer_stub():
    return [
        debian_component("nsis", "Zlib AND CPL-1.0 WITH LZMA-exception",
                         "NSIS: the installer's and the uninstaller's own code, with its LZMA decoder",
                         [prop("how", "stub of the Debian package's makensis")]),
    ]


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["deb", "zip", "installer", "service"])
    parser.add_argument("--program", required=True)
    parser.add_argument("--shipped-as", required=True, help="the program's path inside the package")
    parser.add_argument("--package", required=True, help="the package's file name")
    parser.add_argument("--version", required=True)
    parser.add_argument("--revision", required=True)
    parser.add_argument("--depends")
    parser.add_argument("--lock")
    args = parser.parse_args()

    if args.kind == "deb":
        if args.depends is None:
            fail("the Debian package needs --depends")
        components = header_only() + shared_libraries(args.depends)
    elif args.kind == "service":
        if args.depends is None:
            fail("the service's package needs --depends")
        components = shared_libraries(args.depends)
    else:
        if not args.lock:
            fail("the Windows packages need --lock")
        components = pinned_sources(args.lock) + header_only() + windows_runtimes()
        if args.kind == "installer":
            components += installer_stub()

    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    package_version = args.version + "-" + args.revision
    name = "nodrella-test-service" if args.kind == "service" else "nodrella"
    program = {
        "type": "application",
        "bom-ref": name,
        "supplier": TAVRIN,
        "name": name,
        "version": args.version,
        "description": "Nodrella test service: the server of the speed test (its upload sink, nginx's "
                       "configuration, its firewall rules)" if args.kind == "service"
                       else "Tavrin Nodrella: diagnóstico local de la conexión de red",
        "licenses": [{"license": {"name": "Tavrin: proprietary, all rights reserved"}}],
        "hashes": [{"alg": "SHA-256", "content": sha256(args.program)}],
        "properties": [prop("file", args.shipped_as), prop("package-version", package_version)],
    }
    if args.kind in ("deb", "service"):
        program["purl"] = "pkg:deb/tavrin/{}@{}?arch=amd64".format(name, urllib.parse.quote(package_version, safe=""))
    document = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "version": 1,
        "metadata": {
            "timestamp": datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "supplier": TAVRIN,
            "component": program,
            "properties": [prop("package", args.package)],
        },
        "components": components,
        "dependencies": [
            {"ref": name, "dependsOn": [c["bom-ref"] for c in components]},
        ],
    }
    sys.stdout.write(json.dumps(document, indent=2, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
