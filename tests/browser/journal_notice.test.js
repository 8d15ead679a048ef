"use strict";

// The dashboard started with a journal folder holding a finished journal and one that the
// machine did not finish (both written by the real program, the second cut during a sample): the
// page shows the interrupted check with its dates, its report downloads and says that the program
// stopped while the machine ran on (the journal was cut in this boot), the notice stays across
// reloads until its "Fermer" is pressed, and then no page of the session shows it again. The hardware identity sits
// in its "Matériel" disclosure under the inventory's own fields, which stay as they are.

const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { describe, it } = require("node:test");
const {
  assertClean, launchBrowser, scratchDir, screenshotsAndNarrowLayout, seriousAccessibilityViolations, slow, startServer,
  tryRequest, watch,
} = require("./harness");

const FINISHED = "zirtavo-check-20270101-100000.jsonl";
const ABRUPT = "zirtavo-check-20270101-110000.jsonl";

// Writes the journal of a one-second processor test at `file` with the real program.
function writeJournal(file) {
  const run = spawnSync(process.env.ZIRTAVO_BINARY, ["run", "cpu", "--seconds", "1", "--threads", "1", "--journal", file],
    { encoding: "utf8", timeout: 60000 });
  assert.equal(run.status, 0, run.stderr);
  const lines = fs.readFileSync(file, "utf8").split("\n");
  assert.ok(lines[lines.length - 2].startsWith("{\"type\":\"run_ended\""), "the journal ends with the run");
  return lines;
}

function journalFolder() {
  const folder = scratchDir("journals");
  writeJournal(path.join(folder, FINISHED));
  // The machine stopped while it wrote the first sample: the header and the test's start remain.
  const lines = writeJournal(path.join(folder, ABRUPT));
  const sample = lines.findIndex((line) => line.startsWith("{\"type\":\"sample\""));
  assert.ok(sample >= 2, "the test took a sample");
  fs.writeFileSync(path.join(folder, ABRUPT), lines.slice(0, sample).map((line) => `${line}\n`).join("")
    + lines[sample].slice(0, 25));
  return folder;
}

const hardwareLoaded = (page) => page.waitForFunction(() =>
  document.getElementById("machine-hardware-status").textContent === ""
  && document.getElementById("machine-hardware-body").childElementCount > 0);

