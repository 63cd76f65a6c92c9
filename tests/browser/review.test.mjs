// The page where a careful review found it unguarded: replies that are not
// records, an unreachable service, closing during a diagnostic, the escape
// helper, dates near midnight, 429 on the audit, es-ES grouping.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, withPage, stub } from "./helpers.mjs";
import { auditRecord, speedRecord, consent, runFlow, auditWith, speedWith, download } from "./records.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

test("a 200 reply that is not a record is a failure, and the earlier record stays", async () => {
  await withPage(browser, async ({ page }) => {
    const first = auditRecord({ system: "primero" });
    await auditWith(page, 200, first);
    for (const body of ["null\n", "[]\n", '"texto"\n', "7\n", '{"checks":"x"}\n', '{"checks":[null]}\n', '{"gateway_ports":{}}\n']) {
      await auditWith(page, 200, body);
      assert.equal(await page.locator("#auditStatus").textContent(), "Auditoría incompleta.", body);
      assert.equal(await page.locator("#auditError").textContent(), "Respuesta inesperada del servicio local.", body);
      assert.equal(await page.locator("#runAudit").textContent(), "↻ Repetir auditoría");
    }
    const saved = JSON.parse((await download(page)).text);
    assert.deepEqual(saved.audit, first);
    assert.equal(await page.locator("#reportContents .subtle").first().textContent(), "Sistema: primero · Router: 192.168.1.1");

    await speedWith(page, 200, speedRecord(5, 6, 7, 8));
    for (const body of ["null\n", "[]\n", '"texto"\n', "7\n"]) {
      await speedWith(page, 200, body);
      assert.equal(await page.locator("#speedState").textContent(), "No se pudo completar", body);
      assert.equal(await page.locator("#speedError").textContent(),
        "Respuesta inesperada del servicio local. Verifica la conexión y que el servidor de prueba esté disponible.", body);
      assert.equal(await page.locator("#download").textContent(), "5,0 Mbps", body);
    }
    assert.deepEqual(JSON.parse((await download(page)).text).speed, speedRecord(5, 6, 7, 8));
  });
});

test("the service unreachable: each flow shows its failure texts", async () => {
  await withPage(browser, async ({ page }) => {
    for (const path of ["**/api/audit", "**/api/speed"]) await page.route(path, (route) => route.abort("connectionrefused"));
    await runFlow(page, "audit");
    assert.equal(await page.locator("#auditStatus").textContent(), "Auditoría incompleta.");
    assert.notEqual(await page.locator("#auditError").textContent(), "");
    await runFlow(page, "speed");
    assert.equal(await page.locator("#speedState").textContent(), "No se pudo completar");
    assert.equal(await page.locator("#speedPct").textContent(), "0%");
    assert.match(await page.locator("#speedError").textContent(), / Verifica la conexión y que el servidor de prueba esté disponible\.$/);
  });
});

test("closing while a diagnostic runs: the pending flow changes nothing afterwards", async () => {
  await withPage(browser, async ({ page }) => {
    let answer;
    const held = new Promise((r) => { answer = r; });
    await page.route("**/api/audit", async (route) => {
      await held;
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(auditRecord()) });
    });
    await page.route("**/api/exit", (route) => route.fulfill({ status: 200, contentType: "application/json", body: '{"ok":true}' }));
    await consent(page, "#auditConsent");
    await page.click("#runAudit");
    page.once("dialog", (d) => d.accept());
    await page.click("#exit");
    await page.waitForSelector("h1:text('Aplicación cerrada')");
    const closedScreen = await page.content();
    answer();
    await page.waitForTimeout(500);
    assert.equal(await page.content(), closedScreen);
    assert.equal(await page.locator("#auditList").count(), 0);
  });
});

test("the escape helper over its five characters and a missing value", async () => {
  await withPage(browser, async ({ page }) => {
    const table = [
      ["&", "&amp;"], ["<", "&lt;"], [">", "&gt;"], ['"', "&quot;"], ["'", "&#39;"],
      ["a&b<c>'d\"", "a&amp;b&lt;c&gt;&#39;d&quot;"], ["ñ \u2028", "ñ \u2028"], [0, "0"], [false, "false"],
      [null, ""], [undefined, ""],
    ];
    const got = await page.evaluate((values) => values.map((v) => escapeText(v === "__undefined__" ? undefined : v)),
      table.map(([v]) => (v === undefined ? "__undefined__" : v)));
    assert.deepEqual(got, table.map(([, out]) => out));
  });
});

test("the saved file is named by the UTC date, also just after local midnight", async () => {
  // 00:30 on 8 March in Madrid is still 7 March in UTC.
  await withPage(browser, { timezoneId: "Europe/Madrid" }, async ({ page }) => {
    await page.clock.setFixedTime(new Date("2025-03-07T23:30:00Z"));
    await speedWith(page, 200, speedRecord(1, 2, 3, 4));
    const saved = await download(page);
    assert.equal(saved.name, "Tavrin-Nodrella-informe-2025-03-07.json");
    assert.equal(JSON.parse(saved.text).generated, "2025-03-07T23:30:00.000Z");
    assert.equal(await page.evaluate(() => new Date().getDate()), 8);  // local time is the next day
  });
});

test("429 on the audit flow shows the service's text", async () => {
  await withPage(browser, async ({ page }) => {
    await auditWith(page, 429, "Hay un diagnostico en curso\n", "text/plain; charset=utf-8");
    assert.equal(await page.locator("#auditError").textContent(), "Hay un diagnostico en curso\n");
    assert.equal(await page.locator("#auditStatus").textContent(), "Auditoría incompleta.");
  });
});

test("figures of five digits are grouped the es-ES way", async () => {
  await withPage(browser, async ({ page }) => {
    await speedWith(page, 200, speedRecord(12345.6, 1234.5, 0.04, 10000));
    assert.equal(await page.locator("#download").textContent(), "12.345,6 Mbps");
    assert.equal(await page.locator("#upload").textContent(), "1234,5 Mbps");  // four digits are not grouped
    assert.equal(await page.locator("#latency").textContent(), "0,0 ms");
    assert.equal(await page.locator("#variation").textContent(), "10.000,0 ms");
  });
});
