"use strict";

// Live panel of the dashboard: three summary cards, one small line chart per selected sensor and a
// filterable table of every sensor. It reads only the status object and the host that app.js hands
// to renderMonitoring, and redraws only when the redraw key changes.
//
// The rules (formats, selections, chart range and geometry) are plain functions so that they can be
// checked without a browser; the DOM work sits below them.

const monitorNumber = new Intl.NumberFormat("fr", { maximumFractionDigits: 2 });

const SENSOR_GROUPS = [
  { group: "cpu", title: "Processeur" },
  { group: "memory", title: "Mémoire" },
  { group: "gpu", title: "Carte graphique" },
  { group: "temperature", title: "Températures" },
  { group: "system", title: "Carte mère et ventilation" },
];

const SUMMARY_CARDS = [
  {
    title: "Processeur",
    group: "cpu",
    ids: ["cpu.temperature", "cpu.load", "cpu.clock"],
    units: ["W", "V"],
    subtitle: (host) => (host && host.processor) || "",
  },
  {
    title: "Mémoire vive",
    group: "memory",
    ids: ["memory.load", "memory.used"],
    units: ["°C"],
    subtitle: () => "",
  },
  {
    title: "Carte graphique",
    group: "gpu",
    ids: [],
    units: ["°C", "%", "MHz", "W", "V", "Mio"],
    subtitle: (host) => ((host && host.graphics_adapters) || []).join(" · "),
  },
];

const CHART_COLOURS = ["#82d8ff", "#68e0c2", "#a0aefb", "#ffc584", "#f6a5cb", "#8bd1ba"];
const DEFAULT_CHART_IDS = ["cpu.load", "cpu.temperature", "memory.load"];
const DEFAULT_GPU_UNITS = ["%", "°C", "W"];

// Chart geometry, in CSS pixels.
const PLOT_LEFT = 41;
const PLOT_TOP = 7;
const PLOT_BOTTOM_GAP = 9;
const PLOT_RIGHT_GAP = 3;
const GRID_COLOUR = "#8bbdff30";
const LABEL_COLOUR = "#b4c8df";
const LABEL_FONT = "10px system-ui, sans-serif";

function formatReading(value, unit) {
  if (value === null || value === undefined) return "—";
  return `${monitorNumber.format(value)} ${unit}`;
}

function statisticsOf(status) {
  return (status && Array.isArray(status.statistics)) ? status.statistics : [];
}

function samplesOf(status) {
  return (status && Array.isArray(status.samples)) ? status.samples : [];
}

function monitorRedrawKey(status) {
  const samples = samplesOf(status);
  const last = samples.length ? samples[samples.length - 1].elapsed_ms : "";
  return [
    status && status.current,
    status && status.test_index,
    last,
    statisticsOf(status).length,
    Boolean(status && status.running),
  ].join("|");
}

// The readings a summary card shows: its ids that exist, in order, then for each of its units the
// first statistic of its group with that unit that is not shown yet.
function cardReadings(card, statistics) {
  const chosen = [];
  for (const id of card.ids) {
    const statistic = statistics.find((s) => s.id === id);
    if (statistic) chosen.push(statistic);
  }
  for (const unit of card.units) {
    const statistic = statistics.find(
      (s) => s.group === card.group && s.unit === unit && !chosen.includes(s));
    if (statistic) chosen.push(statistic);
  }
  return chosen;
}

function defaultSelection(statistics) {
  const ids = DEFAULT_CHART_IDS.filter((id) => statistics.some((s) => s.id === id));
  for (const unit of DEFAULT_GPU_UNITS) {
    const statistic = statistics.find((s) => s.group === "gpu" && s.unit === unit);
    if (statistic && !ids.includes(statistic.id)) ids.push(statistic.id);
  }
  return ids;
}

// Pinning toggles one id in a copy of the selection (the default one the first time).
function toggledSelection(pinned, statistics, id) {
  const selection = pinned ? pinned.slice() : defaultSelection(statistics);
  const at = selection.indexOf(id);
  if (at >= 0) selection.splice(at, 1);
  else selection.push(id);
  return selection;
}

function normalisedFilter(text) {
  return String(text || "").trim().toLowerCase();
}

// Table sections in display order: groups without a matching statistic are left out.
function sensorSections(statistics, filter) {
  const sections = [];
  for (const { group, title } of SENSOR_GROUPS) {
    const rows = statistics.filter((s) => s.group === group &&
      `${title} ${s.name} ${s.unit}`.toLowerCase().includes(filter));
    if (rows.length) sections.push({ title, rows });
  }
  return sections;
}

function chartedStatistics(selection, statistics) {
  const charted = [];
  for (const id of selection) {
    const statistic = statistics.find((s) => s.id === id);
    if (statistic) charted.push(statistic);
  }
  return charted;
}

// (elapsed_ms, value) pairs of one reading, oldest first; samples without it are skipped.
function chartSeries(samples, id) {
  const series = [];
  for (const sample of samples) {
    const measurements = sample.measurements || [];
    for (const reading of measurements) {
      if (reading.id === id && Number.isFinite(reading.value)) {
        series.push({ t: sample.elapsed_ms, v: reading.value });
        break;
      }
    }
  }
  return series;
}

