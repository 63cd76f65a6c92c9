// Starts and stops test services (server.mjs) on behalf of tests that run
// under wine, which cannot start a Linux program themselves. Listens on
// 127.0.0.1 and prints "HUB <port>"; every service it started ends with it.
//   POST /start {"serviceHost": H, "host": A, "args": [...]}
//     makes a CA and a certificate for H in a new folder, starts the
//     service on A with the flags, answers {"port", "control", "dir"}
//   POST /stop {"port": P} ends that service and removes its folder
//   node hub.mjs
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const here = path.dirname(new URL(import.meta.url).pathname);
const running = new Map();  // port -> { child, dir }

function start({ serviceHost, host = "127.0.0.1", args = [] }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "nodrella-hub-"));
  execFileSync(path.join(here, "make-certs.sh"), [dir, serviceHost, host]);
  const child = spawn(process.execPath, [path.join(here, "server.mjs"), "--cert", `${dir}/server.pem`,
    "--key", `${dir}/server.key`, "--host", host, ...args], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill(); reject(new Error("the service did not start")); }, 15000);
    readline.createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      const m = /^READY (\d+) (\d+)$/.exec(line);
      if (!m) { child.kill(); reject(new Error(`unexpected: ${line}`)); return; }
      running.set(Number(m[1]), { child, dir });
      resolve({ port: Number(m[1]), control: Number(m[2]), dir });
    });
  });
}

function stop({ port }) {
  const s = running.get(port);
  if (!s) return Promise.resolve({ ok: false });
  running.delete(port);
  return new Promise((resolve) => {
    s.child.once("exit", () => { fs.rmSync(s.dir, { recursive: true, force: true }); resolve({ ok: true }); });
    s.child.kill();
  });
}

function stopAll() {
  for (const { child, dir } of running.values()) { child.kill(); fs.rmSync(dir, { recursive: true, force: true }); }
  running.clear();
}

const hub = http.createServer((req, res) => {
  let body = "";
  req.on("data", (d) => { body += d; });
  req.on("end", async () => {
    let reply;
    try {
      const args = JSON.parse(body || "{}");
      reply = req.url === "/start" ? await start(args) : req.url === "/stop" ? await stop(args) : { error: "unknown" };
    } catch (e) {
      reply = { error: String(e) };
    }
    const text = JSON.stringify(reply);
    res.writeHead(200, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
    res.end(text);
  });
});
for (const sig of ["SIGTERM", "SIGINT"]) process.on(sig, () => { stopAll(); process.exit(0); });
process.on("exit", stopAll);
hub.listen(0, "127.0.0.1", () => process.stdout.write(`HUB ${hub.address().port}\n`));
