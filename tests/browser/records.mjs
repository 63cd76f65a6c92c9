// Records and flows that several browser tests share.
import { stub } from "./helpers.mjs";

export const NOTICES = [
  "No se realizan escaneos de toda la LAN, inventario de dispositivos ni pruebas de intrusión.",
  "Un puerto que responde no demuestra una vulnerabilidad. La ausencia de respuesta tampoco certifica seguridad.",
  "Las contraseñas, credenciales y nombres de usuario no se solicitan ni se envían a Tavrin.",
];

export function auditRecord(overrides = {}) {
  return {
    generated: "2025-03-07T18:04:05+01:00",
    system: "windows / amd64",
    interfaces: ["Ethernet: 192.168.1.20, fd00::20", "Wi-Fi: 10.0.0.7"],
    gateway: "192.168.1.1",
    wifi: "ssid: Casa | authentication: WPA2-Personal",
    checks: [
      { level: "ok", label: "Interfaz de red activa", detail: "Se detectaron interfaces de red con dirección IP." },
      { level: "warn", label: "El router responde en Telnet/23", detail: "El puerto Telnet del router local aceptó una conexión TCP.", tip: "Si no se utiliza, desactiva Telnet." },
      { level: "info", label: "Router no examinado", detail: "La puerta de enlace no es privada.", tip: "" },
      { level: "extraño", label: "Otro nivel", detail: "Detalle." },
    ],
    gateway_ports: [
      { port: 80, service: "Administración web HTTP", status: "Responde" },
      { port: 23, service: "Telnet", status: "Sin respuesta" },
    ],
    warnings: NOTICES,
    ...overrides,
  };
}

export function speedRecord(d, u, l, v) {
  return {
    generated: "2025-03-07T18:04:05+01:00", download_mbps: d, upload_mbps: u, http_latency_ms: l,
    http_variation_ms: v, endpoint: "test.tavrin.example (HTTP)",
    warning: "Medición HTTP orientativa hasta el servidor de Tavrin/Hostra; no es un test certificado ni un ping ICMP. La capacidad del servidor, el equipo y la distancia afectan el resultado.",
  };
}

export async function consent(page, which) { await page.locator(which).check(); }

// Runs a flow ("audit" or "speed") from its tab, with consent, and waits
// for its end.
export async function runFlow(page, name) {
  const button = name === "audit" ? "#runAudit" : "#runSpeed";
  await page.click(`.tab[data-page="${name}"]`);
  await consent(page, `#${name}Consent`);
  await page.click(button);
  await page.waitForFunction((b) => !document.querySelector(b).disabled, button);
}

// Runs the audit flow with the service's answer stubbed.
export async function auditWith(page, status, body, contentType) {
  await page.unroute("**/api/audit");
  await stub(page, "/api/audit", status, body, contentType);
  await runFlow(page, "audit");
}

// The same for the speed flow.
export async function speedWith(page, status, body, contentType) {
  await page.unroute("**/api/speed");
  await stub(page, "/api/speed", status, body, contentType);
  await runFlow(page, "speed");
}

// Saves the report and reads the file the browser received.
export async function download(page) {
  await page.click('.tab[data-page="report"]');
  const [dl] = await Promise.all([page.waitForEvent("download"), page.click("#saveJSON")]);
  const chunks = [];
  for await (const c of await dl.createReadStream()) chunks.push(c);
  return { name: dl.suggestedFilename(), text: Buffer.concat(chunks).toString("utf8") };
}
