"use strict";

// The session bootstrap of the dashboard page: the launch exchange, the token kept for the tab,
// the fallback without session storage, and the errors that `request` reports.

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { describe, it } = require("node:test");
const {
  assertClean,
  launchBrowser,
  scratchDir,
  screenshotsAndNarrowLayout,
  seriousAccessibilityViolations,
  slow,
  startServer,
  tryRequest,
  watch,
} = require("./harness");

const missingSession =
  "Session manquante. Fermez Zirtavo Check et relancez l’exécutable, puis ouvrez le lien complet affiché.";
// Chromium's own console line for an error reply that a test provokes on purpose.
const refusedReply = /^Failed to load resource: the server responded with a status of 403/;

// Runs `body` with a started server and a fresh browser page, and cleans both up.
async function withPage(options, body) {
  const server = await startServer(options.server);
  const browser = await launchBrowser(options.browser);
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    const seen = await watch(page);
    await body({ server, page, seen, context: browser.context });
  } finally {
    await browser.close();
    await server.stop();
  }
}

describe("dashboard page session", () => {
  it("exchanges the launch link once, leaves the address bar at / and survives a reload", slow, async () => {
    await withPage({}, async ({ server, page, seen }) => {
      assert.ok(server.launch, `printed address has a launch value: ${server.url}`);
      await page.goto(server.url);

      const first = await tryRequest(page, "/api/host");
      assert.equal(first.ok, true, first.message);
      assert.equal(page.url(), `${server.origin}/`);
      assert.equal(seen.exchanges(), 1);
      const stored = await page.evaluate(() => sessionStorage.getItem("zirtavo-token"));
      assert.match(stored, /^[0-9a-f]{48}$/);
      assert.equal(await page.evaluate(() => token), stored);

      // The page as the program opens it: title, pressed tab and the initial states the
      // dashboard script starts from.
      assert.equal(await page.title(), "Zirtavo Check");
      assert.equal(await page.getAttribute("html", "lang"), "fr");
      assert.deepEqual(
        await page.$$eval("nav button[aria-pressed=true]", (buttons) => buttons.map((b) => b.dataset.kind)),
        ["general"],
      );
      assert.equal(await page.textContent("#outcome"), "Prêt");
      assert.equal(await page.getAttribute("#result", "data-state"), "idle");
      assert.equal(await page.isVisible("#config"), false);
      assert.equal(await page.isVisible("#storage-panel"), false);
      assert.equal(await page.isVisible("#waiting"), false);

      await assertClean(page, seen);
      assert.deepEqual(await seriousAccessibilityViolations(page), []);
      await screenshotsAndNarrowLayout(page, "dashboard");

      await page.reload();
      const again = await tryRequest(page, "/api/host");
      assert.equal(again.ok, true, again.message);
      assert.equal(seen.exchanges(), 1, "a reload sends no second exchange");
      assert.equal(page.url(), `${server.origin}/`);
      await assertClean(page, seen);
    });
  });

  it("hands the opener the printed address, whose launch link the page trades once", slow, async () => {
    await withPage({}, async ({ server, page, seen }) => {
      const opened = await server.openerArgument();
      assert.equal(opened, server.url, "the opener gets the printed address itself");
      await page.goto(opened);
      await page.waitForFunction(() => sessionStorage.getItem("zirtavo-token"));
      const reply = await tryRequest(page, "/api/host");
      assert.equal(reply.ok, true, reply.message);
      assert.equal(seen.exchanges(), 1);
      await assertClean(page, seen);
    });
  });

  it("carries the stored token to the installers page through the top bar link", slow, async () => {
    await withPage({}, async ({ server, page, seen }) => {
      await page.goto(server.url);
      await page.waitForFunction(() => sessionStorage.getItem("zirtavo-token"));
      assert.equal(await page.getAttribute("[data-session-link]", "href"), "/installers");
      await page.click("text=Installateurs Microsoft");
      await page.waitForURL(`${server.origin}/installers`);
      await page.locator("#catalog > li").nth(4).waitFor();
      assert.equal(await page.locator("#catalog > li").count(), 5);
      assert.equal(seen.exchanges(), 1);
      await assertClean(page, seen);
    });
  });

  it("keeps the token in the fragment and the page links when session storage is disabled", slow, async () => {
    await withPage({ browser: { sessionStorage: false } }, async ({ server, page, seen }) => {
      await page.goto(server.url);
      const outcome = await tryRequest(page, "/api/host");
      assert.equal(outcome.ok, true, outcome.message);
      const storageRefused = await page.evaluate(() => {
        try {
          window.sessionStorage.setItem("probe", "1");
          return false;
        } catch {
          return true;
        }
      });
      assert.equal(storageRefused, true, "the profile refuses session storage");

      const sessionToken = await page.evaluate(() => token);
      assert.match(sessionToken, /^[0-9a-f]{48}$/);
      assert.equal(page.url(), `${server.origin}/#${sessionToken}`);
      const link = page.locator("[data-session-link]");
      assert.equal(await link.evaluate((a) => a.href), `${server.origin}/installers#${sessionToken}`);

      await link.click();
      await page.waitForURL(`${server.origin}/installers#${sessionToken}`);
      await page.locator("#catalog > li").nth(4).waitFor();
      assert.equal(await page.locator("#catalog > li").count(), 5);
      assert.equal(
        await page.locator("[data-session-link]").evaluate((a) => a.href),
        `${server.origin}/#${sessionToken}`,
      );
      assert.equal(seen.exchanges(), 1);
      await assertClean(page, seen);
    });
  });

  it("takes the token from the fragment of the address printed with --no-open", slow, async () => {
    await withPage({ server: { args: ["--no-open"] } }, async ({ server, page, seen }) => {
      assert.match(server.token ?? "", /^[0-9a-f]{48}$/, server.url);
      await page.goto(server.url);
      const outcome = await tryRequest(page, "/api/host");
      assert.equal(outcome.ok, true, outcome.message);
      assert.equal(page.url(), `${server.origin}/`);
      assert.equal(await page.evaluate(() => sessionStorage.getItem("zirtavo-token")), server.token);
      assert.equal(seen.exchanges(), 0);
      await assertClean(page, seen);
    });
  });

  it("accepts the launch value in a launch= fragment", slow, async () => {
    await withPage({}, async ({ server, page, seen }) => {
      await page.goto(`${server.origin}/#launch=${server.launch}`);
      const outcome = await tryRequest(page, "/api/host");
      assert.equal(outcome.ok, true, outcome.message);
      assert.equal(page.url(), `${server.origin}/`);
      assert.equal(seen.exchanges(), 1);
      await assertClean(page, seen);
    });
  });

  it("fails the first request with the missing-session message when no token exists", slow, async () => {
    await withPage({}, async ({ server, page, seen }) => {
      // The server hands out the page only for a full launch value; an empty launch parameter
      // is given the same page as "/", with the server's own headers.
      await page.route(`${server.origin}/?launch=`, async (route) => {
        route.fulfill({ response: await route.fetch({ url: `${server.origin}/` }) });
      });
      for (const address of [`${server.origin}/`, `${server.origin}/?launch=`]) {
        await page.goto(address);
        assert.deepEqual(await tryRequest(page, "/api/host"), { ok: false, message: missingSession });
        assert.equal(page.url(), address);
      }
      assert.equal(seen.exchanges(), 0, "an empty launch parameter is no launch value");
      await assertClean(page, seen);
    });
  });

  it("reports the server's text for a reused launch link, and the token stays with the first tab", slow, async () => {
    await withPage({}, async ({ server, page, seen, context }) => {
      await page.goto(server.url);
      assert.equal((await tryRequest(page, "/api/host")).ok, true);

      const second = await context.newPage();
      const secondSeen = await watch(second);
      await second.goto(server.url);
      assert.deepEqual(await tryRequest(second, "/api/host"), {
        ok: false,
        message: "Ce lien d’ouverture a déjà été utilisé.",
      });
      // The failed bootstrap is final for that page, and the failed link stays in its address bar.
      assert.deepEqual(await tryRequest(second, "/api/host"), {
        ok: false,
        message: "Ce lien d’ouverture a déjà été utilisé.",
      });
      assert.equal(second.url(), server.url);
      await assertClean(second, secondSeen, [refusedReply]);
      assert.equal((await tryRequest(page, "/api/host")).ok, true);
      await assertClean(page, seen);
    });
  });

  it("reports a wrong launch value and lets the right one through afterwards", slow, async () => {
    await withPage({}, async ({ server, page, seen }) => {
      const wrong = server.launch.replace(/^./, (c) => (c === "0" ? "1" : "0"));
      await page.goto(`${server.origin}/?launch=${wrong}`);
      assert.deepEqual(await tryRequest(page, "/api/host"), { ok: false, message: "Lien d’ouverture invalide." });
      await page.goto(server.url);
      assert.equal((await tryRequest(page, "/api/host")).ok, true);
      await assertClean(page, seen, [refusedReply]);
    });
  });

  it("reports the server's text for an expired launch link", slow, async () => {
    // The server runs under libfaketime; moving its clocks 200 s ahead passes the 120 s limit of
    // the launch value without waiting for it. After the jump, a timed wait that nothing wakes
    // lasts the offset too (libfaketime hands the shifted deadline to the real clock), so the
    // test only relies on request-driven steps and ends the server with a signal.
    const clockDir = scratchDir("clock");
    const clockFile = path.join(clockDir, "offset");
    fs.writeFileSync(clockFile, "+0\n");
    try {
      await withPage({ server: { clockFile } }, async ({ server, page, seen }) => {
        fs.writeFileSync(clockFile, "+200\n");
        await page.goto(server.url);
        assert.deepEqual(await tryRequest(page, "/api/host"), { ok: false, message: "Ce lien d’ouverture a expiré." });
        await page.reload();
        assert.deepEqual(await tryRequest(page, "/api/host"), {
          ok: false,
          message: "Ce lien d’ouverture a déjà été utilisé.",
        });
        await assertClean(page, seen, [refusedReply]);
      });
    } finally {
      fs.rmSync(clockDir, { recursive: true, force: true });
    }
  });

  it("reports an API error reply's text, and the browser's error once the server is gone", slow, async () => {
    await withPage({}, async ({ server, page, seen }) => {
      await page.goto(server.url);
      const unknown = await tryRequest(page, "/api/host?x=1");
      assert.deepEqual(unknown, { ok: false, message: "Page introuvable." });

      await server.stop();
      const gone = await tryRequest(page, "/api/host");
      assert.equal(gone.ok, false);
      assert.match(gone.message, /fetch/i);
      // The server is killed whenever the page's own status poll may be on its way: the browser
      // then logs the connection refused, reset, or closed before any reply (a request the
      // server had read when it was killed).
      await assertClean(page, seen, [
        /^Failed to load resource: the server responded with a status of 404/,
        /^Failed to load resource: net::ERR_(CONNECTION_(REFUSED|RESET)|EMPTY_RESPONSE)/,
      ]);
    });
  });
});
