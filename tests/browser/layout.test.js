"use strict";

// The style sheet with every panel of the dashboard shown and filled with sample content, as the
// dashboard script shows them during a run: the breakpoints, the status dot, the `hidden` rule,
// no horizontal scrolling at 480 px and no serious accessibility violation.

const assert = require("node:assert/strict");
const { describe, it } = require("node:test");
const {
  assertClean,
  launchBrowser,
  screenshotsAndNarrowLayout,
  seriousAccessibilityViolations,
  slow,
  startServer,
  tryRequest,
  watch,
} = require("./harness");

// Builds, inside the page, the kind of content the dashboard script writes (long names included)
// and shows every hidden panel.
function fillEverything() {
  const make = (tag, props = {}, children = []) => {
    const element = document.createElement(tag);
    Object.assign(element, props);
    element.append(...children);
    return element;
  };
  const longName = "un-dossier-au-nom-tres-long-sans-aucun-espace-pour-voir-le-retour-a-la-ligne-0123456789";

  document.getElementById("processor").textContent = "AMD Ryzen 9 7950X3D 16-Core Processor with a long brand";
  document.getElementById("machine").textContent = "Debian GNU/Linux 12 (bookworm) · 31,2 Gio · x86_64 · poste-atelier-12";
  document.getElementById("hardware").replaceChildren(
    ...[
      ["Processeur", "AMD Ryzen 9 7950X3D 16-Core Processor"],
      ["Mémoire", "31,2 Gio"],
      ["Système", "Debian GNU/Linux 12 (bookworm) 6.1.0-28-amd64"],
      ["Cartes graphiques", "Advanced Micro Devices, Inc. [AMD/ATI] Navi 31 [Radeon RX 7900 XT/7900 XTX/7900 GRE/7900M]"],
    ].flatMap(([name, value]) => [make("dt", { textContent: name }), make("dd", { textContent: value })]),
  );
  document.getElementById("volumes").replaceChildren(
    make("li", { textContent: "/ · ext4 · 120,4 Gio libres sur 250 Gio" }),
    make("li", { textContent: `/mnt/${longName} · btrfs · 1,2 Tio libres sur 3,6 Tio` }),
  );
  document.getElementById("connection-status").textContent = "Moteur local prêt.";
  document.getElementById("storage-status").textContent = "3 éléments · 12,4 Gio · 1 accès incomplet";
  document.getElementById("storage-rows").replaceChildren(
    make("tr", {}, [
      make("td", {}, [make("button", { type: "button", className: "storage-entry", textContent: longName })]),
      make("td", { textContent: "Dossier" }),
      make("td", { textContent: "12,1 Gio", title: "12992283648 octets" }),
    ]),
    make("tr", {}, [make("td", { textContent: "notes.txt" }), make("td", { textContent: "Fichier" }), make("td", { textContent: "4 Kio" })]),
  );
  document.getElementById("sensor-strip").replaceChildren(
    ...["Processeur", "Mémoire", "Stockage"].map((title) =>
      make("article", { className: "sensor-card" }, [
        make("h3", { textContent: title }),
        make("p", { textContent: "Charge et température" }),
        make("dl", { className: "strip-values" }, [
          make("dt", { textContent: "Charge" }),
          make("dd", { textContent: "87,5 %" }),
          make("dt", { textContent: "Température" }),
          make("dd", { textContent: "71,2 °C" }),
        ]),
      ]),
    ),
  );
  document.getElementById("live-charts").replaceChildren(
    ...["Charge CPU", "Mémoire libre", "Température CPU"].map((name) =>
      make("figure", { className: "sensor-plot" }, [
        make("header", {}, [make("span", { textContent: name }), make("strong", { textContent: "42 %" })]),
        make("canvas", { ariaHidden: "true" }),
      ]),
    ),
  );
  const toggle = (name, pressed) => {
    const button = make("button", { type: "button", className: "sensor-toggle", textContent: name, title: "Afficher ou masquer le graphique" });
    button.setAttribute("aria-pressed", String(pressed));
    return button;
  };
  document.getElementById("sensor-rows").replaceChildren(
    make("tr", { className: "sensor-group" }, [make("th", { colSpan: 5, scope: "rowgroup", textContent: "Processeur" })]),
    make("tr", {}, [
      make("th", { scope: "row" }, [toggle("Charge", true)]),
      ...["87,5 %", "12,0 %", "64,3 %", "99,1 %"].map((value) => make("td", { textContent: value })),
    ]),
    make("tr", {}, [
      make("th", { scope: "row" }, [toggle("k10temp Tctl", false)]),
      ...["71,2 °C", "40,0 °C", "63,8 °C", "74,9 °C"].map((value) => make("td", { textContent: value })),
    ]),
  );
  document.getElementById("outcome").textContent = "Réussi";
  document.getElementById("detail").textContent = "Toutes les vérifications ont abouti sans erreur en 30 s.";
  document.getElementById("result").dataset.state = "passed";
  document.getElementById("check-results").replaceChildren(
    ...[
      ["Processeur", "Réussi · 1 204 lots vérifiés"],
      ["Mémoire vive", "Réussi · 128 Mio vérifiés"],
      ["VRAM", "Indisponible · aucune carte graphique matérielle"],
    ].map(([name, outcome]) => make("li", {}, [make("strong", { textContent: name }), make("span", { textContent: outcome })])),
  );
  document.getElementById("waiting-title").textContent = "Check · 2/4 · Mémoire vive";
  document.getElementById("progress").value = 0.4;
  for (const element of document.querySelectorAll("[hidden]")) {
    element.hidden = false;
  }
  document.getElementById("dashboard").classList.remove("general-mode");
}

