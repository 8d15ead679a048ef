"use strict";

// The monitoring panel's plain rules, as tables: reading format, redraw key, card readings, default
// and pinned selections, table sections and filter, chart series, ranges and geometry.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScripts } = require("./script_rules.js");

const { call } = loadScripts("monitoring.js");
const nb = "\u202f";

const stat = (id, group, unit, value = 1, name = id) =>
  ({ id, group, name, unit, value, minimum: value, average: value, maximum: value });

// What the feed of a two-processor machine with one DIMM sensor and one GPU sensor produces, in the
// engine's id order.
const feed = [
  stat("cpu.clock", "cpu", "MHz", 3400, "Fréquence moyenne"),
  stat("cpu.core.0", "cpu", "%", 97, "Cœur logique 0"),
  stat("cpu.core.1", "cpu", "%", 99, "Cœur logique 1"),
  stat("cpu.load", "cpu", "%", 98, "Charge globale"),
  stat("cpu.temperature", "cpu", "°C", 71.5, "Température CPU"),
  stat("memory.load", "memory", "%", 41.25, "Mémoire utilisée"),
  stat("memory.used", "memory", "Mio", 6543.21, "RAM utilisée"),
  stat("temperature.amdgpu edge", "gpu", "°C", 55, "amdgpu edge"),
  stat("temperature.k10temp Tctl", "temperature", "°C", 71.5, "k10temp Tctl"),
  stat("temperature.spd5118 DIMM", "memory", "°C", 38, "spd5118 DIMM"),
];

test("a reading is the French number with two fraction digits and its unit", () => {
  const cases = [
    [null, "%", "—"],
    [undefined, "%", "—"],
    [0, "°C", "0 °C"],
    [12.345, "%", "12,35 %"],
    [12.344, "%", "12,34 %"],
    [6543.21, "Mio", `6${nb}543,21 Mio`],
    [-3.5, "°C", "-3,5 °C"],
  ];
  for (const [value, unit, text] of cases) assert.equal(call("formatReading", value, unit), text, `${value}`);
});

test("the redraw key changes with a new sample, new statistics, a new test or the running flag", () => {
  const status = {
    current: "cpu", test_index: 1, running: true,
    samples: [{ elapsed_ms: 300 }, { elapsed_ms: 1300 }],
    statistics: feed,
  };
  assert.equal(call("monitorRedrawKey", status), "cpu|1|1300|10|true");
  assert.equal(call("monitorRedrawKey", { ...status, running: false }), "cpu|1|1300|10|false");
  assert.equal(call("monitorRedrawKey", { samples: [], statistics: [] }), "|||0|false");
  assert.equal(call("monitorRedrawKey", undefined), "|||0|false");
});

test("summary cards pick their ids first, then the first reading of each unit of their group", () => {
  const card = (index, statistics) =>
    call("(i, s) => cardReadings(SUMMARY_CARDS[i], s).map((x) => x.id)", index, statistics);
  assert.deepEqual(card(0, feed), ["cpu.temperature", "cpu.load", "cpu.clock"]);
  assert.deepEqual(card(1, feed), ["memory.load", "memory.used", "temperature.spd5118 DIMM"]);
  assert.deepEqual(card(2, feed), ["temperature.amdgpu edge"]);

  const gpu = [
    stat("gpu.vram", "gpu", "Mio"),
    stat("gpu.power", "gpu", "W"),
    stat("gpu.load", "gpu", "%"),
    stat("gpu.hotspot", "gpu", "°C"),
    stat("gpu.edge", "gpu", "°C"),
    stat("gpu.clock", "gpu", "MHz"),
    stat("gpu.volts", "gpu", "V"),
  ];
  assert.deepEqual(card(2, gpu), ["gpu.hotspot", "gpu.load", "gpu.clock", "gpu.power", "gpu.volts", "gpu.vram"]);
  const cpuPower = [stat("cpu.package", "cpu", "W"), stat("cpu.load", "cpu", "%"), stat("cpu.vcore", "cpu", "V")];
  assert.deepEqual(card(0, cpuPower), ["cpu.load", "cpu.package", "cpu.vcore"]);
  assert.deepEqual(card(0, []), []);
  assert.deepEqual(card(1, [stat("cpu.load", "cpu", "%")]), []);
});

test("the default selection keeps the three base ids and the first gpu %, °C and W that exist", () => {
  const ids = (statistics) => call("defaultSelection", statistics);
  assert.deepEqual(ids(feed), ["cpu.load", "cpu.temperature", "memory.load", "temperature.amdgpu edge"]);
  assert.deepEqual(ids(feed.filter((s) => s.id !== "cpu.temperature")),
    ["cpu.load", "memory.load", "temperature.amdgpu edge"]);
  assert.deepEqual(ids([
    stat("gpu.power", "gpu", "W"), stat("gpu.edge", "gpu", "°C"), stat("gpu.load", "gpu", "%"),
    stat("gpu.load2", "gpu", "%"), stat("memory.load", "memory", "%"),
  ]), ["memory.load", "gpu.load", "gpu.edge", "gpu.power"]);
  assert.deepEqual(ids([]), []);
});

test("toggling pins a copy of the default selection first, then adds at the end or removes", () => {
  const toggle = (pinned, id) => call("toggledSelection", pinned, feed, id);
  assert.deepEqual(toggle(null, "cpu.load"), ["cpu.temperature", "memory.load", "temperature.amdgpu edge"]);
  assert.deepEqual(toggle(null, "cpu.clock"),
    ["cpu.load", "cpu.temperature", "memory.load", "temperature.amdgpu edge", "cpu.clock"]);
  assert.deepEqual(toggle(["memory.load"], "memory.load"), []);
  assert.deepEqual(toggle([], "cpu.core.1"), ["cpu.core.1"]);
  assert.deepEqual(toggle(["cpu.core.1", "cpu.load"], "cpu.core.1"), ["cpu.load"]);
});

