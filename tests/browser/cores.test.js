"use strict";

// The per-core cycle from the dashboard against the real `zirtavo-check ui`: the control starts
// it, the grid of cores changes live from pending to running to passed, the results table and
// both downloads carry the cycle, and the stop button ends a cycle that runs.

const assert = require("node:assert/strict");
const fs = require("node:fs");
const { describe, it } = require("node:test");
const { assertClean, launchBrowser, seriousAccessibilityViolations, slow, startServer, watch } = require("./harness");

async function openDashboard() {
  const server = await startServer({ args: ["--no-open", "--port", "0"] });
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

const gridStates = (page) => page.$$eval("#cores-grid li", (items) => items.map((item) => item.dataset.state));

describe("core by core", () => {
  it("shows the grid live, the results and both downloads", slow, async () => {
    const { page, seen, close } = await openDashboard();
    try {
      await page.fill("#cores-seconds", "1");
      await page.selectOption("#cores-workload", "cpu");
      await page.click("#cores-start");
      // Live: one core under load while later ones wait, then a passed one beside pending ones.
      await page.waitForFunction(() => {
        const states = Array.from(document.querySelectorAll("#cores-grid li"), (item) => item.dataset.state);
        return states[0] === "running" && states.slice(1).every((state) => state === "pending");
      });
      assert.equal(await page.isDisabled("#cores-start"), true);
      await page.waitForFunction(() => {
        const states = Array.from(document.querySelectorAll("#cores-grid li"), (item) => item.dataset.state);
        return states.includes("passed") && states.includes("pending");
      });
      assert.match(await page.textContent("#cores-grid li"), /^Cœur 0 · \d+(, \d+)* : réussi$/);
      await page.waitForFunction(() => document.getElementById("cores-status").textContent.includes("terminé"),
        null, { timeout: 120000 });
      const states = await gridStates(page);
      assert.ok(states.length > 0);
      assert.ok(states.every((state) => state === "passed"), states.join(","));
      assert.equal(await page.$$eval("#cores-rows tr", (rows) => rows.length), states.length);
      assert.equal(await page.textContent("#cores-status"), "Test cœur par cœur terminé : aucun cœur en erreur.");

      const [json] = await Promise.all([page.waitForEvent("download"), page.click('[data-cores-format="json"]')]);
      assert.equal(json.suggestedFilename(), "zirtavo-check-cores.json");
      const document_ = JSON.parse(fs.readFileSync(await json.path(), "utf8"));
      assert.equal(document_.format, "zirtavo-check-cores");
      assert.equal(document_.slots.length, states.length);
      for (const slot of document_.slots) assert.deepEqual(slot.observed_processors, slot.pinned_processors);
      const [html] = await Promise.all([page.waitForEvent("download"), page.click('[data-cores-format="html"]')]);
      assert.equal(html.suggestedFilename(), "zirtavo-check-cores.html");
      const printed = fs.readFileSync(await html.path(), "utf8");
      assert.match(printed, /<h2 id="cores">Test cœur par cœur<\/h2>/);
      assert.match(printed, /Aucun cœur en erreur\./);
      assert.deepEqual(await seriousAccessibilityViolations(page), []);
      await assertClean(page, seen, []);
    } finally {
      await close();
    }
  });

  it("stops a cycle that runs", slow, async () => {
    const { page, seen, close } = await openDashboard();
    try {
      await page.fill("#cores-seconds", "30");
      await page.click("#cores-start");
      await page.waitForFunction(() => document.querySelector('#cores-grid li[data-state="running"]') !== null);
      await page.click("#cores-stop");
      await page.waitForFunction(() => document.getElementById("cores-status").textContent === "Test cœur par cœur arrêté.",
        null, { timeout: 30000 });
      // The start comes back once the page's own status poll sees the engine idle again.
      await page.waitForFunction(() => !document.getElementById("cores-start").matches(":disabled"));
      assert.equal(await page.isHidden("#cores-stop"), true);
      await assertClean(page, seen, []);
    } finally {
      await close();
    }
  });
});
