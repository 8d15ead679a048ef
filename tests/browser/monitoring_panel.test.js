"use strict";

// The monitoring panel in real Chromium over scripted statuses: cards, charts drawn at the device
// pixel ratio, single-point dot, fixed percentage scale, filter, pinning, focus across rebuilds and
// redraw on resize.

const test = require("node:test");
const assert = require("node:assert/strict");
const { openFixturePage, closeBrowsers, morePolls } = require("./fixture_page.js");

test.after(closeBrowsers);
const { makeHost, makeStatus, idleStatus, sensorList } = require("./status_fixtures.js");

// A page whose engine answers with whatever `feed.status` holds at the time of the poll.
async function panelPage(status, options) {
  const feed = { status, host: makeHost() };
  const opened = await openFixturePage((method, path) => {
    if (path === "/api/host") return { body: feed.host };
    if (path === "/api/status") return { body: feed.status };
    return { status: 404, body: { error: "Route inconnue." } };
  }, options);
  return { ...opened, feed };
}

const only = (...ids) => sensorList().filter((s) => ids.includes(s.id));

// Pixels of a canvas close to a colour, as counts and a bounding box, read back in the page.
function colourPixels(page, selector, index, hex, tolerance = 40) {
  return page.evaluate(({ selector, index, hex, tolerance }) => {
    const canvas = document.querySelectorAll(selector)[index];
    const { width, height } = canvas;
    const data = canvas.getContext("2d").getImageData(0, 0, width, height).data;
    const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    let count = 0;
    let painted = 0;
    const box = { left: Infinity, right: -Infinity, top: Infinity, bottom: -Infinity };
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        const at = (y * width + x) * 4;
        if (data[at + 3] > 0) painted += 1;
        if (data[at + 3] < 160) continue;
        if (want.every((v, c) => Math.abs(data[at + c] - v) <= tolerance)) {
          count += 1;
          box.left = Math.min(box.left, x);
          box.right = Math.max(box.right, x);
          box.top = Math.min(box.top, y);
          box.bottom = Math.max(box.bottom, y);
        }
      }
    }
    return { count, painted, box, width, height };
  }, { selector, index, hex, tolerance });
}

// Charts are drawn on the next animation frame; a canvas is drawn once its buffer matches its
// laid-out size times the device pixel ratio (a fresh canvas is 300 × 150).
function chartsDrawn(page, count) {
  return page.waitForFunction((count) => {
    const canvases = document.querySelectorAll(".sensor-plot canvas");
    return canvases.length === count && Array.from(canvases).every((c) => {
      const box = c.getBoundingClientRect();
      return c.width === Math.round(box.width * devicePixelRatio) &&
        c.height === Math.round(box.height * devicePixelRatio);
    });
  }, count);
}

const cardTexts = (page) => page.$$eval(".sensor-card", (cards) => cards.map((card) => ({
  title: card.querySelector("h3").textContent,
  subtitle: card.querySelector("p").textContent,
  values: Array.from(card.querySelectorAll("dl.strip-values > *"), (e) => e.textContent),
  muted: Array.from(card.querySelectorAll(".sensor-muted"), (e) => e.textContent),
})));

