"use strict";

// Controller of the dashboard page. The engine owns every test; the page polls its status and
// rebuilds its view from the last status it received. The page's own state is the loaded inventory,
// the selected tab, the requests in flight and the storage listing being browsed.
//
// The rules (formats, headings, tones, request bodies) are plain functions of their inputs so that
// they can be checked without a browser; the DOM work sits below them.

const KINDS = {
  general: { title: "Général", description: "Inventaire et vérification automatique de la machine." },
  cpu_ram: { title: "CPU + RAM", description: "Vérifie simultanément les calculs du processeur et les données en mémoire." },
  cpu: { title: "Processeur", description: "Charge les cœurs sélectionnés et vérifie les résultats des calculs." },
  linpack: { title: "LINPACK", description: "Résout des systèmes denses en double précision et vérifie le résidu." },
  memory: { title: "Mémoire vive", description: "Écrit et vérifie des motifs complémentaires dans un tampon de mémoire." },
  vram: { title: "VRAM", description: "Écrit des motifs dans un tampon GPU et relit les données pour les vérifier." },
  storage: { title: "Stockage", description: "Écrit, synchronise et vérifie un fichier temporaire sur le volume choisi." },
  power: { title: "Alimentation", description: "Charge le processeur et le GPU simultanément." },
};

const OUTCOME_TEXTS = {
  passed: "Vérification terminée",
  failed: "Erreur détectée",
  cancelled: "Test arrêté",
  temperature_limit: "Limite thermique atteinte",
  insufficient_work: "Vérification incomplète",
  unavailable: "Test indisponible",
};

const WORK_UNIT_TEXTS = {
  verified_batches: "lots vérifiés",
  verified_bytes: "octets vérifiés",
  verified_groups: "groupes vérifiés",
  verified_solutions: "solutions vérifiées",
};

const THREAD_KINDS = ["cpu", "cpu_ram", "linpack", "power"];
const MEMORY_KINDS = ["memory", "cpu_ram", "vram"];
const SIZE_KINDS = ["storage"];
const SIZE_UNITS = ["o", "Kio", "Mio", "Gio", "Tio", "Pio"];
const MIB = 1048576;
const DEFAULT_BUDGET_BYTES = 134217728;
const VRAM_MAXIMUM_MIB = 128;
const POLL_INTERVAL_MS = 750;
const STORAGE_POLL_MS = 350;
const STORAGE_PAGE_ROWS = 50;
const CONNECTING_TEXT = "Connexion au moteur local…";

const pageNumber = new Intl.NumberFormat("fr", { maximumFractionDigits: 1 });

function formatNumber(value) {
  return pageNumber.format(value);
}

