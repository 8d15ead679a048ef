"use strict";

// The hardware's own errors on the page against the real `zirtavo-check ui`, as root: a
// machine-check line written into the kernel log (/dev/kmsg) while a short processor test runs
// shows in the monitoring panel's counter during the test, and after it in the outcome's list,
// with the amber verdict of a test that passed while the hardware corrected an error.

const assert = require("node:assert/strict");
const fs = require("node:fs");
const { describe, it } = require("node:test");
const { assertClean, launchBrowser, slow, startServer, watch } = require("./harness");

// A corrected machine check (the status has no UC bit) on logical processor 1, bank 5.
const MACHINE_CHECK = "mce: [Hardware Error]: CPU 1: Machine Check: 0 Bank 5: cc00008000010090";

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

describe("hardware errors against the real engine", () => {
  const root = typeof process.getuid === "function" && process.getuid() === 0;

  it("counts a machine check written into the kernel log during a test and lists it after",
    { ...slow, skip: root ? false : "writing into the kernel log needs root" }, async () => {
      const { page, seen, close } = await openDashboard();
      try {
        assert.equal(await page.$eval("#hardware-error-count", (e) => e.hidden), true);
        await page.click('[data-kind="cpu"]');
        await page.fill("#seconds", "5");
        await page.fill("#threads", "1");
        await page.click("#start");
        // The counter is shown from the test's first poll, at nothing yet.
        await page.waitForFunction(() => {
          const counter = document.getElementById("hardware-error-count");
          return !counter.hidden && counter.textContent === "Erreurs matérielles : 0";
        }, null, { timeout: 15000 });

        fs.writeFileSync("/dev/kmsg", `<4>${MACHINE_CHECK}\n`);
        await page.waitForFunction(() => {
          const counter = document.getElementById("hardware-error-count");
          return !counter.hidden && counter.textContent === "Erreurs matérielles : 1";
        }, null, { timeout: 15000 });
        // Still during the test.
        assert.equal(await page.textContent("#outcome"), "Test en cours");
        assert.equal(await page.$eval("#hardware-error-count", (e) => e.dataset.tone), "warning");

        await page.waitForFunction(() => document.getElementById("outcome").textContent === "Vérification terminée", null,
          { timeout: 60000 });
        await page.waitForSelector("#hardware-errors-panel", { state: "visible" });
        assert.equal(await page.$eval("#hardware-error-count", (e) => e.hidden), true);
        assert.equal(await page.textContent("#hardware-errors-verdict"),
          "Réussi, mais le matériel a signalé 1 erreur corrigée pendant le test");
        assert.equal(await page.$eval("#hardware-errors-panel", (e) => e.dataset.tone), "warning");
        const items = await page.$$eval("#hardware-errors-list li", (list) => list.map((li) => li.textContent));
        assert.equal(items.length, 1, items.join("\n"));
        assert.match(items[0], /^\d\d:\d\d:\d\d · corrigée · processeur : processeur 1, banc 5 · /);
        assert.ok(items[0].endsWith(MACHINE_CHECK), items[0]);
        // The specified outcome stays the workload's.
        assert.equal(await page.$eval("#result", (e) => e.dataset.state), "passed");
        await assertClean(page, seen);
      } finally {
        await close();
      }
    });
});
