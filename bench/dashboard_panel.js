#!/usr/bin/env node
"use strict";

// Cost of the monitoring panel in headless Chromium, over a status with a full 120-sample history
// and 20 statistics:
//   - a full redraw: renderMonitoring with a status whose last sample is new (cards, table, charts),
//     the charts' animation-frame drawing included;
//   - a poll that brings nothing new: renderMonitoring again with the same status (a key compare),
//     and the page's whole redraw around it.
// Timer resolution in the page is 0.1 ms; the unchanged poll is timed over batches of calls.
// Run: node bench/dashboard_panel.js   (needs the browser test packages: scripts/setup.sh)

const path = require("node:path");
const { openFixturePage, closeBrowsers } = require(path.join(__dirname, "..", "tests", "browser", "fixture_page.js"));
const { makeHost, makeStatus } = require(path.join(__dirname, "..", "tests", "browser", "status_fixtures.js"));

async function main() {
  const host = makeHost();
  const status = makeStatus(120);
  const { page, close } = await openFixturePage((method, pathname) => {
    if (pathname === "/api/host") return { body: host };
    if (pathname === "/api/status") return { body: status };
    return { status: 404, body: { error: "Route inconnue." } };
  });
  try {
    await page.waitForFunction(() => document.querySelectorAll(".sensor-plot canvas").length > 0);
    const figures = await page.evaluate(async ({ status }) => {
      const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
      // Run each frame callback at once so the drawing is inside the timed section.
      const frames = [];
      const realFrame = window.requestAnimationFrame;
      window.requestAnimationFrame = (callback) => { frames.push(callback); return frames.length; };
      window.cancelAnimationFrame = () => { frames.length = 0; };

      const statusB = structuredClone(status);
      statusB.samples[statusB.samples.length - 1].elapsed_ms += 1;
      const host = page.host;
      const full = [];
      const script = [];
      const layout = [];
      const draw = [];
      for (let i = 0; i < 200; i += 1) {
        const next = i % 2 ? status : statusB;
        const start = performance.now();
        renderMonitoring(next, host);
        const built = performance.now();
        document.querySelector(".sensor-plot canvas").getBoundingClientRect();
        const laidOut = performance.now();
        while (frames.length) frames.shift()(performance.now());
        const end = performance.now();
        full.push(end - start);
        script.push(built - start);
        layout.push(laidOut - built);
        draw.push(end - laidOut);
      }
      window.requestAnimationFrame = realFrame;

      const unchangedPanel = [];
      const batch = 1000;
      for (let round = 0; round < 50; round += 1) {
        const start = performance.now();
        for (let i = 0; i < batch; i += 1) renderMonitoring(status, host);
        unchangedPanel.push((performance.now() - start) / batch);
      }

      page.state = status;
      redraw();
      const unchangedPage = [];
      for (let round = 0; round < 50; round += 1) {
        const start = performance.now();
        for (let i = 0; i < 100; i += 1) redraw();
        unchangedPage.push((performance.now() - start) / 100);
      }
      return {
        charts: document.querySelectorAll(".sensor-plot").length,
        rows: document.querySelectorAll("#sensor-rows tr").length,
        scriptMedian: median(script),
        layoutMedian: median(layout),
        drawMedian: median(draw),
        fullMedian: median(full),
        fullP90: full.sort((a, b) => a - b)[Math.floor(full.length * 0.9)],
        unchangedPanel: median(unchangedPanel),
        unchangedPage: median(unchangedPage),
      };
    }, { status });
    const ms = (value) => `${value.toFixed(4)} ms`;
    console.log(`history 120 samples, 20 statistics, ${figures.charts} charts, ${figures.rows} table rows`);
    console.log(`full redraw (cards, table, charts drawn): median ${ms(figures.fullMedian)}, p90 ${ms(figures.fullP90)}  (goal < 8 ms)`);
    console.log(`  of which: cards, table and chart elements built ${ms(figures.scriptMedian)}, ` +
      `browser layout ${ms(figures.layoutMedian)}, charts drawn ${ms(figures.drawMedian)} (medians)`);
    console.log(`unchanged poll, renderMonitoring: ${ms(figures.unchangedPanel)}  (goal < 0.1 ms)`);
    console.log(`unchanged poll, whole page redraw: ${ms(figures.unchangedPage)}`);
  } finally {
    await close();
    await closeBrowsers();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
