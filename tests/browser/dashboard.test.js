"use strict";

// The dashboard driven through the page against the real `zirtavo-check ui`: inventory, tab
// fields, a short processor test from the form with its progress, cards, charts, outcome and both
// downloads, a test stopped from the keyboard, the automatic check, storage browsing, and quitting.
// Accessibility (axe-core) is checked during a run and after it, and screenshots at 1280 × 800 and
// 480 × 900 are kept as artifacts.

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { describe, it } = require("node:test");
const {
  assertClean,
  launchBrowser,
  screenshotsAndNarrowLayout,
  scratchDir,
  seriousAccessibilityViolations,
  slow,
  startServer,
  tryRequest,
  watch,
} = require("./harness");

const MiB = 1048576;
const NOBODY = { uid: 65534, gid: 65534 };

// Console lines the browser writes by itself for error replies that a test provokes.
const expectedFailures = [/Failed to load resource/];

async function openDashboard({ user = null } = {}) {
  const server = await startServer({ args: ["--no-open", "--port", "0"], user });
  const browser = await launchBrowser({ user });
  const page = await browser.context.newPage();
  const seen = await watch(page);
  await page.goto(server.url);
  await page.waitForFunction(() => document.querySelectorAll("#hardware dt").length === 5);
  const close = async () => {
    await browser.close();
    await server.stop();
  };
  return { server, page, seen, close };
}

async function hostOf(page) {
  const reply = await tryRequest(page, "/api/host");
  assert.ok(reply.ok, reply.message);
  return JSON.parse(reply.body);
}

const outcome = (page) => page.textContent("#outcome");

async function waitForOutcome(page, texts, timeout = 60000) {
  await page.waitForFunction((wanted) => wanted.includes(document.getElementById("outcome").textContent),
    texts, { timeout });
  return outcome(page);
}

// Presses Tab until the element matching `selector` has the focus.
async function tabTo(page, selector, limit = 80) {
  for (let i = 0; i < limit; i += 1) {
    if (await page.evaluate((s) => Boolean(document.activeElement && document.activeElement.matches(s)), selector)) {
      return;
    }
    await page.keyboard.press("Tab");
  }
  throw new Error(`${selector} was not reached with Tab`);
}

// Painted pixels of every chart canvas.
const paintedPixels = (page) => page.$$eval(".sensor-plot canvas", (canvases) => canvases.map((canvas) => {
  const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
  let painted = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] > 0) painted += 1;
  return painted;
}));

// Controls that a user could still operate: shown and not disabled.
const enabledControls = (page) => page.$$eval("button, input, select, textarea, a[href]", (elements) =>
  elements.filter((e) => e.checkVisibility() && !e.disabled && !e.closest("fieldset:disabled"))
    .map((e) => e.id || e.dataset.kind || e.dataset.format || e.textContent.trim()));

