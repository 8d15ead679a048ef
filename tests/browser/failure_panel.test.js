"use strict";

// The failure panel under the outcome, over a scripted engine (a failure cannot be made on
// demand by the real one): after a finished run with a failed test, the page shows the facts and
// the advice that GET /api/advice gives, asked once for that run; the specified outcome and detail
// stay as they are; a passing run hides the panel.

const test = require("node:test");
const assert = require("node:assert/strict");
const { openFixturePage, closeBrowsers, morePolls } = require("./fixture_page.js");
const { makeHost, idleStatus } = require("./status_fixtures.js");

test.after(closeBrowsers);

const failedMemory = {
  kind: "memory", status: "failed", detail: "RAM mismatch at buffer byte 9264912", elapsed_ms: 3000,
  verified_work: 1234567, work_unit: "verified_bytes", work_per_second: 411522,
};
const passedCpu = {
  kind: "cpu", status: "passed", detail: null, elapsed_ms: 3000, verified_work: 1000, work_unit: "verified_batches",
  work_per_second: 333,
};

// As the engine writes it for that run (web/dashboard_advice.cpp, from the printable report's words).
const ADVICE = {
  tests: [{
    index: 0,
    kind: "memory",
    detail: "Valeur incorrecte relue à l’octet 9\u202f264\u202f912 du tampon de test",
    facts: [
      { term: "Moment", value: "après 1,5\u202fs de test" },
      { term: "Position", value: "octet 9\u202f264\u202f912 du tampon de test" },
      { term: "Valeur attendue", value: "0x5555555555555555" },
      { term: "Valeur lue", value: "0x5555555555555554" },
      { term: "Bit différent", value: "bit\u00a00 (0x0000000000000001)" },
      { term: "Relecture", value: "toujours fausse (bit ou cellule défaillant)" },
    ],
    advice: [
      "Refaites le test pour confirmer l’erreur.",
      "Testez ensuite les barrettes une à une, puis chacune dans un autre emplacement.",
      "La position indiquée est un octet du tampon de test, pas une adresse physique ni un emplacement de barrette.",
    ],
  }],
};

test("a failed test shows its facts and what to do next under the outcome, once per run", async () => {
  const engine = { status: idleStatus({ result: failedMemory, results: [{ detail: failedMemory.detail, kind: "memory", status: "failed" }] }) };
  const opened = await openFixturePage((method, pathname) => {
    if (pathname === "/api/host") return { body: makeHost() };
    if (pathname === "/api/status") return { body: engine.status };
    if (pathname === "/api/advice") return { body: ADVICE };
    return { status: 404, body: { error: "Route inconnue." } };
  });
  const { page, calls, problems, close } = opened;
  try {
    await page.waitForSelector("#failure-panel", { state: "visible" });
    const shown = await page.evaluate(() => ({
      outcome: document.getElementById("outcome").textContent,
      detail: document.getElementById("detail").textContent,
      titles: Array.from(document.querySelectorAll("#failure-tests h3"), (h) => h.textContent),
      facts: Array.from(document.querySelectorAll("#failure-tests dt"), (dt) => [dt.textContent, dt.nextElementSibling.textContent]),
      advice: document.querySelector("#failure-tests .advice").textContent,
      below: (document.getElementById("result").compareDocumentPosition(document.getElementById("failure-panel"))
        & Node.DOCUMENT_POSITION_FOLLOWING) !== 0,
    }));
    // The specified outcome and detail are those of the result, untouched.
    assert.equal(shown.outcome, "Erreur détectée");
    assert.ok(shown.detail.endsWith("RAM mismatch at buffer byte 9264912"), shown.detail);
    assert.deepEqual(shown.titles, ["Test 1 · Mémoire vive"]);
    assert.deepEqual(shown.facts, ADVICE.tests[0].facts.map((fact) => [fact.term, fact.value]));
    assert.equal(shown.advice, ADVICE.tests[0].advice.join(" "));
    assert.ok(shown.below, "the panel follows the outcome");

    // Asked once for this run, however many polls follow.
    await morePolls(calls, 3);
    assert.equal(calls.filter((c) => c.path === "/api/advice").length, 1);

    // A passing run hides it.
    engine.status = idleStatus({ result: passedCpu, results: [{ detail: null, kind: "cpu", status: "passed" }] });
    await page.waitForSelector("#failure-panel", { state: "hidden" });
    assert.equal(await page.$$eval("#failure-tests article", (found) => found.length), 0);
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});
