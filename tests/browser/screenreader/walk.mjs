// A walk of the page by keyboard with Orca speaking, as a screen-reader
// user makes it: every tab, both consents refused then given, the audit,
// a speed test that fails (no service yet) and one that passes, the report
// tab with its two buttons, the close. Each step waits for what Orca must
// say (never a fixed time), checks what it must not say, and keeps what
// it said for the transcript. Started by run.sh inside a D-Bus session and
// a network namespace of their own.
import { spawn, execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

const work = process.env.WORK;
const here = new URL(".", import.meta.url).pathname;
const started = [];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function start(cmd, args, options = {}) {
  const child = spawn(cmd, args, { stdio: ["ignore", "ignore", "inherit"], ...options });
  started.push(child);
  return child;
}

// The virtual screen picks a free display number and tells it on fd 3.
async function startScreen() {
  const x = start("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1000x24", "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  let out = "";
  for await (const piece of x.stdio[3]) {
    out += piece;
    if (out.includes("\n")) break;
  }
  if (!/^\d+\n/.test(out)) throw new Error("Xvfb gave no display number");
  return ":" + out.trim();
}

// What Orca says, as Speech Dispatcher's capture module wrote it: each
// utterance followed by an empty line.
class Speech {
  constructor(file) {
    this.file = file;
    this.said = [];
  }
  poll() {
    if (!existsSync(this.file)) return;
    this.said = readFileSync(this.file, "utf8").split(/\n\n/).map((u) => u.replace(/\s+/g, " ").trim()).filter((u) => u);
  }
  get length() {
    this.poll();
    return this.said.length;
  }
  since(mark) {
    this.poll();
    return this.said.slice(mark);
  }
  // Waits until every pattern has been said after the mark, in order; then
  // until Orca has been quiet for a while, so that what follows is in too.
  async waitFor(mark, patterns, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    const found = () => {
      let at = 0;
      const said = this.since(mark);
      for (const p of patterns) {
        const i = said.findIndex((s, k) => k >= at && p.test(s));
        if (i < 0) return false;
        at = i + 1;
      }
      return true;
    };
    while (!found()) {
      if (Date.now() > deadline) return false;
      await sleep(100);
    }
    await this.quiet(1200, 8000);
    return true;
  }
  async quiet(forMs, atMostMs) {
    const end = Date.now() + atMostMs;
    let n = this.length;
    let since = Date.now();
    while (Date.now() < end) {
      await sleep(100);
      const m = this.length;
      if (m !== n) [n, since] = [m, Date.now()];
      else if (Date.now() - since >= forMs) return;
    }
  }
}

function startProgram() {
  const child = start(process.env.NODRELLA_BIN, [], {
    env: { ...process.env, PATH: "/nonexistent-nodrella" }, stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("no banner within 10 s")), 10000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/Interfaz local: (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
}

function startService() {
  const certs = join(work, "certs");
  const child = start("node", [join(here, "../../service/server.mjs"), "--cert", join(certs, "server.pem"),
    "--key", join(certs, "server.key"), "--host", process.env.SERVICE_ADDRESS, "--port", "443"],
  { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the test service did not start")), 10000);
    child.stdout.on("data", (d) => {
      if (String(d).includes("READY")) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
}

// The walk. Each step: keys pressed one by one (xdotool, so that Orca sees
// them as a user's), what must be said after them (in this order), what
// must not be said, what must be said exactly once, and what the page must
// then show.
// A symbol as Speech Dispatcher receives it, or the tabs' numbers (Orca says
// "·" as "punto centrado" itself).
const symbols = /[▶⚡↻◈↓↑●◷≋]|\b0[123] (·|punto centrado)/;
const steps = [
  { name: "the page loads", keys: [], expect: [/Fin de la carga/, /Privacidad y límites/], forbid: [symbols, /Translate/] },
  { name: "Tab: the close button", keys: ["Tab"], expect: [/Cerrar aplicación/] },
  { name: "Tab: the audit tab", keys: ["Tab"], expect: [/Auditoría local/], forbid: [symbols] },
  { name: "Tab: the audit consent", keys: ["Tab"], expect: [/Confirmo que estoy autorizado/] },
  { name: "Tab: the audit button", keys: ["Tab"], expect: [/Iniciar auditoría local/], forbid: [symbols] },
  { name: "the audit refused without consent", keys: ["Return"], expect: [/Confirma que tienes autorización para revisar esta red/] },
  { name: "refused again", keys: ["Return"], expect: [/Confirma que tienes autorización para revisar esta red/] },
  { name: "Shift+Tab, Space: consent given", keys: ["shift+Tab", "space"], expect: [/Confirmo que estoy autorizado/, /marcada/],
    page: async (p) => !(await p.locator("#auditError").isVisible()) || "the consent banner is still shown" },
  { name: "Tab, Shift+Tab: the box again", keys: ["Tab", "shift+Tab"], expect: [/Iniciar auditoría local/, /Confirmo que estoy autorizado/, /casilla de verificación marcada/],
    forbid: [/no válida/, /Confirma que tienes autorización/] },
  { name: "Tab, Enter: the audit runs", keys: ["Tab", "Return"], timeout: 90000,
    expect: [/Comprobando red local, DNS y gateway/, /Auditoría completada el/], once: [/Auditoría completada el/] },
  { name: "H, Down: the status read again", keys: ["h", "Down"], expect: [/Resultado de la auditoría/, /Auditoría completada el/],
    forbid: [/^barra de estado$/] },
  { name: "Ctrl+Home, Tab, Tab, Right: the speed tab", keys: ["ctrl+Home", "Tab", "Tab", "Right"], expect: [/Velocidad/],
    forbid: [symbols], page: async (p) => (await p.locator("#speed").isVisible()) || "the speed tab is not shown" },
  { name: "Tab: the speed consent", keys: ["Tab"], expect: [/Acepto utilizar datos de mi conexión/] },
  { name: "Tab: the speed button", keys: ["Tab"], expect: [/Medir velocidad/], forbid: [symbols] },
  { name: "the speed test refused without consent", keys: ["Return"], expect: [/Confirma que aceptas el consumo de datos de prueba/] },
  { name: "refused again", keys: ["Return"], expect: [/Confirma que aceptas el consumo de datos de prueba/] },
  { name: "Shift+Tab, Space: consent given", keys: ["shift+Tab", "space"], expect: [/Acepto utilizar datos/, /marcada/],
    page: async (p) => !(await p.locator("#speedError").isVisible()) || "the consent banner is still shown" },
  { name: "Tab, Shift+Tab: the box again", keys: ["Tab", "shift+Tab"], expect: [/Medir velocidad/, /Acepto utilizar datos/, /casilla de verificación marcada/],
    forbid: [/no válida/, /Confirma que aceptas/] },
  { name: "Tab, Enter: the speed test fails (no service)", keys: ["Tab", "Return"], timeout: 90000,
    expect: [/^No se pudo completar: .*Verifica la conexión y que el servidor de prueba esté disponible\.$/],
    // The failure whole, once. (A failure this fast may also let Orca say
    // the state line's "No se pudo completar" on its own: the start's
    // change of that line reaches Orca after the line has changed again.)
    once: [/^No se pudo completar: /], forbid: [/porciento/, symbols] },
  { name: "Enter: the speed test passes", service: true, keys: ["Return"], timeout: 120000,
    expect: [/Conectando con el servidor Tavrin/, /Prueba completada/], forbid: [/Verifica la conexión/, symbols] },
  { name: "Shift+Tab ×2, Right: the report tab", keys: ["shift+Tab", "shift+Tab", "Right"], expect: [/Mi informe/],
    forbid: [symbols], page: async (p) => (await p.locator("#report").isVisible()) || "the report tab is not shown" },
  { name: "Tab: save", keys: ["Tab"], expect: [/Guardar JSON/], forbid: [symbols] },
  { name: "Tab: print", keys: ["Tab"], expect: [/Imprimir \/ PDF/] },
  { name: "H, H: the report's contents", keys: ["h", "h"], expect: [/Velocidad HTTP/, /Auditoría local/] },
  { name: "Ctrl+Home, Tab, Enter: the close button asks", keys: ["ctrl+Home", "Tab", "Return"], expect: [/diálogo/] },
  { name: "Enter: closed", keys: ["Return"], close: true, expect: [/Aplicación cerrada/], once: [/Aplicación cerrada/] },
];

async function main() {
  const display = await startScreen();
  process.env.DISPLAY = display;
  mkdirSync(join(work, "prefs"), { recursive: true });
  start("/usr/libexec/at-spi-bus-launcher", ["--launch-immediately"]);
  const speech = new Speech(join(work, "spoken.txt"));
  const debugFile = join(work, "orca.out");
  start("orca", ["--debug-file", debugFile, "-u", join(work, "prefs")]);
  if (!(await speech.waitFor(0, [/Lector de pantalla activado/], 60000))) {
    const log = existsSync(debugFile) ? readFileSync(debugFile, "utf8").split("\n").slice(-30).join("\n") : "(no debug file)";
    throw new Error(`Orca did not start; the end of its debug file:\n${log}`);
  }

  const url = await startProgram();
  // A profile of the walk's own whose preferences turn Chromium's offer to
  // translate the page off (its own words, in English, are no part of the
  // page).
  const profile = join(work, "chromium");
  mkdirSync(join(profile, "Default"), { recursive: true });
  writeFileSync(join(profile, "Default", "Preferences"),
    JSON.stringify({ translate: { enabled: false }, intl: { accept_languages: "es-ES,es" } }));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium", headless: false,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--force-renderer-accessibility", "--window-position=0,0",
      "--window-size=1280,1000", "--test-type"],
    env: { ...process.env, ACCESSIBILITY_ENABLED: "1" },
    locale: "es-ES", acceptDownloads: true, viewport: null,
  });
  // A tab of its own for the page, with the keyboard in it (the first tab
  // starts with the address bar focused).
  const first = context.pages();
  const page = await context.newPage();
  for (const p of first) await p.close();
  // The confirmation is answered by keyboard, as a user answers it.
  page.on("dialog", () => {});
  execFileSync("xdotool", ["mousemove", "640", "500"]);
  let mark = speech.length;
  await page.goto(url);

  const transcript = [];
  const failures = [];
  for (const step of steps) {
    if (step.service) await startService();
    if (step.name !== "the page loads") mark = speech.length;
    for (const key of step.keys) {
      const before = speech.length;
      execFileSync("xdotool", ["key", "--clearmodifiers", key]);
      // Orca echoes the key: wait for that (or a moment) before the next.
      await speech.quiet(400, 3000);
      if (speech.length === before) await sleep(200);
    }
    const ok = await speech.waitFor(mark, step.expect, step.timeout || 20000);
    const said = speech.since(mark);
    transcript.push(`## ${step.name}`, ...said.map((s) => `  ${s}`));
    const wrong = [];
    if (!ok) wrong.push(`not said in order: ${step.expect.map(String).join(", ")}`);
    for (const f of step.forbid || []) {
      const hit = said.find((s) => f.test(s));
      if (hit) wrong.push(`said ${f}: "${hit}"`);
    }
    for (const o of step.once || []) {
      const n = said.filter((s) => o.test(s)).length;
      if (n !== 1) wrong.push(`${o} said ${n} times`);
    }
    if (step.page && !step.close) {
      const verdict = await step.page(page);
      if (verdict !== true) wrong.push(verdict);
    }
    if (wrong.length) failures.push(`${step.name}: ${wrong.join("; ")}`);
  }

  const text = transcript.join("\n") + "\n";
  if (process.env.TRANSCRIPT) {
    writeFileSync(process.env.TRANSCRIPT, text);
  }
  process.stdout.write(text);
  await context.close();
  if (failures.length) {
    console.error(`screen reader: ${failures.length} of ${steps.length} steps fail:\n  ${failures.join("\n  ")}`);
    return 1;
  }
  console.log(`screen reader: all ${steps.length} steps said what they should`);
  return 0;
}

let status = 1;
try {
  status = await main();
} catch (err) {
  console.error("screen reader:", err);
} finally {
  for (const c of started.reverse()) if (c.exitCode === null) c.kill("SIGKILL");
  // Orca's debug file beside the transcript, for a step that went wrong.
  const debugFile = join(work, "orca.out");
  if (process.env.TRANSCRIPT && existsSync(debugFile)) writeFileSync(process.env.TRANSCRIPT + ".orca", readFileSync(debugFile));
}
process.exit(status);
