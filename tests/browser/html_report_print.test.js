"use strict";

// The printable report of real runs of the command line (the 15-second automatic check and a
// suite of six kinds), opened as files: printed to A4 by Chromium, each PDF page read back as
// text with pdftotext to find the report's id and the page's number, the page count held to
// what a technician can hand over; then laid out at a phone's 390 px width, where nothing may
// be wider than the screen and no chart text smaller than 10 CSS px. The page's whole text is
// checked for a number split from its unit by an ordinary space.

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

// Runs the command with --json and --html, and gives the page's path and the report's id (the
// first 12 hexadecimal digits of the saved JSON report's SHA-256).
async function reportOf(dir, name, args) {
  const json = path.join(dir, `${name}.json`);
  const html = path.join(dir, `${name}.html`);
  const outcome = await runBinary([...args, "--json", json, "--html", html]);
  assert.ok(outcome.status === 0 || outcome.status === 1, `${name}: status ${outcome.status} ${outcome.err}`);
  const id = crypto.createHash("sha256").update(fs.readFileSync(json)).digest("hex").slice(0, 12);
  fs.copyFileSync(html, path.join(artifactsDir(), `html-report-${name}.html`));
  return { html, id };
}

function pdfPages(file) {
  const info = execFileSync("pdfinfo", [file], { encoding: "utf8" });
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
  return Array.from({ length: pages }, (_, i) =>
    execFileSync("pdftotext", ["-f", String(i + 1), "-l", String(i + 1), "-layout", file, "-"], { encoding: "utf8" }));
}

// Units and counted nouns that must never follow a digit after an ordinary space.
const splitUnit = /\d (?:o|Kio|Mio|Gio|Tio|s|min|h|%|°C|MHz|lots?|octets?|groupes?|solutions?|bits?|fils?|processeurs?|cœurs?)(?![\p{L}])/u;

async function checkPage(browser, report, name, maxPages) {
  const page = await browser.context.newPage();
  const seen = await watch(page);
  await page.goto(pathToFileURL(report.html).href);
  assert.ok((await page.textContent("body")).includes(report.id), "the report id is on the page");

  const text = await page.evaluate(() => document.body.innerText);
  const split = splitUnit.exec(text);
  assert.equal(split, null, split && `number split from its unit: «${text.slice(Math.max(0, split.index - 40), split.index + 20)}»`);

  // A phone.
  await page.setViewportSize({ width: 390, height: 844 });
  const phone = await page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const wide = [...document.querySelectorAll("body *")]
      .filter((element) => element.getBoundingClientRect().right > width + 0.5)
      .map((element) => `${element.tagName.toLowerCase()}.${element.className.baseVal ?? element.className}`);
    const small = [...document.querySelectorAll("svg text")].map((text) => {
      const svg = text.ownerSVGElement;
      const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
      return parseFloat(getComputedStyle(text).fontSize) * scale;
    }).filter((size) => size < 10);
    // Every chart text lies inside its drawing (a label near the right edge is not cut).
    const outside = [...document.querySelectorAll("svg text")].filter((text) => {
      const box = text.getBoundingClientRect();
      const frame = text.ownerSVGElement.getBoundingClientRect();
      return box.left < frame.left - 0.5 || box.right > frame.right + 0.5 || box.top < frame.top - 0.5 ||
        box.bottom > frame.bottom + 0.5;
    }).map((text) => text.textContent);
    // No word of a table or a description is cut across two lines (a line may end at a space or
    // after an ordinary hyphen, "6.1.0-18-amd64").
    const cut = [];
    for (const cell of document.querySelectorAll("td, th, dd")) {
      const range = document.createRange();
      for (const node of cell.childNodes) {
        if (node.nodeType !== Node.TEXT_NODE) continue;
        let offset = 0;
        for (const word of node.textContent.split(/(\s+|-)/)) {
          if (word.trim() && word.length > 1) {
            range.setStart(node, offset);
            range.setEnd(node, offset + word.length);
            if (range.getClientRects().length > 1) cut.push(word);
          }
          offset += word.length;
        }
      }
    }
    return { scroll: document.documentElement.scrollWidth, width, wide: wide.slice(0, 5), small: small.slice(0, 5),
      texts: document.querySelectorAll("svg text").length, outside: outside.slice(0, 5), cut: cut.slice(0, 5) };
  });
  assert.ok(phone.scroll <= phone.width, `horizontal scroll at 390 px: ${phone.scroll} > ${phone.width}`);
  assert.deepEqual(phone.wide, [], "elements wider than the phone");
  assert.ok(phone.texts > 0, "the charts have texts");
  assert.deepEqual(phone.small, [], "chart texts under 10 px");
  assert.deepEqual(phone.outside, [], "chart texts outside their drawing");
  assert.deepEqual(phone.cut, [], "words cut across lines");
  await page.screenshot({ path: path.join(artifactsDir(), `html-report-${name}-390-full.png`), fullPage: true });

  // Paper.
  await page.emulateMedia({ media: "print" });
  const pdf = path.join(artifactsDir(), `html-report-${name}.pdf`);
  fs.writeFileSync(pdf, await page.pdf({ preferCSSPageSize: true, printBackground: true }));
  const pages = pdfPages(pdf);
  assert.ok(pages.length >= 1 && pages.length <= maxPages, `${name}: ${pages.length} pages, at most ${maxPages}`);
  pages.forEach((pageText, i) => {
    assert.ok(pageText.includes(`rapport ${report.id}`), `page ${i + 1} names the report`);
    assert.ok(pageText.includes(`Page ${i + 1} / ${pages.length}`), `page ${i + 1} has its number`);
    assert.ok(pageText.includes("Zirtavo Check"), `page ${i + 1} names the program`);
  });
  await assertClean(page, seen);
  await page.close();
  return pages.length;
}

describe("printed and phone-sized HTML report", () => {
  it("prints a check on two pages and a six-test suite on four, each page identified, and fits a phone", slow, async () => {
    const dir = scratchDir("print");
    const profile = path.join(dir, "six.json");
    fs.writeFileSync(profile, JSON.stringify([
      { kind: "cpu", seconds: 2, threads: 1 },
      { kind: "cpu_ram", seconds: 2, threads: 1 },
      { kind: "linpack", seconds: 2, threads: 1 },
      { kind: "memory", seconds: 2, mib: 16 },
      { kind: "storage", seconds: 2, mib: 8, directory: dir },
      { kind: "vram", seconds: 2, mib: 8 },
    ]));
    const check = await reportOf(dir, "check", ["check"]);
    const suite = await reportOf(dir, "suite", ["suite", profile]);
    const browser = await launchBrowser();
    try {
      const checkPages = await checkPage(browser, check, "check", 2);
      const suitePages = await checkPage(browser, suite, "suite", 4);
      console.log(`check: ${checkPages} pages, suite: ${suitePages} pages`);
    } finally {
      await browser.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
