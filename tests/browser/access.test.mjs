// The page for keyboard and screen-reader users: axe-core's WCAG 2.2 A/AA
// rules over every state, one walk by keyboard alone, and the live regions.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import fs from "node:fs";
import { launchBrowser, withPage } from "./helpers.mjs";
import { auditRecord, speedRecord, consent, auditWith, speedWith } from "./records.mjs";

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// The WCAG 2.2 A and AA violations axe finds on the page as it stands.
async function violations(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ content: axeSource });
  const result = await page.evaluate(() => window.axe.run(document, {
    runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22a", "wcag22aa"] },
  }));
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

async function expectClean(page, state) {
  assert.deepEqual(await violations(page), [], state);
}

test("axe finds no WCAG 2.2 A/AA violation in any state", async () => {
  await withPage(browser, async ({ page }) => {
    for (const tab of ["audit", "speed", "report"]) {
      await page.click(`.tab[data-page="${tab}"]`);
      await expectClean(page, `${tab} tab at start`);
    }
    await page.click('.tab[data-page="audit"]');
    await page.click("#runAudit");
    await expectClean(page, "consent error");
    await auditWith(page, 200, auditRecord());
    await expectClean(page, "audit done");
    await speedWith(page, 200, speedRecord(93.4, 12.1, 11, 1.2));
    await expectClean(page, "speed done");
    await speedWith(page, 502, "No se pudo completar: descarga de prueba: tiempo de espera agotado para la prueba completa\n", "text/plain; charset=utf-8");
    await expectClean(page, "speed failed");
    await page.click('.tab[data-page="report"]');
    await expectClean(page, "report full");
    await page.emulateMedia({ media: "print" });
    await expectClean(page, "print");
    await page.emulateMedia({ media: "screen" });
    await page.setViewportSize({ width: 375, height: 800 });
    await expectClean(page, "375 px");
  });
  await withPage(browser, async ({ page }) => {
    await page.click('.tab[data-page="report"]');
    await expectClean(page, "report empty");
    await page.emulateMedia({ media: "print" });
    await expectClean(page, "report empty, print");
  });
});

test("by keyboard alone: an audit, the tabs by arrow keys, focus where it belongs", async () => {
  await withPage(browser, async ({ page }) => {
    await page.route("**/api/audit", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(auditRecord()) }));
    const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
    // Tab from the start of the page: the close button, then the one tab
    // of the tab bar that is selected, then into its panel.
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "exit");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "tab-audit");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "auditConsent");
    await page.keyboard.press("Space");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "runAudit");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector("#auditStatus").textContent.startsWith("Auditoría completada"));
    // The run is over: focus is back on its button, not lost to the page.
    assert.equal(await focused(), "runAudit");
    // Back to the tab bar, and through it with the arrow keys.
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), "tab-audit");
    const selected = () => page.evaluate(() =>
      [...document.querySelectorAll(".tab")].map((t) => `${t.id}:${t.getAttribute("aria-selected")}:${t.tabIndex}`));
    await page.keyboard.press("ArrowRight");
    assert.equal(await focused(), "tab-speed");
    assert.deepEqual(await selected(), ["tab-audit:false:-1", "tab-speed:true:0", "tab-report:false:-1"]);
    assert.ok(await page.locator("#speed").isVisible());
    await page.keyboard.press("End");
    assert.equal(await focused(), "tab-report");
    assert.ok(await page.locator("#report").isVisible());
    await page.keyboard.press("ArrowRight");  // round the end
    assert.equal(await focused(), "tab-audit");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await focused(), "tab-report");
    await page.keyboard.press("Home");
    assert.equal(await focused(), "tab-audit");
    assert.ok(await page.locator("#audit").isVisible());
    // Each tab names its panel, and each panel is labelled by its tab.
    for (const id of ["audit", "speed", "report"]) {
      assert.equal(await page.getAttribute(`#tab-${id}`, "aria-controls"), id);
      assert.equal(await page.getAttribute(`#${id}`, "role"), "tabpanel");
      assert.equal(await page.getAttribute(`#${id}`, "aria-labelledby"), `tab-${id}`);
    }
  });
});

