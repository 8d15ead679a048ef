"use strict";

// The dashboard's detector self-test against the real `zirtavo-check ui`: the button runs it on
// the engine with its progress, a second start while it runs is refused, and the table shows
// every verifier with its outcome.

const assert = require("node:assert/strict");
const { describe, it } = require("node:test");
const {
  assertClean,
  launchBrowser,
  seriousAccessibilityViolations,
  slow,
  startServer,
  tryRequest,
  watch,
} = require("./harness");

// The refused second start is an error reply, which the browser logs by itself.
const expectedFailures = [/Failed to load resource/];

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

describe("detector self-test", () => {
  it("runs from its button, refuses a second start while it runs and shows every verifier", slow, async () => {
    const { page, seen, close } = await openDashboard();
    try {
      await page.waitForFunction(() => !document.getElementById("selftest").disabled);
      assert.equal(await page.isHidden("#selftest-panel"), true);
      await page.click("#selftest");
      await page.waitForFunction(() =>
        /^Vérification des détecteurs · \d\/7 · .+ · (sans faute|avec une faute injectée)$/
          .test(document.getElementById("selftest-status").textContent));
      assert.equal(await page.textContent("#waiting-title"), "Vérification des détecteurs");
      // While it runs every start is refused: the buttons are off and the engine says no.
      for (const id of ["selftest", "check", "detect"]) {
        assert.equal(await page.isDisabled(`#${id}`), true, id);
      }
      const again = await tryRequest(page, "/api/selftest", "POST");
      assert.deepEqual(again, { ok: false, message: "Une opération est déjà en cours." });
      const check = await tryRequest(page, "/api/check", "POST");
      assert.equal(check.ok, false);

      await page.waitForFunction(() => document.querySelectorAll("#selftest-rows tr").length === 7,
        null, { timeout: 60000 });
      const rows = await page.$$eval("#selftest-rows tr", (lines) => lines.map((line) => ({
        verifier: line.dataset.verifier,
        outcome: line.dataset.outcome,
        cells: Array.from(line.children, (cell) => cell.textContent),
      })));
      assert.deepEqual(rows.map((row) => row.verifier),
        ["cpu_integer", "cpu_float", "memory", "storage", "linpack", "vram", "render"]);
      for (const row of rows) {
        if (row.verifier === "vram" || row.verifier === "render") {
          // No hardware GPU here: unavailable, with the reason, never proven.
          assert.equal(row.outcome, "unavailable", row.cells.join(" | "));
          assert.match(row.cells[1], /^Indisponible · .+/);
          continue;
        }
        assert.equal(row.outcome, "passed", row.cells.join(" | "));
        assert.equal(row.cells[1], "Prouvé");
        assert.equal(row.cells[3], "oui");
        assert.equal(row.cells[4], row.verifier === "linpack" ? "—" : "oui");
        assert.match(row.cells[5], /^\d[\d\s\u202f]* ms$/);
      }
      assert.equal(await page.textContent("#selftest-status"),
        "Chaque détecteur disponible a trouvé la faute injectée, à l’endroit corrompu.");
      await page.waitForFunction(() => !document.getElementById("selftest").disabled);
      assert.equal(seen.requests.filter((r) => r.method === "POST" && r.path === "/api/selftest").length, 2);
      assert.deepEqual(await seriousAccessibilityViolations(page), []);
      await assertClean(page, seen, expectedFailures);
    } finally {
      await close();
    }
  });
});
