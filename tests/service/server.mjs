// The local test service of the speed test: the three request forms over
// TLS, HTTP/2 and HTTP/1.1 (or HTTP/1.1 alone with --http1, or TLS 1.1 at
// most with --tls11), with fault modes that a test sets through a plain
// control port on 127.0.0.1.
//   node server.mjs --cert C --key K [--host H] [--port P] [--http1] [--tls11]
// Per mode ("ping", "download", "upload"), the fault modes are:
//   status, earlyHints (a 103 first), headerDelayMs, bodyBytes (ping),
//   lengthDelta, gzip, earlyClose,
//   stallMs and stallTimes (download: the first stallTimes downloads, or
//   every one, stall stallMs after their first KiB), ackBody (upload),
//   readDelayMs (upload: the body is left unread that long, then read and
//   answered at once), padHeaderBytes (one header line that long),
//   padHeaderLines (that many header lines of 100 bytes), setCookie;
//   redirect: true for an endless loop to the same URL, or
//     { status, count, to, delayMs, bodyDelayMs }: the first `count` hops
//     of each request answer `status` (302 by default) after delayMs, to
//     the same URL or to the absolute `to` (taken as it is when it does not
//     parse), their short body sent bodyDelayMs after their headers.
// POST /proxy {"delayMs": N} opens a TCP port that forwards each connection
// to the service after N ms; it answers {"port": P}.
// Prints "READY <port> <control port>" once both listen.
import fs from "node:fs";
import net from "node:net";
import http from "node:http";
import http2 from "node:http2";
import https from "node:https";
import zlib from "node:zlib";

const args = process.argv.slice(2);
const opt = (name, dflt) => { const i = args.indexOf(`--${name}`); return i >= 0 ? args[i + 1] : dflt; };
const http1Only = args.includes("--http1") || args.includes("--tls11");
const tls11 = args.includes("--tls11");
const PATH = "/functions/tavrin-network-test";

let config = {};
let stats = { connections: 0, closed: 0, requests: [] };
let stallCount = 0;
let connectionIds = new WeakMap();
let nextConnection = 1;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function connectionOf(req) {
  const socket = req.stream ? req.stream.session.socket : req.socket;
  if (!connectionIds.has(socket)) connectionIds.set(socket, nextConnection++);
  return connectionIds.get(socket);
}

function abortExchange(req, res) {
  if (req.stream) req.stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
  else res.socket.destroy();
}

async function handle(req, res) {
  req.on("error", () => {});
  res.on("error", () => {});
  const url = new URL(req.url, "https://service");
  const mode = url.searchParams.get("mode");
  const cfg = config[mode] || {};
  const entry = { mode, method: req.method, url: req.url, httpVersion: req.httpVersion, connection: connectionOf(req), headers: { ...req.headers } };
  stats.requests.push(entry);
  if (url.pathname !== PATH) { res.writeHead(404); res.end("no"); return; }

  let received = 0;
  if (cfg.readDelayMs) await sleep(cfg.readDelayMs);
  await new Promise((resolve) => { req.on("data", (d) => { received += d.length; }); req.on("end", resolve); req.on("error", resolve); });
  entry.bodyBytes = received;
  const cookie = cfg.setCookie ? { "set-cookie": "nodrella=1; Path=/; Max-Age=3600" } : {};
  if (cfg.padHeaderBytes) cookie["x-pad"] = "p".repeat(cfg.padHeaderBytes);
  for (let i = 0; i < (cfg.padHeaderLines || 0); i++) cookie[`x-pad-${i}`] = "p".repeat(90);
  if (cfg.redirect === true) { res.writeHead(302, { location: req.url, ...cookie }); res.end(); return; }
  if (cfg.redirect) {
    const hop = Number(url.searchParams.get("hop") || "0");
    if (hop < (cfg.redirect.count ?? 1)) {
      if (cfg.redirect.delayMs) await sleep(cfg.redirect.delayMs);
      let location = cfg.redirect.to;
      if (URL.canParse(cfg.redirect.to || req.url, "https://service")) {
        const next = new URL(cfg.redirect.to || req.url, "https://service");
        for (const [k, v] of url.searchParams) if (k !== "hop") next.searchParams.set(k, v);
        next.searchParams.set("hop", String(hop + 1));
        location = cfg.redirect.to ? next.toString() : next.pathname + next.search;
      }
      res.writeHead(cfg.redirect.status || 302, { location, "content-type": "text/plain", "content-length": 5, ...cookie });
      if (cfg.redirect.bodyDelayMs) {
        res.flushHeaders();
        await sleep(cfg.redirect.bodyDelayMs);
      }
      res.end("moved");
      return;
    }
  }
  // An interim answer (103 Early Hints) before anything else.
  if (cfg.earlyHints) res.writeEarlyHints({ link: "</x>; rel=preload" });
  if (cfg.headerDelayMs) await sleep(cfg.headerDelayMs);
  const status = cfg.status || 200;

  if (mode === "ping") {
    const body = cfg.bodyBytes ? Buffer.alloc(cfg.bodyBytes, 112) : Buffer.alloc(0);
    res.writeHead(status, { "content-length": body.length, ...cookie });
    res.end(body);
    return;
  }
  if (mode === "download") {
    const asked = Number(url.searchParams.get("bytes"));
    if (status !== 200) { res.writeHead(status, { "content-type": "text/plain" }); res.end("no disponible"); return; }
    let body = Buffer.alloc(asked + (cfg.lengthDelta || 0), 100);
    const headers = { "content-type": "application/octet-stream" };
    if (cfg.gzip) { body = zlib.gzipSync(body); headers["content-encoding"] = "gzip"; }
    headers["content-length"] = body.length;
    res.writeHead(status, headers);
    if (cfg.earlyClose) {
      res.write(body.subarray(0, body.length >> 1), () => setTimeout(() => abortExchange(req, res), 50));
      return;
    }
    // stallTimes: only the first that many downloads stall.
    const stall = cfg.stallMs && (cfg.stallTimes === undefined || stallCount++ < cfg.stallTimes);
    if (stall) {
      res.write(body.subarray(0, 1024));
      await sleep(cfg.stallMs);
      if (!res.writableEnded && !res.destroyed) res.end(body.subarray(1024));
      return;
    }
    res.end(body);
    return;
  }
  if (mode === "upload") {
    let text = cfg.ackBody !== undefined ? cfg.ackBody.replaceAll("{bytes}", String(received)) : JSON.stringify({ ok: true, bytes: received });
    if (status !== 200 && cfg.ackBody === undefined) text = "Carga demasiado grande";
    res.writeHead(status, { "content-type": status === 200 ? "application/json" : "text/plain; charset=utf-8" });
    res.end(text);
    return;
  }
  res.writeHead(400);
  res.end("modo desconocido");
}