test("live regions exist and receive the status texts; the consent error is tied to its box", async () => {
  await withPage(browser, async ({ page }) => {
    // The live roles stand on wrappers, so that the texts inside them can
    // be read again as plain text in a screen reader's browse mode.
    assert.equal(await page.locator("[role=status] > #auditStatus").count(), 1);
    assert.equal(await page.locator("[role=status] > #speedState").count(), 1);
    assert.equal(await page.locator("[aria-live=assertive] > #auditError").count(), 1);
    assert.equal(await page.locator("[aria-live=assertive] > #speedError").count(), 1);
    assert.equal(await page.getAttribute("#speedProgress", "role"), "progressbar");

    await page.click("#runAudit");
    assert.equal(await page.locator("#auditError").textContent(), "Confirma que tienes autorización para revisar esta red.");
    assert.equal(await page.getAttribute("#auditConsent", "aria-invalid"), "true");
    assert.equal(await page.getAttribute("#auditConsent", "aria-describedby"), "auditError");
    const box = await page.locator("#auditConsent").boundingBox();
    assert.deepEqual([box.width, box.height], [17, 17]);
    await auditWith(page, 200, auditRecord());
    assert.equal(await page.getAttribute("#auditConsent", "aria-invalid"), null);
    assert.match(await page.locator("[role=status] > #auditStatus").textContent(), /^Auditoría completada el /);

    // The speed state changes a handful of times, not at every tick.
    await page.clock.install();
    await page.route("**/api/speed", () => {});  // never answers
    await page.click('.tab[data-page="speed"]');
    await consent(page, "#speedConsent");
    const states = [];
    await page.exposeFunction("noteState", (t) => states.push(t));
    await page.evaluate(() => new MutationObserver(() => window.noteState(document.querySelector("#speedState").textContent))
      .observe(document.querySelector("#speedState"), { childList: true, characterData: true, subtree: true }));
    await page.click("#runSpeed");
    for (let i = 0; i < 30; i++) await page.clock.runFor(950);
    await page.waitForTimeout(100);
    assert.deepEqual(states, ["Conectando con el servidor Tavrin…", "Midiendo latencia HTTP…",
      "Midiendo descarga y subida…", "Procesando medición…"]);
    assert.equal(await page.getAttribute("#speedProgress", "aria-valuenow"), "87");
  });
});

test("the page asks for no icon, and the route still answers 404", async () => {
  await withPage(browser, async ({ page, program }) => {
    const errors = [];
    page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
    await page.reload();
    await page.waitForTimeout(300);
    assert.deepEqual(errors, []);
    const res = await page.request.get(program.url + "favicon.ico");
    assert.equal(res.status(), 404);
  });
});

test("print: faint texts get print colours; reduced motion means no transitions", async () => {
  await withPage(browser, { reducedMotion: "reduce" }, async ({ page }) => {
    assert.equal(await page.locator(".btn").first().evaluate((e) => getComputedStyle(e).transitionDuration), "0s");
    await page.click('.tab[data-page="report"]');
    await page.emulateMedia({ media: "print" });
    const colours = await page.evaluate(() => ({
      eyebrow: getComputedStyle(document.querySelector("#report .eyebrow")).color,
      empty: getComputedStyle(document.querySelector("#reportContents .muted-box")).color,
      emptyBackground: getComputedStyle(document.querySelector("#reportContents .muted-box")).backgroundColor,
    }));
    // Dark cyan and dark grey on white paper: 8:1 and more.
    assert.deepEqual(colours, { eyebrow: "rgb(29, 85, 87)", empty: "rgb(68, 68, 68)", emptyBackground: "rgb(255, 255, 255)" });
  });
});

