"use strict";

// The dashboard page in headless Chromium, its files read from assets/ and its API answered by a
// scripted fake, for behaviour that the real engine cannot be made to show on demand (GPU readings,
// a long history, a stopped five-test check, a slow status reply). Replies carry the server's
// content-security policy, so the scripts run under the same rules as in the product.

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");

const ASSETS = path.join(__dirname, "..", "..", "assets");
const ORIGIN = "http://127.0.0.1:9";
const CHROMIUM = process.env.ZIRTAVO_CHROMIUM || "/usr/lib/chromium/chromium";
const POLICY = "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; " +
  "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8" };
const ARGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];

const SESSION_TOKEN = "fixture-token";

// What the page asks once at load, for the tests whose scripted engine does not answer it: no
// interrupted check, and a machine that the record knows nothing about.
const DEFAULT_REPLIES = {
  "/api/journals": { journals: [], seen: false },
  "/api/hardware-errors": { run: "tests", count: 0, severity: null, events: [], sources: [] },
  "/api/hardware": {
    source: "none", smbios_version: null, tables_intact: null, problems: [], system: null, board: null, firmware: null,
    processors: [], memory: null, disks: [], graphics: [], gaps: [{ item: "system", reason: "tables SMBIOS absentes" }],
    virtualization: { processor_flag: false, hypervisor_type: null },
  },
};

// One browser per device pixel ratio, shared by the tests of a file; each test gets its own tab.
const browsers = new Map();

async function browserFor(scale) {
  if (!browsers.has(scale)) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "zirtavo-fixture-"));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: ARGS,
      deviceScaleFactor: scale,
    });
    browsers.set(scale, { context, profile });
  }
  return browsers.get(scale).context;
}

async function closeBrowsers() {
  for (const { context, profile } of browsers.values()) {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  browsers.clear();
}

// api(method, pathname, body) returns { status, body } (body made JSON) or a promise of it.
async function openFixturePage(api, options = {}) {
  const context = await browserFor(options.deviceScaleFactor || 1);
  const page = await context.newPage();
  await page.setViewportSize(options.viewport || { width: 1280, height: 800 });
  const calls = [];
  const problems = [];
  await page.route(`${ORIGIN}/**`, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const headers = { "Content-Security-Policy": POLICY, "Cache-Control": "no-store" };
    if (!url.pathname.startsWith("/api/")) {
      const file = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
      const full = path.join(ASSETS, file);
      if (file.includes("..") || !fs.existsSync(full)) return route.fulfill({ status: 404, headers, body: "" });
      return route.fulfill({ status: 200, headers: { ...headers, "Content-Type": TYPES[path.extname(file)] },
        body: fs.readFileSync(full) });
    }
    let body = null;
    if (request.postData()) body = JSON.parse(request.postData());
    calls.push({ method: request.method(), path: url.pathname, body, at: Date.now() });
    if (request.headers()["x-zirtavo-token"] !== SESSION_TOKEN) {
      return route.fulfill({ status: 403, headers, contentType: "application/json",
        body: JSON.stringify({ error: "Session invalide." }) });
    }
    let reply = await api(request.method(), url.pathname, body);
    if (reply.status === 404 && request.method() === "GET" && Object.hasOwn(DEFAULT_REPLIES, url.pathname)) {
      reply = { body: DEFAULT_REPLIES[url.pathname] };
    }
    if (page.isClosed()) return undefined;
    return route.fulfill({ status: reply.status || 200, headers, contentType: "application/json",
      body: typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body) });
  });
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(`${ORIGIN}/#${SESSION_TOKEN}`);
  const close = async () => {
    await page.unroute(`${ORIGIN}/**`);
    await page.close();
  };
  return { page, calls, problems, close };
}

// Resolves once `condition()` holds, checked every 20 ms; fails after 15 s.
async function until(condition, what) {
  const deadline = Date.now() + 15000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`${what} did not happen within 15 s`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Resolves once the page has drawn `count` more status replies. It asks for the next status only
// after it drew the previous one, so that is `count` + 1 more status requests in `calls`.
async function morePolls(calls, count) {
  const polls = () => calls.filter((c) => c.path === "/api/status").length;
  const target = polls() + count + 1;
  await until(() => polls() >= target, `${count} more status polls`);
}

module.exports = { openFixturePage, closeBrowsers, morePolls, until, ORIGIN };
