// Holds uploads open against the test service, as slow clients would: from
// each local address, COUNT connections each send the headers of a 4 MiB
// upload, all of its body but the last 64 bytes at once, then one byte
// every 14 s (just inside nginx's 15 s between two reads).
// Prints "STATUS code seconds" for each answer as it comes (its status, and
// how long after its request it came), "CLOSED seconds" for each upload
// whose connection the other side closed without an answer,
// "READY held=N refused=M" 2 s after
// the last connection has written its first bytes (N still without an
// answer, M answered), and ends when stdin closes or after 120 s.
//   node hold-uploads.mjs HOST ADDRESS PORT CA COUNT LOCAL_ADDRESS...
import fs from "node:fs";
import tls from "node:tls";
import { holdUntilStdinEnds } from "./hold.mjs";

const [host, address, port, caFile, count, ...locals] = process.argv.slice(2);
const size = 4194304;
const ca = fs.readFileSync(caFile);
let pending = 0;
let answered = 0;
let total = 0;
const sockets = [];
const trickles = [];
let ending = false;  // the trial is letting go: closes are its own

function started() {
  if (--pending > 0) return;
  setTimeout(() => process.stdout.write(`READY held=${total - answered} refused=${answered}\n`), 2000);
}

for (const localAddress of locals) {
  for (let i = 0; i < Number(count); i++) {
    pending++;
    total++;
    let begun = false;
    const begin = () => { if (!begun) { begun = true; started(); } };
    const t0 = Date.now();
    const s = tls.connect({ host: address, port: Number(port), servername: host, ca, localAddress, ALPNProtocols: ["http/1.1"] }, () => {
      s.write(`POST /functions/tavrin-network-test?mode=upload&n=1 HTTP/1.1\r\nHost: ${host}\r\n` +
              `Content-Type: application/octet-stream\r\nContent-Length: ${size}\r\n\r\n`);
      let sent = size - 64;
      s.write(Buffer.alloc(sent, 120), begin);
      trickles.push(setInterval(() => {
        if (sent < size && !s.destroyed) { s.write("x"); sent++; }
      }, 14000));
    });
    let heard = false;
    s.on("data", (d) => {
      const m = /^HTTP\/1\.1 (\d+)/.exec(d.toString("latin1"));
      if (m && !heard) {
        heard = true;
        answered++;
        process.stdout.write(`STATUS ${m[1]} ${((Date.now() - t0) / 1000).toFixed(1)}\n`);
      }
      begin();
    });
    s.on("error", begin);
    s.on("close", () => {
      if (!heard && !ending) process.stdout.write(`CLOSED ${((Date.now() - t0) / 1000).toFixed(1)}\n`);
      begin();
    });
    sockets.push(s);
  }
}
process.stdin.on("end", () => { ending = true; });
holdUntilStdinEnds(trickles, sockets, 120000);
