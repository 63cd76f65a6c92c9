// How long the service keeps an idle connection after a request: one ping
// on a new connection (HTTP/2 or HTTP/1.1), then nothing; prints the
// seconds from the reply's end until the server closes the connection, or
// "open" after 60 s.
//   node keepalive.mjs h2|http/1.1 HOST ADDRESS PORT CA_FILE
import { readFileSync } from "node:fs";
import tls from "node:tls";

const [protocol, host, address, portText, caFile] = process.argv.slice(2);
const path = "/functions/tavrin-network-test?mode=ping&n=1";
const sock = tls.connect({
  host: address, port: Number(portText), servername: host, ca: readFileSync(caFile), ALPNProtocols: [protocol],
});
let repliedAt = 0;
const done = (text) => { process.stdout.write(`${text}\n`); process.exit(0); };
setTimeout(() => done("open"), 60000);
sock.on("error", () => {});
sock.once("close", () => done(repliedAt ? ((Date.now() - repliedAt) / 1000).toFixed(1) : "closed before the reply"));
sock.once("secureConnect", async () => {
  if (protocol === "h2") {
    const http2 = await import("node:http2");
    const session = http2.connect(`https://${host}`, { createConnection: () => sock });
    session.on("error", () => {});
    const req = session.request({ ":path": path });
    req.on("data", () => {});
    req.on("end", () => { repliedAt = Date.now(); });
  } else {
    sock.write(`GET ${path} HTTP/1.1\r\nHost: ${host}\r\n\r\n`);
    let got = "";
    sock.on("data", (d) => {
      got += d;
      const head = got.indexOf("\r\n\r\n");
      const length = Number((got.match(/content-length: *(\d+)/i) || [])[1]);
      if (!repliedAt && head >= 0 && got.length >= head + 4 + length) repliedAt = Date.now();
    });
  }
});
