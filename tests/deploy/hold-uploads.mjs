// Holds uploads open against the test service, as a flood of slow clients
// would: from each local address, COUNT connections each send the headers
// of a 4 MiB upload and all of its body but the last 64 bytes, then one
// more byte every 5 s (a trickle that the service's time limit between two
// reads lets through). Prints each refusal's status as it comes
// ("STATUS 503"), "HELD" once every body is written or refused, and ends
// when stdin closes or after 90 s.
//   node hold-uploads.mjs HOST ADDRESS PORT CA COUNT LOCAL_ADDRESS...
import fs from "node:fs";
import tls from "node:tls";
import { holdUntilStdinEnds } from "./hold.mjs";

const [host, address, port, caFile, count, ...locals] = process.argv.slice(2);
const ca = fs.readFileSync(caFile);
const size = 4194304;
const body = Buffer.alloc(size - 64, 120);
let pending = 0;
const sockets = [];
const trickles = [];

function settle() {
  if (--pending === 0) process.stdout.write("HELD\n");
}

for (const localAddress of locals) {
  for (let i = 0; i < Number(count); i++) {
    pending++;
    let settled = false;
    const once = () => { if (!settled) { settled = true; settle(); } };
    const s = tls.connect({ host: address, port: Number(port), servername: host, ca, localAddress, ALPNProtocols: ["http/1.1"] }, () => {
      s.write(`POST /functions/tavrin-network-test?mode=upload&n=1 HTTP/1.1\r\nHost: ${host}\r\n` +
              `Content-Type: application/octet-stream\r\nContent-Length: ${size}\r\n\r\n`);
      s.write(body, once);
      trickles.push(setInterval(() => { if (!s.destroyed) s.write("x"); }, 5000));
    });
    s.once("data", (d) => {
      const m = /^HTTP\/1\.1 (\d+)/.exec(d.toString("latin1"));
      if (m) process.stdout.write(`STATUS ${m[1]}\n`);
      once();
    });
    s.on("error", once);
    sockets.push(s);
  }
}
holdUntilStdinEnds(trickles, sockets, 90000);
