"use strict";

// The dashboard controller's plain rules, as tables: number and size formats, field rules, request
// bodies, inventory lines, headings, tones, detail and waiting lines, check rows, storage summary.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScripts } = require("./script_rules.js");

const { call } = loadScripts("monitoring.js", "app.js");

// French grouping uses the narrow no-break space.
const nb = "\u202f";
const GiB = 1024 ** 3;

test("numbers use the French format with at most one fraction digit", () => {
  const cases = [
    [0, "0"],
    [2, "2"],
    [1.25, "1,3"],
    [0.04, "0"],
    [1023, `1${nb}023`],
    [1234567.89, `1${nb}234${nb}567,9`],
  ];
  for (const [value, text] of cases) assert.equal(call("formatNumber", value), text, `${value}`);
});

test("size labels divide by 1024 while a larger unit exists", () => {
  const cases = [
    [0, "0 o"],
    [1, "1 o"],
    [1023, `1${nb}023 o`],
    [1024, "1 Kio"],
    [1536, "1,5 Kio"],
    [1048575, `1${nb}024 Kio`],
    [1048576, "1 Mio"],
    [3 * GiB, "3 Gio"],
    [1.5 * 1024 ** 4, "1,5 Tio"],
    [1024 ** 5, "1 Pio"],
    [1024 ** 6, `1${nb}024 Pio`],
    [18446744073709551615, `16${nb}384 Pio`],
  ];
  for (const [bytes, label] of cases) assert.equal(call("sizeLabel", bytes), label, `${bytes}`);
});

test("titles, outcome texts and work units fall back to the raw value", () => {
  assert.equal(call("kindTitle", "cpu_ram"), "CPU + RAM");
  assert.equal(call("kindTitle", "power"), "Alimentation");
  assert.equal(call("kindTitle", "quantum"), "quantum");
  assert.equal(call("kindTitle", "toString"), "toString");
  assert.equal(call("outcomeText", "temperature_limit"), "Limite thermique atteinte");
  assert.equal(call("outcomeText", "insufficient_work"), "Vérification incomplète");
  assert.equal(call("outcomeText", "configuration"), "configuration");
  assert.equal(call("workUnitText", "verified_solutions"), "solutions vérifiées");
  assert.equal(call("workUnitText", "verified_frames"), "verified_frames");
});

test("the memory field's maximum follows the tab and the host's budget", () => {
  const host = (available) => ({ test_memory_budget_bytes: Math.floor(available / 2) });
  const cases = [
    ["memory", host(3 * GiB), 1536],
    ["cpu_ram", host(3 * GiB), 1536],
    ["vram", host(3 * GiB), 128],
    ["vram", host(64 * GiB), 128],
    ["memory", null, 128],
    ["general", null, 128],
    ["memory", { test_memory_budget_bytes: 0 }, 1],
    ["memory", { test_memory_budget_bytes: 1048575 }, 1],
    ["memory", { test_memory_budget_bytes: 1572864 }, 1],
    ["memory", { test_memory_budget_bytes: 2 * 1048576 - 1 }, 1],
    ["storage", { test_memory_budget_bytes: 5 * 1048576 }, 5],
  ];
  for (const [kind, budgetHost, maximum] of cases) {
    assert.equal(call("memoryMaximum", kind, budgetHost), maximum, `${kind} ${JSON.stringify(budgetHost)}`);
  }
});

test("field values are clamped to their maximum and an empty one counts as the fallback", () => {
  const cases = [
    ["128", 1536, 64, "128"],
    ["4096", 1536, 64, "1536"],
    ["", 1536, 64, "64"],
    ["", 32, 64, "32"],
    ["200", 128, 64, "128"],
    ["3", 2, 2, "2"],
  ];
  for (const [text, maximum, fallback, value] of cases) {
    assert.equal(call("clampedValue", text, maximum, fallback), value, `${text} ≤ ${maximum}`);
  }
});

test("each tab shows its own fields", () => {
  const cases = [
    ["general", { threads: false, memory: false, size: false }],
    ["cpu", { threads: true, memory: false, size: false }],
    ["cpu_ram", { threads: true, memory: true, size: false }],
    ["linpack", { threads: true, memory: false, size: false }],
    ["memory", { threads: false, memory: true, size: false }],
    ["vram", { threads: false, memory: true, size: false }],
    ["storage", { threads: false, memory: false, size: true }],
    ["power", { threads: true, memory: false, size: false }],
  ];
  for (const [kind, shown] of cases) assert.deepEqual(call("fieldsShown", kind), shown, kind);
});

