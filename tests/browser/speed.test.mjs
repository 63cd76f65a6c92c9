// The speed test from the page, end to end, against the local test service.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, withPage } from "./helpers.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function control(path, body = {}) {
  const res = await fetch(`http://127.0.0.1:${process.env.SERVICE_CONTROL}${path}`, { method: "POST", body: JSON.stringify(body) });
  return res.json();
}
beforeEach(async () => { await control("/reset"); });

async function startSpeed(page) {
  await page.click('.tab[data-page="speed"]');
  await page.locator("#speedConsent").check();
  await page.click("#runSpeed");
}
const finished = (page) => page.waitForFunction(() => !document.querySelector("#runSpeed").disabled, null, { timeout: 70000 });

test("a complete run shows the four figures", async () => {
  await withPage(browser, async (s) => {
    const reply = s.page.waitForResponse("**/api/speed", { timeout: 70000 });
    await startSpeed(s.page);
    const record = await (await reply).json();
    await finished(s.page);
    assert.equal(await s.page.locator("#speedState").textContent(), "Prueba completada");
    assert.equal(await s.page.locator("#speedPct").textContent(), "100%");
    assert.equal(await s.page.locator("#speedError").textContent(), "");
    const fmt = (v) => new Intl.NumberFormat("es-ES", { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(v);
    assert.ok(record.download_mbps > 0 && record.upload_mbps > 0, JSON.stringify(record));
    assert.equal(await s.page.locator("#download").textContent(), `${fmt(record.download_mbps)} Mbps`);
    assert.equal(await s.page.locator("#upload").textContent(), `${fmt(record.upload_mbps)} Mbps`);
    assert.equal(await s.page.locator("#latency").textContent(), `${fmt(record.http_latency_ms)} ms`);
    assert.equal(await s.page.locator("#variation").textContent(), `${fmt(record.http_variation_ms)} ms`);
    assert.deepEqual(Object.keys(record), ["generated", "download_mbps", "upload_mbps", "http_latency_ms", "http_variation_ms", "endpoint", "warning"]);
    assert.match(record.endpoint, / \(HTTP\)$/);
    const stats = await control("/stats");
    assert.equal(stats.requests.length, 11);
    assert.ok(stats.requests.every((r) => r.httpVersion === "2.0"));
  });
});

test("each failure reaches the page with its message", async () => {
  const cases = [
    [{ ping: { status: 503 } }, "el servidor de pruebas no responde (503)"],
    [{ download: { status: 404 } }, "servidor de descarga: HTTP 404"],
    [{ download: { lengthDelta: 1 } }, "la respuesta de descarga no tiene el tamaño esperado"],
    [{ download: { earlyClose: true } }, "descarga incompleta: conexión interrumpida"],
    [{ upload: { status: 413 } }, "servidor de subida HTTP 413: Carga demasiado grande"],
    [{ upload: { ackBody: '{"ok":true,"bytes":1}' } }, "subida no verificada"],
    [{ ping: { redirect: true } }, "sin conexión con el servidor de prueba: demasiadas redirecciones seguidas"],
  ];
  await withPage(browser, async (s) => {
    for (const [config, message] of cases) {
      await control("/config", config);
      await startSpeed(s.page);
      await finished(s.page);
      const banner = await s.page.locator("#speedError").textContent();
      const suffix = "\n Verifica la conexión y que el servidor de prueba esté disponible.";
      assert.ok(banner.startsWith("No se pudo completar: ") && banner.endsWith(suffix), banner);
      const said = banner.slice("No se pudo completar: ".length, -suffix.length);
      assert.equal(said, message);
      assert.equal(await s.page.locator("#speedPct").textContent(), "0%");
      assert.equal(await s.page.locator("#download").textContent(), "— Mbps");
    }
  });
});

test("closing the tab ends the test at once and frees the runner", async () => {
  await control("/config", { download: { stallMs: 60000 } });
  await withPage(browser, async (s) => {
    await startSpeed(s.page);
    // Wait until the service is holding a download, then close the tab.
    for (let i = 0; i < 100; i++) {
      const stats = await control("/stats");
      if (stats.requests.some((r) => r.mode === "download")) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    await s.page.close();
    await control("/reset");
    const page = await s.context.newPage();
    await page.goto(s.program.url);
    const started = Date.now();
    await startSpeed(page);
    await finished(page);
    assert.equal(await page.locator("#speedError").textContent(), "");
    assert.equal(await page.locator("#speedState").textContent(), "Prueba completada");
    assert.ok(Date.now() - started < 20000);
  });
});