function chartRange(unit, values) {
  if (unit === "%") return { min: 0, max: 100 };
  let low = Infinity;
  let high = -Infinity;
  for (const v of values) {
    if (v < low) low = v;
    if (v > high) high = v;
  }
  const headroom = Math.max((high - low) * 0.1, Math.abs(high) * 0.025, 0.5);
  return { min: low - headroom, max: high + headroom };
}

function plotY(value, range, height) {
  const ratio = Math.min(1, Math.max(0, (value - range.min) / (range.max - range.min)));
  return PLOT_TOP + (height - 16) * (1 - ratio);
}

function plotX(time, first, last, width) {
  const span = Math.max(last - first, 1);
  return PLOT_LEFT + ((time - first) / span) * (width - PLOT_RIGHT_GAP - PLOT_LEFT);
}

// Grid lines at the top, middle and bottom of the band, each with the range value at its height.
function gridLines(range, height) {
  return [0, 0.5, 1].map((ratio) => ({
    y: PLOT_TOP + (height - 16) * ratio,
    value: range.max - (range.max - range.min) * ratio,
  }));
}

function chartColour(position) {
  return CHART_COLOURS[position % CHART_COLOURS.length];
}

function drawChart(canvas, series, unit, colour, scale) {
  const box = canvas.getBoundingClientRect();
  const width = box.width;
  const height = box.height;
  if (!width || !height || series.length === 0) {
    // A reused canvas may still hold an earlier drawing: resetting its size clears it.
    canvas.width = canvas.width;
    return;
  }
  canvas.width = Math.round(width * scale);
  canvas.height = Math.round(height * scale);
  const context = canvas.getContext("2d");
  if (!context) return;
  context.setTransform(scale, 0, 0, scale, 0, 0);
  context.clearRect(0, 0, width, height);

  const range = chartRange(unit, series.map((point) => point.v));
  context.lineWidth = 1;
  context.strokeStyle = GRID_COLOUR;
  context.fillStyle = LABEL_COLOUR;
  context.font = LABEL_FONT;
  for (const line of gridLines(range, height)) {
    context.beginPath();
    context.moveTo(PLOT_LEFT, line.y);
    context.lineTo(width, line.y);
    context.stroke();
    context.fillText(monitorNumber.format(line.value), 0, line.y + 3);
  }

  const first = series[0].t;
  const last = series[series.length - 1].t;
  if (series.length === 1) {
    context.beginPath();
    context.arc(plotX(first, first, last, width), plotY(series[0].v, range, height), 2, 0, 2 * Math.PI);
    context.fillStyle = colour;
    context.fill();
    return;
  }

  context.beginPath();
  for (let i = 0; i < series.length; i += 1) {
    const x = plotX(series[i].t, first, last, width);
    const y = plotY(series[i].v, range, height);
    if (i === 0) context.moveTo(x, y);
    else context.lineTo(x, y);
  }
  context.lineWidth = 2;
  context.lineJoin = "round";
  context.strokeStyle = colour;
  context.stroke();

  const bottom = height - PLOT_BOTTOM_GAP;
  context.lineTo(plotX(last, first, last, width), bottom);
  context.lineTo(plotX(first, first, last, width), bottom);
  context.closePath();
  const gradient = context.createLinearGradient(0, 0, 0, height);
  gradient.addColorStop(0, `${colour}55`);
  gradient.addColorStop(1, `${colour}0f`);
  context.fillStyle = gradient;
  context.fill();
}

// Panel state for the page's lifetime.
const monitor = {
  pinned: null,
  lastStatus: null,
  lastHost: undefined,
  key: null,
  cards: [],
  // Canvases by chart position, reused from one redraw to the next: a canvas's 2D context costs
  // more to create than a whole chart costs to draw.
  canvases: [],
  frame: 0,
};

function renderMonitoring(status, host) {
  const last = monitor.lastStatus;
  if (!last || last.test_index !== (status && status.test_index) ||
      last.current !== (status && status.current) || monitor.lastHost !== host) {
    monitor.key = null;
  }
  monitor.lastStatus = status || {};
  monitor.lastHost = host;
  const key = monitorRedrawKey(status);
  if (key === monitor.key) return;
  monitor.key = key;

  renderCards();
  const statistics = statisticsOf(monitor.lastStatus);
  const detail = document.getElementById("sensor-detail");
  const empty = document.getElementById("chart-empty");
  detail.hidden = statistics.length === 0;
  empty.hidden = statistics.length !== 0;
  if (statistics.length) renderSensors();
}

