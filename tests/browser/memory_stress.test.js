"use strict";

// The full-memory test from the dashboard against the real `zirtavo-check ui`: the control starts
// it, its status follows the pass and phase under way, other tests are refused while it runs, the
// results carry the coverage sentence, both downloads carry the test's section, `ui --journal`
// journals it, and the stop button ends a test that runs. Each run takes the smallest share the
// test allows (10 % of the available memory) for a few seconds.

const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { describe, it } = require("node:test");
const { assertClean, launchBrowser, seriousAccessibilityViolations, slow, startServer, watch } = require("./harness");

async function openDashboard(args = []) {
  const server = await startServer({ args: ["--no-open", "--port", "0", ...args] });
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  const seen = await watch(page);
  await page.goto(server.url);
  await page.waitForFunction(() => document.querySelectorAll("#hardware dt").length === 5);
  const close = async () => {
    await browser.close();
    await server.stop();
  };
  return { page, seen, close };
}

const statusText = (page) => page.textContent("#memory-stress-status");
const progressLine = /^Test de la mémoire complète en cours : passe (\d+) · motif ([1-8]) sur 8 : [^·]+ · (\d+) passes? terminées?$/;
const coverageLine = /^\d+,\d Gio vérifiés sur \d+,\d Gio installés \(\d+ %\), \d+ passes?, 8 motifs$/;

// The statuses the page shows, collected in the page itself until `done` holds.
async function statusesUntil(page, done, timeout) {
  await page.evaluate(() => {
    window.__memoryStatuses = [];
    const status = document.getElementById("memory-stress-status");
    new MutationObserver(() => window.__memoryStatuses.push(status.textContent))
      .observe(status, { childList: true, characterData: true, subtree: true });
  });
  await page.waitForFunction(done, null, { timeout });
  return page.evaluate(() => window.__memoryStatuses);
}