function sizeLabel(bytes) {
  let value = Number(bytes);
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${formatNumber(value)} ${SIZE_UNITS[unit]}`;
}

function kindTitle(kind) {
  return Object.hasOwn(KINDS, kind) ? KINDS[kind].title : String(kind);
}

function outcomeText(status) {
  return Object.hasOwn(OUTCOME_TEXTS, status) ? OUTCOME_TEXTS[status] : String(status);
}

function workUnitText(unit) {
  return Object.hasOwn(WORK_UNIT_TEXTS, unit) ? WORK_UNIT_TEXTS[unit] : String(unit);
}

function joinPresent(parts) {
  return parts.filter((part) => part !== null && part !== undefined && part !== "").join(" · ");
}

function budgetMib(host) {
  const bytes = host ? host.test_memory_budget_bytes : DEFAULT_BUDGET_BYTES;
  return Math.max(1, Math.floor(bytes / MIB));
}

function memoryMaximum(kind, host) {
  return kind === "vram" ? VRAM_MAXIMUM_MIB : budgetMib(host);
}

// A field's value clamped to its maximum; an empty field counts as the fallback.
function clampedValue(text, maximum, fallback) {
  const value = text === "" ? fallback : Number(text);
  return String(Math.min(value, maximum));
}

function fieldsShown(kind) {
  return {
    threads: THREAD_KINDS.includes(kind),
    memory: MEMORY_KINDS.includes(kind),
    size: SIZE_KINDS.includes(kind),
  };
}

// The body of a run request, from the raw texts of the form's fields.
function testRequest(kind, fields) {
  const body = { kind, seconds: Number(fields.seconds) };
  if (THREAD_KINDS.includes(kind)) body.threads = Number(fields.threads);
  if (MEMORY_KINDS.includes(kind)) body.mib = Number(fields.memory);
  if (SIZE_KINDS.includes(kind)) {
    body.mib = Number(fields.size);
    body.directory = fields.directory === "" ? "." : fields.directory;
  }
  if (fields.temperature !== "") body.max_temp_c = Number(fields.temperature);
  return body;
}

function machineLine(host) {
  return `${host.os} · ${formatNumber(host.available_threads)} threads · ${sizeLabel(host.total_memory_bytes)}`;
}

function hardwareFacts(host) {
  const adapters = host.graphics_adapters || [];
  return [
    ["Système", host.os],
    ["Machine", joinPresent([host.machine, host.machine_architecture || host.architecture])],
    ["Processeur", joinPresent([
      host.processor,
      host.physical_cores ? `${formatNumber(host.physical_cores)} cœurs physiques` : "",
      `${formatNumber(host.logical_processors)} processeurs logiques`,
    ])],
    ["Mémoire vive",
      `${sizeLabel(host.total_memory_bytes)} · ${sizeLabel(host.available_memory_bytes)} disponibles`],
    ["GPU", adapters.length ? adapters.join(" · ") : "Non recensé par Zirtavo Check"],
  ];
}

function volumeLines(host) {
  return (host.volumes || []).map((volume) =>
    `${volume.mount} · ${volume.filesystem} · ${sizeLabel(volume.available_bytes)} libres sur ${sizeLabel(volume.total_bytes)}`);
}

// The view's flags, derived from the page state.
function pageFlags(page) {
  const state = page.state;
  const running = Boolean(state.running);
  const scanning = page.storagePending || Boolean(state.storage_running);
  return {
    running,
    scanning,
    busy: running || page.pending || scanning,
    ready: Boolean(page.host) && page.connected && !page.closed,
  };
}

function checkStopped(state) {
  return state.results.some((row) => row.status === "cancelled") ||
    state.results.length < state.test_count;
}

function outcomeHeading(page) {
  const state = page.state;
  if (page.closed) return "Zirtavo Check est fermé";
  if (page.requestError || state.error) return "Zirtavo Check";
  if (state.running && state.stopping) return "Arrêt en cours";
  if (state.running) return page.selftest && page.selftest.running ? "Vérification des détecteurs" : "Test en cours";
  if (state.check && Array.isArray(state.results)) {
    if (checkStopped(state)) return "Check arrêté";
    if (state.results.every((row) => row.status === "passed")) return "Check terminé";
    return "Check terminé · points à vérifier";
  }
  if (state.result) return outcomeText(state.result.status);
  return "Prêt";
}

// A finished check takes its tone from every row, as its heading does: its `result` is only the
// first row, and a passed first row must not show a green dot beside "points à vérifier".
function checkTone(state) {
  if (state.results.some((row) => row.status !== "passed" && row.status !== "cancelled")) return "error";
  if (checkStopped(state)) return "idle";
  return "passed";
}

function footerTone(page) {
  const state = page.state;
  if (page.closed) return "idle";
  if (page.requestError || state.error) return "error";
  if (state.running) return "running";
  if (state.check && Array.isArray(state.results)) return checkTone(state);
  if (state.result && state.result.status === "passed") return "passed";
  if (state.result && state.result.status !== "cancelled") return "error";
  return "idle";
}

function resultSummary(result) {
  return joinPresent([
    kindTitle(result.kind),
    `${formatNumber(result.verified_work)} ${workUnitText(result.work_unit)}`,
    `${formatNumber(result.elapsed_ms / 1000)} s`,
  ]);
}

function detailLine(page) {
  const state = page.state;
  if (page.requestError) return page.requestError;
  if (state.error) return state.error;
  if (!state.check && state.result) return joinPresent([resultSummary(state.result), state.result.detail]);
  return "";
}

function waitingTitle(page) {
  const state = page.state;
  const { running, scanning } = pageFlags(page);
  if (running) {
    if (state.stopping) return "Arrêt en cours";
    if (page.selftest && page.selftest.running) return "Vérification des détecteurs";
    if (state.check) {
      // A check with no test yet waits for its detection of the machine.
      if (!state.test_count) return "Détection en cours…";
      // Between the start and the first test the engine has no current kind yet.
      const position = `Check · ${state.test_index}/${state.test_count}`;
      return state.current ? `${position} · ${kindTitle(state.current)}` : position;
    }
    return state.current ? `Test en cours · ${kindTitle(state.current)}` : "Test en cours";
  }
  return scanning ? "Analyse du stockage en cours" : "";
}

function checkRows(state) {
  if (state.running || !state.check || !Array.isArray(state.results)) return [];
  return state.results.map((row) => ({
    title: kindTitle(row.kind),
    outcome: joinPresent([outcomeText(row.status), row.detail]),
  }));
}

const SELFTEST_OUTCOMES = { passed: "Prouvé", failed: "Échec", unavailable: "Indisponible" };

function yesNo(value) {
  if (value === null || value === undefined) return "—";
  return value ? "oui" : "non";
}

// The self-test's rows, one per verifier, from its result document.
function selftestRows(result) {
  if (!result || !Array.isArray(result.verifiers)) return [];
  return result.verifiers.map((verifier) => ({
    verifier: verifier.verifier,
    outcome: verifier.outcome,
    cells: [
      verifier.name,
      joinPresent([SELFTEST_OUTCOMES[verifier.outcome] || verifier.outcome, verifier.reason]),
      verifier.fault ? verifier.fault.injected : "—",
      verifier.faulty ? yesNo(verifier.detected) : "—",
      verifier.faulty ? yesNo(verifier.located) : "—",
      typeof verifier.detection_ms === "number" ? `${formatNumber(verifier.detection_ms)} ms` : "—",
    ],
  }));
}

// Where the self-test stands, in words.
function selftestStatus(state) {
  if (!state) return "";
  if (state.running) {
    if (typeof state.index !== "number") return "Vérification des détecteurs en cours";
    const phase = state.faulty ? "avec une faute injectée" : "sans faute";
    return `Vérification des détecteurs · ${state.index + 1}/${state.count} · ${state.name} · ${phase}`;
  }
  if (!state.result) return "";
  if (state.result.cancelled) return "Vérification des détecteurs arrêtée.";
  return state.result.verdict === "passed"
    ? "Chaque détecteur disponible a trouvé la faute injectée, à l’endroit corrompu."
    : "Au moins un détecteur n’a pas fait ses preuves.";
}

function plural(count, word) {
  return `${formatNumber(count)} ${word}${count === 1 ? "" : "s"}`;
}

function storageSummary(listing) {
  const count = listing.entries.length;
  let text = count === 0
    ? "Aucun fichier ni dossier."
    : `${plural(count, "élément")} · ${sizeLabel(listing.total_bytes)}`;
  if (listing.skipped) text += ` · ${plural(listing.skipped, "accès incomplet")}`;
  return text;
}

function progressOf(state) {
  const samples = state.samples || [];
  return {
    maximum: state.seconds || 1,
    value: samples.length ? samples[samples.length - 1].elapsed_ms / 1000 : 0,
  };
}

// --- Hardware identity and interrupted checks ----------------------------------------------------

const HARDWARE_ITEMS = {
  system: "Système",
  board: "Carte mère",
  firmware: "Micrologiciel",
  processors: "Processeurs",
  memory: "Mémoire",
  disks: "Disques",
  graphics: "Pilotes graphiques",
};

const HARDWARE_FIELDS = {
  manufacturer: "fabricant",
  product: "modèle",
  version: "version",
  serial: "numéro de série",
  sku: "référence SKU",
  family: "famille",
  chassis: "châssis",
  vendor: "éditeur",
  release_date: "date",
};

const NO_VALUE = "—";

function valueOr(text) {
  return text === null || text === undefined || text === "" ? NO_VALUE : String(text);
}

// The French name of a gap's item: "system" or "system.serial" (item, then field); any other
// item as it is.
function gapLabel(item) {
  const [top, field, ...rest] = String(item).split(".");
  if (!Object.hasOwn(HARDWARE_ITEMS, top) || rest.length) return String(item);
  if (field === undefined) return HARDWARE_ITEMS[top];
  return Object.hasOwn(HARDWARE_FIELDS, field) ? `${HARDWARE_ITEMS[top]}, ${HARDWARE_FIELDS[field]}` : String(item);
}

// Every item the record could not learn, with its reason as the record gives it.
function hardwareGapLines(doc) {
  const lines = [];
  if (doc.tables_intact === false) lines.push("Tables du micrologiciel incomplètes : lues jusqu’à la première incohérence.");
  const unanswered = doc.unanswered_volumes || [];
  if (unanswered.length) lines.push(`Volumes sans réponse\u00a0: ${unanswered.join(", ")}`);
  for (const gap of doc.gaps || []) lines.push(`${gapLabel(gap.item)}\u00a0: ${gap.reason}`);
  return lines;
}

function bootModeText(mode) {
  if (mode === "uefi") return "UEFI";
  if (mode === "legacy") return "BIOS (legacy)";
  return valueOr(mode);
}

// The system, board and firmware, as label and text.
function hardwareIdentity(doc) {
  const rows = [];
  const system = doc.system;
  if (system) {
    rows.push(["Système", valueOr(joinPresent([system.manufacturer, system.product, system.version]))]);
    if (system.chassis) rows.push(["Châssis", system.chassis]);
  }
  // The tables' word, or without them the processor's hypervisor flag.
  const virtualization = doc.virtualization || {};
  if ((system && system.virtual_machine === true) || virtualization.processor_flag === true ||
      virtualization.hypervisor_type) {
    rows.push(["Machine virtuelle", (system && system.hypervisor) || virtualization.hypervisor_type || "oui"]);
  } else if (system && system.virtual_machine === false) {
    rows.push(["Machine virtuelle", "non"]);
  }
  const board = doc.board;
  if (board) rows.push(["Carte mère", valueOr(joinPresent([board.manufacturer, board.product, board.version]))]);
  const firmware = doc.firmware;
  if (firmware) {
    rows.push(["Micrologiciel", valueOr(joinPresent([
      firmware.vendor, firmware.version, firmware.release_date ? `du ${firmware.release_date}` : "",
    ]))]);
    const support = firmware.uefi_supported === true ? "UEFI pris en charge"
      : firmware.uefi_supported === false ? "UEFI non pris en charge" : "";
    if (firmware.boot_mode || support) {
      rows.push(["Démarrage", joinPresent([firmware.boot_mode ? bootModeText(firmware.boot_mode) : "", support])]);
    }
  }
  return rows;
}

const MODULE_COLUMNS = ["Emplacement", "Taille", "Type", "Vitesse", "Fabricant", "Référence"];

// One row per slot the tables list; an empty slot says so and has nothing else.
function memoryRows(memory) {
  if (!memory) return [];
  return (memory.devices || []).map((module) => {
    const slot = valueOr(joinPresent([module.locator, module.bank]));
    if (!module.installed) return { empty: true, cells: [slot, "vide", "", "", "", ""] };
    const speed = module.configured_speed_mts || module.speed_mts;
    return {
      empty: false,
      cells: [
        slot,
        typeof module.size_bytes === "number" ? sizeLabel(module.size_bytes) : NO_VALUE,
        valueOr(joinPresent([module.type, module.form_factor])),
        speed ? `${formatNumber(speed)} MT/s` : NO_VALUE,
        valueOr(module.manufacturer),
        valueOr(module.part_number),
      ],
    };
  });
}

function memoryHeading(memory) {
  return memory && typeof memory.slots === "number" ? `Mémoire · ${plural(memory.slots, "emplacement")}` : "Mémoire";
}

const DISK_COLUMNS = ["Modèle", "Taille", "Bus", "Type", "N° de série"];

const VIRTUAL_BUSES = new Set(["virtio", "Xen", "Hyper-V", "VMBus"]);

// A disk of a virtual machine is virtual, whatever its rotational flag says.
function diskKind(disk) {
  if (VIRTUAL_BUSES.has(disk.bus)) return "disque virtuel";
  if (disk.rotational === true) return "disque dur";
  if (disk.rotational === false) return "SSD";
  return NO_VALUE;
}

function diskRows(disks) {
  return (disks || []).map((disk) => [
    disk.model ? joinPresent([disk.vendor, disk.model]) : NO_VALUE,
    typeof disk.size_bytes === "number" ? sizeLabel(disk.size_bytes) : NO_VALUE,
    valueOr(disk.bus),
    diskKind(disk),
    valueOr(disk.serial),
  ]);
}

// --- Disk health ---------------------------------------------------------------------------------

const HEALTH_WORDS = { good: "Bon", caution: "Prudence", bad: "Mauvais", unknown: "Inconnu" };
const DISK_HEALTH_COLUMNS = ["Disque", "Santé", "Constats", "Relevés"];

// The readings a technician looks at first, as the record holds them: "41 °C · 1 234 h · usure 3 %".
function healthReadings(health) {
  const parts = [];
  const nvme = health.nvme;
  const ata = health.ata;
  const counter = (value) => (typeof value === "number" ? formatNumber(value) : String(value));
  if (nvme) {
    if (typeof nvme.temperature_celsius === "number") parts.push(`${nvme.temperature_celsius}\u202f°C`);
    parts.push(`${counter(nvme.power_on_hours)}\u202fh de fonctionnement`);
    parts.push(`usure ${nvme.percentage_used}\u202f%`);
    parts.push(`réserve ${nvme.available_spare_percent}\u202f% (seuil ${nvme.spare_threshold_percent}\u202f%)`);
  }
  if (ata) {
    if (typeof ata.temperature_celsius === "number") parts.push(`${ata.temperature_celsius}\u202f°C`);
    if (typeof ata.power_on_hours === "number") parts.push(`${counter(ata.power_on_hours)}\u202fh de fonctionnement`);
    if (typeof ata.wear_used_percent === "number") parts.push(`usure ${ata.wear_used_percent}\u202f%`);
    if (typeof ata.reallocated_sectors === "number") parts.push(`${counter(ata.reallocated_sectors)} réalloués`);
    if (typeof ata.pending_sectors === "number") parts.push(`${counter(ata.pending_sectors)} en attente`);
  }
  return parts.length ? parts.join(" · ") : NO_VALUE;
}

// One row per disk whose health was asked: the disk as the disk table names it, the verdict in
// words, its reasons one per line, its readings; `tone` is the verdict's key.
function diskHealthRows(disks) {
  return (disks || []).filter((disk) => disk.health).map((disk) => {
    const tone = Object.hasOwn(HEALTH_WORDS, disk.health.verdict) ? disk.health.verdict : "unknown";
    return {
      tone,
      cells: [
        disk.model ? joinPresent([disk.vendor, disk.model]) : disk.name,
        HEALTH_WORDS[tone],
        (disk.health.reasons || []).join("\n"),
        healthReadings(disk.health),
      ],
    };
  });
}

// What the closed Matériel block says beside its title when a disk is bad or needs watching.
function diskHealthAlert(disks) {
  const rows = diskHealthRows(disks);
  const count = (tone) => rows.filter((row) => row.tone === tone).length;
  const parts = [];
  const bad = count("bad");
  const caution = count("caution");
  if (bad) parts.push(bad === 1 ? "1 disque en mauvais état" : `${formatNumber(bad)} disques en mauvais état`);
  if (caution) parts.push(caution === 1 ? "1 disque à surveiller" : `${formatNumber(caution)} disques à surveiller`);
  return parts.join(", ");
}

// The disk whose volumes hold `folder`, an absolute path as the machine writes it ("/home/x",
// "C:\\Users\\x"): the one with the longest mount point that contains it; null for a relative
// path or a folder on no listed volume.
function diskHolding(disks, folder) {
  const windows = /^[A-Za-z]:[\\/]/.test(folder);
  if (!windows && !String(folder).startsWith("/")) return null;
  const separator = windows ? "\\" : "/";
  const form = (path) => (windows ? String(path).replace(/\//g, "\\").toLowerCase() : String(path));
  const wanted = form(folder);
  let best = null;
  let bestLength = -1;
  for (const disk of disks || []) {
    for (const volume of disk.volumes || []) {
      const mount = form(volume);
      const inside = wanted === mount || wanted.startsWith(mount.endsWith(separator) ? mount : mount + separator);
      if (inside && mount.length > bestLength) {
        best = disk;
        bestLength = mount.length;
      }
    }
  }
  return best;
}

// What the storage panel says before a test on `folder` when its disk is already bad or worn.
function folderHealthWarning(disks, folder) {
  const disk = diskHolding(disks, folder);
  if (!disk || !disk.health || (disk.health.verdict !== "bad" && disk.health.verdict !== "caution")) return "";
  const name = disk.model ? joinPresent([disk.vendor, disk.model]) : disk.name;
  return `Le disque de ce dossier (${name}) est jugé «\u00a0${HEALTH_WORDS[disk.health.verdict]}\u00a0» : `
    + (disk.health.reasons || []).join(" ; ");
}

const GRAPHICS_COLUMNS = ["Adaptateur", "Pilote", "Version"];

function graphicsRows(graphics) {
  return (graphics || []).map((adapter) => [
    valueOr(joinPresent([adapter.vendor, adapter.name])),
    valueOr(adapter.driver),
    valueOr(adapter.driver_info || adapter.driver_version),
  ]);
}

const ABRUPT_NOTICE = "Une vérification précédente s’est arrêtée brutalement";

// When an interrupted check started and when its journal last wrote, in the given time zone
// (the machine's when none is given), the test that was running, and whether the machine
// restarted or only the program stopped, when the engine could tell.
function journalLine(journal, timeZone) {
  const day = new Intl.DateTimeFormat("fr-FR", { day: "numeric", month: "long", year: "numeric", timeZone });
  const time = new Intl.DateTimeFormat("fr-FR", { hour: "2-digit", minute: "2-digit", second: "2-digit", timeZone });
  const started = new Date(journal.started_at_unix_s * 1000);
  const last = new Date(journal.last_line_unix_ms);
  const parts = [`commencée le ${day.format(started)} à ${time.format(started)}`];
  parts.push(day.format(last) === day.format(started)
    ? `dernière trace à ${time.format(last)}`
    : `dernière trace le ${day.format(last)} à ${time.format(last)}`);
  if (journal.kind) parts.push(`pendant le test ${kindTitle(journal.kind)}`);
  const line = parts.join(", ");
  if (journal.cause === "machine_restarted") return `${line} ; la machine a redémarré`;
  if (journal.cause === "program_stopped") return `${line} ; le programme s’est arrêté, la machine a continué de fonctionner`;
  return line;
}

// --- The page ---------------------------------------------------------------------------------

const page = {
  host: null,
  kind: "general",
  state: { samples: [] },
  requestError: "",
  connected: false,
  pending: false,
  closed: false,
  storagePending: false,
  storageListing: null,
  // The folder last put into the folder field, exactly, and what the field made of it: a text
  // field drops line feeds, so its value stands for the exact path while it still reads the same.
  folder: null,
  visibleRows: 0,
  actions: 0,
  checkKey: "",
  checkPending: false,
  // The self-test's last state, once the user started one in this page.
  selftest: null,
  selftestKey: "",
  // The hardware record's disks with their health, once read.
  disks: [],
};

const ui = {};

function findElements() {
  for (const id of [
    "processor", "machine", "quit", "title", "description", "waiting", "waiting-title", "live-stop",
    "general-panel", "hardware", "volumes-box", "volumes", "connection-status", "detection-status",
    "detect", "check", "selftest", "selftest-panel", "selftest-status", "selftest-rows",
    "storage-panel", "storage-form", "directory", "directory-health", "storage-scan", "storage-stop",
    "storage-parent", "storage-status", "storage-table", "storage-rows", "storage-more", "dashboard",
    "config", "settings", "start", "stop", "progress", "result", "outcome", "detail", "check-results",
    "seconds", "threads", "threads-field", "memory", "memory-field", "memory-label", "size",
    "size-field", "temperature", "sensor-filter", "journal-notice", "journal-list", "journal-dismiss",
    "machine-hardware", "machine-hardware-status", "machine-hardware-body", "cores-controls",
    "failure-panel", "failure-tests",
    "memory-stress-controls",
  ]) {
    ui[id] = document.getElementById(id);
  }
  ui.tabs = Array.from(document.querySelectorAll("button[data-kind]"));
  ui.downloads = Array.from(document.querySelectorAll("button[data-format]"));
}

// Status texts are written only when they change, so assistive technology announces changes only.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function readJson(path, method, body) {
  const reply = await request(path, method, body);
  return reply.json();
}

function selectTab(kind) {
  page.kind = kind;
  ui["storage-panel"].hidden = kind !== "storage";
  ui["general-panel"].hidden = kind !== "general";
  ui.config.hidden = kind === "general";
  ui.dashboard.classList.toggle("general-mode", kind === "general");

  setText(ui.title, KINDS[kind].title);
  setText(ui.description, KINDS[kind].description);
  for (const tab of ui.tabs) tab.setAttribute("aria-pressed", tab.dataset.kind === kind ? "true" : "false");

  setText(ui["memory-label"], kind === "vram" ? "Mémoire GPU (Mio)" : "Mémoire (Mio)");
  const maximum = memoryMaximum(kind, page.host);
  ui.memory.max = String(maximum);
  ui.memory.value = clampedValue(ui.memory.value, maximum, 64);

  const shown = fieldsShown(kind);
  for (const name of ["threads", "memory", "size"]) {
    ui[`${name}-field`].hidden = !shown[name];
    ui[name].disabled = !shown[name];
  }
  redraw();
}

function showInventory(host) {
  page.host = host;
  setText(ui.processor, host.processor || host.architecture);
  setText(ui.machine, machineLine(host));

  const facts = document.createDocumentFragment();
  for (const [term, description] of hardwareFacts(host)) {
    const dt = document.createElement("dt");
    dt.textContent = term;
    const dd = document.createElement("dd");
    dd.textContent = description;
    facts.append(dt, dd);
  }
  ui.hardware.replaceChildren(facts);

  const lines = volumeLines(host);
  ui.volumes.replaceChildren(...lines.map((line) => {
    const item = document.createElement("li");
    item.textContent = line;
    return item;
  }));
  ui["volumes-box"].hidden = lines.length === 0;

  ui.threads.max = String(host.available_threads);
  ui.threads.value = clampedValue(ui.threads.value, host.available_threads, host.available_threads);
  // The vram tab keeps its own fixed maximum; every other tab takes the memory budget.
  const maximum = memoryMaximum(page.kind, host);
  ui.memory.max = String(maximum);
  ui.memory.value = clampedValue(ui.memory.value, maximum, 64);
}

function redraw() {
  const state = page.state;
  const { running, scanning, busy, ready } = pageFlags(page);
  const idle = ready && !busy;

  ui.settings.disabled = !idle;
  const warning = folderHealthWarning(page.disks, chosenFolder());
  setText(ui["directory-health"], warning);
  ui["directory-health"].hidden = warning === "";
  for (const id of ["start", "detect", "check", "selftest", "directory", "storage-scan", "storage-parent"]) {
    ui[id].disabled = !idle;
  }
  // The per-core cycle's settings and start button (assets/cores.js), refused like the others.
  ui["cores-controls"].disabled = !idle;
  // The full-memory test's settings and start button (assets/memory_stress.js), likewise.
  ui["memory-stress-controls"].disabled = !idle;
  for (const tab of ui.tabs) tab.disabled = busy || page.closed;
  ui.quit.disabled = !(ready && !page.pending);
  for (const button of ui.downloads) button.disabled = !(idle && state.result);
  // A check waiting for its detection can be stopped while its request is still pending.
  const stoppable = ready && running && !state.stopping && (!page.pending || page.checkPending);
  ui.stop.disabled = !stoppable;
  ui["live-stop"].hidden = !running;
  ui["live-stop"].disabled = !stoppable;
  ui["storage-stop"].hidden = !page.storagePending;
  ui["storage-more"].disabled = page.closed;
  ui["sensor-filter"].disabled = page.closed;
  for (const entry of ui["storage-rows"].querySelectorAll(".storage-entry")) entry.disabled = !idle;

  setText(ui["connection-status"],
    !ready && !page.closed ? (page.requestError || CONNECTING_TEXT) : "");

  const single = page.kind === "general" || running;
  ui.config.hidden = single;
  ui.dashboard.classList.toggle("general-mode", single);
  ui.waiting.hidden = !(running || scanning);
  setText(ui["waiting-title"], waitingTitle(page));

  renderMonitoring(state, page.host || undefined);
  ui.progress.hidden = !running;
  if (running) {
    const progress = progressOf(state);
    ui.progress.max = progress.maximum;
    ui.progress.value = progress.value;
  }

  setText(ui.outcome, outcomeHeading(page));
  const tone = footerTone(page);
  if (ui.result.dataset.state !== tone) ui.result.dataset.state = tone;
  setText(ui.detail, detailLine(page));
  redrawCheckRows(state);
  drawHardwareErrors(page.hardwareErrors, state);
  redrawSelftest();
  followFailures(state);
}

// ---- The failure panel: under the outcome of a finished run, the facts of each test that
// failed or could not conclude and what to do next, as the printable report says them
// (GET /api/advice), asked once per finished run.

const ADVISED_STATUSES = new Set(["failed", "temperature_limit", "insufficient_work"]);

function finishedRows(state) {
  if (state.running || state.error) return [];
  if (state.check && Array.isArray(state.results)) return state.results;
  return state.result ? [state.result] : [];
}

function followFailures(state) {
  const rows = finishedRows(state);
  const needed = rows.some((row) => ADVISED_STATUSES.has(row.status));
  const key = needed ? JSON.stringify([state.result, state.results]) : "";
  if (key === page.adviceKey) return;
  page.adviceKey = key;
  if (!needed) {
    ui["failure-panel"].hidden = true;
    ui["failure-tests"].replaceChildren();
    return;
  }
  loadAdvice(key);
}

async function loadAdvice(key) {
  let answer;
  try {
    answer = await readJson("/api/advice");
  } catch {
    return;
  }
  if (page.adviceKey !== key || !answer || !Array.isArray(answer.tests)) return;
  ui["failure-tests"].replaceChildren(...answer.tests.map(failureArticle));
  ui["failure-panel"].hidden = answer.tests.length === 0;
}

function failureArticle(test) {
  const article = document.createElement("article");
  article.className = "failure-test";
  article.dataset.kind = test.kind;
  const title = document.createElement("h3");
  title.textContent = `Test ${test.index + 1} · ${kindTitle(test.kind)}`;
  article.append(title);
  if (test.detail) {
    const detail = document.createElement("p");
    detail.textContent = test.detail;
    article.append(detail);
  }
  if (test.facts.length) {
    const facts = document.createElement("dl");
    for (const fact of test.facts) {
      const term = document.createElement("dt");
      term.textContent = fact.term;
      const value = document.createElement("dd");
      value.textContent = fact.value;
      facts.append(term, value);
    }
    article.append(facts);
  }
  const advice = document.createElement("p");
  advice.className = "advice";
  advice.textContent = test.advice.join(" ");
  article.append(advice);
  return article;
}

function redrawSelftest() {
  ui["selftest-panel"].hidden = !page.selftest;
  if (!page.selftest) return;
  setText(ui["selftest-status"], selftestStatus(page.selftest));
  const rows = selftestRows(page.selftest.result);
  const key = JSON.stringify(rows);
  if (key === page.selftestKey) return;
  page.selftestKey = key;
  ui["selftest-rows"].replaceChildren(...rows.map((row) => {
    const line = document.createElement("tr");
    line.dataset.verifier = row.verifier;
    line.dataset.outcome = row.outcome;
    row.cells.forEach((text, index) => {
      const cell = document.createElement(index === 0 ? "th" : "td");
      if (index === 0) cell.scope = "row";
      cell.textContent = text;
      line.append(cell);
    });
    return line;
  }));
}

function redrawCheckRows(state) {
  const rows = checkRows(state);
  const key = JSON.stringify(rows);
  if (key === page.checkKey) return;
  page.checkKey = key;
  ui["check-results"].replaceChildren(...rows.map((row) => {
    const item = document.createElement("li");
    const title = document.createElement("strong");
    title.textContent = row.title;
    const outcome = document.createElement("span");
    outcome.textContent = row.outcome;
    item.append(title, outcome);
    return item;
  }));
  ui["check-results"].hidden = rows.length === 0;
}

async function pollCycle() {
  if (page.closed) return;
  if (!page.pending) {
    const actions = page.actions;
    try {
      if (!page.host) {
        const host = await readJson("/api/host");
        ui.threads.value = String(host.available_threads);
        showInventory(host);
      }
      const status = await readJson("/api/status");
      // The hardware's own errors of the same run (assets/hardware_errors.js).
      const hardwareErrors = await readHardwareErrors();
      // The self-test is followed only while one that this page started runs.
      if (page.selftest && page.selftest.running) page.selftest = await readJson("/api/selftest");
      if (!page.pending && page.actions === actions && !page.closed) page.state = status;
      page.hardwareErrors = hardwareErrors;
      if (!page.connected) page.requestError = "";
      page.connected = true;
    } catch (error) {
      page.connected = false;
      if (!page.closed) page.requestError = error.message;
    }
  }
  redraw();
  if (!page.closed) setTimeout(pollCycle, POLL_INTERVAL_MS);
}

// Every user action goes through here: at most one is in flight, and its failure is shown in the
// footer until the next action.
async function runAction(action) {
  if (page.pending || page.closed) return;
  page.pending = true;
  page.actions += 1;
  page.requestError = "";
  redraw();
  try {
    await action();
  } catch (error) {
    page.requestError = error.message;
  }
  page.pending = false;
  redraw();
}

async function detectHost() {
  setText(ui["detection-status"], "Détection en cours. Merci de patienter.");
  try {
    showInventory(await readJson("/api/detect"));
    setText(ui["detection-status"], "Détection terminée.");
  } catch (error) {
    setText(ui["detection-status"], error.message);
  }
}

// No poll is made while the check's request is pending, and the request waits for the
// detection of the machine: until its reply the page shows the check waiting for that
// detection, which the stop button can cancel. A refused check leaves the page as it was.
async function startCheck() {
  page.checkPending = true;
  const before = page.state;
  page.state = {
    ...before, running: true, check: true, stopping: false, current: null, test_index: 0, test_count: 0,
    error: null, result: null, results: null,
  };
  redraw();
  try {
    page.state = await readJson("/api/check", "POST");
  } catch (error) {
    page.state = before;
    throw error;
  } finally {
    page.checkPending = false;
  }
}

// Stops the running test; while a check waits for its detection, its pending request is not
// waited for: the stop answers it.
function stopAction() {
  if (page.checkPending) {
    stopTest().catch((error) => {
      page.requestError = error.message;
      redraw();
    });
    return;
  }
  runAction(stopTest);
}

async function startSelftest() {
  page.selftest = await readJson("/api/selftest", "POST");
  page.selftestKey = "";
  page.state = await readJson("/api/status");
}

async function startTest() {
  const body = testRequest(page.kind, {
    seconds: ui.seconds.value,
    threads: ui.threads.value,
    memory: ui.memory.value,
    size: ui.size.value,
    directory: chosenFolder(),
    temperature: ui.temperature.value,
  });
  page.state = await readJson("/api/run", "POST", body);
}

async function stopTest() {
  page.state = await readJson("/api/stop", "POST");
}

async function quitProgram() {
  await request("/api/quit", "POST");
  page.closed = true;
  page.state = { samples: [] };
}

// Saves a download reply; the printable pages keep the name the server gives them, which carries
// the host and the date.
async function saveReply(reply, fallbackName, keepServerName) {
  const address = URL.createObjectURL(await reply.blob());
  const link = document.createElement("a");
  link.href = address;
  const named = /filename="([A-Za-z0-9_.-]+)"/.exec(reply.headers.get("Content-Disposition") || "");
  link.download = keepServerName && named ? named[1] : fallbackName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(address), 1000);
}

async function download(format) {
  const reply = await request(`/api/report.${format}`);
  await saveReply(reply, `zirtavo-check.${format}`, format === "html");
}

async function downloadJournalReport(name) {
  const reply = await request(`/api/journals/${encodeURIComponent(name)}`);
  await saveReply(reply, "zirtavo-check.html", true);
}

// The checks that stopped abruptly before this session, shown on every page until one of them is
// closed with "Fermer", which tells the engine.
async function loadJournals() {
  let listing;
  try {
    listing = await readJson("/api/journals");
  } catch {
    return;
  }
  if (listing.seen || !Array.isArray(listing.journals) || listing.journals.length === 0) return;
  ui["journal-list"].replaceChildren(...listing.journals.map((journal) => {
    const item = document.createElement("li");
    const title = document.createElement("strong");
    title.textContent = ABRUPT_NOTICE;
    const when = document.createElement("span");
    when.textContent = journalLine(journal);
    const button = document.createElement("button");
    button.type = "button";
    button.className = "journal-report";
    button.dataset.journal = journal.name;
    button.textContent = "Rapport HTML";
    item.append(title, when, button);
    return item;
  }));
  ui["journal-notice"].hidden = false;
}

// "Fermer" tells the engine that the notice was read: later pages of the session do not show it.
async function dismissJournals() {
  ui["journal-notice"].hidden = true;
  try {
    await request("/api/journals/seen", "POST");
  } catch {
    // This page hides it; another page may show it again.
  }
}

function hardwareTable(columns, rows) {
  const wrapper = document.createElement("div");
  wrapper.className = "hardware-table";
  wrapper.tabIndex = 0;
  const table = document.createElement("table");
  const head = document.createElement("thead");
  const headRow = document.createElement("tr");
  for (const column of columns) {
    const cell = document.createElement("th");
    cell.scope = "col";
    cell.textContent = column;
    headRow.append(cell);
  }
  head.append(headRow);
  const body = document.createElement("tbody");
  for (const row of rows) {
    const line = document.createElement("tr");
    const cells = Array.isArray(row) ? row : row.cells;
    if (!Array.isArray(row) && row.empty) line.className = "empty-slot";
    if (!Array.isArray(row) && row.tone) line.dataset.health = row.tone;
    for (const text of cells) {
      const cell = document.createElement("td");
      cell.textContent = text;
      line.append(cell);
    }
    body.append(line);
  }
  table.append(head, body);
  wrapper.append(table);
  return wrapper;
}

function hardwareHeading(text) {
  const heading = document.createElement("h3");
  heading.textContent = text;
  return heading;
}

function showHardware(doc) {
  const parts = [];
  const identity = hardwareIdentity(doc);
  if (identity.length) {
    const list = document.createElement("dl");
    list.className = "hardware";
    for (const [term, description] of identity) {
      const dt = document.createElement("dt");
      dt.textContent = term;
      const dd = document.createElement("dd");
      dd.textContent = description;
      list.append(dt, dd);
    }
    parts.push(list);
  }
  const modules = memoryRows(doc.memory);
  if (doc.memory) parts.push(hardwareHeading(memoryHeading(doc.memory)), hardwareTable(MODULE_COLUMNS, modules));
  const disks = diskRows(doc.disks);
  if (disks.length) parts.push(hardwareHeading("Disques"), hardwareTable(DISK_COLUMNS, disks));
  const health = diskHealthRows(doc.disks);
  if (health.length) parts.push(hardwareHeading("Santé des disques"), hardwareTable(DISK_HEALTH_COLUMNS, health));
  showHealthAlert(diskHealthAlert(doc.disks));
  page.disks = doc.disks || [];
  const graphics = graphicsRows(doc.graphics);
  if (graphics.length) parts.push(hardwareHeading("Pilotes graphiques"), hardwareTable(GRAPHICS_COLUMNS, graphics));
  const gaps = hardwareGapLines(doc);
  if (gaps.length) {
    const list = document.createElement("ul");
    list.className = "hardware-gaps";
    list.append(...gaps.map((line) => {
      const item = document.createElement("li");
      item.textContent = line;
      return item;
    }));
    parts.push(hardwareHeading("Non renseigné"), list);
  }
  ui["machine-hardware-body"].replaceChildren(...parts);
}

// A bad disk shows beside the Matériel title, so it is seen with the block closed.
function showHealthAlert(text) {
  const summary = ui["machine-hardware"].querySelector("summary");
  let alert = summary.querySelector(".health-alert");
  if (!text) {
    if (alert) alert.remove();
    return;
  }
  if (!alert) {
    alert = document.createElement("span");
    alert.className = "health-alert";
    summary.append(alert);
  }
  setText(alert, ` · ${text}`);
}

async function loadHardware() {
  try {
    showHardware(await readJson("/api/hardware"));
    setText(ui["machine-hardware-status"], "");
  } catch (error) {
    setText(ui["machine-hardware-status"], error.message);
  }
}

// --- Storage browsing (its own flag, not the action guard) ---------------------------------------

function showFolder(path) {
  ui.directory.value = path;
  page.folder = { exact: path, shown: ui.directory.value };
}

// The folder field's path: the exact folder last shown there unless the user has changed it.
function chosenFolder() {
  const value = ui.directory.value;
  return page.folder && page.folder.shown === value ? page.folder.exact : value;
}

function showMoreRows() {
  const listing = page.storageListing;
  if (!listing) return;
  const { busy, ready } = pageFlags(page);
  const rows = document.createDocumentFragment();
  for (const entry of listing.entries.slice(page.visibleRows, page.visibleRows + STORAGE_PAGE_ROWS)) {
    const row = document.createElement("tr");
    const name = document.createElement("td");
    if (entry.directory) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "storage-entry";
      button.dataset.directory = entry.directory;
      button.textContent = entry.name;
      button.disabled = !ready || busy;
      name.append(button);
    } else {
      name.textContent = entry.name;
    }
    const type = document.createElement("td");
    type.textContent = entry.kind === "directory" ? "Dossier" : "Fichier";
    const size = document.createElement("td");
    size.textContent = sizeLabel(entry.bytes);
    size.title = `${formatNumber(entry.bytes)} octets`;
    row.append(name, type, size);
    rows.append(row);
    page.visibleRows += 1;
  }
  ui["storage-rows"].append(rows);
  ui["storage-more"].hidden = page.visibleRows >= listing.entries.length;
}

async function browseStorage(folder) {
  if (page.storagePending || page.state.running || page.pending || page.closed) return;
  page.storagePending = true;
  page.storageListing = null;
  page.visibleRows = 0;
  ui["storage-rows"].replaceChildren();
  ui["storage-table"].hidden = true;
  ui["storage-more"].hidden = true;
  ui["storage-parent"].hidden = true;
  ui["storage-stop"].disabled = false;
  setText(ui["storage-status"], "Analyse en cours…");
  showFolder(folder);
  redraw();
  try {
    let scan = await readJson("/api/storage", "POST", { directory: folder });
    while (scan.running && !page.closed) {
      await sleep(STORAGE_POLL_MS);
      scan = await readJson("/api/storage");
    }
    if (scan.running) {
      // The page was closed while the scan ran: the scan ended with the server.
      setText(ui["storage-status"], "Zirtavo Check est fermé.");
    } else if (scan.error) {
      setText(ui["storage-status"], scan.error);
    } else if (scan.listing) {
      const listing = scan.listing;
      page.storageListing = listing;
      showFolder(listing.directory);
      setText(ui["storage-status"], storageSummary(listing));
      ui["storage-parent"].hidden = !listing.parent;
      ui["storage-table"].hidden = listing.entries.length === 0;
      showMoreRows();
    }
  } catch (error) {
    setText(ui["storage-status"], page.closed ? "Zirtavo Check est fermé." : error.message);
  }
  page.storagePending = false;
  page.state.storage_running = false;
  redraw();
}

async function cancelScan() {
  ui["storage-stop"].disabled = true;
  try {
    await request("/api/storage/stop", "POST");
  } catch (error) {
    setText(ui["storage-status"], error.message);
    ui["storage-stop"].disabled = false;
  }
}

function installPage() {
  findElements();
  for (const tab of ui.tabs) tab.addEventListener("click", () => selectTab(tab.dataset.kind));
  ui.detect.addEventListener("click", () => runAction(detectHost));
  ui.check.addEventListener("click", () => runAction(startCheck));
  ui.selftest.addEventListener("click", () => runAction(startSelftest));
  ui.config.addEventListener("submit", (event) => {
    event.preventDefault();
    runAction(startTest);
  });
  ui.stop.addEventListener("click", stopAction);
  ui["live-stop"].addEventListener("click", stopAction);
  ui.quit.addEventListener("click", () => runAction(quitProgram));
  for (const button of ui.downloads) {
    button.addEventListener("click", () => runAction(() => download(button.dataset.format)));
  }
  ui["storage-form"].addEventListener("submit", (event) => {
    event.preventDefault();
    browseStorage(chosenFolder() || ".");
  });
  ui["storage-rows"].addEventListener("click", (event) => {
    const entry = event.target.closest(".storage-entry");
    if (entry) browseStorage(entry.dataset.directory);
  });
  ui["storage-parent"].addEventListener("click", () => {
    if (page.storageListing && page.storageListing.parent) browseStorage(page.storageListing.parent);
  });
  ui["storage-more"].addEventListener("click", showMoreRows);
  ui["storage-stop"].addEventListener("click", cancelScan);

  ui["journal-dismiss"].addEventListener("click", dismissJournals);
  ui["journal-list"].addEventListener("click", (event) => {
    const button = event.target.closest(".journal-report");
    if (button) runAction(() => downloadJournalReport(button.dataset.journal));
  });

  selectTab("general");
  pollCycle();
  loadJournals();
  loadHardware();
}

// Outside a page (the rules loaded on their own) there is nothing to start.
if (typeof document !== "undefined") installPage();
