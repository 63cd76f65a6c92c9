// Checks a package's bill of materials: CycloneDX 1.5 JSON by the CycloneDX
// library's own strict validator, every licence a valid SPDX expression (or
// a named licence), every package URL well formed and in its canonical
// encoding, the program's SHA-256 the one of the file given, no component
// said to depend on nothing, and:
//   - for the Debian package, the shared libraries it requires named by
//     their constraint, without a version (they are not shipped);
//   - for the test service's package, what it runs on (nginx, its
//     JavaScript module, nftables) and the upload sink's shared libraries
//     required the same way, and nothing else;
//   - for the Windows packages, the components made from Debian's sources
//     those that the lock file pins, and each licence's text in NOTICES.
//   node check-bom.mjs BOM PROGRAM_FILE KIND LOCK_FILE [NOTICES]
// KIND: deb, service, zip or installer. Prints one line per finding; exit status 0
// when there is none.
import { readFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { Validation } from "@cyclonedx/cyclonedx-library";
import { PackageURL } from "packageurl-js";
import parseSpdx from "spdx-expression-parse";

const [bomFile, programFile, kind, lockFile, noticesFile] = process.argv.slice(2);
const text = readFileSync(bomFile, "utf8");
const findings = [];
const expect = (ok, what) => {
  if (!ok) findings.push(what);
};

// The format version the documents are written in, as the library names it.
const cycloneDxVersion = "1.5";
const invalid = await new Validation.JsonStrictValidator(cycloneDxVersion).validate(text);
expect(invalid === null, `not valid CycloneDX ${cycloneDxVersion} JSON: ${JSON.stringify(invalid)}`);

const bom = JSON.parse(text);
const program = bom.metadata?.component ?? {};
const sha = createHash("sha256").update(readFileSync(programFile)).digest("hex");
const name = kind === "service" ? "nodrella-test-service" : "nodrella";
expect(program.name === name, `${name} is not the document's component`);
expect(
  program.hashes?.length === 1 && program.hashes[0].alg === "SHA-256" && program.hashes[0].content === sha,
  `the program's SHA-256 is not ${sha}`,
);

const components = bom.components ?? [];
// A shared library that the package requires is not in it: no version.
const required = (c) => c.scope === "required";
for (const c of [program, ...components]) {
  expect(required(c) ? c.version === undefined : c.version, `${c.name}: ${required(c) ? "a version" : "no version"}`);
  expect(c.supplier?.name, `${c.name}: no supplier`);
  const licences = c.licenses ?? [];
  expect(licences.length === 1, `${c.name}: not one licence`);
  for (const l of licences) {
    if (l.expression !== undefined) {
      try {
        parseSpdx(l.expression);
      } catch (e) {
        findings.push(`${c.name}: the licence ${l.expression} is not an SPDX expression`);
      }
    } else {
      expect(l.license?.name || l.license?.id, `${c.name}: a licence without id or name`);
    }
  }
  if (c !== program || c.purl) {
    try {
      const p = PackageURL.fromString(c.purl);
      const version = c === program ? c.properties?.find((q) => q.name === "nodrella:package-version")?.value : c.version;
      expect(
        p.type === "deb" && p.name === c.name && (p.version ?? undefined) === version,
        `${c.name}: the package URL ${c.purl} does not name it`,
      );
      // Canonical: the name and the version percent-encoded, "+" as %2B.
      const at = p.version == null ? "" : `@${encodeURIComponent(p.version)}`;
      const query = Object.entries(p.qualifiers ?? {}).map(([k, v]) => `${k}=${encodeURIComponent(v)}`);
      const canonical = `pkg:deb/${p.namespace}/${encodeURIComponent(p.name)}${at}${query.length ? "?" + query.join("&") : ""}`;
      expect(c.purl === canonical, `${c.name}: the package URL ${c.purl} is not in its canonical form ${canonical}`);
    } catch (e) {
      findings.push(`${c.name}: no valid package URL`);
    }
  }
}
const refs = new Set(components.map((c) => c["bom-ref"]));
const dependsOn = (bom.dependencies ?? []).find((d) => d.ref === program["bom-ref"])?.dependsOn ?? [];
expect(dependsOn.length === refs.size && dependsOn.every((r) => refs.has(r)), "the program does not depend on every component");
for (const d of bom.dependencies ?? []) {
  expect(d.dependsOn?.length, `${d.ref}: said to depend on nothing`);
}

const named = (name) => components.find((c) => c.name === name);
const property = (c, name) => c?.properties?.find((p) => p.name === `nodrella:${name}`)?.value;
if (kind === "deb") {
  for (const lib of ["libc6", "libcurl4", "libstdc++6"]) {
    expect(named(lib)?.scope === "required", `${lib}: not a required component`);
    expect(/^(>=|<=|=|<<|>>) \S+$/.test(property(named(lib), "depends") ?? ""), `${lib}: no version constraint`);
  }
  expect(components.filter((c) => !required(c)).every((c) => property(c, "how")?.includes("compiled in")),
    "a component other than the header-only libraries and the required shared libraries");
} else if (kind === "service") {
  for (const dep of ["libc6", "libstdc++6", "nginx", "libnginx-mod-http-js", "nftables"]) {
    expect(named(dep)?.scope === "required", `${dep}: not a required component`);
  }
  expect(/^>= \S+$/.test(property(named("nginx"), "depends") ?? ""), "nginx: no version constraint");
  expect(components.every(required), "a component that is not required: nothing is compiled into the sink but its own code");
} else {
  for (const line of readFileSync(lockFile, "utf8").split("\n")) {
    const [name, version, dsc] = line.trim().split(/\s+/);
    if (!name || name.startsWith("#") || name === "release") continue;
    const c = named(name);
    expect(c?.version === version, `${name}: not the version ${version} that the lock pins`);
    expect(property(c, "dsc-sha256") === dsc, `${name}: not the .dsc that the lock pins`);
    expect(c?.purl === `pkg:deb/debian/${name}@${encodeURIComponent(version)}?arch=source`, `${name}: package URL`);
  }
  for (const name of [
    "nlohmann-json3-dev",
    "libboost1.74-dev",
    "mingw-w64-x86-64-dev",
    "gcc-mingw-w64-x86-64-posix",
    "g++-mingw-w64-x86-64-posix",
  ]) {
    expect(named(name), `${name}: missing`);
  }
  expect(!!named("nsis") === (kind === "installer"), "nsis: only the installer carries it");
  // libstdc++ formats floating-point numbers with Ryu's code, whose licence
  // its expression carries.
  expect(
    named("g++-mingw-w64-x86-64-posix")?.licenses?.[0]?.expression?.includes("(Apache-2.0 OR BSL-1.0)"),
    "g++-mingw-w64-x86-64-posix: libstdc++'s licence without Ryu's (Apache-2.0 OR BSL-1.0)",
  );

  // Each licence of what is built into the program, its text in the notices
  // (compared with the white space of both collapsed).
  const texts = {
    "curl": "COPYRIGHT AND PERMISSION NOTICE",
    "MIT": "Permission is hereby granted, free of charge, to any person obtaining",
    "BSL-1.0": "Boost Software License - Version 1.0",
    "ZPL-2.1": "Names of the copyright holders must not be used to endorse",
    "BSD-3-Clause": "Neither the name of the University nor the names of its",
    "LicenseRef-Lucent": "LUCENT DISCLAIMS ALL WARRANTIES WITH REGARD TO THIS SOFTWARE",
    "LicenseRef-David-Gay": "THE AUTHOR DISCLAIMS ALL WARRANTIES WITH REGARD TO THIS SOFTWARE",
    "GPL-3.0-or-later": "GNU GENERAL PUBLIC LICENSE Version 3, 29 June 2007",
    "GCC-exception-3.1": "GCC RUNTIME LIBRARY EXCEPTION Version 3.1",
    "Apache-2.0": "Apache License Version 2.0, January 2004",
  };
  const flat = (text) => text.replace(/^ \.$/gm, "").replace(/\s+/g, " ");
  const notices = flat(readFileSync(noticesFile, "utf8"));
  const ids = (node) =>
    node.license ? [node.license, ...(node.exception ? [node.exception] : [])] : [...ids(node.left), ...ids(node.right)];
  for (const c of components.filter((c) => c.name !== "nsis")) {
    for (const id of ids(parseSpdx(c.licenses[0].expression))) {
      expect(texts[id] && notices.includes(flat(texts[id])), `${c.name}: the text of ${id} is not in the notices`);
    }
  }
}

for (const f of findings) console.log(`${bomFile}: ${f}`);
process.exit(findings.length ? 1 : 0);