const columns = (page, selector) =>
  page.$eval(selector, (element) => getComputedStyle(element).gridTemplateColumns.split(" ").length);

describe("dashboard style sheet", () => {
  it("lays out every panel without horizontal scrolling and without serious accessibility faults", slow, async () => {
    const server = await startServer();
    const browser = await launchBrowser();
    try {
      const page = browser.context.pages()[0] ?? (await browser.context.newPage());
      const seen = await watch(page);
      // The panels are filled by hand below, as the dashboard script would fill them; the
      // script itself is left out so that its redraws do not undo that content.
      await page.route("**/app.js", (route) =>
        route.fulfill({ status: 200, contentType: "text/javascript; charset=utf-8", body: "" }));
      await page.goto(server.url);
      assert.equal((await tryRequest(page, "/api/host")).ok, true);

      // The hidden attribute wins over the display values of the style sheet.
      assert.equal(await page.$eval("#waiting", (element) => getComputedStyle(element).display), "none");
      assert.equal(await page.$eval("#storage-table", (element) => getComputedStyle(element).display), "none");
      assert.equal(await page.$eval("#check-results", (element) => getComputedStyle(element).display), "none");
      // Empty status paragraphs take no room.
      assert.equal(await page.$eval("#detection-status", (element) => getComputedStyle(element).display), "none");
      assert.equal(await columns(page, "#dashboard"), 1, "general mode is one column");

      await page.evaluate(fillEverything);
      assert.equal(await page.$eval("#settings", (element) => getComputedStyle(element).display), "grid");

      const dot = () => page.$eval("#result .status-dot", (element) => getComputedStyle(element).backgroundColor);
      const dotColours = {
        idle: "rgb(169, 191, 217)",
        running: "rgb(145, 216, 255)",
        passed: "rgb(146, 236, 205)",
        error: "rgb(255, 172, 175)",
      };
      for (const [state, colour] of Object.entries(dotColours)) {
        await page.$eval("#result", (element, value) => {
          element.dataset.state = value;
        }, state);
        assert.equal(await dot(), colour, `status dot for ${state}`);
      }

      // Breakpoints: [width, dashboard columns, card strip columns, top bar display].
      const breakpoints = [
        [1280, 2, 3, "flex"],
        [781, 2, 3, "flex"],
        [780, 1, 3, "flex"],
        [611, 1, 3, "flex"],
        [610, 1, 1, "flex"],
        [511, 1, 1, "flex"],
        [510, 1, 1, "grid"],
      ];
      for (const [width, dashboard, strip, topbar] of breakpoints) {
        await page.setViewportSize({ width, height: 800 });
        assert.equal(await columns(page, "#dashboard"), dashboard, `dashboard columns at ${width} px`);
        assert.equal(await columns(page, "#sensor-strip"), strip, `card strip columns at ${width} px`);
        assert.equal(await page.$eval(".topbar", (element) => getComputedStyle(element).display), topbar, `top bar at ${width} px`);
      }
      await page.setViewportSize({ width: 1280, height: 800 });

      await screenshotsAndNarrowLayout(page, "dashboard-all-panels");
      assert.deepEqual(await seriousAccessibilityViolations(page), []);
      await assertClean(page, seen);
    } finally {
      await browser.close();
      await server.stop();
    }
  });

  it("follows the reduced-transparency, more-contrast and forced-colours preferences", slow, async () => {
    const server = await startServer({ args: ["--no-open"] });
    const browser = await launchBrowser();
    try {
      const page = browser.context.pages()[0] ?? (await browser.context.newPage());
      const seen = await watch(page);
      await page.goto(server.url);
      const look = () =>
        page.evaluate(() => {
          const panel = getComputedStyle(document.querySelector(".topbar"));
          return {
            muted: getComputedStyle(document.documentElement).getPropertyValue("--muted").trim(),
            line: getComputedStyle(document.documentElement).getPropertyValue("--line").trim(),
            surface: panel.backgroundImage === "none" ? panel.backgroundColor : "gradient",
            blur: panel.backdropFilter,
            streaks: getComputedStyle(document.body, "::before").display,
            dot: getComputedStyle(document.querySelector(".status-dot")).display,
          };
        });
      const plain = {
        muted: "#afc0d5",
        line: "#b3d9ff32",
        surface: "gradient",
        blur: "blur(20px) saturate(1.34)",
        streaks: "block",
        dot: "block",
      };
      const flat = { ...plain, muted: "#d4e2f4", line: "#859db7", surface: "rgb(20, 36, 58)", blur: "none", streaks: "none" };
      assert.deepEqual(await look(), plain);

      const cdp = await browser.context.newCDPSession(page);
      const emulate = (name, value) => cdp.send("Emulation.setEmulatedMedia", { features: [{ name, value }] });
      await emulate("prefers-reduced-transparency", "reduce");
      assert.deepEqual(await look(), flat, "reduced transparency");
      await emulate("prefers-contrast", "more");
      assert.deepEqual(await look(), flat, "more contrast");
      await emulate("forced-colors", "active");
      assert.equal((await look()).dot, "none", "no status dot in forced colours");
      await emulate("prefers-contrast", "no-preference");
      assert.deepEqual(await look(), plain);
      await assertClean(page, seen);
    } finally {
      await browser.close();
      await server.stop();
    }
  });

  it("lays the catalogue out in two columns, one at 650 px and below", slow, async () => {
    const server = await startServer({ args: ["--installers"] });
    const browser = await launchBrowser();
    try {
      const page = browser.context.pages()[0] ?? (await browser.context.newPage());
      await page.goto(server.url);
      await page.locator("#catalog > li").nth(4).waitFor();
      for (const [width, expected] of [
        [1280, 2],
        [651, 2],
        [650, 1],
      ]) {
        await page.setViewportSize({ width, height: 800 });
        assert.equal(await columns(page, "#catalog"), expected, `catalogue columns at ${width} px`);
      }
    } finally {
      await browser.close();
      await server.stop();
    }
  });
});
