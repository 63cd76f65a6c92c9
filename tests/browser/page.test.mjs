// The page as a user meets it, in Debian's chromium.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, withPage, text } from "./helpers.mjs";
import { NOTICES, auditRecord, speedRecord, consent, auditWith, speedWith, download } from "./records.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

test("load state", async () => {
  await withPage(browser, async (s) => {
    const { page } = s;
    assert.equal(await page.title(), "Tavrin Nodrella · Diagnóstico de red local");
    assert.equal(await page.getAttribute("html", "lang"), "es");
    assert.equal(await text(page, "#runAudit"), "▶ Iniciar auditoría local");
    assert.equal(await text(page, "#runSpeed"), "⚡ Medir velocidad");
    assert.equal(await page.locator("#speedState").textContent(), "Preparado");
    assert.equal(await page.locator("#speedPct").textContent(), "0%");
    assert.equal(await page.locator("#bar").evaluate((e) => getComputedStyle(e).width), "0px");
    for (const [id, unit] of [["download", "Mbps"], ["upload", "Mbps"], ["latency", "ms"], ["variation", "ms"]]) {
      assert.equal(await page.locator(`#${id}`).textContent(), `— ${unit}`);
      assert.equal(await page.locator(`#${id} small`).textContent(), unit);
    }
    assert.deepEqual(await page.locator(".tab").evaluateAll((ts) => ts.map((t) => [t.textContent, t.dataset.page, t.getAttribute("aria-selected")])),
      [["01 · Auditoría local", "audit", "true"], ["02 · Velocidad", "speed", "false"], ["03 · Mi informe", "report", "false"]]);
    assert.ok(await page.locator("#audit").isVisible());
    assert.ok(!(await page.locator("#speed").isVisible()));
    assert.ok(!(await page.locator("#report").isVisible()));
    assert.equal(await page.locator("#auditSummary").getAttribute("hidden"), "");
    assert.ok(!(await page.locator("#auditSummary").isVisible()));
    assert.equal(await page.locator("#auditStatus").textContent(), "Todavía no se ha realizado ningún diagnóstico.");
    assert.equal(await page.locator("#auditList").innerHTML(), "");
    assert.equal(await page.locator("#reportContents").innerHTML(), "");
    assert.ok(!(await page.locator("#auditConsent").isChecked()));
    assert.ok(!(await page.locator("#speedConsent").isChecked()));
    for (const id of ["#auditError", "#speedError"]) {
      assert.equal(await page.locator(id).textContent(), "");
      assert.ok(!(await page.locator(id).isVisible()));
    }
    assert.equal(await text(page, ".brand"), "Tavrin Nodrella");
    assert.equal(await page.locator(".brand > span").first().evaluate((e) => getComputedStyle(e).color), "rgb(44, 232, 236)");
    assert.equal(await page.locator(".brand > span").nth(1).evaluate((e) => getComputedStyle(e).color), "rgb(201, 227, 234)");
    assert.equal(await page.locator(".status").textContent(), "● Solo en este equipo");
    assert.match(await page.locator(".notes p").textContent(), /test\.tavrin\.example|[a-z0-9.-]+\.[a-z]+/);
    assert.equal(await page.locator(".notes strong").first().textContent(), "127.0.0.1");
    assert.deepEqual(s.requests, []);
  });
});

test("tabs switch sections and the report shows its empty message", async () => {
  await withPage(browser, async (s) => {
    const { page } = s;
    await page.click('.tab[data-page="speed"]');
    assert.ok(await page.locator("#speed").isVisible());
    assert.ok(!(await page.locator("#audit").isVisible()));
    assert.equal(await page.getAttribute('.tab[data-page="speed"]', "aria-selected"), "true");
    assert.equal(await page.locator('.tab[data-page="speed"]').evaluate((e) => getComputedStyle(e).backgroundColor), "rgb(44, 232, 236)");
    await page.click('.tab[data-page="report"]');
    assert.equal(await page.locator("#reportContents").innerHTML(),
      '<p class="muted-box">Realiza primero la auditoría local o el test de velocidad para generar un informe.</p>');
    await page.click('.tab[data-page="audit"]');
    assert.ok(await page.locator("#audit").isVisible());
    assert.equal(await page.locator("section.section.active").count(), 1);
  });
});

