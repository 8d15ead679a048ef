"use strict";

// The printable report: downloaded from the dashboard after a real short test, then opened as
// a file the way a customer would. It must render with no console error or policy violation,
// pass axe-core without any violation, and print to A4 pages. The page, its PDF and a
// rendering of it are kept as artifacts.

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const { describe, it } = require("node:test");
const { assertClean, launchBrowser, slow, startServer, tryRequest, watch } = require("./harness");

// A4 in PostScript points (210 × 297 mm).
const A4 = { width: 595.28, height: 841.89 };

function artifactsDir() {
  const dir = process.env.ZIRTAVO_ARTIFACTS || path.join(require("node:os").tmpdir(), "zirtavo-browser-artifacts");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

const buttonStates = (page) => page.$$eval("button[data-format]", (buttons) =>
  buttons.map((button) => [button.dataset.format, button.textContent, button.disabled]));

async function everyAccessibilityViolation(page) {
  await page.evaluate(fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8"));
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  return results.violations.map((violation) => ({
    id: violation.id,
    impact: violation.impact,
    targets: violation.nodes.map((node) => node.target.join(" ")),
  }));
}

describe("printable HTML report", () => {
  it("is downloaded after a real test, renders cleanly, is accessible and prints to A4", slow, async () => {
    const server = await startServer({ args: ["--no-open", "--port", "0"] });
    const browser = await launchBrowser();
    try {
      const page = await browser.context.newPage();
      const seen = await watch(page);
      await page.goto(server.url);
      await page.waitForFunction(() => document.querySelectorAll("#hardware dt").length === 5);

      // No report yet: the three downloads are disabled together and the route has nothing.
      assert.deepEqual(await buttonStates(page),
        [["json", "Rapport JSON", true], ["csv", "Mesures CSV", true], ["html", "Rapport HTML", true]]);
      const early = await tryRequest(page, "/api/report.html");
      assert.deepEqual(early, { ok: false, message: "Aucun rapport disponible." });

      await page.click('[data-kind="cpu"]');
      await page.fill("#seconds", "2");
      await page.fill("#threads", "1");
      await page.click("#start");
      await page.waitForFunction(() => document.getElementById("outcome").textContent === "Vérification terminée",
        null, { timeout: 60000 });
      await page.waitForFunction(() => !document.querySelector('[data-format="html"]').disabled);
      assert.deepEqual(await buttonStates(page),
        [["json", "Rapport JSON", false], ["csv", "Mesures CSV", false], ["html", "Rapport HTML", false]]);

      const [download] = await Promise.all([page.waitForEvent("download"), page.click('[data-format="html"]')]);
      assert.match(download.suggestedFilename(), /^zirtavo-check(-[A-Za-z0-9_-]+)?-\d{8}-\d{6}\.html$/);
      const file = path.join(artifactsDir(), "html-report.html");
      fs.copyFileSync(await download.path(), file);
      const text = fs.readFileSync(file, "utf8");
      assert.ok(text.startsWith("<!DOCTYPE html>"), text.slice(0, 80));
      await assertClean(page, seen, [/Failed to load resource/]);

      // The page as a file, with nothing else around it.
      const report = await browser.context.newPage();
      const reportSeen = await watch(report);
      await report.goto(pathToFileURL(file).href);
      assert.equal(await report.textContent("h1"), "Rapport Zirtavo Check");
      assert.equal(await report.textContent(".verdict"), "Aucune erreur détectée : le test a réussi");
      assert.equal(await report.textContent("article h3"), "Test 1 · Processeur");
      const charts = await report.$$eval("svg", (svgs) => svgs.map((svg) => ({
        lines: svg.querySelectorAll("polyline, circle, path").length,
        width: svg.getBoundingClientRect().width,
      })));
      assert.ok(charts.length >= 3, `charts ${charts.length}`);
      assert.ok(charts.every((chart) => chart.lines >= 1 && chart.width > 300), JSON.stringify(charts));
      assert.equal(await report.$$eval("script, link, img, iframe", (found) => found.length), 0);
      assert.deepEqual(reportSeen.requests.map((r) => r.path).filter((p) => !p.endsWith("html-report.html")), [],
        "the page fetches nothing");
      assert.deepEqual(await everyAccessibilityViolation(report), []);
      await assertClean(report, reportSeen);

      await report.setViewportSize({ width: 1280, height: 800 });
      await report.screenshot({ path: path.join(artifactsDir(), "html-report-1280x800-full.png"), fullPage: true });

      await report.emulateMedia({ media: "print" });
      const pdf = await report.pdf({ preferCSSPageSize: true, printBackground: true });
      fs.writeFileSync(path.join(artifactsDir(), "html-report.pdf"), pdf);
      const boxes = [...pdf.toString("latin1").matchAll(/\/MediaBox\s*\[\s*0 0 ([\d.]+) ([\d.]+)\s*\]/g)]
        .map((match) => [Number(match[1]), Number(match[2])]);
      assert.ok(boxes.length >= 1, "the PDF has pages");
      for (const [width, height] of boxes) {
        assert.ok(Math.abs(width - A4.width) < 2 && Math.abs(height - A4.height) < 2, `page of ${width} × ${height} pt`);
      }
      await assertClean(report, reportSeen);
    } finally {
      await browser.close();
      await server.stop();
    }
  });
});