describe("dashboard against the real engine", () => {
  it("shows the inventory and bounds the memory field by tab", slow, async () => {
    const { page, seen, close } = await openDashboard();
    try {
      const host = await hostOf(page);
      const facts = await page.$$eval("#hardware > *", (items) => items.map((e) => e.textContent));
      assert.deepEqual(facts.filter((_, i) => i % 2 === 0), ["Système", "Machine", "Processeur", "Mémoire vive", "GPU"]);
      assert.equal(facts[1], host.os);
      assert.ok(facts[5].endsWith(`${host.logical_processors} processeurs logiques`), facts[5]);
      if (host.graphics_adapters.length === 0) assert.equal(facts[9], "Non recensé par Zirtavo Check");
      assert.equal(await page.textContent("#processor"), host.processor || host.architecture);
      assert.match(await page.textContent("#machine"), / threads · [\d\u202f,]+ [KMGTP]?i?o$/);

      const volumes = await page.$$eval("#volumes li", (items) => items.map((li) => li.textContent));
      assert.equal(volumes.length, host.volumes.length);
      assert.equal(await page.$eval("#volumes-box", (e) => e.hidden), host.volumes.length === 0);
      for (const [i, volume] of host.volumes.entries()) {
        assert.ok(volumes[i].startsWith(`${volume.mount} · ${volume.filesystem} · `), volumes[i]);
        assert.match(volumes[i], / libres sur /);
      }

      await page.click('[data-kind="vram"]');
      assert.equal(await page.$eval("#memory", (e) => e.max), "128");
      assert.equal(await page.textContent("#memory-label"), "Mémoire GPU (Mio)");
      await page.click('[data-kind="memory"]');
      const budget = Math.max(1, Math.floor(host.test_memory_budget_bytes / MiB));
      assert.equal(await page.$eval("#memory", (e) => e.max), String(budget));
      assert.equal(await page.$eval("#threads", (e) => e.max), String(host.available_threads));
      await assertClean(page, seen);
    } finally {
      await close();
    }
  });

  it("runs a 3 s processor test from the form to its report and measurements", slow, async () => {
    const { page, seen, close } = await openDashboard();
    try {
      await page.click('[data-kind="cpu"]');
      // Three seconds leave room for at least two status polls (one every 750 ms after the
      // previous answer) on a loaded machine.
      await page.fill("#seconds", "3");
      await page.fill("#threads", "1");
      await page.click("#start");
      await page.waitForSelector("#progress", { state: "visible" });

      // The progress value, read every 100 ms while the bar is shown.
      const progress = await page.evaluate(() => new Promise((resolve) => {
        const values = [];
        const bar = document.getElementById("progress");
        const timer = setInterval(() => {
          if (bar.hidden) {
            clearInterval(timer);
            resolve({ values, max: Number(bar.max) });
          } else {
            values.push(Number(bar.value));
          }
        }, 100);
      }));
      assert.equal(progress.max, 3);
      const distinct = [...new Set(progress.values)];
      assert.ok(distinct.length >= 2, `progress values ${distinct}`);
      assert.deepEqual(distinct, [...distinct].sort((a, b) => a - b), "progress only moves forward");

      assert.equal(await waitForOutcome(page, ["Vérification terminée", "Erreur détectée", "Vérification incomplète"]),
        "Vérification terminée");
      assert.equal(await page.getAttribute("#result", "data-state"), "passed");
      assert.match(await page.textContent("#detail"), /^Processeur · [\d\u202f]+ lots vérifiés · [\d,]+ s$/);

      const cards = await page.$$eval(".sensor-card .strip-values dt", (dts) => dts.map((dt) => dt.textContent));
      assert.ok(cards.includes("Charge globale"), `card readings ${cards}`);
      const painted = await paintedPixels(page);
      assert.ok(painted.length >= 1 && painted.some((count) => count > 50), `painted pixels ${painted}`);
      assert.deepEqual(await seriousAccessibilityViolations(page), []);

      await page.waitForFunction(() => !document.querySelector('[data-format="json"]').disabled);
      const [json] = await Promise.all([page.waitForEvent("download"), page.click('[data-format="json"]')]);
      assert.equal(json.suggestedFilename(), "zirtavo-check.json");
      const report = JSON.parse(fs.readFileSync(await json.path(), "utf8"));
      assert.equal(report.schema_version, 1);
      assert.equal(report.results.length, 1);
      assert.deepEqual(report.results[0].configuration,
        { kind: "cpu", seconds: 3, threads: 1, mib: null, directory: null, max_temp_c: null });
      assert.equal(report.results[0].status, "passed");
      assert.ok(report.results[0].samples.length >= 1);

      await page.waitForFunction(() => !document.querySelector('[data-format="csv"]').disabled);
      const [csv] = await Promise.all([page.waitForEvent("download"), page.click('[data-format="csv"]')]);
      assert.equal(csv.suggestedFilename(), "zirtavo-check.csv");
      const lines = fs.readFileSync(await csv.path(), "utf8").split("\n");
      assert.equal(lines[0], "test_index,kind,elapsed_ms,cpu_percent,available_memory_bytes,cpu_temperature_c,verified_work,work_unit");
      assert.equal(lines[lines.length - 1], "", "the file ends with a line feed");
      const rows = lines.slice(1, -1);
      assert.ok(rows.length >= 1 && rows.every((line) => line.split(",")[1] === "cpu"), rows.join("\n"));
      await assertClean(page, seen);
    } finally {
      await close();
    }
  });

  it("starts and stops a test with the keyboard alone, accessible during the run", slow, async () => {
    const { page, seen, close } = await openDashboard();
    try {
      await page.waitForFunction(() => !document.getElementById("check").disabled);
      await page.evaluate(() => document.activeElement && document.activeElement.blur());
      await tabTo(page, '[data-kind="cpu"]');
      await page.keyboard.press("Enter");
      assert.equal(await page.textContent("#title"), "Processeur");
      await tabTo(page, "#seconds");
      await page.keyboard.press("Control+A");
      await page.keyboard.type("30");
      await tabTo(page, "#threads");
      await page.keyboard.press("Control+A");
      await page.keyboard.type("1");
      await tabTo(page, "#start");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.getElementById("outcome").textContent === "Test en cours");
      await page.waitForFunction(() => document.getElementById("waiting-title").textContent === "Test en cours · Processeur");
      await page.waitForFunction(() => document.querySelectorAll(".sensor-plot canvas").length > 0);

      assert.deepEqual(await seriousAccessibilityViolations(page), []);
      await screenshotsAndNarrowLayout(page, "dashboard-running");

      await page.evaluate(() => document.activeElement && document.activeElement.blur());
      await tabTo(page, "#live-stop");
      await page.keyboard.press("Space");
      assert.equal(await waitForOutcome(page, ["Test arrêté"], 30000), "Test arrêté");
      assert.equal(await page.getAttribute("#result", "data-state"), "idle");
      assert.equal(await page.isHidden("#waiting"), true);
      assert.equal(await page.isVisible("#config"), true);
      assert.deepEqual(await seriousAccessibilityViolations(page), []);
      await assertClean(page, seen);
    } finally {
      await close();
    }
  });

  it("runs the automatic check to its end with one request for two presses", slow, async () => {
    const { page, seen, close } = await openDashboard();
    try {
      const host = await hostOf(page);
      await page.waitForFunction(() => !document.getElementById("check").disabled);
      await page.evaluate(() => {
        const check = document.getElementById("check");
        check.click();
        check.click();
      });
      await page.waitForFunction(() => /^Check · 1\/\d · Processeur$/.test(document.getElementById("waiting-title").textContent));
      const heading = await waitForOutcome(page, ["Check terminé", "Check terminé · points à vérifier", "Check arrêté"], 120000);
      assert.notEqual(heading, "Check arrêté");
      assert.equal(seen.requests.filter((r) => r.method === "POST" && r.path === "/api/check").length, 1);

      const rows = await page.$$eval("#check-results li", (items) => items.map((li) => li.textContent));
      assert.equal(rows.length, host.graphics_adapters.length ? 4 : 3, rows.join("\n"));
      assert.ok(rows[0].startsWith("Processeur"), rows[0]);
      assert.equal(await page.isVisible("#check-results"), true);
      assert.equal(await page.textContent("#detail"), "");
      assert.deepEqual(await seriousAccessibilityViolations(page), []);
      await screenshotsAndNarrowLayout(page, "dashboard-after-check");
      await assertClean(page, seen);
    } finally {
      await close();
    }
  });

  it("browses a folder by size, 50 rows at a time, into a sub-folder and back", slow, async () => {
    const root = scratchDir("storage");
    fs.mkdirSync(path.join(root, "dossier"));
    fs.writeFileSync(path.join(root, "dossier", "gros.bin"), Buffer.alloc(300000));
    for (let i = 0; i < 119; i += 1) fs.writeFileSync(path.join(root, `f${String(i).padStart(3, "0")}.txt`), "x".repeat(i));
    const { page, seen, close } = await openDashboard();
    try {
      await page.click('[data-kind="storage"]');
      await page.fill("#directory", root);
      await page.click("#storage-scan");
      await page.waitForFunction(() => document.getElementById("storage-status").textContent.startsWith("120 éléments"));
      const rowCount = () => page.$$eval("#storage-rows tr", (rows) => rows.length);
      assert.equal(await rowCount(), 50);
      assert.equal(await page.isVisible("#storage-more"), true);
      await page.click("#storage-more");
      assert.equal(await rowCount(), 100);
      await page.click("#storage-more");
      assert.equal(await rowCount(), 120);
      assert.equal(await page.isHidden("#storage-more"), true);

      const first = await page.$$eval("#storage-rows tr:first-child td", (tds) => tds.map((td) => td.textContent));
      assert.deepEqual(first, ["dossier", "Dossier", "293 Kio"]);
      assert.equal(await page.getAttribute("#storage-rows tr:first-child td:nth-child(3)", "title"), "300\u202f000 octets");
      assert.equal(await page.$eval("#directory", (e) => e.value), fs.realpathSync(root));

      await page.click("#storage-rows .storage-entry");
      await page.waitForFunction(() => document.getElementById("storage-status").textContent === "1 élément · 293 Kio");
      assert.equal(await page.$eval("#directory", (e) => e.value), path.join(fs.realpathSync(root), "dossier"));
      assert.deepEqual(await page.$$eval("#storage-rows tr td", (tds) => tds.map((td) => td.textContent)),
        ["gros.bin", "Fichier", "293 Kio"]);

      await page.click("#storage-parent");
      await page.waitForFunction(() => document.getElementById("storage-status").textContent.startsWith("120 éléments"));
      assert.equal(await rowCount(), 50);
      await assertClean(page, seen);
    } finally {
      await close();
      fs.rmSync(root, { recursive: true, force: true });
    }
  });

  it("counts an unreadable folder once, in the singular, for a user who cannot read it", slow, async () => {
    const root = scratchDir("skipped");
    fs.chmodSync(root, 0o755);
    fs.mkdirSync(path.join(root, "ouvert"), { mode: 0o755 });
    fs.mkdirSync(path.join(root, "ouvert", "verrouillé"));
    fs.chmodSync(path.join(root, "ouvert", "verrouillé"), 0o000);
    const { page, seen, close } = await openDashboard({ user: NOBODY });
    try {
      await page.click('[data-kind="storage"]');
      await page.fill("#directory", root);
      await page.click("#storage-scan");
      await page.waitForFunction(() => !document.getElementById("storage-status").textContent.startsWith("Analyse"));
      assert.equal(await page.textContent("#storage-status"), "1 élément · 0 o · 1 accès incomplet");
      assert.deepEqual(await page.$$eval("#storage-rows tr td", (tds) => tds.map((td) => td.textContent)),
        ["ouvert", "Dossier", "0 o"]);
      await assertClean(page, seen);
    } finally {
      await close();
      fs.chmodSync(path.join(root, "ouvert", "verrouillé"), 0o755);
      fs.rmSync(root, { recursive: true, force: true });
    }
  });

  it("quits: the page says so, every control is disabled and no request follows", slow, async () => {
    const { server, page, seen, close } = await openDashboard();
    try {
      await page.waitForFunction(() => !document.getElementById("quit").disabled);
      await page.click("#quit");
      await page.waitForFunction(() => document.getElementById("outcome").textContent === "Zirtavo Check est fermé");
      const exit = await server.exited;
      assert.equal(exit.code, 0);
      const count = seen.requests.length;
      await page.waitForTimeout(2500);
      assert.equal(seen.requests.length, count, "requests after quitting");
      assert.deepEqual((await enabledControls(page)).filter((name) => name !== "Installateurs Microsoft"), []);
      assert.equal(await page.getAttribute("#result", "data-state"), "idle");
      assert.equal(await page.textContent("#connection-status"), "");
      await assertClean(page, seen, expectedFailures);
    } finally {
      await close();
    }
  });
});
