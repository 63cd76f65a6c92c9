// One address attacking the test service the cheap ways, to show that the
// caps and time limits keep it serving everyone else:
//   idle       TCP connections that never start TLS;
//   slow-head  TLS connections that send half a request head, then one more
//              header line every 5 s;
//   h2-idle    HTTP/2 connections (preface and settings) that open no stream.
// COUNT connections are tried one after another from LOCAL_ADDRESS, or
// from each address of a comma-separated list in turn (each attempt
// settled, opened or refused, before the next: a flood as fast as one
// client goes). With --proxy ADDRESS each connection first sends a
// PROXY protocol v1 header naming ADDRESS, as if from a balancer.
// Prints "READY open=N refused=M" once every attempt has settled (N held
// open, M refused or closed at once) and, from then on, "CLOSED k" each
// time the server has closed k of those it held ("CLOSED k reset" when it
// reset the connection rather than closing it).
// Ends when stdin closes or after 120 s, closing what it holds.
//   node attack.mjs MODE COUNT LOCAL_ADDRESS[,LOCAL_ADDRESS...] HOST ADDRESS PORT [--proxy ADDRESS]
import net from "node:net";
import tls from "node:tls";
import { holdUntilStdinEnds } from "./hold.mjs";

const [mode, countText, localAddresses, host, address, portText, ...rest] = process.argv.slice(2);
const locals = localAddresses.split(",");
const count = Number(countText);
const port = Number(portText);
const proxy = rest[0] === "--proxy" ? rest[1] : null;
if (!["idle", "slow-head", "h2-idle"].includes(mode) || !(count > 0) || !(port > 0)) {
  process.stderr.write("usage: node attack.mjs idle|slow-head|h2-idle COUNT LOCAL_ADDRESS HOST ADDRESS PORT [--proxy ADDRESS]\n");
  process.exit(2);
}

const held = new Set();
const timers = [];
let closed = 0;
let ready = false;

function proxyHeader() {
  const family = net.isIPv6(proxy) ? "TCP6" : "TCP4";
  return `PROXY ${family} ${proxy} ${address} 40000 ${port}\r\n`;
}

// One connection: resolves true once it is open as its mode wants it
// (TCP connected, or TLS set up and its first bytes written), false when it
// was refused or closed before that.
function attempt(localAddress) {
  return new Promise((resolve) => {
    const raw = net.connect({ host: address, port, localAddress });
    let opened = false;
    let reset = false;
    let sock = raw;
    const noteReset = (e) => { if (e.code === "ECONNRESET") reset = true; };
    const gone = () => {
      if (!opened) return resolve(false);
      if (held.delete(sock) && ready) process.stdout.write(`CLOSED ${++closed}${reset ? " reset" : ""}\n`);
    };
    const open = () => {
      opened = true;
      held.add(sock);
      // Whatever the server sends is read and dropped, so that its close
      // is seen.
      sock.resume();
      resolve(true);
    };
    raw.on("error", noteReset);
    raw.once("close", gone);
    raw.once("connect", () => {
      if (proxy) raw.write(proxyHeader());
      if (mode === "idle") return open();
      const alpn = mode === "h2-idle" ? ["h2"] : ["http/1.1"];
      sock = tls.connect({ socket: raw, servername: host, rejectUnauthorized: false, ALPNProtocols: alpn });
      sock.on("error", noteReset);
      sock.once("secureConnect", () => {
        if (mode === "h2-idle") {
          // The connection preface, then an empty SETTINGS frame: no stream.
          sock.write(Buffer.concat([Buffer.from("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"), Buffer.from([0, 0, 0, 4, 0, 0, 0, 0, 0])]));
        } else {
          sock.write(`GET /functions/tavrin-network-test?mode=ping&n=1 HTTP/1.1\r\nHost: ${host}\r\n`);
          let line = 0;
          timers.push(setInterval(() => { if (!sock.destroyed) sock.write(`X-Slow-${line++}: a\r\n`); }, 5000));
        }
        open();
      });
    });
  });
}

for (let i = 0; i < count; i++) await attempt(locals[i % locals.length]);
// A connection the server closes as soon as it has accepted it (a
// balancer's cap) counts as refused: its close has come within 0.5 s.
await new Promise((resolve) => setTimeout(resolve, 500));
ready = true;
process.stdout.write(`READY open=${held.size} refused=${count - held.size}\n`);

holdUntilStdinEnds(timers, held, 120000);
