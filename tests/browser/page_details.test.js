"use strict";

// Details of the pages over a scripted engine: a scan that ends with the server, folder buttons
// locked while the page is busy, a folder whose name holds a line feed kept exactly from the
// listing to the next request, and the layout of the configuration fields, the narrow top bar
// and the sensor table's group headers.

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { openFixturePage, closeBrowsers, morePolls, ORIGIN } = require("./fixture_page.js");
const { makeHost, makeStatus, idleStatus } = require("./status_fixtures.js");

test.after(closeBrowsers);

const CATALOGUE = JSON.parse(fs.readFileSync(path.join(__dirname, "..", "..", "assets", "installers.json"), "utf8"));

function listing(directory, parent, entries) {
  return { directory, entries, parent, skipped: 0, total_bytes: entries.reduce((sum, e) => sum + e.bytes, 0) };
}

const folderEntry = (directory, name, bytes = 4096) => ({ bytes, directory, kind: "directory", name });
const fileEntry = (name, bytes = 10) => ({ bytes, directory: null, kind: "file", name });

// An engine whose scans answer from `engine.listings` at once, or run until the server is gone
// when the folder is not there; `engine.status` answers the polls.
async function storagePage() {
  const engine = { host: makeHost(), status: idleStatus(), listings: {}, scanning: null, runs: [] };
  const opened = await openFixturePage(async (method, pathname, body) => {
    if (pathname === "/api/host") return { body: engine.host };
    if (pathname === "/api/status") return { body: engine.status };
    if (pathname === "/api/quit") return { body: { closed: true } };
    if (pathname === "/api/run") {
      engine.runs.push(body);
      return { body: engine.status };
    }
    if (pathname === "/api/storage") {
      if (method === "POST") engine.scanning = body.directory;
      const found = engine.listings[engine.scanning];
      return { body: found ? { listing: found, running: false } : { running: true } };
    }
    return { status: 404, body: { error: "Route inconnue." } };
  });
  await opened.page.waitForFunction(() => !document.getElementById("check").disabled);
  await opened.page.click('[data-kind="storage"]');
  return { ...opened, engine };
}

const scansRequested = (calls) =>
  calls.filter((c) => c.method === "POST" && c.path === "/api/storage").map((c) => c.body.directory);