test("consent gating sends nothing and changes nothing else", async () => {
  await withPage(browser, async (s) => {
    const { page } = s;
    await page.click("#runAudit");
    assert.equal(await page.locator("#auditError").textContent(), "Confirma que tienes autorización para revisar esta red.");
    assert.ok(await page.locator("#auditError").isVisible());
    assert.equal(await text(page, "#runAudit"), "▶ Iniciar auditoría local");
    assert.equal(await page.locator("#auditStatus").textContent(), "Todavía no se ha realizado ningún diagnóstico.");
    await page.click('.tab[data-page="speed"]');
    await page.click("#runSpeed");
    assert.equal(await page.locator("#speedError").textContent(), "Confirma que aceptas el consumo de datos de prueba.");
    assert.equal(await text(page, "#runSpeed"), "⚡ Medir velocidad");
    assert.equal(await page.locator("#speedPct").textContent(), "0%");
    assert.equal(await page.locator("#speedState").textContent(), "Preparado");
    await page.waitForTimeout(1100);  // no progress timer started
    assert.equal(await page.locator("#speedPct").textContent(), "0%");
    assert.deepEqual(s.requests, []);
  });
});

test("a real audit from the page", async () => {
  await withPage(browser, async (s) => {
    const { page } = s;
    await consent(page, "#auditConsent");
    const reply = page.waitForResponse("**/api/audit", { timeout: 30000 });
    await page.click("#runAudit");
    assert.equal(await text(page, "#runAudit"), "Analizando router y conectividad…");
    assert.ok(await page.locator("#runAudit").isDisabled());
    assert.equal(await page.locator("#auditStatus").textContent(), "Comprobando red local, DNS y gateway…");
    const record = await (await reply).json();
    await page.waitForFunction(() => !document.querySelector("#runAudit").disabled);
    assert.equal(await text(page, "#runAudit"), "↻ Repetir auditoría");
    const expected = await page.evaluate((g) => new Date(g).toLocaleString("es-ES"), record.generated);
    assert.match(expected, /^\d{1,2}\/\d{1,2}\/\d{4}, \d{1,2}:\d{2}:\d{2}$/);
    assert.equal(await page.locator("#auditStatus").textContent(), `Auditoría completada el ${expected}.`);
    assert.ok(await page.locator("#auditSummary").isVisible());
    const cells = await page.locator("#auditSummary .infoGrid > div").evaluateAll((ds) => ds.map((d) => [d.querySelector("span").textContent, d.querySelector("strong").textContent]));
    assert.deepEqual(cells, [["Sistema", "linux / amd64"], ["Router / puerta de enlace", "10.99.0.254"]]);
    assert.deepEqual(await page.locator("#auditSummary .pre").allTextContents(), ["nd0: 10.99.0.1", "No disponible"]);
    const rows = await page.locator("#auditList .checkRow .label").allTextContents();
    assert.deepEqual(rows, record.checks.map((c) => c.label));
    assert.equal(rows.length, 5);
    assert.equal(await page.locator("#auditList .checkRow").last().locator("strong").textContent(), "Puertos del router comprobados");
    assert.equal(await page.locator("#auditList .pre").textContent(),
      "80 / Administración web HTTP: Sin respuesta\n443 / Administración HTTPS: Sin respuesta\n23 / Telnet: Sin respuesta\n22 / SSH: Sin respuesta\n8080 / Web alternativo: Sin respuesta");
  });
});

