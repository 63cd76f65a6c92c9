// The test service of Tavrin Nodrella on nginx's JavaScript module: the
// three request forms of the speed test at /functions/tavrin-network-test.
//   ?mode=ping                          200, empty body
//   ?mode=download&bytes=N              200, exactly N bytes (N at most 8 MiB),
//                                       the first N bytes of a file, streamed,
//                                       never held in memory
// Uploads (POST ?mode=upload) never come here: nginx passes their bodies
// to the upload sink (locations.conf), and refuses other methods itself.
// Anything else is a 4xx with a short Spanish text (and nginx's own
// refusals are too: locations.conf).

const MAX_DOWNLOAD = 8388608;  // the most the program ever asks for

function reply(r, status, type, body) {
  r.headersOut["Content-Type"] = type;
  r.return(status, body);
}

// A refusal: a short plain Spanish text without a final line feed, which the
// program shows as it stands.
function refuse(r, status, text) {
  reply(r, status, "text/plain; charset=utf-8", text);
}

function downloadSize(r) {
  const text = r.args.bytes;
  if (typeof text !== "string" || !/^[0-9]{1,10}$/.test(text)) return -1;
  return Number(text);
}

function dispatch(r) {
  const mode = r.args.mode;
  if (mode === "ping") {
    if (r.method !== "GET" && r.method !== "HEAD") return refuse(r, 405, "Método no permitido");
    return reply(r, 200, "text/plain; charset=utf-8", "");
  }
  if (mode === "download") {
    if (r.method !== "GET" && r.method !== "HEAD") return refuse(r, 405, "Método no permitido");
    const n = downloadSize(r);
    if (n < 0) return refuse(r, 400, "Tamaño de descarga no válido");
    if (n > MAX_DOWNLOAD) return refuse(r, 400, "Tamaño de descarga fuera de límite (máximo " + MAX_DOWNLOAD + ")");
    if (n === 0) return reply(r, 200, "application/octet-stream", "");
    // The bytes come from a blob file through nginx itself, cut to N as
    // they pass (see @nodrella_download).
    return r.internalRedirect("@nodrella_download");
  }
  if (mode === "upload") return refuse(r, 405, "Método no permitido");
  return refuse(r, 400, "Modo desconocido");
}

// The smallest blob that holds the download: 1 MiB or 8 MiB of zeros.
function blob(r) {
  return downloadSize(r) <= 1048576 ? "/blob-1m" : "/blob-8m";
}

// The answer says exactly how long it is...
function downloadHeaders(r) {
  r.headersOut["Content-Length"] = String(downloadSize(r));
  delete r.headersOut["Accept-Ranges"];
}

// ...and stops after that many bytes of the blob. (Each request runs in a
// virtual machine of its own: this count is the request's.)
let passed = 0;
function firstBytes(r, data, flags) {
  const want = downloadSize(r);
  if (passed >= want) return;
  const take = Math.min(data.length, want - passed);
  passed += take;
  r.sendBuffer(take === data.length ? data : data.slice(0, take), { last: flags.last || passed >= want });
}

export default { dispatch, blob, downloadHeaders, firstBytes };
