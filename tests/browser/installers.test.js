"use strict";

// The installers page: the catalogue as cards, the page without a session, and quitting.

const assert = require("node:assert/strict");
const { describe, it } = require("node:test");
const {
  assertClean,
  launchBrowser,
  screenshotsAndNarrowLayout,
  seriousAccessibilityViolations,
  slow,
  startServer,
  watch,
  within,
} = require("./harness");

async function withInstallersPage(body) {
  const server = await startServer({ args: ["--installers"] });
  const browser = await launchBrowser();
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    const seen = await watch(page);
    assert.match(server.url, /\/installers\?launch=[0-9a-f]{48}$/);
    await body({ server, page, seen });
  } finally {
    await browser.close();
    await server.stop();
  }
}

// What the page shows of each card: name, platform line and links in order.
async function cards(page) {
  return page.$$eval("#catalog > li", (items) =>
    items.map((item) => ({
      name: item.querySelector("h2")?.textContent,
      platform: item.querySelector("p")?.textContent ?? null,
      links: [...item.querySelectorAll(".actions a.catalog-link")].map((a) => [a.textContent, a.href, a.target]),
    })),
  );
}

const officeDownload = "https://www.microsoft.com/fr-fr/download/details.aspx?id=49117";

describe("installers page", () => {
  it("lists the five catalogue cards and enables quitting", slow, async () => {
    await withInstallersPage(async ({ server, page, seen }) => {
      await page.goto(server.url);
      await page.locator("#catalog > li").nth(4).waitFor();
      assert.equal(page.url(), `${server.origin}/installers`);
      assert.equal(await page.title(), "Installateurs Microsoft · Zirtavo Check");
      assert.equal(await page.isEnabled("#quit"), true);
      assert.equal(await page.textContent("#catalog-status"), "");

      const shown = await cards(page);
      assert.deepEqual(
        shown.map((card) => [card.name, card.platform]),
        [
          ["Windows 11", "x64"],
          ["Windows 11 Arm64", "arm64"],
          ["Windows Server 2025 – évaluation", "x64"],
          ["Outil Déploiement d’Office", "Windows"],
          ["Microsoft 365 et Office 2024", "Windows · macOS"],
        ],
      );
      assert.deepEqual(shown[3].links, [
        ["Télécharger chez Microsoft", officeDownload, ""],
        [
          "Déployer Microsoft 365 Apps",
          "https://learn.microsoft.com/fr-fr/microsoft-365-apps/deploy/overview-office-deployment-tool",
          "",
        ],
        ["Déployer Office LTSC 2024", "https://learn.microsoft.com/fr-fr/office/ltsc/2024/deploy", ""],
      ]);
      assert.deepEqual(
        shown[4].links.map(([text]) => text),
        ["Guide d’installation"],
      );
      for (const card of shown) {
        for (const [, address] of card.links) {
          assert.match(address, /^https:\/\/(www|learn|support)\.microsoft\.com\/fr-fr\//);
        }
      }
      assert.equal(await page.locator("#catalog > li.glass.panel").count(), 5);

      await assertClean(page, seen);
      assert.deepEqual(await seriousAccessibilityViolations(page), []);
      await screenshotsAndNarrowLayout(page, "installers");
    });
  });

  it("asks for a relaunch and keeps quitting disabled without a session token", slow, async () => {
    await withInstallersPage(async ({ server, page, seen }) => {
      await page.goto(`${server.origin}/installers`);
      await page.waitForFunction(() => document.getElementById("catalog-status").textContent !== "Chargement du catalogue…");
      assert.equal(
        await page.textContent("#catalog-status"),
        "Relance Zirtavo Check et ouvre le lien complet affiché par la console.",
      );
      assert.equal(await page.isDisabled("#quit"), true);
      assert.equal(await page.locator("#catalog > li").count(), 0);
      assert.equal(await page.isVisible("#catalog"), false);
      await assertClean(page, seen);
      assert.deepEqual(await seriousAccessibilityViolations(page), []);
      await screenshotsAndNarrowLayout(page, "installers-no-session");
    });
  });

  it("keeps the cards and the button when quitting fails", slow, async () => {
    await withInstallersPage(async ({ server, page, seen }) => {
      await page.goto(server.url);
      await page.locator("#catalog > li").nth(4).waitFor();
      // The server goes away without a word, so the quit request itself fails.
      await server.stop();
      await page.click("#quit");
      await page.waitForFunction(() => document.getElementById("catalog-status").textContent !== "");
      assert.match(await page.textContent("#catalog-status"), /fetch/i);
      assert.equal(await page.isEnabled("#quit"), true);
      assert.equal(await page.locator("#catalog > li").count(), 5);
      await assertClean(page, seen, [/^Failed to load resource: net::ERR_CONNECTION_(REFUSED|RESET)/]);
    });
  });

  it("shows an error reply's text when quitting is refused", slow, async () => {
    await withInstallersPage(async ({ server, page, seen }) => {
      await page.goto(server.url);
      await page.locator("#catalog > li").nth(4).waitFor();
      // A wrong session token in the tab: the server refuses the quit request.
      await page.evaluate(() => {
        token = "0".repeat(48);
      });
      await page.click("#quit");
      await page.waitForFunction(() => document.getElementById("catalog-status").textContent !== "");
      assert.equal(await page.textContent("#catalog-status"), "Ouvre le lien indiqué par Zirtavo Check.");
      assert.equal(await page.isEnabled("#quit"), true);
      assert.equal(await page.locator("#catalog > li").count(), 5);
      assert.equal(server.process.exitCode, null, "the server keeps running");
      await assertClean(page, seen, [/^Failed to load resource: the server responded with a status of 403/]);
    });
  });

  it("closes the program with the quit button", slow, async () => {
    await withInstallersPage(async ({ server, page, seen }) => {
      await page.goto(server.url);
      await page.locator("#catalog > li").nth(4).waitFor();
      await page.click("#quit");
      await page.waitForFunction(() => document.getElementById("catalog-status").textContent === "Zirtavo Check est fermé.");
      assert.equal(await page.locator("#catalog > li").count(), 0);
      assert.deepEqual(await within(server.exited, 10000, "exit after quitting"), { code: 0, signal: null });
      await assertClean(page, seen);
    });
  });
});