test("rendering: missing findings, levels, tips, and markup shown as text", async () => {
  await withPage(browser, { timezoneId: "Europe/Madrid" }, async (s) => {
    const { page } = s;
    await auditWith(page, 200, auditRecord({ interfaces: null, gateway: undefined, wifi: undefined, gateway_ports: [] }));
    assert.equal(await page.locator("#auditStatus").textContent(), "Auditoría completada el 7/3/2025, 18:04:05.");
    assert.equal(await page.locator("#auditSummary strong").nth(1).textContent(), "No detectado");
    assert.deepEqual(await page.locator("#auditSummary .pre").allTextContents(), ["No disponibles", "No disponible"]);
    assert.equal(await page.locator("#auditList .checkRow").count(), 4);  // no ports block
    const tags = await page.locator("#auditList .tag").evaluateAll((ts) => ts.map((t) => [t.className, t.textContent, getComputedStyle(t).color]));
    assert.deepEqual(tags, [
      ["tag ok", "CORRECTO", "rgb(132, 232, 190)"],
      ["tag warn", "REVISAR", "rgb(255, 224, 163)"],
      ["tag info", "INFORMATIVO", "rgb(154, 217, 234)"],
      ["tag extraño", "INFORMATIVO", "rgb(232, 245, 250)"],
    ]);
    assert.deepEqual(await page.locator("#auditList .tip").allTextContents(), ["Consejo: Si no se utiliza, desactiva Telnet."]);
    await page.click('.tab[data-page="report"]');
    assert.equal(await page.locator("#reportContents .subtle").textContent(), "Sistema: windows / amd64 · Router: no detectado");
    assert.deepEqual(await page.locator("#reportContents .tag").allTextContents(), ["ok", "warn", "info", "extraño"]);
    assert.deepEqual(await page.locator("#reportContents .tip").allTextContents(), ["Si no se utiliza, desactiva Telnet."]);
    assert.deepEqual(await page.locator("#reportContents .checkRow strong").allTextContents(),
      ["Interfaz de red activa", "El router responde en Telnet/23", "Router no examinado", "Otro nivel"]);
    assert.equal(await page.locator("#reportContents .label").count(), 0);
    assert.equal(await page.locator("#reportContents .pre").count(), 0);  // no interfaces, Wi-Fi or ports
  });

  await withPage(browser, async (t) => {
    const evil = `<img src=x onerror="window.__pwned=1">&amp; "q" 'a' </div>`;
    await auditWith(t.page, 200, auditRecord({
      system: evil, gateway: evil, interfaces: [evil, evil], wifi: evil,
      checks: [{ level: `ok" onmouseover="window.__pwned=1`, label: evil, detail: evil, tip: evil }],
      gateway_ports: [{ port: 80, service: evil, status: evil }],
    }));
    assert.equal(await t.page.locator("#auditSummary strong").first().textContent(), evil);
    assert.equal(await t.page.locator("#auditSummary strong").nth(1).textContent(), evil);
    assert.deepEqual(await t.page.locator("#auditSummary .pre").allTextContents(), [`${evil}\n${evil}`, evil]);
    assert.equal(await t.page.locator("#auditList .label").textContent(), evil);
    assert.equal(await t.page.locator("#auditList .detail").textContent(), evil);
    assert.equal(await t.page.locator("#auditList .tip").textContent(), `Consejo: ${evil}`);
    assert.equal(await t.page.locator("#auditList .pre").textContent(), `80 / ${evil}: ${evil}`);
    await t.page.click('.tab[data-page="report"]');
    assert.equal(await t.page.locator("#reportContents .detail").textContent(), evil);
    assert.equal(await t.page.locator("img").count(), 0);
    assert.equal(await t.page.evaluate(() => window.__pwned), undefined);
    assert.equal(await t.page.locator("[onmouseover]").count(), 0);
  });
});

test("speed figures in tiles and report; a later failure keeps them", async () => {
  await withPage(browser, async (s) => {
    const { page } = s;
    await speedWith(page, 200, speedRecord(93.4, 100, 0, 11.25));
    assert.equal(await page.locator("#speedState").textContent(), "Prueba completada");
    assert.equal(await page.locator("#download").textContent(), "93,4 Mbps");
    assert.equal(await page.locator("#upload").textContent(), "100,0 Mbps");
    assert.equal(await page.locator("#latency").textContent(), "0,0 ms");
    assert.equal(await page.locator("#variation").textContent(), "11,3 ms");
    assert.equal(await page.locator("#speedPct").textContent(), "100%");
    assert.equal(await text(page, "#runSpeed"), "↻ Repetir prueba");
    await page.click('.tab[data-page="report"]');
    const cells = await page.locator("#reportContents .infoGrid > div").evaluateAll((ds) => ds.map((d) => d.querySelector("span").textContent + "=" + d.querySelector("strong").textContent));
    assert.deepEqual(cells, ["Descarga=93,4 Mbps", "Subida=100,0 Mbps", "Latencia HTTP=0,0 ms", "Variación HTTP=11,3 ms"]);
    assert.match(await page.locator("#reportContents .subtle").textContent(), /^Medición HTTP orientativa/);

    await speedWith(page, 502, "No se pudo completar: subida no verificada\n", "text/plain; charset=utf-8");
    assert.equal(await page.locator("#speedState").textContent(), "No se pudo completar");
    assert.equal(await page.locator("#speedPct").textContent(), "0%");
    assert.equal(await page.locator("#speedError").textContent(),
      "No se pudo completar: subida no verificada\n Verifica la conexión y que el servidor de prueba esté disponible.");
    assert.equal(await page.locator("#download").textContent(), "93,4 Mbps");
    await page.waitForTimeout(1100);
    assert.equal(await page.locator("#speedPct").textContent(), "0%");  // no tick after the end
    await page.click('.tab[data-page="report"]');
    assert.equal(await page.locator("#reportContents .infoGrid strong").first().textContent(), "93,4 Mbps");
  });
});