test("quitting during a folder scan says that the scan ended with the server", async () => {
  const { page, problems, close } = await storagePage();
  try {
    await page.fill("#directory", "/mnt/lent");
    await page.click("#storage-scan");
    await page.waitForSelector("#storage-stop", { state: "visible" });
    assert.equal(await page.textContent("#storage-status"), "Analyse en cours…");
    await page.click("#quit");
    await page.waitForFunction(() => document.getElementById("outcome").textContent === "Zirtavo Check est fermé");
    await page.waitForFunction(() => document.getElementById("storage-status").textContent !== "Analyse en cours…");
    assert.equal(await page.textContent("#storage-status"), "Zirtavo Check est fermé.");
    assert.equal(await page.isHidden("#storage-stop"), true);
    assert.equal(await page.isHidden("#waiting"), true);
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

test("folder buttons of the listing are locked while a test runs, rows shown meanwhile included", async () => {
  const entries = [folderEntry("/data/a", "a"), ...Array.from({ length: 60 }, (_, i) => folderEntry(`/data/d${i}`, `d${i}`, 10))];
  const { page, engine, calls, problems, close } = await storagePage();
  engine.listings["/data"] = listing("/data", "/", entries);
  const locked = () => page.$$eval("#storage-rows .storage-entry", (buttons) => buttons.map((b) => b.disabled));
  try {
    await page.fill("#directory", "/data");
    await page.click("#storage-scan");
    await page.waitForFunction(() => document.querySelectorAll("#storage-rows .storage-entry").length === 50);
    assert.ok((await locked()).every((disabled) => !disabled), "idle: every folder button works");

    engine.status = makeStatus(3, { running: true, current: "cpu", test_index: 1, test_count: 1 });
    await page.waitForFunction(() => document.getElementById("directory").disabled);
    assert.ok((await locked()).every((disabled) => disabled), "a test runs: every folder button is locked");
    await page.click("#storage-more");
    assert.deepEqual((await locked()).length, 61);
    assert.ok((await locked()).every((disabled) => disabled), "rows shown during the test are locked too");
    await page.click("#storage-rows .storage-entry", { force: true });
    await morePolls(calls, 1);
    assert.deepEqual(scansRequested(calls), ["/data"], "a locked button starts no scan");

    engine.status = idleStatus();
    await page.waitForFunction(() => !document.getElementById("directory").disabled);
    assert.ok((await locked()).every((disabled) => !disabled), "idle again: the buttons work again");
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

test("a folder whose name holds a line feed keeps its exact path after the listing", async () => {
  const odd = "/data/deux\nlignes";
  const { page, engine, calls, problems, close } = await storagePage();
  engine.listings["/data"] = listing("/data", "/", [folderEntry(odd, "deux\nlignes")]);
  engine.listings[odd] = listing(odd, "/data", [fileEntry("seul.txt")]);
  try {
    await page.fill("#directory", "/data");
    await page.click("#storage-scan");
    await page.waitForSelector("#storage-rows .storage-entry");
    await page.click("#storage-rows .storage-entry");
    await page.waitForFunction(() => document.getElementById("storage-status").textContent.startsWith("1 élément"));
    // The single-line field cannot show the line feed; what is sent next still holds it.
    assert.equal(await page.$eval("#directory", (e) => e.value), "/data/deuxlignes");

    const cases = [
      { what: "the folder scanned again", act: () => page.click("#storage-scan"), sent: () => scansRequested(calls).at(-1), expected: odd },
      { what: "a storage test in it", act: () => page.click("#start"), sent: () => engine.runs.at(-1)?.directory, expected: odd },
    ];
    for (const c of cases) {
      await c.act();
      await page.waitForFunction(() => !document.getElementById("start").disabled && !document.getElementById("storage-scan").disabled);
      assert.equal(c.sent(), c.expected, c.what);
    }

    // A path the user typed is sent as typed.
    await page.fill("#directory", "/data/autre");
    await page.click("#start");
    await page.waitForFunction(() => !document.getElementById("start").disabled);
    assert.equal(engine.runs.at(-1).directory, "/data/autre");
    assert.deepEqual(scansRequested(calls), ["/data", odd, odd]);
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

// The vertical distance between the tops of two elements of the page.
const topGap = (page, first, second) => page.evaluate(([a, b]) =>
  document.querySelector(b).getBoundingClientRect().top - document.querySelector(a).getBoundingClientRect().top,
[first, second]);

// The rows of the top bar's grid that take no height (a row with nothing in it still adds a gap).
const emptyTopBarRows = (page) => page.$eval(".topbar", (bar) => {
  const style = getComputedStyle(bar);
  if (style.display !== "grid") return [];
  return style.gridTemplateRows.split(" ").filter((track) => parseFloat(track) === 0);
});

test("layout details: level fields, no empty top bar row, row group headers", async () => {
  const cases = [
    { what: "storage fields at 1280 px", width: 1280, page: "/", kind: "storage",
      check: async (page) => assert.equal(await topGap(page, "#seconds", "#size"), 0, "Durée and the file size are level") },
    { what: "memory fields at 1280 px", width: 1280, page: "/", kind: "memory",
      check: async (page) => assert.equal(await topGap(page, "#seconds", "#memory"), 0) },
    ...[510, 480, 360].flatMap((width) => [
      { what: `installers top bar at ${width} px`, width, page: "/installers.html",
        check: async (page) => assert.deepEqual(await emptyTopBarRows(page), []) },
      { what: `dashboard top bar at ${width} px`, width, page: "/",
        check: async (page) => assert.deepEqual(await emptyTopBarRows(page), []) },
    ]),
    { what: "installers top bar at 510 px holds two rows", width: 510, page: "/installers.html",
      check: async (page) => assert.equal(
        await page.$eval(".topbar", (bar) => getComputedStyle(bar).gridTemplateRows.split(" ").length), 2) },
    { what: "sensor group headers", width: 1280, page: "/",
      check: async (page) => {
        await page.waitForSelector("#sensor-rows .sensor-group th");
        const scopes = await page.$$eval("#sensor-rows .sensor-group th", (cells) => cells.map((c) => c.scope));
        assert.ok(scopes.length > 1);
        assert.deepEqual([...new Set(scopes)], ["rowgroup"]);
      } },
  ];
  const { page, problems, close } = await openFixturePage((method, pathname) => {
    if (pathname === "/api/host") return { body: makeHost() };
    if (pathname === "/api/status") return { body: makeStatus(5, { running: false }) };
    if (pathname === "/api/installers") return { body: CATALOGUE };
    return { status: 404, body: { error: "Route inconnue." } };
  });
  try {
    for (const c of cases) {
      await page.setViewportSize({ width: c.width, height: 900 });
      await page.goto(`${ORIGIN}${c.page}#fixture-token`);
      if (c.page === "/") {
        await page.waitForFunction(() => document.querySelectorAll("#hardware dt").length > 0);
        if (c.kind) await page.click(`[data-kind="${c.kind}"]`);
      } else {
        await page.waitForSelector("#catalog li");
      }
      try {
        await c.check(page);
      } catch (error) {
        error.message = `${c.what}: ${error.message}`;
        throw error;
      }
    }
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});
