"use strict";

// A check waiting for its detection on a machine with a network share that never answers (a
// FUSE file system nobody serves, mounted in the server's own mount namespace by
// tests/support/dead_mount_run.cpp), driven through the page against the real `zirtavo-check ui`:
// the wait shows in the Check's place, the stop button cancels it, the cancelled check never
// starts afterwards, even once its detection has ended, and the next check is accepted at once.

const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const { describe, it } = require("node:test");
const { assertClean, launchBrowser, scratchDir, slow, startServer, tryRequest, watch } = require("./harness");

const helper = process.env.ZIRTAVO_DEAD_MOUNT;
assert.ok(helper, "ZIRTAVO_DEAD_MOUNT must name the dead_mount_run helper");

// Whether a dead share can be mounted here (root and /dev/fuse): the reason when not.
function unavailable() {
  const folder = scratchDir("probe");
  try {
    const probe = spawnSync(helper, [folder, "/bin/true"], { encoding: "utf8" });
    if (probe.status === 0) return false;
    if (probe.status === 77) return probe.stderr.trim() || "no FUSE mount here";
    throw new Error(`the mount helper failed (${probe.status ?? probe.signal}): ${probe.stderr}`);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

const skip = unavailable();
const pending = "Détection en cours…";
const started = /^Check · \d\/\d+( · .+)?$/;

async function status(page) {
  const reply = await tryRequest(page, "/api/status");
  assert.equal(reply.ok, true, reply.message);
  return JSON.parse(reply.body);
}

function title(page) {
  return page.textContent("#waiting-title");
}

// Waits until the page shows nothing running and the Check button usable again.
async function idle(page) {
  await page.waitForFunction(() => document.getElementById("waiting").hidden, null, { timeout: 10000 });
  await page.waitForFunction(() => !document.getElementById("check").disabled, null, { timeout: 10000 });
}

describe("a check waiting for a share that never answers", { skip }, () => {
  it("shows its wait, stops, never starts afterwards, and the next check is accepted at once", slow, async () => {
    const share = scratchDir("share");
    const server = await startServer({ args: ["--no-open", "--port", "0"], wrapper: [helper, share] });
    const browser = await launchBrowser();
    try {
      const page = await browser.context.newPage();
      const seen = await watch(page);
      // The page reads the hardware identity as it loads, and that read asks the share as well.
      // Only the first query of a volume that never answers waits for it (the next ones leave it
      // out at once), so the page's read is held until the check has been stopped: the check's
      // detection is then the one that waits.
      let releaseHardware;
      const hardwareHeld = new Promise((resolve) => {
        releaseHardware = resolve;
      });
      await page.route("**/api/hardware", async (route) => {
        await hardwareHeld;
        await route.continue();
      });
      await page.goto(server.url);
      await page.waitForFunction(() => !document.getElementById("check").disabled);

      // The first detection waits for the share's query: the page shows the wait in the Check's
      // place, and its stop button cancels it at once.
      await page.click("#check");
      await page.waitForFunction((text) => document.getElementById("waiting-title").textContent === text, pending,
        { polling: "raf" });
      assert.equal(await page.isVisible("#waiting"), true);
      assert.equal(await page.isEnabled("#live-stop"), true);
      await page.click("#live-stop");
      const stoppedAt = Date.now();
      await idle(page);
      assert.equal((await status(page)).running, false);
      releaseHardware();
      // The detection ends on its own once the share's query is given up on (in about two
      // seconds); what it found starts nothing.
      while (Date.now() < stoppedAt + 6000) {
        const state = await status(page);
        assert.equal(state.running, false, JSON.stringify(state));
        assert.doesNotMatch(await title(page), started);
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      assert.equal(await page.isHidden("#waiting"), true);
      assert.equal(await page.textContent("#detail"), "");

      // The next check is accepted at once and runs its tests, the share left out.
      const asked = Date.now();
      await page.click("#check");
      await page.waitForFunction((pattern) => new RegExp(pattern).test(document.getElementById("waiting-title").textContent),
        started.source, { timeout: 30000 });
      const state = await status(page);
      assert.equal(state.running, true, JSON.stringify(state));
      assert.equal(state.check, true, JSON.stringify(state));
      assert.ok(Date.now() - asked < 15000, `the next check took ${Date.now() - asked} ms to start`);
      assert.equal(seen.requests.filter((r) => r.method === "POST" && r.path === "/api/check").length, 2);
      await page.click("#live-stop");
      await idle(page);
      assert.equal(await page.textContent("#detail"), "");
      await assertClean(page, seen);
    } finally {
      await browser.close();
      await server.stop();
      fs.rmSync(share, { recursive: true, force: true });
    }
  });
});