test("non-numeric figures show dashes", async () => {
  await withPage(browser, async (s) => {
    const { page } = s;
    await speedWith(page, 200, { ...speedRecord("93.4", null, 1e400, 7), http_latency_ms: undefined });
    assert.equal(await page.locator("#speedState").textContent(), "Prueba completada");
    assert.deepEqual(await page.locator(".metric .number").allTextContents(), ["— Mbps", "— Mbps", "— ms", "7,0 ms"]);
  });
});

test("the progress estimate climbs every 950 ms and holds at 87 %", async () => {
  await withPage(browser, async (s) => {
    const { page } = s;
    await page.clock.install();
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route("**/api/speed", async (route) => { await held; await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(speedRecord(1, 2, 3, 4)) }); });
    await page.click('.tab[data-page="speed"]');
    await consent(page, "#speedConsent");
    await page.click("#runSpeed");
    const seen = [];
    const snap = async () => seen.push(`${await page.locator("#speedPct").textContent()} ${await page.locator("#speedState").textContent()}`);
    await snap();
    for (let i = 0; i < 27; i++) { await page.clock.runFor(950); await snap(); }
    assert.equal(seen[0], "12% Conectando con el servidor Tavrin…");
    assert.equal(seen[1], "15% Midiendo latencia HTTP…");
    assert.equal(seen[9], "39% Midiendo latencia HTTP…");
    assert.equal(seen[10], "42% Midiendo descarga y subida…");
    assert.equal(seen[20], "72% Midiendo descarga y subida…");
    assert.equal(seen[21], "75% Procesando medición…");
    assert.equal(seen[25], "87% Procesando medición…");
    assert.equal(seen[27], "87% Procesando medición…");
    assert.equal(await text(page, "#runSpeed"), "Midiendo…");
    assert.ok(await page.locator("#runSpeed").isDisabled());
    assert.equal(await page.locator("#bar").evaluate((e) => e.style.width), "87%");
    release();
    await page.waitForFunction(() => document.querySelector("#speedPct").textContent === "100%");
  });
});

test("both diagnostics at once: the second is refused with 429", async () => {
  await withPage(browser, async (s) => {
    const { page } = s;
    await consent(page, "#auditConsent");
    await page.click("#runAudit");  // the real audit takes a few seconds here
    await page.click('.tab[data-page="speed"]');
    await consent(page, "#speedConsent");
    await page.click("#runSpeed");
    await page.waitForFunction(() => document.querySelector("#speedState").textContent === "No se pudo completar");
    assert.equal(await page.locator("#speedError").textContent(),
      "Hay un diagnostico en curso\n Verifica la conexión y que el servidor de prueba esté disponible.");
    await page.waitForFunction(() => !document.querySelector("#runAudit").disabled, null, { timeout: 30000 });
    assert.match(await page.locator("#auditStatus").textContent(), /^Auditoría completada el /);
    assert.equal(await page.locator("#auditError").textContent(), "");
  });
});

test("a failed audit keeps what was shown; long error bodies are cut to 250", async () => {
  await withPage(browser, async (s) => {
    const { page } = s;
    await auditWith(page, 200, auditRecord());
    await auditWith(page, 500, "x".repeat(300), "text/plain");
    assert.equal(await page.locator("#auditStatus").textContent(), "Auditoría incompleta.");
    assert.equal(await page.locator("#auditError").textContent(), "x".repeat(250));
    assert.equal(await page.locator("#auditList .checkRow").count(), 5);
    assert.equal(await text(page, "#runAudit"), "↻ Repetir auditoría");
    await auditWith(page, 200, "not json", "application/json");
    assert.equal(await page.locator("#auditStatus").textContent(), "Auditoría incompleta.");
    assert.ok((await page.locator("#auditError").textContent()).length > 0);
  });
});


