// Checks a package's bill of materials: CycloneDX 1.5 JSON by the CycloneDX
// library's own strict validator, every licence a valid SPDX expression (or
// a named licence), every package URL well formed, the program's SHA-256 the
// one of the file given, and, for the Windows packages, the components made
// from Debian's sources those that the lock file pins.
//   node check-bom.mjs BOM PROGRAM_FILE KIND LOCK_FILE
// KIND: deb, zip or installer. Prints one line per finding; exit status 0
// when there is none.
import { readFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { Validation } from "@cyclonedx/cyclonedx-library";
import { PackageURL } from "packageurl-js";
import parseSpdx from "spdx-expression-parse";

const [bomFile, programFile, kind, lockFile] = process.argv.slice(2);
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
expect(program.name === "nodrella", "the program is not the document's component");
expect(
  program.hashes?.length === 1 && program.hashes[0].alg === "SHA-256" && program.hashes[0].content === sha,
  `the program's SHA-256 is not ${sha}`,
);

const components = bom.components ?? [];
for (const c of [program, ...components]) {
  expect(c.version, `${c.name}: no version`);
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
      expect(p.type === "deb" && p.version === version, `${c.name}: the package URL ${c.purl} does not name it`);
    } catch (e) {
      findings.push(`${c.name}: no valid package URL`);
    }
  }
}
const refs = new Set(components.map((c) => c["bom-ref"]));
const dependsOn = (bom.dependencies ?? []).find((d) => d.ref === program["bom-ref"])?.dependsOn ?? [];
expect(dependsOn.length === refs.size && dependsOn.every((r) => refs.has(r)), "the program does not depend on every component");

const named = (name) => components.find((c) => c.name === name);
const property = (c, name) => c?.properties?.find((p) => p.name === `nodrella:${name}`)?.value;
if (kind === "deb") {
  for (const lib of ["libc6", "libcurl4", "libstdc++6"]) {
    expect(named(lib)?.scope === "required", `${lib}: not a required component`);
    expect(/^(>=|<=|=|<<|>>) \S+$/.test(property(named(lib), "depends") ?? ""), `${lib}: no version constraint`);
  }
} else {
  for (const line of readFileSync(lockFile, "utf8").split("\n")) {
    const [name, version, dsc] = line.trim().split(/\s+/);
    if (!name || name.startsWith("#")) continue;
    const c = named(name);
    expect(c?.version === version, `${name}: not the version ${version} that the lock pins`);
    expect(property(c, "dsc-sha256") === dsc, `${name}: not the .dsc that the lock pins`);
    expect(c?.purl === `pkg:deb/debian/${name}@${encodeURIComponent(version)}?arch=source`, `${name}: package URL`);
  }
  for (const name of ["nlohmann-json3-dev", "libboost1.74-dev", "mingw-w64-x86-64-dev", "g++-mingw-w64-x86-64-posix"]) {
    expect(named(name), `${name}: missing`);
  }
  expect(!!named("nsis") === (kind === "installer"), "nsis: only the installer carries it");
}

for (const f of findings) console.log(`${bomFile}: ${f}`);
process.exit(findings.length ? 1 : 0);