describe("journal folder and hardware identity", () => {
  it("shows the interrupted check until it is closed, downloads its report and shows the Matériel block", slow, async () => {
    const folder = journalFolder();
    const server = await startServer({ args: ["--no-open", "--journal", folder] });
    const browser = await launchBrowser();
    try {
      const page = await browser.context.newPage();
      const seen = await watch(page);
      await page.goto(server.url);
      await page.waitForFunction(() => document.querySelectorAll("#hardware dt").length === 5);
      await page.waitForSelector("#journal-notice", { state: "visible" });

      // One notice: the interrupted check alone, with its dates and the test that ran.
      const items = await page.$$eval("#journal-list li", (found) => found.map((item) => ({
        title: item.querySelector("strong").textContent,
        when: item.querySelector("span").textContent,
        journal: item.querySelector("button").dataset.journal,
        button: item.querySelector("button").textContent,
      })));
      assert.equal(items.length, 1, JSON.stringify(items));
      assert.equal(items[0].title, "Une vérification précédente s’est arrêtée brutalement");
      assert.match(items[0].when,
        /^commencée le \d{1,2} \S+ \d{4} à \d\d:\d\d:\d\d, dernière trace (à|le .+ à) \d\d:\d\d:\d\d, pendant le test Processeur ; le programme s’est arrêté, la machine a continué de fonctionner$/);
      assert.equal(items[0].journal, ABRUPT);
      assert.equal(items[0].button, "Rapport HTML");

      const [download] = await Promise.all([page.waitForEvent("download"), page.click(".journal-report")]);
      assert.match(download.suggestedFilename(), /^zirtavo-check(-[A-Za-z0-9_-]+)?-\d{8}-\d{6}\.html$/);
      const report = fs.readFileSync(await download.path(), "utf8");
      assert.ok(report.startsWith("<!DOCTYPE html>"), report.slice(0, 80));
      assert.ok(report.includes("Arrêt brutal"), "the report says the run stopped abruptly");
      assert.ok(report.includes("Interrompu brutalement : le programme s’est arrêté pendant ce test ; la machine a continué de fonctionner"),
        "read in the boot that wrote it, the journal tells that only the program stopped");
      assert.ok(!report.includes("La machine a redémarré"));
      assert.ok(report.includes("Test 1 · Processeur"));

      // No name outside the folder's list is read, whatever its form.
      for (const name of ["..%2Fx", "%2Fetc%2Fpasswd", "x%00.jsonl", FINISHED]) {
        const refused = await tryRequest(page, `/api/journals/${name}`);
        assert.equal(refused.ok, false, name);
      }

      // The inventory's fields come first, unchanged; the Matériel disclosure follows the volumes.
      assert.deepEqual(await page.$$eval("#hardware dt", (terms) => terms.map((term) => term.textContent)),
        ["Système", "Machine", "Processeur", "Mémoire vive", "GPU"]);
      const order = await page.evaluate(() => Array.from(document.getElementById("general-panel").children, (child) => child.id)
        .filter((id) => id));
      assert.deepEqual(order.slice(0, 5), ["general-heading", "hardware", "volumes-box", "machine-hardware", "connection-status"]);
      assert.equal(await page.textContent("#machine-hardware > summary"), "Matériel");

      await hardwareLoaded(page);
      await page.click("#machine-hardware > summary");
      const record = JSON.parse((await tryRequest(page, "/api/hardware")).body);
      const shown = await page.evaluate(() => ({
        open: document.getElementById("machine-hardware").open,
        headings: Array.from(document.querySelectorAll("#machine-hardware-body h3"), (h) => h.textContent),
        tables: Array.from(document.querySelectorAll("#machine-hardware-body table"), (table) =>
          Array.from(table.tBodies[0].rows, (row) => Array.from(row.cells, (cell) => cell.textContent))),
        gaps: Array.from(document.querySelectorAll("#machine-hardware-body .hardware-gaps li"), (li) => li.textContent),
      }));
      assert.equal(shown.open, true);
      // This machine has disks in /sys/block: each one is a row, named by its model or its device.
      assert.ok(record.disks.length >= 1, JSON.stringify(record.disks));
      assert.ok(shown.headings.includes("Disques"), JSON.stringify(shown.headings));
      const diskTable = shown.tables[shown.headings.filter((h) => h !== "Non renseigné").indexOf("Disques")];
      assert.deepEqual(diskTable.map((row) => row[0]), record.disks.map((disk) => disk.model
        ? [disk.vendor, disk.model].filter(Boolean).join(" · ") : "—"));
      assert.deepEqual(diskTable.map((row) => row[3]), record.disks.map((disk) => (disk.bus === "virtio" ? "disque virtuel"
        : disk.rotational === true ? "disque dur" : disk.rotational === false ? "SSD" : "—")));
      // Each disk's own health follows, its verdict in words and its reasons as the record gives them.
      const asked = record.disks.filter((disk) => disk.health);
      assert.ok(asked.length >= 1, JSON.stringify(record.disks));
      const healthTable = shown.tables[shown.headings.filter((h) => h !== "Non renseigné").indexOf("Santé des disques")];
      assert.deepEqual(healthTable.map((row) => [row[1], row[2]]), asked.map((disk) => [disk.health.verdict_text,
        disk.health.reasons.join("\n")]));
      // Every gap of the record is shown with its reason, as the record gives it.
      assert.equal(shown.gaps.length, record.gaps.length + (record.tables_intact === false ? 1 : 0));
      for (const gap of record.gaps) {
        assert.ok(shown.gaps.some((line) => line.endsWith(`\u00a0: ${gap.reason}`)), `${gap.item}: ${gap.reason}`);
      }

      // The notice and the open disclosure keep the page accessible and fit a narrow window.
      assert.deepEqual(await seriousAccessibilityViolations(page), []);
      await screenshotsAndNarrowLayout(page, "journal-notice");

      // Shown is not read: a reload shows the notice again, until "Fermer" is pressed.
      const reload = async () => {
        const listed = page.waitForResponse((reply) => new URL(reply.url()).pathname === "/api/journals");
        await page.reload();
        await listed;
        await hardwareLoaded(page);
        await page.waitForFunction(() => document.querySelectorAll("#hardware dt").length === 5);
      };
      await reload();
      await page.waitForSelector("#journal-notice", { state: "visible" });
      assert.equal(JSON.parse((await tryRequest(page, "/api/journals")).body).seen, false);
      const dismissed = page.waitForResponse((reply) => new URL(reply.url()).pathname === "/api/journals/seen");
      await page.click("#journal-dismiss");
      await dismissed;
      assert.equal(await page.isHidden("#journal-notice"), true);
      await reload();
      assert.equal(await page.isHidden("#journal-notice"), true);
      assert.equal(await page.$$eval("#journal-list li", (found) => found.length), 0);
      const again = JSON.parse((await tryRequest(page, "/api/journals")).body);
      assert.equal(again.seen, true);
      assert.deepEqual(again.journals.map((journal) => journal.name), [ABRUPT]);

      await assertClean(page, seen, [/^Failed to load resource: the server responded with a status of (400|404)/]);
    } finally {
      await browser.close();
      await server.stop();
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });
});