test("saving the report", async () => {
  await withPage(browser, async (s) => {
    const { page } = s;
    await page.click('.tab[data-page="report"]');
    let alerted = null;
    page.once("dialog", async (d) => { alerted = `${d.type()}: ${d.message()}`; await d.accept(); });
    await page.click("#saveJSON");
    await page.waitForTimeout(200);
    assert.equal(alerted, "alert: Primero realiza una prueba.");

    const audit = auditRecord({ gateway: undefined, wifi: "R&D <5G> \u2028 \"x\" \\ ñ", interfaces: null });
    delete audit.gateway;
    await auditWith(page, 200, audit);
    await page.click('.tab[data-page="report"]');
    const before = new Date().toISOString().slice(0, 10);
    const one = await download(page);
    assert.ok([before, new Date().toISOString().slice(0, 10)].map((d) => `Tavrin-Nodrella-informe-${d}.json`).includes(one.name));
    const parsed = JSON.parse(one.text);
    assert.deepEqual(Object.keys(parsed), ["tool", "version", "generated", "audit", "speed", "notice"]);
    assert.match(parsed.generated, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const expected = `{\n  "tool": "Tavrin Nodrella",\n  "version": "1.0.0",\n  "generated": "${parsed.generated}",\n` +
      `  "audit": ${JSON.stringify(audit, null, 2).replace(/\n/g, "\n  ")},\n  "speed": null,\n` +
      `  "notice": "Resultados orientativos. No equivalen a una certificación ni a un examen exhaustivo de vulnerabilidades."\n}`;
    assert.equal(one.text, expected);
    assert.ok(one.text.includes('"wifi": "R&D <5G> \u2028 \\"x\\" \\\\ ñ"'));
    assert.ok(one.text.includes('"interfaces": null'));
    assert.ok(!one.text.includes('"gateway"'));
    assert.ok(!one.text.includes(await page.evaluate(() => TOKEN)));

    await speedWith(page, 200, speedRecord(93.4, 100, 0, 11.2));
    const two = JSON.parse((await download(page)).text);
    assert.deepEqual(two.speed, speedRecord(93.4, 100, 0, 11.2));
    assert.ok((await download(page)).text.includes('"download_mbps": 93.4,\n    "upload_mbps": 100,\n    "http_latency_ms": 0,'));
  });

  await withPage(browser, async (t) => {
    await speedWith(t.page, 200, speedRecord(1.5, 2, 3, 4));
    const only = JSON.parse((await download(t.page)).text);
    assert.equal(only.audit, null);
    assert.equal(only.speed.download_mbps, 1.5);
  });
});

test("printing shows only the report card", async () => {
  await withPage(browser, async (s) => {
    const { page } = s;
    await auditWith(page, 200, auditRecord());
    await page.evaluate(() => { window.print = () => { window.__printed = (window.__printed || 0) + 1; }; });
    await page.click('.tab[data-page="report"]');
    await page.evaluate(() => { document.querySelector("#reportContents").innerHTML = ""; });
    await page.click("#printReport");
    assert.equal(await page.evaluate(() => window.__printed), 1);
    assert.equal(await page.locator("#reportContents .checkRow").count(), 4);  // rebuilt before printing
    await page.click('.tab[data-page="audit"]');
    await page.emulateMedia({ media: "print" });
    for (const sel of ["header", "footer", ".hero", ".tabs", "#audit", "#speed", ".notes", ".actionRow", "#saveJSON", "#printReport"]) {
      assert.ok(!(await page.locator(sel).first().isVisible()), `${sel} is printed`);
    }
    assert.ok(await page.locator("#report").isVisible());
    assert.ok(await page.locator("#report .eyebrow").isVisible());
    assert.equal(await page.locator("#report").evaluate((e) => getComputedStyle(e).paddingBottom), "0px");
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(255, 255, 255)");
    assert.equal(await page.locator("#reportContents .detail").first().evaluate((e) => getComputedStyle(e).color), "rgb(68, 68, 68)");
    assert.equal(await page.locator("#reportContents .tip").first().evaluate((e) => getComputedStyle(e).color), "rgb(68, 68, 68)");
    const tag = await page.locator("#reportContents .tag.warn").evaluate((e) => [getComputedStyle(e).color, getComputedStyle(e).backgroundColor]);
    assert.deepEqual(tag, ["rgb(17, 17, 17)", "rgb(238, 238, 238)"]);
    await page.screenshot({ path: "/tmp/nodrella-print.png", fullPage: true });
    await page.emulateMedia({ media: "screen" });
    assert.ok(await page.locator("#audit").isVisible());
  });
});

test("responsive widths", async () => {
  await withPage(browser, { viewport: { width: 850, height: 900 } }, async (s) => {
    const { page } = s;
    const columns = (sel) => page.locator(sel).first().evaluate((e) => getComputedStyle(e).gridTemplateColumns.split(" ").length);
    assert.equal(await columns("#audit .grid"), 1);
    assert.ok(!(await page.locator(".status").isVisible()));
    await page.click('.tab[data-page="speed"]');
    assert.equal(await columns(".features"), 2);
    await page.setViewportSize({ width: 851, height: 900 });
    assert.ok(await page.locator(".status").isVisible());
    assert.equal(await columns("#speed .grid"), 2);
    await page.setViewportSize({ width: 480, height: 900 });
    await page.waitForTimeout(400);  // buttons animate their changes over 0.2 s
    assert.equal(await columns(".features"), 1);
    assert.equal(await page.locator(".brand").evaluate((e) => getComputedStyle(e).fontSize), "22px");
    assert.equal(await page.locator(".metric .number").first().evaluate((e) => getComputedStyle(e).fontSize), "33px");
    assert.equal(await page.locator("#exit").evaluate((e) => getComputedStyle(e).fontSize), "11px");
    await page.screenshot({ path: "/tmp/nodrella-480.png", fullPage: true });
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 480, `the page is ${wide}px wide`);
  });
});