test("a run request carries only the fields of its kind, as numbers", () => {
  const fields = { seconds: "30", threads: "2", memory: "256", size: "64", directory: "", temperature: "" };
  const cases = [
    ["cpu", {}, { kind: "cpu", seconds: 30, threads: 2 }],
    ["cpu", { temperature: "85.5" }, { kind: "cpu", seconds: 30, threads: 2, max_temp_c: 85.5 }],
    ["cpu_ram", {}, { kind: "cpu_ram", seconds: 30, threads: 2, mib: 256 }],
    ["linpack", { seconds: "2" }, { kind: "linpack", seconds: 2, threads: 2 }],
    ["power", {}, { kind: "power", seconds: 30, threads: 2 }],
    ["memory", {}, { kind: "memory", seconds: 30, mib: 256 }],
    ["vram", { memory: "128" }, { kind: "vram", seconds: 30, mib: 128 }],
    ["storage", {}, { kind: "storage", seconds: 30, mib: 64, directory: "." }],
    ["storage", { directory: "/srv/data", temperature: "20" },
      { kind: "storage", seconds: 30, mib: 64, directory: "/srv/data", max_temp_c: 20 }],
  ];
  for (const [kind, changes, body] of cases) {
    assert.deepEqual(call("testRequest", kind, { ...fields, ...changes }), body, `${kind} ${JSON.stringify(changes)}`);
  }
});

const fullHost = {
  os: "Debian GNU/Linux 12 (bookworm)",
  architecture: "x86_64",
  machine: "atelier",
  machine_architecture: "x86_64",
  physical_cores: 4,
  volumes: [
    { mount: "/", filesystem: "ext4", total_bytes: 100 * GiB, available_bytes: 42.5 * GiB },
    { mount: "/boot/efi", filesystem: "vfat", total_bytes: 512 * 1048576, available_bytes: 0 },
  ],
  graphics_adapters: ["Radeon RX 7600", "Intel UHD 770"],
  processor: "Ryzen 5 7600",
  logical_processors: 12,
  available_threads: 12,
  total_memory_bytes: 32 * GiB,
  available_memory_bytes: 3 * GiB,
  test_memory_budget_bytes: 1.5 * GiB,
  sensors: [],
};

test("the inventory lines of a complete host", () => {
  assert.equal(call("machineLine", fullHost), "Debian GNU/Linux 12 (bookworm) · 12 threads · 32 Gio");
  assert.deepEqual(call("hardwareFacts", fullHost), [
    ["Système", "Debian GNU/Linux 12 (bookworm)"],
    ["Machine", "atelier · x86_64"],
    ["Processeur", "Ryzen 5 7600 · 4 cœurs physiques · 12 processeurs logiques"],
    ["Mémoire vive", "32 Gio · 3 Gio disponibles"],
    ["GPU", "Radeon RX 7600 · Intel UHD 770"],
  ]);
  assert.deepEqual(call("volumeLines", fullHost), [
    "/ · ext4 · 42,5 Gio libres sur 100 Gio",
    "/boot/efi · vfat · 0 o libres sur 512 Mio",
  ]);
});

test("the inventory lines of a host with missing facts", () => {
  const host = {
    ...fullHost,
    machine: null,
    machine_architecture: "",
    physical_cores: null,
    graphics_adapters: [],
    volumes: [],
    processor: "",
    logical_processors: 0,
  };
  assert.deepEqual(call("hardwareFacts", host), [
    ["Système", "Debian GNU/Linux 12 (bookworm)"],
    ["Machine", "x86_64"],
    ["Processeur", "0 processeurs logiques"],
    ["Mémoire vive", "32 Gio · 3 Gio disponibles"],
    ["GPU", "Non recensé par Zirtavo Check"],
  ]);
  assert.deepEqual(call("volumeLines", host), []);
  const noCores = call("hardwareFacts", { ...fullHost, physical_cores: 0 });
  assert.deepEqual(noCores[2], ["Processeur", "Ryzen 5 7600 · 12 processeurs logiques"]);
});

// A page state with the given changes over an idle, connected page with a host.
function pageWith(state, changes = {}) {
  return {
    host: fullHost,
    kind: "general",
    state: { samples: [], ...state },
    requestError: "",
    connected: true,
    pending: false,
    closed: false,
    storagePending: false,
    ...changes,
  };
}

const row = (kind, status, detail = null) => ({ kind, status, detail });
const checkOf = (results, count) => ({ check: true, results, test_count: count, result: results[0] ? result(results[0].status) : null });
const result = (status, changes = {}) => ({
  kind: "cpu",
  status,
  detail: null,
  elapsed_ms: 2000,
  verified_work: 1234,
  work_per_second: 617,
  work_unit: "verified_batches",
  ...changes,
});

