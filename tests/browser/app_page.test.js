"use strict";

// The dashboard controller in real Chromium over a scripted engine, for what the real engine
// cannot be made to show on demand: a slow status reply overtaken by an action, failing replies, a
// stopped five-test check, a host with a known memory budget.

const test = require("node:test");
const assert = require("node:assert/strict");
const { openFixturePage, closeBrowsers, morePolls, until } = require("./fixture_page.js");

test.after(closeBrowsers);
const { makeHost, idleStatus } = require("./status_fixtures.js");

const GiB = 1024 ** 3;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Routes answer from `engine.routes[path]` (a function of method and body) or from `engine.status`.
async function enginePage(changes = {}) {
  const engine = { host: makeHost(), status: idleStatus(), routes: {}, ...changes };
  const opened = await openFixturePage(async (method, path, body) => {
    if (engine.routes[path]) return engine.routes[path](method, body);
    if (path === "/api/host") return { body: engine.host };
    if (path === "/api/status") return { body: engine.status };
    return { status: 404, body: { error: "Route inconnue." } };
  });
  await opened.page.waitForFunction(() => !document.getElementById("check").disabled);
  return { ...opened, engine };
}

const row = (kind, status, detail = null) => ({ kind, status, detail });
const finished = (rows, count) => idleStatus({
  check: true, current: rows[rows.length - 1].kind, test_index: rows.length, test_count: count,
  results: rows,
  result: { ...rows[0], elapsed_ms: 2000, verified_work: 10, work_per_second: 5, work_unit: "verified_batches" },
});

// Texts written into #outcome since the page started, recorded in the page.
async function recordHeadings(page) {
  await page.evaluate(() => {
    window.headings = [];
    new MutationObserver(() => window.headings.push(document.getElementById("outcome").textContent))
      .observe(document.getElementById("outcome"), { childList: true, characterData: true, subtree: true });
  });
}