function renderCards() {
  const strip = document.getElementById("sensor-strip");
  const statistics = statisticsOf(monitor.lastStatus);
  const hasSamples = samplesOf(monitor.lastStatus).length > 0;
  SUMMARY_CARDS.forEach((card, index) => {
    if (!monitor.cards[index]) {
      const element = document.createElement("article");
      element.className = "sensor-card";
      strip.append(element);
      monitor.cards[index] = element;
    }
    const heading = document.createElement("h3");
    heading.textContent = card.title;
    const subtitle = document.createElement("p");
    subtitle.textContent = card.subtitle(monitor.lastHost);
    const readings = cardReadings(card, statistics);
    if (readings.length === 0) {
      // A definition list may not hold a lone value, so the muted line stands in for the list.
      const muted = document.createElement("p");
      muted.className = "strip-values sensor-muted";
      muted.textContent = hasSamples ? "Aucune mesure exposée" : "—";
      monitor.cards[index].replaceChildren(heading, subtitle, muted);
      return;
    }
    const list = document.createElement("dl");
    list.className = "strip-values";
    for (const statistic of readings) {
      const name = document.createElement("dt");
      name.textContent = statistic.name;
      const value = document.createElement("dd");
      value.textContent = formatReading(statistic.value, statistic.unit);
      list.append(name, value);
    }
    monitor.cards[index].replaceChildren(heading, subtitle, list);
  });
}

function currentSelection(statistics) {
  return monitor.pinned || defaultSelection(statistics);
}

// Rebuilds the table and the charts from the last status.
function renderSensors() {
  const statistics = statisticsOf(monitor.lastStatus);
  const selection = currentSelection(statistics);
  renderTable(statistics, selection);
  renderCharts(statistics, selection);
}

function renderTable(statistics, selection) {
  const body = document.getElementById("sensor-rows");
  const filter = normalisedFilter(document.getElementById("sensor-filter").value);
  const focused = document.activeElement;
  const focusedId = focused && focused.classList && focused.classList.contains("sensor-toggle") &&
    body.contains(focused) ? focused.dataset.sensor : null;

  const rows = document.createDocumentFragment();
  let refocus = null;
  for (const section of sensorSections(statistics, filter)) {
    const header = document.createElement("tr");
    header.className = "sensor-group";
    const title = document.createElement("th");
    title.colSpan = 5;
    title.scope = "rowgroup";
    title.textContent = section.title;
    header.append(title);
    rows.append(header);
    for (const statistic of section.rows) {
      const row = document.createElement("tr");
      const cell = document.createElement("th");
      cell.scope = "row";
      const toggle = document.createElement("button");
      toggle.type = "button";
      toggle.className = "sensor-toggle";
      toggle.textContent = statistic.name;
      toggle.title = "Afficher ou masquer le graphique";
      toggle.dataset.sensor = statistic.id;
      toggle.setAttribute("aria-pressed", selection.includes(statistic.id) ? "true" : "false");
      if (statistic.id === focusedId) refocus = toggle;
      cell.append(toggle);
      row.append(cell);
      for (const value of [statistic.value, statistic.minimum, statistic.average, statistic.maximum]) {
        const td = document.createElement("td");
        td.textContent = formatReading(value, statistic.unit);
        row.append(td);
      }
      rows.append(row);
    }
  }
  body.replaceChildren(rows);
  if (refocus) refocus.focus({ preventScroll: true });
}

function renderCharts(statistics, selection) {
  const area = document.getElementById("live-charts");
  const samples = samplesOf(monitor.lastStatus);
  const charts = document.createDocumentFragment();
  const pending = [];
  chartedStatistics(selection, statistics).forEach((statistic, position) => {
    const plot = document.createElement("div");
    plot.className = "sensor-plot";
    const header = document.createElement("header");
    const name = document.createElement("span");
    name.textContent = statistic.name;
    const value = document.createElement("strong");
    value.textContent = formatReading(statistic.value, statistic.unit);
    header.append(name, value);
    if (!monitor.canvases[position]) {
      monitor.canvases[position] = document.createElement("canvas");
      monitor.canvases[position].setAttribute("aria-hidden", "true");
    }
    const canvas = monitor.canvases[position];
    plot.append(header, canvas);
    charts.append(plot);
    pending.push({
      canvas,
      series: chartSeries(samples, statistic.id),
      unit: statistic.unit,
      colour: chartColour(position),
    });
  });
  area.replaceChildren(charts);
  area.hidden = pending.length === 0;

  if (monitor.frame) cancelAnimationFrame(monitor.frame);
  monitor.frame = pending.length ? requestAnimationFrame(() => {
    monitor.frame = 0;
    const scale = window.devicePixelRatio || 1;
    for (const chart of pending) drawChart(chart.canvas, chart.series, chart.unit, chart.colour, scale);
  }) : 0;
}

function installMonitoring() {
  document.getElementById("sensor-rows").addEventListener("click", (event) => {
    const toggle = event.target.closest(".sensor-toggle");
    if (!toggle) return;
    monitor.pinned = toggledSelection(monitor.pinned, statisticsOf(monitor.lastStatus),
      toggle.dataset.sensor);
    renderSensors();
  });
  document.getElementById("sensor-filter").addEventListener("input", () => {
    if (monitor.lastStatus) renderSensors();
  });
  window.addEventListener("resize", () => {
    const statistics = statisticsOf(monitor.lastStatus);
    if (statistics.length) renderCharts(statistics, currentSelection(statistics));
  });
}

// Outside a page (the rules loaded on their own) there is nothing to wire.
if (typeof document !== "undefined") installMonitoring();