test("the outcome heading takes the first rule that applies", () => {
  const cases = [
    ["closed", pageWith({ running: true }, { closed: true, requestError: "x" }), "Zirtavo Check est fermé"],
    ["request error", pageWith({ running: true }, { requestError: "Failed to fetch" }), "Zirtavo Check"],
    ["engine error", pageWith({ error: "Le moteur de test s’est arrêté de manière inattendue." }), "Zirtavo Check"],
    ["running", pageWith({ running: true }), "Test en cours"],
    ["stopping", pageWith({ running: true, stopping: true }), "Arrêt en cours"],
    ["running check", pageWith({ running: true, check: true, results: null }), "Test en cours"],
    ["check stopped after 3 of 5", pageWith(checkOf([row("cpu", "passed"), row("memory", "passed"), row("storage", "cancelled")], 5)), "Check arrêté"],
    ["check with fewer rows", pageWith(checkOf([row("cpu", "passed"), row("memory", "passed")], 3)), "Check arrêté"],
    ["check cancelled on the last row", pageWith(checkOf([row("cpu", "passed"), row("memory", "cancelled")], 2)), "Check arrêté"],
    ["check with an empty list", pageWith(checkOf([], 3)), "Check arrêté"],
    ["check all passed", pageWith(checkOf([row("cpu", "passed"), row("memory", "passed"), row("storage", "passed")], 3)), "Check terminé"],
    ["check with one failed", pageWith(checkOf([row("cpu", "passed"), row("memory", "failed"), row("storage", "passed")], 3)), "Check terminé · points à vérifier"],
    ["check with one unavailable", pageWith(checkOf([row("cpu", "passed"), row("vram", "unavailable")], 2)), "Check terminé · points à vérifier"],
    ["check without a report", pageWith({ check: true, results: null, test_count: 3, result: null }), "Prêt"],
    ["passed", pageWith({ result: result("passed") }), "Vérification terminée"],
    ["failed", pageWith({ result: result("failed") }), "Erreur détectée"],
    ["cancelled", pageWith({ result: result("cancelled") }), "Test arrêté"],
    ["temperature", pageWith({ result: result("temperature_limit") }), "Limite thermique atteinte"],
    ["insufficient", pageWith({ result: result("insufficient_work") }), "Vérification incomplète"],
    ["unavailable", pageWith({ result: result("unavailable") }), "Test indisponible"],
    ["raw status", pageWith({ result: result("configuration") }), "configuration"],
    ["nothing yet", pageWith({}), "Prêt"],
    ["not connected", pageWith({}, { connected: false }), "Prêt"],
  ];
  for (const [name, page, heading] of cases) assert.equal(call("outcomeHeading", page), heading, name);
});

test("the footer tone", () => {
  const cases = [
    ["closed", pageWith({ error: "x" }, { closed: true }), "idle"],
    ["request error", pageWith({ result: result("passed") }, { requestError: "x" }), "error"],
    ["engine error", pageWith({ error: "x" }), "error"],
    ["running", pageWith({ running: true }), "running"],
    ["passed", pageWith({ result: result("passed") }), "passed"],
    ["failed", pageWith({ result: result("failed") }), "error"],
    ["temperature", pageWith({ result: result("temperature_limit") }), "error"],
    ["unavailable", pageWith({ result: result("unavailable") }), "error"],
    ["cancelled", pageWith({ result: result("cancelled") }), "idle"],
    ["nothing", pageWith({}), "idle"],
    ["check all passed", pageWith(checkOf([row("cpu", "passed"), row("memory", "passed")], 2)), "passed"],
    ["check failed after a passed first row", pageWith(checkOf([row("cpu", "passed"), row("memory", "failed")], 2)), "error"],
    ["check unavailable after a passed first row", pageWith(checkOf([row("cpu", "passed"), row("vram", "unavailable")], 2)), "error"],
    ["check stopped without a fault", pageWith(checkOf([row("cpu", "passed"), row("memory", "cancelled")], 3)), "idle"],
    ["check stopped after a fault", pageWith(checkOf([row("cpu", "failed"), row("memory", "cancelled")], 3)), "error"],
    ["check with an empty list", pageWith(checkOf([], 3)), "idle"],
    ["running check", pageWith({ running: true, check: true, results: null }), "running"],
  ];
  for (const [name, page, tone] of cases) assert.equal(call("footerTone", page), tone, name);
});

test("the detail line", () => {
  const cases = [
    ["request error first", pageWith({ error: "moteur", result: result("passed") }, { requestError: "réseau" }), "réseau"],
    ["engine error", pageWith({ error: "moteur", result: result("passed") }), "moteur"],
    ["summary", pageWith({ result: result("passed") }), "Processeur · 1 234 lots vérifiés · 2 s".replace(/1 234/, `1${nb}234`)],
    ["summary and detail", pageWith({ result: result("failed", { kind: "memory", work_unit: "verified_bytes", verified_work: 1048576, elapsed_ms: 2500, detail: "Motif incorrect à l’octet 42" }) }),
      `Mémoire vive · 1${nb}048${nb}576 octets vérifiés · 2,5 s · Motif incorrect à l’octet 42`],
    ["raw kind and unit", pageWith({ result: result("passed", { kind: "quantum", work_unit: "verified_qubits", verified_work: 0, elapsed_ms: 0 }) }),
      "quantum · 0 verified_qubits · 0 s"],
    ["a check shows no summary", pageWith({ check: true, results: [row("cpu", "passed")], test_count: 1, result: result("passed") }), ""],
    ["nothing", pageWith({}), ""],
  ];
  for (const [name, page, line] of cases) assert.equal(call("detailLine", page), line, name);
});

