"use strict";
// The errors the hardware reported itself during the current or last test (GET
// /api/hardware-errors, asked with each status): the monitoring panel's counter while a test
// runs, and after it, the list of events with the verdict's words, amber for corrected errors and
// warnings, red for uncorrected or fatal ones. Uses `request` from session.js.

const HARDWARE_SEVERITY_WORDS = {
  corrected: "corrigée",
  uncorrected: "non corrigée",
  fatal: "fatale",
  warning: "avertissement",
};

const HARDWARE_KIND_WORDS = {
  processor: "processeur",
  memory: "mémoire",
  pcie: "lien PCIe",
  gpu: "carte graphique",
  disk: "disque",
  thermal: "température",
};

async function readHardwareErrors() {
  const reply = await request("/api/hardware-errors");
  return reply.json();
}

function hardwareErrorCounts(events) {
  const counts = { corrected: 0, uncorrected: 0, warnings: 0 };
  for (const event of events) {
    if (event.severity === "corrected") counts.corrected += event.count;
    else if (event.severity === "uncorrected" || event.severity === "fatal") counts.uncorrected += event.count;
    else counts.warnings += event.count;
  }
  return counts;
}

function countedWords(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

// "3 erreurs corrigées": the uncorrected ones when there are, else the corrected ones, else the
// warnings.
function hardwareErrorWords(events) {
  const counts = hardwareErrorCounts(events);
  if (counts.uncorrected) return countedWords(counts.uncorrected, "erreur non corrigée", "erreurs non corrigées");
  if (counts.corrected) return countedWords(counts.corrected, "erreur corrigée", "erreurs corrigées");
  if (counts.warnings) return countedWords(counts.warnings, "avertissement", "avertissements");
  return "";
}

function hardwareErrorVerdict(errors, passed) {
  const words = hardwareErrorWords(errors.events);
  if (!words) return "";
  return passed ? `Réussi, mais le matériel a signalé ${words} pendant le test`
    : `Le matériel a signalé ${words} pendant le test`;
}

// "warning" (amber) for corrected errors and warnings, "error" (red) for uncorrected or fatal ones.
function hardwareErrorTone(errors) {
  return errors.severity === "uncorrected" || errors.severity === "fatal" ? "error" : "warning";
}

function hardwareComponentText(component) {
  const parts = [];
  if (component.processor !== null) parts.push(`processeur ${component.processor}`);
  if (component.apic_id !== null) parts.push(`APIC ${component.apic_id}`);
  if (component.bank !== null) parts.push(`banc ${component.bank}`);
  if (component.memory_module) parts.push(`module ${component.memory_module}`);
  if (component.memory_controller) parts.push(`contrôleur ${component.memory_controller}`);
  if (component.pci_address) parts.push(`PCI ${component.pci_address}${component.pci_name ? ` ${component.pci_name}` : ""}`);
  if (component.disk) parts.push(`disque ${component.disk}`);
  if (component.gpu) parts.push(`pilote ${component.gpu}`);
  return parts.length ? parts.join(", ") : "non précisé";
}

function hardwareEventTime(event) {
  if (typeof event.unix_ms !== "number") return "heure inconnue";
  return new Date(event.unix_ms).toLocaleTimeString("fr-FR", { hour12: false });
}

// "14:03:27 · corrigée · processeur : processeur 2, banc 4 · mce: [Hardware Error]: ..."
function hardwareEventText(event) {
  const severity = HARDWARE_SEVERITY_WORDS[event.severity] || String(event.severity);
  const kind = HARDWARE_KIND_WORDS[event.kind] || String(event.kind);
  const count = event.count > 1 ? ` (×${event.count})` : "";
  return `${hardwareEventTime(event)} · ${severity}${count} · ${kind} : ${hardwareComponentText(event.component)} · ${event.line}`;
}

// The sources not watched, with why: "journal du noyau réservé à l'administrateur".
function hardwareUnwatchedText(errors) {
  const reasons = errors.sources.filter((source) => !source.watched && source.reason).map((source) => source.reason);
  return reasons.length ? `Non surveillé : ${reasons.join(" ; ")}` : "";
}

function setHardwareText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function drawHardwareErrors(errors, state) {
  const counter = document.getElementById("hardware-error-count");
  const panel = document.getElementById("hardware-errors-panel");
  if (!counter || !panel) return;
  const known = errors && typeof errors.count === "number" && Array.isArray(errors.events);
  counter.hidden = !(known && state.running);
  if (known) {
    setHardwareText(counter, `Erreurs matérielles : ${errors.count}`);
    counter.dataset.tone = errors.count === 0 ? "none" : hardwareErrorTone(errors);
  }
  // The status's result is the last run of tests; the per-core cycle's verdicts are in its own panel.
  const cycle = known && errors.run === "cores";
  const finished = known && !state.running && errors.count > 0 && (cycle || Boolean(state.result || state.results));
  panel.hidden = !finished;
  if (!finished) return;
  const rows = state.check && Array.isArray(state.results) ? state.results : [state.result];
  const passed = !cycle && rows.length > 0 && rows.every((row) => row && row.status === "passed");
  panel.dataset.tone = hardwareErrorTone(errors);
  setHardwareText(document.getElementById("hardware-errors-verdict"), hardwareErrorVerdict(errors, passed));
  setHardwareText(document.getElementById("hardware-errors-sources"), hardwareUnwatchedText(errors));
  const list = document.getElementById("hardware-errors-list");
  const texts = errors.events.map(hardwareEventText);
  if (JSON.stringify(texts) === list.dataset.key) return;
  list.dataset.key = JSON.stringify(texts);
  list.replaceChildren(...texts.map((text, index) => {
    const item = document.createElement("li");
    item.dataset.severity = errors.events[index].severity;
    item.textContent = text;
    return item;
  }));
}
