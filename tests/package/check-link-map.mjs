// Holds a Windows bill of materials against the program's link map: every
// archive a member of which the link took in, and every object it loaded,
// belongs to the program's own build, to a library built from the pinned
// Debian sources (the prefix of scripts/windows-third-party.sh) or to a
// Debian package (dpkg-query -S), and each of those is a component of the
// document marked as linked in; each component so marked is in the map.
//   node check-link-map.mjs MAP LINK_DIR BUILD_DIR DEPS_PREFIX BOM
// LINK_DIR: the folder the link ran in, which the map's relative paths
// start from. Prints one line per finding; exit status 0 when there is none.
import { execFileSync } from "node:child_process";
import { readFileSync, realpathSync } from "node:fs";
import { basename, resolve, sep } from "node:path";

const [mapFile, linkDir, buildDir, depsPrefix, bomFile] = process.argv.slice(2);
const findings = [];

// The inputs: "archive(member)" lines of the map's first section, and its
// LOAD lines of objects.
const inputs = new Set();
let members = false;
for (const line of readFileSync(mapFile, "utf8").split("\n")) {
  if (line.startsWith("Archive member included")) {
    members = true;
    continue;
  }
  if (/^(Discarded input sections|Allocating common symbols|Memory Configuration)/.test(line)) members = false;
  const member = members && line.match(/^(\S+?)\(/);
  if (member) inputs.add(member[1]);
  const load = line.match(/^LOAD (\S+\.(o|obj))$/);
  if (load) inputs.add(load[1]);
}
if (inputs.size === 0) findings.push(`${mapFile}: no archive member or object in the map`);

const inside = (path, dir) => path.startsWith(realpathSync(dir) + sep);
const owners = new Map();  // component name -> a file of it
for (const input of inputs) {
  const path = realpathSync(resolve(linkDir, input));
  let owner;
  if (inside(path, depsPrefix)) {
    owner = basename(path).replace(/^lib(.*)\.a$/, "$1");
  } else if (inside(path, buildDir)) {
    continue;  // the program's own code
  } else {
    try {
      owner = execFileSync("dpkg-query", ["-S", path], { encoding: "utf8" }).split(":")[0];
    } catch (e) {
      findings.push(`${path}: linked in, but no Debian package holds it`);
      continue;
    }
  }
  if (!owners.has(owner)) owners.set(owner, path);
}

const bom = JSON.parse(readFileSync(bomFile, "utf8"));
const linked = new Set(
  (bom.components ?? [])
    .filter((c) => c.properties?.some((p) => p.name === "nodrella:linked" && p.value === "static"))
    .map((c) => c.name),
);
for (const [owner, path] of owners) {
  if (!linked.has(owner)) findings.push(`${owner} (${path}): linked in, but not a linked component of ${bomFile}`);
}
for (const name of linked) {
  if (!owners.has(name)) findings.push(`${name}: a linked component of ${bomFile}, but not in the link map`);
}
for (const f of findings) console.log(f);
process.exit(findings.length ? 1 : 0);