test("closing: declining changes nothing, accepting ends the program", async () => {
  await withPage(browser, async (s) => {
    const { page, program } = s;
    page.once("dialog", (d) => { assert.equal(d.message(), "¿Cerrar Tavrin Nodrella?"); d.dismiss(); });
    await page.click("#exit");
    await page.waitForTimeout(300);
    assert.deepEqual(s.requests, []);
    assert.ok(await page.locator("#runAudit").isVisible());
    assert.equal(program.child.exitCode, null);

    page.once("dialog", (d) => d.accept());
    await page.click("#exit");
    await page.waitForSelector("h1:text('Aplicación cerrada')");
    assert.equal(await page.locator("body > *").count(), 1);
    assert.equal(await page.locator("main h1").textContent(), "Aplicación cerrada");
    assert.equal(await page.locator("main p").textContent(), "Ya puedes cerrar esta pestaña. Gracias por utilizar Tavrin Nodrella.");
    assert.equal(await page.locator("main.container").getAttribute("style"), "padding-top:80px");
    const code = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r("timeout"), 5000))]);
    assert.equal(code, 0);
    assert.deepEqual(s.requests, ["POST /api/exit"]);
  });
});

test("closing shows the closing screen even when the service does not answer", async () => {
  await withPage(browser, async (s) => {
    const { page } = s;
    await s.program.stop();
    page.once("dialog", (d) => d.accept());
    await page.click("#exit");
    await page.waitForSelector("h1:text('Aplicación cerrada')");
  });
});

test("screenshots of the main states", async () => {
  await withPage(browser, { viewport: { width: 1280, height: 900 } }, async (s) => {
    const { page } = s;
    await page.screenshot({ path: "/tmp/nodrella-load.png", fullPage: true });
    await auditWith(page, 200, auditRecord());
    await page.screenshot({ path: "/tmp/nodrella-audit.png", fullPage: true });
    await speedWith(page, 200, speedRecord(93.4, 21.7, 11, 2.3));
    await page.waitForTimeout(600);
    await page.screenshot({ path: "/tmp/nodrella-speed.png", fullPage: true });
    await page.click('.tab[data-page="report"]');
    await page.screenshot({ path: "/tmp/nodrella-report.png", fullPage: true });
    assert.ok(await page.locator("#reportContents h3").count() === 2);
  });
});
