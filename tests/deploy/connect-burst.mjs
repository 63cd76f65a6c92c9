// New TCP connections as fast as one client opens them: COUNT connections
// from LOCAL_ADDRESS to ADDRESS:PORT one after another, each reset as soon
// as it is open (so that none stays counted as open). Prints
// "accepted=N refused=M": a refused one is reset or refused before it opens.
//   node connect-burst.mjs COUNT LOCAL_ADDRESS ADDRESS PORT
import net from "node:net";

const [countText, localAddress, address, portText] = process.argv.slice(2);
const count = Number(countText);
let accepted = 0;
for (let i = 0; i < count; i++) {
  accepted += await new Promise((resolve) => {
    const sock = net.connect({ host: address, port: Number(portText), localAddress });
    const timer = setTimeout(() => { sock.destroy(); resolve(0); }, 5000);
    sock.once("connect", () => { clearTimeout(timer); sock.resetAndDestroy(); resolve(1); });
    sock.once("error", () => { clearTimeout(timer); resolve(0); });
  });
}
process.stdout.write(`accepted=${accepted} refused=${count - accepted}\n`);