describe("full memory", () => {
  it("follows the passes, refuses other tests, shows the coverage and hands over both documents", slow, async () => {
    const journals = fs.mkdtempSync(path.join(os.tmpdir(), "zirtavo-memory-journal-"));
    const { page, seen, close } = await openDashboard(["--journal", journals]);
    try {
      await page.fill("#memory-stress-seconds", "4");
      await page.fill("#memory-stress-percent", "10");
      await page.click("#memory-stress-start");
      await page.waitForFunction(() => document.getElementById("memory-stress-status").textContent.includes("passe"));
      assert.equal(await page.isVisible("#memory-stress-stop"), true);
      assert.equal(await page.isVisible("#memory-stress-progress"), true);
      // Anything else is refused while it runs, by the server and by the page's controls.
      await page.waitForFunction(() => document.getElementById("memory-stress-controls").disabled &&
        document.getElementById("cores-controls").disabled);
      const refusals = await page.evaluate(async () => {
        const answers = [];
        for (const [target, body] of [["/api/memory-stress", { seconds: 5, percent: 10 }],
          ["/api/run", { kind: "cpu", seconds: 5, threads: 1 }], ["/api/cores", { seconds: 1, rounds: 1, threads: 1, workload: "cpu" }]]) {
          try {
            await request(target, "POST", body);
            answers.push("accepted");
          } catch (error) {
            answers.push(error.message);
          }
        }
        return answers;
      });
      assert.deepEqual(refusals, ["Une opération est déjà en cours.", "Un test est déjà en cours.",
        "Une opération est déjà en cours."]);

      const statuses = await statusesUntil(page,
        () => document.getElementById("memory-stress-status").textContent.startsWith("Test de la mémoire complète terminé"),
        60000);
      // Live: the phase moved within a pass and at least one pass ended before the end.
      const progress = statuses.map((text) => text.match(progressLine)).filter(Boolean);
      assert.ok(new Set(progress.map((match) => `${match[1]}/${match[2]}`)).size >= 2, statuses.join("\n"));
      assert.ok(progress.some((match) => Number(match[3]) >= 1), statuses.join("\n"));
      assert.equal(await statusText(page), "Test de la mémoire complète terminé : aucun mot faux.");
      assert.match(await page.textContent("#memory-stress-coverage"), coverageLine);
      assert.match(await page.textContent("#memory-stress-uncovered"), /^Non vérifiés : \d+,\d Gio/);
      assert.equal(await page.textContent("#memory-stress-errors"), "Aucun mot faux.");
      assert.equal(await page.isHidden("#memory-stress-error-table"), true);
      assert.equal(await page.isHidden("#memory-stress-stop"), true);
      await page.waitForFunction(() => !document.getElementById("memory-stress-controls").disabled);

      const [json] = await Promise.all([page.waitForEvent("download"), page.click('[data-memory-stress-format="json"]')]);
      assert.equal(json.suggestedFilename(), "zirtavo-check-memory-stress.json");
      const document_ = JSON.parse(fs.readFileSync(await json.path(), "utf8"));
      assert.equal(document_.document, "memory_stress");
      assert.equal(document_.results[0].status, "passed");
      assert.equal(document_.results[0].configuration.percent, 10);
      assert.equal(document_.results[0].configuration.seconds, 4);
      const memory = document_.memory_stress;
      assert.ok(memory.passes >= 1);
      assert.equal(memory.coverage, await page.textContent("#memory-stress-coverage"));
      assert.ok(memory.reserved_bytes <= memory.available_bytes_at_start / 10);
      const [html] = await Promise.all([page.waitForEvent("download"), page.click('[data-memory-stress-format="html"]')]);
      assert.equal(html.suggestedFilename(), "zirtavo-check-memory-stress.html");
      const printed = fs.readFileSync(await html.path(), "utf8");
      assert.match(printed, /<h2>Test de la mémoire complète<\/h2>/);
      assert.ok(printed.includes(memory.coverage), "the page states the coverage");
      assert.match(printed, /Aucun mot faux\./);

      // The journal of the test: its header, the test's start and end, samples, the last line.
      const names = fs.readdirSync(journals);
      assert.equal(names.length, 1, names.join(","));
      const lines = fs.readFileSync(path.join(journals, names[0]), "utf8").trim().split("\n").map((line) => JSON.parse(line));
      const types = lines.map((line) => line.type);
      assert.equal(types[0], "journal");
      assert.equal(types[1], "test_started");
      assert.ok(types.includes("sample"));
      assert.equal(types.at(-2), "test_ended");
      assert.equal(types.at(-1), "run_ended");
      assert.equal(lines.at(-1).exit_status, 0);
      // A line per pass that ended, and the phases under way between the samples.
      assert.equal(lines.filter((line) => line.type === "memory_pass").length, memory.passes);
      assert.ok(lines.some((line) => line.type === "memory_phase"));
      assert.equal(lines[0].command, "memory_stress");

      assert.deepEqual(await seriousAccessibilityViolations(page), []);
      await assertClean(page, seen, [/status of 409/]);
    } finally {
      await close();
      fs.rmSync(journals, { recursive: true, force: true });
    }
  });

  it("stops a test that runs", slow, async () => {
    const { page, seen, close } = await openDashboard();
    try {
      await page.fill("#memory-stress-seconds", "120");
      await page.fill("#memory-stress-percent", "10");
      await page.click("#memory-stress-start");
      await page.waitForFunction(() => /passe \d+ · motif/.test(document.getElementById("memory-stress-status").textContent));
      await page.click("#memory-stress-stop");
      await page.waitForFunction(() => document.getElementById("memory-stress-status").textContent ===
        "Test de la mémoire complète arrêté.", null, { timeout: 30000 });
      // The settings come back once the page's own status poll sees the engine idle.
      await page.waitForFunction(() => !document.getElementById("memory-stress-start").matches(":disabled"));
      assert.equal(await page.isHidden("#memory-stress-stop"), true);
      assert.equal(await page.isVisible("#memory-stress-downloads"), true);
      const [json] = await Promise.all([page.waitForEvent("download"), page.click('[data-memory-stress-format="json"]')]);
      const document_ = JSON.parse(fs.readFileSync(await json.path(), "utf8"));
      assert.equal(document_.results[0].status, "cancelled");
      await assertClean(page, seen, []);
    } finally {
      await close();
    }
  });
});