test("table sections follow the group order and the filter searches title, name and unit", () => {
  const sections = (statistics, filter) => call(
    "(s, f) => sensorSections(s, normalisedFilter(f)).map((x) => [x.title, x.rows.map((r) => r.id)])",
    statistics, filter);
  assert.deepEqual(sections(feed, ""), [
    ["Processeur", ["cpu.clock", "cpu.core.0", "cpu.core.1", "cpu.load", "cpu.temperature"]],
    ["Mémoire", ["memory.load", "memory.used", "temperature.spd5118 DIMM"]],
    ["Carte graphique", ["temperature.amdgpu edge"]],
    ["Températures", ["temperature.k10temp Tctl"]],
  ]);
  assert.deepEqual(sections(feed, "  MÉMOIRE "), [
    ["Mémoire", ["memory.load", "memory.used", "temperature.spd5118 DIMM"]],
  ]);
  assert.deepEqual(sections(feed, "°C"), [
    ["Processeur", ["cpu.temperature"]],
    ["Mémoire", ["temperature.spd5118 DIMM"]],
    ["Carte graphique", ["temperature.amdgpu edge"]],
    ["Températures", ["temperature.k10temp Tctl"]],
  ]);
  assert.deepEqual(sections(feed, "cœur"), [["Processeur", ["cpu.core.0", "cpu.core.1"]]]);
  assert.deepEqual(sections(feed, "nothing like this"), []);
  const system = [stat("fan.1", "system", "RPM"), stat("odd", "elsewhere", "%")];
  assert.deepEqual(sections(system, ""), [["Carte mère et ventilation", ["fan.1"]]]);
});

test("charted statistics follow the selection's order and skip unknown ids", () => {
  const charted = (selection) =>
    call("(sel, s) => chartedStatistics(sel, s).map((x) => x.id)", selection, feed);
  assert.deepEqual(charted(["memory.load", "gone", "cpu.load"]), ["memory.load", "cpu.load"]);
  assert.deepEqual(charted([]), []);
});

test("a chart series pairs each sample's time with its reading and skips samples without it", () => {
  const samples = [
    { elapsed_ms: 300, measurements: [{ id: "cpu.load", value: 12 }, { id: "memory.load", value: 40 }] },
    { elapsed_ms: 1300, measurements: [{ id: "memory.load", value: 41 }] },
    { elapsed_ms: 2300, measurements: [{ id: "cpu.load", value: 99.5 }] },
    { elapsed_ms: 3300 },
  ];
  assert.deepEqual(call("chartSeries", samples, "cpu.load"), [{ t: 300, v: 12 }, { t: 2300, v: 99.5 }]);
  assert.deepEqual(call("chartSeries", samples, "memory.load"), [{ t: 300, v: 40 }, { t: 1300, v: 41 }]);
  assert.deepEqual(call("chartSeries", samples, "cpu.clock"), []);
});

test("chart ranges: 0 to 100 for percentages, headroom around the series otherwise", () => {
  const cases = [
    ["%", [12, 250], 0, 100],
    ["%", [-5], 0, 100],
    ["°C", [40, 40, 40], 39, 41],
    ["°C", [0, 0], -0.5, 0.5],
    ["°C", [10, 20], 9, 21],
    ["MHz", [1000, 3000], 800, 3200],
    ["°C", [-10, -5], -10.5, -4.5],
    ["Mio", [100, 100.2], 100 - 2.505, 100.2 + 2.505],
    ["°C", [2], 1.5, 2.5],
  ];
  for (const [unit, values, min, max] of cases) {
    const range = call("chartRange", unit, values);
    assert.ok(Math.abs(range.min - min) < 1e-9 && Math.abs(range.max - max) < 1e-9,
      `${unit} ${values}: got ${range.min}..${range.max}, want ${min}..${max}`);
  }
});

test("chart geometry: band from y 7 to height − 9, time from x 41 to width − 3", () => {
  const percent = { min: 0, max: 100 };
  const cases = [
    ["plotY", [100, percent, 104], 7],
    ["plotY", [150, percent, 104], 7],
    ["plotY", [0, percent, 104], 95],
    ["plotY", [-20, percent, 104], 95],
    ["plotY", [50, percent, 104], 51],
    ["plotY", [40, { min: 39, max: 41 }, 104], 51],
    ["plotX", [300, 300, 5300, 300], 41],
    ["plotX", [5300, 300, 5300, 300], 297],
    ["plotX", [2800, 300, 5300, 300], 169],
    ["plotX", [300, 300, 300, 300], 41],
    ["plotX", [300, 300, 300.5, 300], 41],
  ];
  for (const [fn, args, expected] of cases) {
    assert.ok(Math.abs(call(fn, ...args) - expected) < 1e-9, `${fn}(${args.map((a) => JSON.stringify(a))}) = ${expected}`);
  }
});

test("grid lines carry the range's maximum, midpoint and minimum", () => {
  assert.deepEqual(call("gridLines", { min: 39, max: 41 }, 104), [
    { y: 7, value: 41 }, { y: 51, value: 40 }, { y: 95, value: 39 },
  ]);
  assert.deepEqual(call("gridLines", { min: 0, max: 100 }, 120), [
    { y: 7, value: 100 }, { y: 59, value: 50 }, { y: 111, value: 0 },
  ]);
});

test("chart colours cycle after six", () => {
  const colours = [0, 1, 5, 6, 13].map((i) => call("chartColour", i));
  assert.deepEqual(colours, ["#82d8ff", "#68e0c2", "#8bd1ba", "#82d8ff", "#68e0c2"]);
});