test("cards show dashes before the first sample, then readings or an explicit absence", async () => {
  const { page, feed, problems, close } = await panelPage(idleStatus());
  try {
    await page.waitForFunction(() => document.querySelectorAll(".sensor-card").length === 3);
    assert.deepEqual(await cardTexts(page), [
      { title: "Processeur", subtitle: "Ryzen 5 7600", values: [], muted: ["—"] },
      { title: "Mémoire vive", subtitle: "", values: [], muted: ["—"] },
      { title: "Carte graphique", subtitle: "Radeon RX 7600", values: [], muted: ["—"] },
    ]);
    assert.equal(await page.isVisible("#chart-empty"), true);
    assert.equal(await page.isHidden("#sensor-detail"), true);

    feed.status = makeStatus(3, {}, only("cpu.load", "cpu.temperature", "memory.load"));
    await page.waitForFunction(() => document.querySelector("#sensor-detail").hidden === false);
    const cards = await cardTexts(page);
    assert.equal(cards[0].values[0], "Température CPU");
    assert.equal(cards[0].values[2], "Charge globale");
    assert.match(cards[0].values[1], /^\d+(,\d{1,2})? °C$/);
    assert.deepEqual(cards[1].values.filter((_, i) => i % 2 === 0), ["Mémoire utilisée"]);
    assert.deepEqual(cards[2].muted, ["Aucune mesure exposée"]);
    assert.equal(await page.isHidden("#chart-empty"), true);
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

test("the default charts are drawn at the device pixel ratio in their colours", async () => {
  const { page, problems, close } = await panelPage(makeStatus(30), { deviceScaleFactor: 2 });
  try {
    await chartsDrawn(page, 4);
    const names = await page.$$eval(".sensor-plot header span", (spans) => spans.map((s) => s.textContent));
    assert.deepEqual(names, ["Charge globale", "Température CPU", "Mémoire utilisée", "amdgpu edge"]);
    const sizes = await page.$$eval(".sensor-plot canvas", (canvases) => canvases.map((c) => ({
      width: c.width, height: c.height, cssWidth: c.getBoundingClientRect().width,
      cssHeight: c.getBoundingClientRect().height, hidden: c.getAttribute("aria-hidden"),
    })));
    for (const size of sizes) {
      assert.equal(size.cssHeight, 104);
      assert.equal(size.width, Math.round(size.cssWidth * 2));
      assert.equal(size.height, 208);
      assert.equal(size.hidden, "true");
    }
    const colours = ["#82d8ff", "#68e0c2", "#a0aefb", "#ffc584"];
    for (const [index, colour] of colours.entries()) {
      const pixels = await colourPixels(page, ".sensor-plot canvas", index, colour, 24);
      assert.ok(pixels.count > 200, `chart ${index} has ${pixels.count} pixels of ${colour}`);
      // The line runs from the left margin to three pixels before the right edge (times 2).
      assert.ok(pixels.box.left <= 41 * 2 + 2 && pixels.box.left >= 41 * 2 - 4, `left ${pixels.box.left}`);
      assert.ok(pixels.box.right >= pixels.width - 3 * 2 - 4 && pixels.box.right <= pixels.width - 3 * 2 + 2,
        `right ${pixels.box.right} of ${pixels.width}`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

test("a single sample is drawn as one small dot", async () => {
  const { page, close } = await panelPage(makeStatus(1, {}, only("cpu.load")));
  try {
    await chartsDrawn(page, 1);
    const dot = await colourPixels(page, ".sensor-plot canvas", 0, "#82d8ff", 30);
    assert.ok(dot.count > 0, "the dot is drawn");
    assert.ok(dot.box.right - dot.box.left <= 5 && dot.box.bottom - dot.box.top <= 5,
      `dot box ${JSON.stringify(dot.box)}`);
    assert.ok(dot.box.left >= 38 && dot.box.right <= 44, `dot at x ${dot.box.left}..${dot.box.right}`);
  } finally {
    await close();
  }
});

test("a percentage above 100 is drawn on the top line of a fixed 0–100 scale", async () => {
  const sensors = only("cpu.load").map((s) => ({ ...s, base: 150 }));
  const status = makeStatus(6, {}, sensors);
  for (const sample of status.samples) sample.measurements[0].value = 150;
  const { page, close } = await panelPage(status);
  try {
    await chartsDrawn(page, 1);
    const line = await colourPixels(page, ".sensor-plot canvas", 0, "#82d8ff", 30);
    assert.ok(line.count > 100, `line pixels ${line.count}`);
    assert.ok(line.box.top >= 5 && line.box.bottom <= 9, `line rows ${line.box.top}..${line.box.bottom}`);
  } finally {
    await close();
  }
});

const tableSections = (page) => page.$$eval("#sensor-rows tr", (rows) => {
  const sections = [];
  for (const row of rows) {
    if (row.classList.contains("sensor-group")) sections.push([row.textContent]);
    else sections[sections.length - 1].push(row.querySelector(".sensor-toggle").dataset.sensor);
  }
  return sections;
});

test("the filter searches group titles, names and units at once", async () => {
  const { page, close } = await panelPage(makeStatus(5));
  try {
    await page.waitForSelector("#sensor-rows .sensor-toggle");
    await page.fill("#sensor-filter", "mémoire");
    assert.deepEqual(await tableSections(page),
      [["Mémoire", "memory.load", "memory.used", "temperature.spd5118 DIMM"]]);
    await page.fill("#sensor-filter", "°C");
    assert.deepEqual(await tableSections(page), [
      ["Processeur", "cpu.temperature"],
      ["Mémoire", "temperature.spd5118 DIMM"],
      ["Carte graphique", "temperature.amdgpu edge"],
      ["Températures", "temperature.k10temp Tctl"],
    ]);
    const cells = await page.$$eval("#sensor-rows tr:not(.sensor-group) td",
      (tds) => tds.map((td) => td.textContent));
    assert.ok(cells.every((text) => / °C$/.test(text)), cells.join(", "));
    await page.fill("#sensor-filter", "");
    assert.equal((await tableSections(page)).length, 4);
  } finally {
    await close();
  }
});

test("pinning starts from the default charts and outlives new statuses", async () => {
  const { page, feed, calls, close } = await panelPage(makeStatus(5));
  try {
    await page.waitForFunction(() => document.querySelectorAll(".sensor-plot").length === 4);
    await page.click('[data-sensor="cpu.load"]');
    assert.deepEqual(await page.$$eval(".sensor-plot header span", (s) => s.map((e) => e.textContent)),
      ["Température CPU", "Mémoire utilisée", "amdgpu edge"]);
    assert.equal(await page.getAttribute('[data-sensor="cpu.load"]', "aria-pressed"), "false");
    await page.click('[data-sensor="cpu.core.7"]');
    assert.equal(await page.getAttribute('[data-sensor="cpu.core.7"]', "aria-pressed"), "true");
    for (const id of ["cpu.temperature", "memory.load", "temperature.amdgpu edge", "cpu.core.7"]) {
      await page.click(`[data-sensor="${id}"]`);
    }
    assert.equal(await page.isHidden("#live-charts"), true);

    feed.status = makeStatus(6, { current: "memory", test_index: 1 });
    await page.waitForFunction(() => document.querySelector(".sensor-card dd")?.textContent !== "" &&
      document.querySelectorAll('#sensor-rows [aria-pressed="true"]').length === 0 &&
      document.querySelector("#sensor-rows") !== null);
    await morePolls(calls, 2);
    assert.equal(await page.isHidden("#live-charts"), true, "the default charts stay away");
    assert.equal(await page.$$eval('#sensor-rows [aria-pressed="true"]', (e) => e.length), 0);
  } finally {
    await close();
  }
});

test("a focused toggle keeps the focus when a new status rebuilds the table, and works by keyboard", async () => {
  const { page, feed, close } = await panelPage(makeStatus(5));
  try {
    await page.waitForSelector('[data-sensor="cpu.core.3"]');
    await page.focus('[data-sensor="cpu.core.3"]');
    await page.$eval('[data-sensor="cpu.core.3"]', (e) => { e.dataset.old = "1"; });
    feed.status = makeStatus(6);
    await page.waitForFunction(() => document.querySelector('[data-sensor="cpu.core.3"]').dataset.old === undefined);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.sensor), "cpu.core.3");

    await page.keyboard.press("Space");
    assert.equal(await page.getAttribute('[data-sensor="cpu.core.3"]', "aria-pressed"), "true");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.sensor), "cpu.core.3");
    await page.keyboard.press("Enter");
    assert.equal(await page.getAttribute('[data-sensor="cpu.core.3"]', "aria-pressed"), "false");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.sensor), "cpu.core.3");
  } finally {
    await close();
  }
});

test("resizing the window redraws the charts at their new size", async () => {
  const { page, close } = await panelPage(makeStatus(10));
  try {
    await chartsDrawn(page, 4);
    const before = await page.$eval(".sensor-plot canvas", (c) => c.width);
    await page.setViewportSize({ width: 480, height: 900 });
    await page.waitForFunction((w) => {
      const c = document.querySelector(".sensor-plot canvas");
      return c.width !== w && c.width === Math.round(c.getBoundingClientRect().width);
    }, before);
    const pixels = await colourPixels(page, ".sensor-plot canvas", 0, "#82d8ff", 24);
    assert.ok(pixels.count > 100);
  } finally {
    await close();
  }
});
