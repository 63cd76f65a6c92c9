// Shared pieces of the browser tests: Debian's chromium through
// playwright-core, and the real program started for each test.
import { spawn } from "node:child_process";
import { chromium } from "playwright-core";

export const FLAGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

export function launchBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: FLAGS });
}

// Starts nodrella and resolves once its banner names the local URL. Its
// browser opener is kept off the search path.
export function startProgram() {
  const bin = process.env.NODRELLA_BIN;
  if (!bin) throw new Error("NODRELLA_BIN is not set");
  const child = spawn(bin, [], { env: { ...process.env, PATH: "/nonexistent-nodrella" }, stdio: ["ignore", "pipe", "pipe"] });
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("no banner within 10 s")), 10000);
    child.on("error", reject);
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/^Tavrin Nodrella 1\.0\.0 - Interfaz local: (http:\/\/127\.0\.0\.1:\d+\/)\n/);
      if (m) {
        clearTimeout(timer);
        resolve({
          child, url: m[1], exited, stderr: () => stderr,
          stop: () => { if (child.exitCode === null) child.kill("SIGKILL"); return exited; },
        });
      }
    });
  });
}

// A page of a fresh context on a freshly started program.
export async function openPage(browser, options = {}) {
  const program = await startProgram();
  const context = await browser.newContext({ acceptDownloads: true, locale: "es-ES", ...options });
  const page = await context.newPage();
  const requests = [];
  page.on("request", (r) => { if (r.url().includes("/api/")) requests.push(`${r.method()} ${new URL(r.url()).pathname}`); });
  await page.goto(program.url);
  return {
    program, context, page, requests,
    async close() {
      await context.close();
      await program.stop();
    },
  };
}

// Runs `fn` with a fresh page on a freshly started program, and always
// closes both, whatever `fn` does.
export async function withPage(browser, options, fn) {
  if (typeof options === "function") [options, fn] = [{}, options];
  const s = await openPage(browser, options);
  try {
    return await fn(s);
  } finally {
    await s.close();
  }
}

// Answers an API route from the test instead of the service.
export async function stub(page, path, status, body, contentType = "application/json; charset=utf-8") {
  await page.route(`**${path}`, (route) =>
    route.fulfill({ status, contentType, body: typeof body === "string" ? body : JSON.stringify(body) + "\n" }));
}

export const text = (page, selector) => page.locator(selector).innerText();