test("the waiting banner's title", () => {
  const cases = [
    ["stopping", pageWith({ running: true, stopping: true, check: true, current: "cpu" }), "Arrêt en cours"],
    ["check", pageWith({ running: true, check: true, current: "memory", test_index: 2, test_count: 3 }), "Check · 2/3 · Mémoire vive"],
    ["check before its first test", pageWith({ running: true, check: true, current: null, test_index: 0, test_count: 3 }), "Check · 0/3"],
    ["check waiting for its detection", pageWith({ running: true, check: true, current: null, test_index: 0, test_count: 0 }), "Détection en cours…"],
    ["single test", pageWith({ running: true, current: "cpu_ram" }), "Test en cours · CPU + RAM"],
    ["kind unknown yet", pageWith({ running: true, current: null }), "Test en cours"],
    ["scan of this page", pageWith({}, { storagePending: true }), "Analyse du stockage en cours"],
    ["scan of another page", pageWith({ storage_running: true }), "Analyse du stockage en cours"],
    ["idle", pageWith({}), ""],
  ];
  for (const [name, page, title] of cases) assert.equal(call("waitingTitle", page), title, name);
});

test("busy and ready flags", () => {
  const cases = [
    ["idle", pageWith({}), { running: false, scanning: false, busy: false, ready: true }],
    ["running", pageWith({ running: true }), { running: true, scanning: false, busy: true, ready: true }],
    ["pending", pageWith({}, { pending: true }), { running: false, scanning: false, busy: true, ready: true }],
    ["engine scan", pageWith({ storage_running: true }), { running: false, scanning: true, busy: true, ready: true }],
    ["no host", pageWith({}, { host: null }), { running: false, scanning: false, busy: false, ready: false }],
    ["disconnected", pageWith({}, { connected: false }), { running: false, scanning: false, busy: false, ready: false }],
    ["closed", pageWith({}, { closed: true }), { running: false, scanning: false, busy: false, ready: false }],
  ];
  for (const [name, page, flags] of cases) assert.deepEqual(call("pageFlags", page), flags, name);
});

test("check rows exist only for a finished check", () => {
  const results = [row("cpu", "passed"), row("storage", "failed", "Lecture différente à 4096"), row("quantum", "weird", "")];
  assert.deepEqual(call("checkRows", { check: true, results }), [
    { title: "Processeur", outcome: "Vérification terminée" },
    { title: "Stockage", outcome: "Erreur détectée · Lecture différente à 4096" },
    { title: "quantum", outcome: "weird" },
  ]);
  assert.deepEqual(call("checkRows", { check: true, running: true, results }), []);
  assert.deepEqual(call("checkRows", { check: false, results }), []);
  assert.deepEqual(call("checkRows", { check: true, results: null }), []);
});

test("the storage summary uses singular forms for exactly one", () => {
  const listing = (count, total, skipped) => ({
    entries: Array.from({ length: count }, (_, i) => ({ name: `f${i}`, kind: "file", bytes: 1, directory: null })),
    total_bytes: total,
    skipped,
  });
  const cases = [
    [listing(120, 120 * 1024, 0), "120 éléments · 120 Kio"],
    [listing(1, 10, 1), "1 élément · 10 o · 1 accès incomplet"],
    [listing(2, 0, 3), "2 éléments · 0 o · 3 accès incomplets"],
    [listing(0, 0, 0), "Aucun fichier ni dossier."],
    [listing(0, 0, 1), "Aucun fichier ni dossier. · 1 accès incomplet"],
    [listing(1500, 3 * GiB, 0), `1${nb}500 éléments · 3 Gio`],
  ];
  for (const [value, summary] of cases) assert.equal(call("storageSummary", value), summary, summary);
});

test("the progress bar's range and value", () => {
  const cases = [
    [{ seconds: 30, samples: [{ elapsed_ms: 300 }, { elapsed_ms: 1301 }] }, { maximum: 30, value: 1.301 }],
    [{ seconds: 0, samples: [] }, { maximum: 1, value: 0 }],
    [{ samples: [] }, { maximum: 1, value: 0 }],
  ];
  for (const [state, progress] of cases) assert.deepEqual(call("progressOf", state), progress);
});
