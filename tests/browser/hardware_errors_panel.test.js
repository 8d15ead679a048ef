"use strict";

// The hardware-error panel over scripted replies, for what a real machine does not give on demand:
// an uncorrected memory error turns the verdict red, several corrected ones are counted by their
// counts, and the sources not watched are named with their reason. The specified outcome and its
// dot stay the workload's.

const test = require("node:test");
const assert = require("node:assert/strict");
const { openFixturePage, closeBrowsers } = require("./fixture_page.js");
const { makeHost, idleStatus } = require("./status_fixtures.js");

test.after(closeBrowsers);

const passedCpu = {
  kind: "cpu", status: "passed", detail: null, elapsed_ms: 3000, verified_work: 1000, work_unit: "verified_batches",
  work_per_second: 333,
};

const NO_COMPONENT = {
  processor: null, apic_id: null, bank: null, memory_controller: "", memory_module: "", pci_address: "", pci_name: "",
  disk: "", gpu: "",
};

function event(changes) {
  return { source: "kernel_log", kind: "memory", severity: "corrected", count: 1, unix_ms: Date.UTC(2027, 0, 4, 10, 0, 0),
    boot_us: 1, component: { ...NO_COMPONENT }, line: "", ...changes };
}

const SOURCES = [
  { name: "kernel_log", watched: true, reason: "" },
  { name: "edac", watched: false, reason: "aucun contrôleur mémoire EDAC" },
];

async function panelPage(errors) {
  const engine = { errors };
  const opened = await openFixturePage((method, pathname) => {
    if (pathname === "/api/host") return { body: makeHost() };
    if (pathname === "/api/status") {
      return { body: idleStatus({ result: passedCpu, results: [{ detail: null, kind: "cpu", status: "passed" }] }) };
    }
    if (pathname === "/api/hardware-errors") return { body: engine.errors };
    return { status: 404, body: { error: "Route inconnue." } };
  });
  return { ...opened, engine };
}

const shown = (page) => page.evaluate(() => ({
  verdict: document.getElementById("hardware-errors-verdict").textContent,
  tone: document.getElementById("hardware-errors-panel").dataset.tone,
  items: Array.from(document.querySelectorAll("#hardware-errors-list li"), (li) => li.textContent),
  sources: document.getElementById("hardware-errors-sources").textContent,
  outcome: document.getElementById("outcome").textContent,
  dot: document.getElementById("result").dataset.state,
}));

test("an uncorrected error reads red, corrected ones amber, and nothing hides the panel", async () => {
  const uncorrected = event({
    severity: "uncorrected", component: { ...NO_COMPONENT, memory_controller: "mc0", memory_module: "DIMM_A1" },
    line: "EDAC MC0: 1 UE memory read error on DIMM_A1",
  });
  const corrected = event({ source: "aer", kind: "pcie", count: 4,
    component: { ...NO_COMPONENT, pci_address: "0000:00:1c.5", pci_name: "Root Port #6" }, line: "" });
  const { page, problems, close, engine } = await panelPage(
    { run: "tests", count: 5, severity: "uncorrected", events: [corrected, uncorrected], sources: SOURCES });
  try {
    await page.waitForSelector("#hardware-errors-panel", { state: "visible" });
    let now = await shown(page);
    assert.equal(now.verdict, "Réussi, mais le matériel a signalé 1 erreur non corrigée pendant le test");
    assert.equal(now.tone, "error");
    assert.equal(now.items.length, 2);
    assert.match(now.items[0], / · corrigée \(×4\) · lien PCIe : PCI 0000:00:1c\.5 Root Port #6 · $/);
    assert.match(now.items[1], / · non corrigée · mémoire : module DIMM_A1, contrôleur mc0 · EDAC MC0: 1 UE /);
    assert.equal(now.sources, "Non surveillé : aucun contrôleur mémoire EDAC");
    assert.equal(now.outcome, "Vérification terminée");
    assert.equal(now.dot, "passed");

    engine.errors = { run: "tests", count: 4, severity: "corrected", events: [corrected], sources: SOURCES };
    await page.waitForFunction(() => document.getElementById("hardware-errors-panel").dataset.tone === "warning");
    now = await shown(page);
    assert.equal(now.verdict, "Réussi, mais le matériel a signalé 4 erreurs corrigées pendant le test");
    assert.equal(now.items.length, 1);

    engine.errors = { run: "tests", count: 0, severity: null, events: [], sources: SOURCES };
    await page.waitForSelector("#hardware-errors-panel", { state: "hidden" });
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});