const tls = { key: fs.readFileSync(opt("key")), cert: fs.readFileSync(opt("cert")) };
if (tls11) Object.assign(tls, { minVersion: "TLSv1", maxVersion: "TLSv1.1", ciphers: "DEFAULT@SECLEVEL=0" });
const server = http1Only
  ? https.createServer({ ...tls, keepAliveTimeout: 30000 }, handle)
  : http2.createSecureServer({ ...tls, allowHTTP1: true, maxSendHeaderBlockLength: 1 << 24 }, handle);
server.on("secureConnection", (socket) => {
  stats.connections += 1;
  socket.on("error", () => {});
  socket.on("close", () => { stats.closed += 1; });
});
server.on("sessionError", () => {});
server.on("stream", (stream) => stream.on("error", () => {}));
// A client that gives up on an answer must not bring the service down.
process.on("uncaughtException", (e) => process.stderr.write(`test service: ${e.stack}\n`));

const control = http.createServer((req, res) => {
  let body = "";
  req.on("data", (d) => { body += d; });
  req.on("end", () => {
    if (req.url === "/config") {
      try {
        config = JSON.parse(body || "{}");
        stallCount = 0;
      } catch (e) {
        res.writeHead(400, { "content-type": "text/plain" });
        res.end(`bad config: ${e.message}`);
        return;
      }
    }
    if (req.url === "/reset") { config = {}; stats = { connections: 0, closed: 0, requests: [] }; connectionIds = new WeakMap(); }
    if (req.url === "/proxy") {
      const { delayMs } = JSON.parse(body || "{}");
      const proxy = net.createServer((client) => {
        client.on("error", () => {});
        client.pause();
        setTimeout(() => {
          const upstream = net.connect(server.address().port, opt("host", "127.0.0.1"), () => {
            client.pipe(upstream).pipe(client);
            client.resume();
          });
          upstream.on("error", () => client.destroy());
        }, delayMs || 0);
      });
      proxy.listen(0, "127.0.0.1", () => {
        const text = JSON.stringify({ port: proxy.address().port });
        res.writeHead(200, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
        res.end(text);
      });
      return;
    }
    const text = JSON.stringify(req.url === "/stats" ? stats : { ok: true });
    res.writeHead(200, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
    res.end(text);
  });
});

server.listen(Number(opt("port", "0")), opt("host", "127.0.0.1"), () => {
  control.listen(Number(opt("control-port", "0")), "127.0.0.1", () => {
    process.stdout.write(`READY ${server.address().port} ${control.address().port}\n`);
  });
});
