"use strict";

// The self-test's printable page from a real `selftest --json --html` run, opened as a file: it
// carries the frame of a run's report (the machine, the dates, its id, which is the start of the
// saved JSON's SHA-256, and "Page i / N" on every printed page), holds its seven rows on one A4
// page, and laid out at a phone's 390 px nothing is wider than the screen and no word is cut.

const assert = require("node:assert/strict");
const { execFileSync, spawn } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const { describe, it } = require("node:test");
const { assertClean, launchBrowser, scratchDir, slow, watch, within } = require("./harness");

function artifactsDir() {
  const dir = process.env.ZIRTAVO_ARTIFACTS || path.join(require("node:os").tmpdir(), "zirtavo-browser-artifacts");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

function runBinary(args) {
  const child = spawn(process.env.ZIRTAVO_BINARY, args, { stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  child.stderr.on("data", (chunk) => { err += chunk; });
  return within(new Promise((resolve) => child.on("exit", (status) => resolve({ status, err }))), 120000, args[0]);
}

function pdfPages(file) {
  const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
  return Array.from({ length: pages }, (_, i) =>
    execFileSync("pdftotext", ["-f", String(i + 1), "-l", String(i + 1), "-layout", file, "-"], { encoding: "utf8" }));
}

describe("printed and phone-sized self-test page", () => {
  it("prints its seven rows on one identified A4 page and fits a phone", slow, async () => {
    const dir = scratchDir("selftest-print");
    const json = path.join(dir, "selftest.json");
    const html = path.join(dir, "selftest.html");
    const outcome = await runBinary(["selftest", "--directory", dir, "--json", json, "--html", html]);
    assert.ok(outcome.status === 0 || outcome.status === 1, `status ${outcome.status} ${outcome.err}`);
    fs.copyFileSync(html, path.join(artifactsDir(), "selftest.html"));
    const id = crypto.createHash("sha256").update(fs.readFileSync(json)).digest("hex").slice(0, 12);
    const document = JSON.parse(fs.readFileSync(json, "utf8"));
    const browser = await launchBrowser();
    try {
      const page = await browser.context.newPage();
      const seen = await watch(page);
      await page.goto(pathToFileURL(html).href);
      const text = await page.evaluate(() => document.body.innerText);
      assert.ok(text.includes(id), "the page names its id");
      if (document.machine) assert.ok(text.includes(document.machine), "the page names its machine");
      assert.match(text, /Début\s+le \d{1,2} \S+ \d{4} à \d\d:\d\d:\d\d/);
      assert.equal(await page.$$eval("table.selftest tbody tr", (rows) => rows.length), 7);

      // A phone: nothing wider than the screen, and no word of the table cut in two (each cell's
      // words fit on their lines: no line of a cell ends inside a word).
      await page.setViewportSize({ width: 390, height: 844 });
      const phone = await page.evaluate(() => {
        const width = document.documentElement.clientWidth;
        const wide = [...document.querySelectorAll("body *")]
          .filter((element) => element.getBoundingClientRect().right > width + 0.5)
          .map((element) => `${element.tagName.toLowerCase()}.${element.className}`);
        const cut = [];
        for (const cell of document.querySelectorAll("table.selftest td, table.selftest th")) {
          const range = document.createRange();
          for (const node of cell.childNodes) {
            if (node.nodeType !== Node.TEXT_NODE) continue;
            const words = node.textContent.split(/(\s+|-)/);
            let offset = 0;
            for (const word of words) {
              if (word.trim() && word.length > 1) {
                range.setStart(node, offset);
                range.setEnd(node, offset + word.length);
                if (range.getClientRects().length > 1) cut.push(word);
              }
              offset += word.length;
            }
          }
        }
        return { scroll: document.documentElement.scrollWidth, width, wide: wide.slice(0, 5), cut: cut.slice(0, 5) };
      });
      assert.ok(phone.scroll <= phone.width, `horizontal scroll at 390 px: ${phone.scroll} > ${phone.width}`);
      assert.deepEqual(phone.wide, [], "elements wider than the phone");
      assert.deepEqual(phone.cut, [], "words cut across lines");
      await page.screenshot({ path: path.join(artifactsDir(), "selftest-390-full.png"), fullPage: true });

      // Paper: one A4 page with the frame of a run's report.
      await page.emulateMedia({ media: "print" });
      const pdf = path.join(artifactsDir(), "selftest.pdf");
      fs.writeFileSync(pdf, await page.pdf({ preferCSSPageSize: true, printBackground: true }));
      const pages = pdfPages(pdf);
      assert.equal(pages.length, 1, `${pages.length} pages`);
      assert.ok(pages[0].includes(`vérification ${id}`), "the page names the self-test");
      assert.ok(pages[0].includes("Page 1 / 1"), "the page has its number");
      assert.ok(pages[0].includes("Zirtavo Check"), "the page names the program");
      await assertClean(page, seen);
      await page.close();
    } finally {
      await browser.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
