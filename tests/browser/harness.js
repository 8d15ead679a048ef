"use strict";

// Shared support for the browser tests: starts the real executable with `ui`, drives Debian's
// Chromium through playwright-core with a fresh profile, and watches pages for console errors
// and content-security-policy violations.
//
// The executable's path comes from ZIRTAVO_BINARY and the folder for screenshots from
// ZIRTAVO_ARTIFACTS; CTest sets both (tests/CMakeLists.txt).

const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");

const chromiumPath = process.env.ZIRTAVO_CHROMIUM || "/usr/lib/chromium/chromium";
const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
const faketimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
const addressLine = /^Zirtavo Check {2}(http:\/\/127\.0\.0\.1:\d+)(\/[^?#\s]*)((?:\?launch=|#)[0-9a-f]+)?\s*$/m;

function binaryPath() {
  const binary = process.env.ZIRTAVO_BINARY;
  assert.ok(binary, "ZIRTAVO_BINARY must name the zirtavo-check executable");
  return binary;
}

function artifactsDir() {
  const dir = process.env.ZIRTAVO_ARTIFACTS || path.join(os.tmpdir(), "zirtavo-browser-artifacts");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

function scratchDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `zirtavo-${prefix}-`));
}

// A stand-in for the desktop's URL opener, first on the PATH of the server under test: the
// tests open the launch link themselves, and a real browser taking it first would spend it. It
// writes the one argument it was given into the file "opened" beside it.
function fakeOpenerDir() {
  const dir = scratchDir("opener");
  const script = path.join(dir, "xdg-open");
  const record = path.join(dir, "opened");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s' "$1" > '${record}.part' && mv '${record}.part' '${record}'\n`);
  fs.chmodSync(script, 0o755);
  return dir;
}

// Starts `zirtavo-check ui` with the given extra arguments and resolves once it has printed its
// address. Without --no-open the address carries a launch value. `clockFile`, when given, runs
// the server under libfaketime with its clocks offset by the text in that file (for example
// "+0", later "+200"), so a test can move the server's monotonic clock forward.
// `user`, when given ({ uid, gid }), runs the server as that user (the tests run as root, which
// reads every folder). `wrapper`, when given, is a command line that the executable's own is
// appended to, such as a helper that changes the machine under it before starting it.
async function startServer({ args = [], clockFile = null, user = null, wrapper = [] } = {}) {
  const openerDir = fakeOpenerDir();
  const env = { ...process.env, PATH: `${openerDir}:${process.env.PATH}`, BROWSER: "true" };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  if (clockFile) {
    env.LD_PRELOAD = faketimeLibrary;
    env.FAKETIME_TIMESTAMP_FILE = clockFile;
    env.FAKETIME_NO_CACHE = "1";
    // A sanitizer runtime insists on coming first among the preloaded libraries.
    env.ASAN_OPTIONS = [process.env.ASAN_OPTIONS, "verify_asan_link_order=0"].filter(Boolean).join(":");
  }
  const command = [...wrapper, binaryPath(), "ui", ...args];
  const child = spawn(command[0], command.slice(1), { env, stdio: ["ignore", "pipe", "pipe"], ...(user || {}) });
  const server = {
    process: child,
    stdout: "",
    stderr: "",
    exited: new Promise((resolve) => {
      child.on("exit", (code, signal) => {
        fs.rmSync(openerDir, { recursive: true, force: true });
        resolve({ code, signal });
      });
    }),
  };
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => {
    server.stderr += text;
  });

  const printed = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address printed within 15 s; stderr: ${server.stderr}`)), 15000);
    child.stdout.on("data", (text) => {
      server.stdout += text;
      const match = addressLine.exec(server.stdout);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    });
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`zirtavo-check ui ended (${code ?? signal}) before printing its address; stderr: ${server.stderr}`));
    });
  });

  const [, origin, page, suffix = ""] = printed;
  server.origin = origin;
  server.url = origin + page + suffix;
  server.page = page;
  server.launch = suffix.startsWith("?launch=") ? suffix.slice("?launch=".length) : null;
  server.token = suffix.startsWith("#") ? suffix.slice(1) : null;
  // What the opener was given (waits up to 10 s for it).
  server.openerArgument = async () => {
    const record = path.join(openerDir, "opened");
    for (let waited = 0; !fs.existsSync(record); waited += 20) {
      if (waited > 10000) throw new Error("the opener was not started within 10 s");
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return fs.readFileSync(record, "utf8");
  };
  server.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGKILL");
    }
    return server.exited;
  };
  return server;
}

// Launches Chromium headless on a fresh profile. With `sessionStorage: false` the profile
// blocks site data, the browser setting under which a page's session storage is refused.
// `user`, when given ({ uid, gid }), runs the browser as that user, like a server started as
// that user: the dashboard serves only connections of its own user.
async function launchBrowser({ sessionStorage = true, viewport = { width: 1280, height: 800 }, user = null } = {}) {
  const profile = scratchDir("profile");
  if (!sessionStorage) {
    fs.mkdirSync(path.join(profile, "Default"), { recursive: true });
    const preferences = { profile: { default_content_setting_values: { cookies: 2 } } };
    fs.writeFileSync(path.join(profile, "Default", "Preferences"), JSON.stringify(preferences));
  }
  let executablePath = chromiumPath;
  let launcherDir = null;
  const env = { ...process.env };
  if (user) {
    // The profile becomes the user's, and the browser is started through setpriv, which keeps
    // the descriptors Playwright talks to it through.
    fs.chownSync(profile, user.uid, user.gid);
    launcherDir = scratchDir("launcher");
    executablePath = path.join(launcherDir, "chromium-as-user");
    fs.writeFileSync(executablePath, `#!/bin/sh\nexec setpriv --reuid=${user.uid} --regid=${user.gid} --clear-groups `
      + `${chromiumPath} "$@"\n`, { mode: 0o755 });
    env.HOME = profile;
  }
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: chromiumArgs,
    viewport,
    locale: "fr-FR",
    env,
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
    if (launcherDir) fs.rmSync(launcherDir, { recursive: true, force: true });
  };
  return { context, close };
}