// What a screen reader meets beyond what axe checks; Orca's own walk of the
// page is tests/browser/screenreader.
test("the consent message: gone once the box is ticked, written anew at each refused start", async () => {
  await withPage(browser, async ({ page }) => {
    for (const [box, banner, button, message] of [
      ["#auditConsent", "#auditError", "#runAudit", "Confirma que tienes autorización para revisar esta red."],
      ["#speedConsent", "#speedError", "#runSpeed", "Confirma que aceptas el consumo de datos de prueba."],
    ]) {
      await page.click(`.tab[data-page="${box === "#auditConsent" ? "audit" : "speed"}"]`);
      await page.click(button);
      assert.equal(await page.locator(banner).textContent(), message);
      // Each refused press changes the banner (emptied, then the message
      // again, every other time with an invisible word joiner at its end).
      const seen = [];
      await page.exposeFunction(`note${banner.slice(1)}`, (t) => seen.push(t));
      await page.evaluate((b) => new MutationObserver(() => window[`note${b.slice(1)}`](document.querySelector(b).textContent))
        .observe(document.querySelector(b), { childList: true, characterData: true, subtree: true }), banner);
      for (let press = 0; press < 2; press++) {
        await page.click(button);
        await page.waitForFunction((b) => document.querySelector(b).textContent !== "", banner);
      }
      await page.waitForTimeout(300);
      assert.deepEqual(seen, ["", message + "\u2060", "", message]);
      assert.ok(await page.locator(banner).isVisible());
      assert.equal(await page.getAttribute(box, "aria-invalid"), "true");
      // Ticking the box takes the message and the invalid mark away at once.
      await page.check(box);
      assert.equal(await page.locator(banner).textContent(), "");
      assert.ok(!(await page.locator(banner).isVisible()));
      assert.equal(await page.getAttribute(box, "aria-invalid"), null);
      assert.equal(await page.getAttribute(box, "aria-describedby"), null);
    }
  });
});

test("symbols are seen, not read; the closing heading takes the focus", async () => {
  await withPage(browser, async ({ page }) => {
    const names = { tab: ["Auditoría local", "Velocidad", "Mi informe"], button: ["Cerrar aplicación", "Iniciar auditoría local"] };
    for (const [role, list] of Object.entries(names)) {
      for (const name of list) assert.equal(await page.getByRole(role, { name, exact: true }).count(), 1, name);
    }
    assert.equal(await page.locator("#tab-audit").textContent(), "01 · Auditoría local");
    assert.equal(await page.locator("#runSpeed").textContent(), "⚡ Medir velocidad");
    await speedWith(page, 200, speedRecord(93.4, 12.1, 11, 1.2));
    assert.equal(await page.locator("#runSpeed").textContent(), "↻ Repetir prueba");
    assert.equal(await page.getByRole("button", { name: "Repetir prueba", exact: true }).count(), 1);
    // What the accessibility tree has of each tab holds none of them.
    for (const tab of ["audit", "speed", "report"]) {
      await page.click(`.tab[data-page="${tab}"]`);
      assert.doesNotMatch(await page.locator("body").ariaSnapshot(), /[▶⚡↻◈↓↑●◷≋]|0[123] ·/u, tab);
    }
    assert.equal(await page.getByRole("button", { name: "Guardar JSON", exact: true }).count(), 1);
    await page.click('.tab[data-page="speed"]');

    // A failed test: the banner tells it; the state line says it too but
    // is no live region until the next start, and the bar is not read.
    await speedWith(page, 502, "No se pudo completar: prueba\n", "text/plain; charset=utf-8");
    assert.equal(await page.locator("#speedState").textContent(), "No se pudo completar");
    assert.equal(await page.locator("[role=status] > #speedState").count(), 0);
    assert.equal(await page.getAttribute("#speedProgress", "aria-hidden"), "true");
    await speedWith(page, 200, speedRecord(1, 2, 3, 4));
    assert.equal(await page.locator("[role=status] > #speedState").count(), 1);

    page.once("dialog", (d) => d.accept());
    await page.click("#exit");
    await page.waitForSelector("h1:text('Aplicación cerrada')");
    await page.waitForFunction(() => document.activeElement === document.querySelector("h1"));
  });
});