test("tabs show their fields and the memory field follows the host's budget", async () => {
  const { page, problems, close } = await enginePage({
    host: makeHost({ available_memory_bytes: 3 * GiB, test_memory_budget_bytes: 1.5 * GiB }),
  });
  try {
    const form = () => page.evaluate(() => ({
      title: document.getElementById("title").textContent,
      configHidden: document.getElementById("config").hidden,
      threads: !document.getElementById("threads-field").hidden && !document.getElementById("threads").disabled,
      memory: !document.getElementById("memory-field").hidden && !document.getElementById("memory").disabled,
      size: !document.getElementById("size-field").hidden && !document.getElementById("size").disabled,
      label: document.getElementById("memory-label").textContent,
      max: document.getElementById("memory").max,
      value: document.getElementById("memory").value,
      pressed: Array.from(document.querySelectorAll("[data-kind]"))
        .filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.dataset.kind),
    }));
    await page.click('[data-kind="memory"]');
    assert.deepEqual(await form(), { title: "Mémoire vive", configHidden: false, threads: false, memory: true,
      size: false, label: "Mémoire (Mio)", max: "1536", value: "128", pressed: ["memory"] });
    await page.fill("#memory", "4000");
    await page.click('[data-kind="vram"]');
    assert.deepEqual(await form(), { title: "VRAM", configHidden: false, threads: false, memory: true,
      size: false, label: "Mémoire GPU (Mio)", max: "128", value: "128", pressed: ["vram"] });
    await page.click('[data-kind="cpu_ram"]');
    assert.deepEqual(await form(), { title: "CPU + RAM", configHidden: false, threads: true, memory: true,
      size: false, label: "Mémoire (Mio)", max: "1536", value: "128", pressed: ["cpu_ram"] });
    await page.click('[data-kind="storage"]');
    const storage = await form();
    assert.equal(storage.size && !storage.threads && !storage.memory, true);
    assert.equal(await page.isVisible("#storage-panel"), true);
    assert.equal(await page.isHidden("#general-panel"), true);
    await page.click('[data-kind="general"]');
    assert.equal((await form()).configHidden, true);
    assert.equal(await page.isVisible("#general-panel"), true);
    assert.equal(await page.$eval("#threads", (e) => e.max), "12");
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

test("the run request carries the fields of the tab, and the browser's bounds stop a bad one", async () => {
  const { page, engine, calls, close } = await enginePage();
  engine.routes["/api/run"] = () => ({ body: engine.status });
  try {
    await page.click('[data-kind="storage"]');
    await page.fill("#directory", "/srv/data");
    await page.fill("#seconds", "2");
    await page.fill("#size", "16");
    await page.fill("#temperature", "85.5");
    await page.click("#start");
    await page.waitForFunction(() => !document.getElementById("start").disabled);
    await page.click('[data-kind="cpu"]');
    await page.fill("#temperature", "");
    await page.fill("#threads", "3");
    await page.click("#start");
    await page.waitForFunction(() => !document.getElementById("start").disabled);
    await page.fill("#seconds", "0");
    await page.click("#start");
    await morePolls(calls, 1);
    const runs = calls.filter((c) => c.path === "/api/run").map((c) => c.body);
    assert.deepEqual(runs, [
      { kind: "storage", seconds: 2, mib: 16, directory: "/srv/data", max_temp_c: 85.5 },
      { kind: "cpu", seconds: 2, threads: 3 },
    ]);
  } finally {
    await close();
  }
});

test("a status reply that arrives after an action started is discarded", async () => {
  const { page, engine, calls, close } = await enginePage();
  try {
    await recordHeadings(page);
    const running = idleStatus({ running: true, check: true, current: "cpu", test_index: 1, test_count: 3 });
    let releaseStatus;
    engine.routes["/api/status"] = () => new Promise((resolve) => {
      releaseStatus = () => resolve({ body: idleStatus() });
    });
    await until(() => releaseStatus, "the held status poll");
    engine.routes["/api/check"] = () => ({ body: running });
    await page.click("#check");
    await page.waitForFunction(() => document.getElementById("outcome").textContent === "Test en cours");
    engine.routes["/api/status"] = () => ({ body: running });
    releaseStatus();
    await morePolls(calls, 2);
    assert.equal(await page.textContent("#outcome"), "Test en cours");
    assert.equal(await page.textContent("#waiting-title"), "Check · 1/3 · Processeur");
    const headings = await page.evaluate(() => window.headings);
    assert.deepEqual(headings, ["Test en cours"], "the stale idle status never reached the page");
    assert.ok(calls.filter((c) => c.path === "/api/status").length >= 2);
  } finally {
    await close();
  }
});

test("no poll is made while an action is pending, and a second press sends nothing", async () => {
  const { page, engine, calls, close } = await enginePage();
  try {
    let releaseCheck;
    engine.routes["/api/check"] = () => new Promise((resolve) => {
      releaseCheck = () => resolve({ body: idleStatus({ running: true, check: true, current: "cpu", test_index: 1, test_count: 3 }) });
    });
    await page.evaluate(() => {
      document.getElementById("check").click();
      document.getElementById("check").click();
    });
    await until(() => releaseCheck, "the held check request");
    const pressedAt = Date.now();
    // Nothing happens to wait for: this window is where a poll would show if one were made.
    await sleep(2000);
    const polls = calls.filter((c) => c.path === "/api/status" && c.at > pressedAt + 100);
    assert.equal(polls.length, 0, "polls during the action");
    assert.equal(await page.$eval("#check", (b) => b.disabled), true);
    releaseCheck();
    await page.waitForFunction(() => document.getElementById("outcome").textContent === "Test en cours");
    assert.equal(calls.filter((c) => c.path === "/api/check").length, 1);
  } finally {
    await close();
  }
});

test("a failed action stays in the footer through later polls until the next action", async () => {
  const { page, engine, calls, close } = await enginePage();
  try {
    engine.routes["/api/check"] = () => ({ status: 409, body: { error: "Une opération est déjà en cours." } });
    await page.click("#check");
    await page.waitForFunction(() => document.getElementById("detail").textContent === "Une opération est déjà en cours.");
    assert.equal(await page.textContent("#outcome"), "Zirtavo Check");
    assert.equal(await page.getAttribute("#result", "data-state"), "error");
    await morePolls(calls, 2);
    assert.equal(await page.textContent("#detail"), "Une opération est déjà en cours.");
    engine.routes["/api/check"] = () => ({ body: idleStatus({ running: true, check: true, current: "cpu", test_index: 1, test_count: 3 }) });
    await page.click("#check");
    await page.waitForFunction(() => document.getElementById("outcome").textContent === "Test en cours");
    assert.equal(await page.textContent("#detail"), "");
    assert.equal(await page.getAttribute("#result", "data-state"), "running");
  } finally {
    await close();
  }
});

test("a failed poll disconnects the page until the engine answers again", async () => {
  const { page, engine, close } = await enginePage();
  try {
    engine.routes["/api/status"] = () => ({ status: 500, body: {} });
    await page.waitForFunction(() => document.getElementById("connection-status").textContent === "Zirtavo Check ne répond plus.");
    assert.equal(await page.textContent("#detail"), "Zirtavo Check ne répond plus.");
    assert.equal(await page.$eval("#check", (b) => b.disabled), true);
    assert.equal(await page.$eval("#quit", (b) => b.disabled), true);
    delete engine.routes["/api/status"];
    await page.waitForFunction(() => document.getElementById("connection-status").textContent === "");
    assert.equal(await page.textContent("#detail"), "");
    assert.equal(await page.textContent("#outcome"), "Prêt");
    assert.equal(await page.$eval("#check", (b) => b.disabled), false);
  } finally {
    await close();
  }
});

test("check outcomes: a stopped check, a check with points to verify, rows rebuilt only on change", async () => {
  const stopped = finished([row("cpu", "passed"), row("memory", "passed"), row("storage", "cancelled")], 5);
  const { page, engine, calls, close } = await enginePage({ status: stopped });
  try {
    await recordHeadings(page);
    await page.waitForFunction(() => document.querySelectorAll("#check-results li").length === 3);
    assert.equal(await page.textContent("#outcome"), "Check arrêté");
    assert.equal(await page.textContent("#detail"), "");
    assert.deepEqual(await page.$$eval("#check-results li", (items) => items.map((li) => li.textContent)),
      ["ProcesseurVérification terminée", "Mémoire viveVérification terminée", "StockageTest arrêté"]);
    await page.$eval("#check-results li", (li) => { li.dataset.old = "1"; });
    await morePolls(calls, 2);
    assert.equal(await page.$eval("#check-results li", (li) => li.dataset.old), "1", "unchanged rows are kept");
    assert.deepEqual(await page.evaluate(() => window.headings), [], "an unchanged heading is not rewritten");

    engine.status = finished([row("cpu", "passed"), row("memory", "failed", "Motif incorrect"), row("storage", "passed")], 3);
    await page.waitForFunction(() => document.getElementById("outcome").textContent === "Check terminé · points à vérifier");
    assert.equal(await page.textContent("#check-results li:nth-child(2)"), "Mémoire viveErreur détectée · Motif incorrect");
    assert.equal(await page.isVisible("#check-results"), true);
  } finally {
    await close();
  }
});

test("the inventory of a host without core count, adapters or volumes", async () => {
  const { page, close } = await enginePage({
    host: makeHost({ physical_cores: null, graphics_adapters: [], volumes: [], processor: "", machine: null }),
  });
  try {
    const facts = await page.$$eval("#hardware > *", (items) => items.map((e) => e.textContent));
    assert.deepEqual(facts, [
      "Système", "Debian GNU/Linux 12 (bookworm)",
      "Machine", "x86_64",
      "Processeur", "12 processeurs logiques",
      "Mémoire vive", "32 Gio · 3 Gio disponibles",
      "GPU", "Non recensé par Zirtavo Check",
    ]);
    assert.equal(await page.isHidden("#volumes-box"), true);
    assert.equal(await page.textContent("#processor"), "x86_64");
    assert.equal(await page.textContent("#machine"), "Debian GNU/Linux 12 (bookworm) · 12 threads · 32 Gio");
  } finally {
    await close();
  }
});

test("after quitting no control is enabled and no request is made", async () => {
  const { page, engine, calls, close } = await enginePage({
    status: finished([row("cpu", "passed"), row("memory", "passed"), row("storage", "passed")], 3),
  });
  try {
    engine.routes["/api/quit"] = () => ({ body: { closed: true } });
    await page.waitForFunction(() => !document.querySelector('[data-format="json"]').disabled);
    await page.click("#quit");
    await page.waitForFunction(() => document.getElementById("outcome").textContent === "Zirtavo Check est fermé");
    const quitAt = calls.findIndex((c) => c.path === "/api/quit");
    // Nothing happens to wait for: this window is where a request would show if one were made.
    await sleep(2000);
    assert.deepEqual(calls.slice(quitAt + 1), [], "requests after quitting");
    const enabled = await page.$$eval("button, input, select, textarea", (elements) => elements
      .filter((e) => e.checkVisibility() && !e.disabled && !e.closest("fieldset:disabled"))
      .map((e) => e.id || e.dataset.kind || e.dataset.format));
    assert.deepEqual(enabled, []);
    assert.equal(await page.getAttribute("#result", "data-state"), "idle");
    assert.equal(await page.isHidden("#check-results"), true);
    assert.equal(await page.textContent("#connection-status"), "");
  } finally {
    await close();
  }
});

// A listing in the dashboard's key order, with `count` files under /data/root and one folder.
function listing(directory, parent, entries, skipped = 0) {
  return {
    directory,
    entries,
    parent,
    skipped,
    total_bytes: entries.reduce((sum, e) => sum + e.bytes, 0),
  };
}

test("storage browsing: polls while running, pages of 50 rows, a folder, its parent, a cancelled scan", async () => {
  const files = Array.from({ length: 119 }, (_, i) => ({ bytes: 1000 - i, directory: null, kind: "file", name: `f${i}` }));
  const folder = { bytes: 5 * 1048576, directory: "/data/root/sous-dossier", kind: "directory", name: "sous-dossier" };
  const listings = {
    "/data/root": listing("/data/root", "/data", [folder, ...files]),
    "/data/root/sous-dossier": listing("/data/root/sous-dossier", "/data/root",
      [{ bytes: 10, directory: null, kind: "file", name: "seul.txt" }], 1),
  };
  const { page, engine, calls, close } = await enginePage();
  let scan = { running: false };
  let pollsLeft = 0;
  let requested = null;
  engine.routes["/api/storage"] = (method, body) => {
    if (method === "POST") {
      requested = body.directory;
      pollsLeft = 2;
      scan = { running: true };
      engine.status = idleStatus({ storage_running: true });
      return { body: scan };
    }
    if (pollsLeft > 0) {
      pollsLeft -= 1;
      return { body: scan };
    }
    engine.status = idleStatus();
    if (requested === "/data/slow") return { body: scan };
    return { body: listings[requested] ? { listing: listings[requested], running: false }
      : { error: `${requested}: No such file or directory (os error 2)`, running: false } };
  };
  engine.routes["/api/storage/stop"] = () => {
    requested = "/data/cancelled";
    return { body: { running: true } };
  };
  try {
    await page.click('[data-kind="storage"]');
    await page.fill("#directory", "/data/root");
    await page.click("#storage-scan");
    assert.equal(await page.textContent("#storage-status"), "Analyse en cours…");
    await page.waitForFunction(() => document.getElementById("storage-status").textContent.startsWith("120 éléments"));
    assert.equal(await page.textContent("#storage-status"), "120 éléments · 5,1 Mio");
    const gets = calls.filter((c) => c.path === "/api/storage" && c.method === "GET").map((c) => c.at);
    assert.equal(gets.length, 3);
    assert.ok(gets[2] - gets[1] >= 300, `storage polls ${gets[2] - gets[1]} ms apart`);

    const rows = () => page.$$eval("#storage-rows tr", (r) => r.length);
    assert.equal(await rows(), 50);
    await page.click("#storage-more");
    assert.equal(await rows(), 100);
    await page.click("#storage-more");
    assert.equal(await rows(), 120);
    assert.equal(await page.isHidden("#storage-more"), true);
    assert.deepEqual(await page.$$eval("#storage-rows tr:first-child td", (tds) => tds.map((td) => td.textContent)),
      ["sous-dossier", "Dossier", "5 Mio"]);
    assert.equal(await page.getAttribute("#storage-rows tr:first-child td:nth-child(3)", "title"), `5${"\u202f"}242${"\u202f"}880 octets`);
    assert.equal(await page.$$eval("#storage-rows .storage-entry", (b) => b.length), 1, "only folders are buttons");

    await page.click("#storage-rows .storage-entry");
    await page.waitForFunction(() => document.getElementById("storage-status").textContent.startsWith("1 élément"));
    assert.equal(await page.textContent("#storage-status"), "1 élément · 10 o · 1 accès incomplet");
    assert.equal(await page.$eval("#directory", (e) => e.value), "/data/root/sous-dossier");
    await page.click("#storage-parent");
    await page.waitForFunction(() => document.getElementById("storage-status").textContent.startsWith("120"));
    assert.equal(await rows(), 50);
    assert.deepEqual(calls.filter((c) => c.method === "POST" && c.path === "/api/storage").map((c) => c.body.directory),
      ["/data/root", "/data/root/sous-dossier", "/data/root"]);

    // A scan that keeps running until it is cancelled; the test tabs are locked meanwhile.
    await page.fill("#directory", "/data/slow");
    await page.click("#storage-scan");
    await page.waitForSelector("#storage-stop", { state: "visible" });
    assert.equal(await page.textContent("#waiting-title"), "Analyse du stockage en cours");
    assert.equal(await page.$eval('[data-kind="cpu"]', (b) => b.disabled), true);
    assert.equal(await page.isHidden("#storage-table"), true);
    await page.click("#storage-stop");
    await page.waitForFunction(() => document.getElementById("storage-status").textContent.endsWith("(os error 2)"));
    assert.equal(await page.textContent("#storage-status"), "/data/cancelled: No such file or directory (os error 2)");
    assert.equal(await page.isHidden("#storage-stop"), true);
    assert.equal(await page.isHidden("#waiting"), true);
    assert.equal(await page.$eval('[data-kind="cpu"]', (b) => b.disabled), false);
  } finally {
    await close();
  }
});

test("detection replaces the inventory, and its failure stays in the detection paragraph", async () => {
  const { page, engine, close } = await enginePage();
  try {
    engine.routes["/api/detect"] = () => ({ body: makeHost({ processor: "Ryzen 9 9950X", graphics_adapters: [] }) });
    await page.click("#detect");
    await page.waitForFunction(() => document.getElementById("detection-status").textContent === "Détection terminée.");
    assert.equal(await page.textContent("#processor"), "Ryzen 9 9950X");
    assert.equal(await page.textContent("#hardware dd:last-of-type"), "Non recensé par Zirtavo Check");
    assert.equal(await page.textContent(".sensor-card:nth-child(3) p"), "", "the cards take the new host");

    engine.routes["/api/detect"] = () => ({ status: 500, body: { error: "Inventaire impossible." } });
    await page.click("#detect");
    await page.waitForFunction(() => document.getElementById("detection-status").textContent === "Inventaire impossible.");
    assert.equal(await page.textContent("#detail"), "");
    assert.equal(await page.textContent("#outcome"), "Prêt");
    assert.equal(await page.textContent("#processor"), "Ryzen 9 9950X");
  } finally {
    await close();
  }
});

test("the three downloads are saved under their names with the engine's bytes", async () => {
  const report = { schema_version: 1, results: [{ kind: "cpu", status: "passed" }] };
  const csv = "test_index,kind,elapsed_ms,cpu_percent,available_memory_bytes,cpu_temperature_c,verified_work,work_unit\n";
  const { page, engine, problems, close } = await enginePage({
    status: idleStatus({ current: "cpu", test_count: 1, test_index: 1, results: [row("cpu", "passed")],
      result: { ...row("cpu", "passed"), elapsed_ms: 2000, verified_work: 10, work_per_second: 5, work_unit: "verified_batches" } }),
  });
  engine.routes["/api/report.json"] = () => ({ body: report });
  const html = "<!DOCTYPE html>\n<html lang=\"fr\"><title>Rapport</title></html>\n";
  engine.routes["/api/report.csv"] = () => ({ body: csv });
  engine.routes["/api/report.html"] = () => ({ body: html });
  try {
    await page.waitForFunction(() => !document.querySelector('[data-format="csv"]').disabled);
    assert.equal(await page.$eval('[data-format="html"]', (button) => button.disabled), false);
    for (const [format, expected] of [["json", JSON.stringify(report)], ["csv", csv], ["html", html]]) {
      const [download] = await Promise.all([page.waitForEvent("download"), page.click(`[data-format="${format}"]`)]);
      assert.equal(download.suggestedFilename(), `zirtavo-check.${format}`);
      assert.equal(require("node:fs").readFileSync(await download.path(), "utf8"), expected);
    }
    assert.equal(await page.$$eval("a[download]", (links) => links.length), 0, "the temporary link is gone");
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});