// Records, from before the first script of every document, the console errors, uncaught page
// errors and content-security-policy violations of a page, and the requests it sends.
async function watch(page) {
  const seen = { consoleErrors: [], pageErrors: [], requests: [] };
  await page.addInitScript(() => {
    window.__policyViolations = [];
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__policyViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  page.on("console", (message) => {
    if (message.type() === "error") {
      seen.consoleErrors.push(message.text());
    }
  });
  page.on("pageerror", (error) => seen.pageErrors.push(error.message));
  page.on("request", (request) => {
    const url = new URL(request.url());
    seen.requests.push({ method: request.method(), path: url.pathname + url.search });
  });
  seen.exchanges = () => seen.requests.filter((r) => r.method === "POST" && r.path === "/api/session").length;
  return seen;
}

async function policyViolations(page) {
  return page.evaluate(() => window.__policyViolations ?? []);
}

// Asserts that the page logged no console error, threw nothing and broke no policy. Console
// lines matching one of `expected` (regular expressions) are allowed, such as the browser's own
// "Failed to load resource" line for an error reply that a test provokes on purpose.
async function assertClean(page, seen, expected = []) {
  const unexpected = seen.consoleErrors.filter((text) => !expected.some((pattern) => pattern.test(text)));
  assert.deepEqual(unexpected, [], "console errors");
  assert.deepEqual(seen.pageErrors, [], "uncaught page errors");
  assert.deepEqual(await policyViolations(page), [], "content-security-policy violations");
  assert.ok(!seen.consoleErrors.some((text) => /Content Security Policy/i.test(text)), "policy violation in the console");
}

// The session bootstrap settles; resolves with the outcome of one request through `request`.
async function tryRequest(page, apiPath, method = "GET") {
  return page.evaluate(
    async ([target, verb]) => {
      try {
        const reply = await request(target, verb);
        return { ok: true, status: reply.status, body: await reply.text() };
      } catch (error) {
        return { ok: false, message: error.message };
      }
    },
    [apiPath, method],
  );
}

// Runs axe-core in the page and returns its serious and critical violations.
async function seriousAccessibilityViolations(page) {
  const source = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
  await page.evaluate(source);
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  return results.violations
    .filter((violation) => violation.impact === "serious" || violation.impact === "critical")
    .map((violation) => ({
      id: violation.id,
      impact: violation.impact,
      help: violation.help,
      targets: violation.nodes.map((node) => node.target.join(" ")),
    }));
}

// Saves screenshots at the desktop and narrow sizes, of the window and of the whole page, and
// asserts that the narrow layout needs no horizontal scrolling. Leaves the page at the desktop
// size. (Headless Chromium renders a very tall whole-page capture with blank tiles where panels
// blur their background; the window captures show what a user sees.)
async function screenshotsAndNarrowLayout(page, name) {
  const dir = artifactsDir();
  const sizes = [
    { width: 1280, height: 800 },
    { width: 480, height: 900 },
  ];
  for (const size of sizes) {
    await page.setViewportSize(size);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    const file = `${name}-${size.width}x${size.height}`;
    await page.screenshot({ path: path.join(dir, `${file}.png`) });
    await page.screenshot({ path: path.join(dir, `${file}-full.png`), fullPage: true });
    if (size.width === 480) {
      const widths = await page.evaluate(() => ({
        scroll: document.documentElement.scrollWidth,
        client: document.documentElement.clientWidth,
      }));
      assert.ok(widths.scroll <= widths.client, `horizontal scroll at 480 px: ${widths.scroll} > ${widths.client}`);
    }
  }
  await page.setViewportSize(sizes[0]);
}

// Resolves with the process outcome, or fails after `ms` milliseconds.
function within(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not happen within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Options for each browser test: starting Chromium and the server takes seconds on a loaded
// two-core machine, and longer under the sanitizer builds.
const slow = { timeout: 180000 };

module.exports = {
  assertClean,
  launchBrowser,
  policyViolations,
  screenshotsAndNarrowLayout,
  scratchDir,
  seriousAccessibilityViolations,
  slow,
  startServer,
  tryRequest,
  watch,
  within,
};
