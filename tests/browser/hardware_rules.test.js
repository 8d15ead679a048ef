"use strict";

// The page's plain rules for the hardware identity and for the notice of checks that stopped
// abruptly, as tables: gap labels and lines, identity rows, memory, disk and graphics rows, and
// the dates of an interrupted check.

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadScripts } = require("./script_rules.js");

const { call, value } = loadScripts("monitoring.js", "app.js");

const nbsp = "\u00a0";
const GiB = 1024 ** 3;

test("gap items read in French, field after item, and unknown items stay as they are", () => {
  const cases = [
    ["system", "Système"],
    ["board", "Carte mère"],
    ["firmware", "Micrologiciel"],
    ["processors", "Processeurs"],
    ["memory", "Mémoire"],
    ["disks", "Disques"],
    ["graphics", "Pilotes graphiques"],
    ["system.manufacturer", "Système, fabricant"],
    ["system.serial", "Système, numéro de série"],
    ["system.sku", "Système, référence SKU"],
    ["board.product", "Carte mère, modèle"],
    ["firmware.vendor", "Micrologiciel, éditeur"],
    ["firmware.release_date", "Micrologiciel, date"],
    ["system.colour", "system.colour"],
    ["system.serial.extra", "system.serial.extra"],
    ["volumes", "volumes"],
    ["toString", "toString"],
    ["", ""],
  ];
  for (const [item, label] of cases) assert.equal(call("gapLabel", item), label, item);
});

test("every gap is one line with its reason as the record gives it", () => {
  const doc = {
    tables_intact: false,
    gaps: [
      { item: "memory", reason: "non lisible sans droits d’administrateur" },
      { item: "firmware.version", reason: "tables SMBIOS absentes" },
      { item: "volumes.unanswered", reason: "/mnt/nas ne répond pas" },
    ],
  };
  assert.deepEqual(call("hardwareGapLines", doc), [
    "Tables du micrologiciel incomplètes : lues jusqu’à la première incohérence.",
    `Mémoire${nbsp}: non lisible sans droits d’administrateur`,
    `Micrologiciel, version${nbsp}: tables SMBIOS absentes`,
    `volumes.unanswered${nbsp}: /mnt/nas ne répond pas`,
  ]);
  assert.deepEqual(call("hardwareGapLines", { tables_intact: true, gaps: [], unanswered_volumes: ["/mnt/nas", "/media/usb"] }), [
    `Volumes sans réponse${nbsp}: /mnt/nas, /media/usb`,
  ]);
  assert.deepEqual(call("hardwareGapLines", { tables_intact: null, gaps: [], unanswered_volumes: [] }), []);
  assert.deepEqual(call("hardwareGapLines", { tables_intact: true, gaps: [] }), []);
  assert.deepEqual(call("hardwareGapLines", { tables_intact: null }), []);
});

test("the identity rows: system with its VM, board, firmware with its date and boot mode", () => {
  const cases = [
    [{ system: null, board: null, firmware: null }, []],
    [
      {
        system: { manufacturer: "Lenovo", product: "20XW", version: "ThinkPad X1", chassis: "Notebook", virtual_machine: false, hypervisor: null },
        board: { manufacturer: "LENOVO", product: "20XWCTO1WW", version: null },
        firmware: { vendor: "LENOVO", version: "N32ET75W", release_date: "2021-11-09", uefi_supported: true, boot_mode: "uefi" },
      },
      [
        ["Système", "Lenovo · 20XW · ThinkPad X1"],
        ["Châssis", "Notebook"],
        ["Machine virtuelle", "non"],
        ["Carte mère", "LENOVO · 20XWCTO1WW"],
        ["Micrologiciel", "LENOVO · N32ET75W · du 2021-11-09"],
        ["Démarrage", "UEFI · UEFI pris en charge"],
      ],
    ],
    [
      {
        system: { manufacturer: "QEMU", product: "Standard PC", version: null, chassis: null, virtual_machine: true, hypervisor: "KVM" },
        board: null,
        firmware: { vendor: null, version: null, release_date: null, uefi_supported: null, boot_mode: "legacy" },
      },
      [
        ["Système", "QEMU · Standard PC"],
        ["Machine virtuelle", "KVM"],
        ["Micrologiciel", "—"],
        ["Démarrage", "BIOS (legacy)"],
      ],
    ],
    [
      {
        system: { manufacturer: null, product: null, version: null, chassis: null, virtual_machine: true, hypervisor: null },
        board: { manufacturer: null, product: null, version: null },
        firmware: { vendor: "SeaBIOS", version: "1.16", release_date: null, uefi_supported: false, boot_mode: null },
      },
      [
        ["Système", "—"],
        ["Machine virtuelle", "oui"],
        ["Carte mère", "—"],
        ["Micrologiciel", "SeaBIOS · 1.16"],
        ["Démarrage", "UEFI non pris en charge"],
      ],
    ],
    // Without tables, the processor's hypervisor flag says it; a hypervisor that names itself is named.
    [{ system: null, board: null, firmware: null, virtualization: { processor_flag: true, hypervisor_type: null } },
      [["Machine virtuelle", "oui"]]],
    [{ system: null, board: null, firmware: null, virtualization: { processor_flag: true, hypervisor_type: "xen" } },
      [["Machine virtuelle", "xen"]]],
    [{ system: null, board: null, firmware: null, virtualization: { processor_flag: false, hypervisor_type: null } }, []],
  ];
  for (const [doc, rows] of cases) assert.deepEqual(call("hardwareIdentity", doc), rows, JSON.stringify(doc));
});

test("memory modules: one row per slot, empty slots say so and nothing else", () => {
  const module = (changes) => ({
    locator: "DIMM A1", bank: "BANK 0", installed: true, size_bytes: 8 * GiB, type: "DDR4", form_factor: "SODIMM",
    speed_mts: 3200, configured_speed_mts: 2933, manufacturer: "Samsung", part_number: "M471A1K43DB1-CWE", ...changes,
  });
  const cases = [
    [module({}), { empty: false, cells: ["DIMM A1 · BANK 0", "8 Gio", "DDR4 · SODIMM", "2 933 MT/s".replace(" ", "\u202f"), "Samsung", "M471A1K43DB1-CWE"] }],
    [module({ configured_speed_mts: null }), { empty: false, cells: ["DIMM A1 · BANK 0", "8 Gio", "DDR4 · SODIMM", "3\u202f200 MT/s", "Samsung", "M471A1K43DB1-CWE"] }],
    [module({ size_bytes: null, type: null, form_factor: null, speed_mts: null, configured_speed_mts: null, manufacturer: null, part_number: null }),
      { empty: false, cells: ["DIMM A1 · BANK 0", "—", "—", "—", "—", "—"] }],
    [module({ installed: false, bank: null, size_bytes: null }), { empty: true, cells: ["DIMM A1", "vide", "", "", "", ""] }],
    [module({ installed: false, locator: null, bank: null }), { empty: true, cells: ["—", "vide", "", "", "", ""] }],
  ];
  for (const [device, row] of cases) {
    assert.deepEqual(call("memoryRows", { slots: 2, devices: [device] }), [row], JSON.stringify(device));
  }
  assert.deepEqual(call("memoryRows", null), []);
  assert.equal(call("memoryHeading", { slots: 4, devices: [] }), "Mémoire · 4 emplacements");
  assert.equal(call("memoryHeading", { slots: 1, devices: [] }), "Mémoire · 1 emplacement");
  assert.equal(call("memoryHeading", { slots: null, devices: [] }), "Mémoire");
  assert.deepEqual(value("MODULE_COLUMNS"), ["Emplacement", "Taille", "Type", "Vitesse", "Fabricant", "Référence"]);
});

test("disks: model or a dash, size, bus, virtual, rotational or SSD, serial", () => {
  const disk = (changes) => ({
    name: "nvme0n1", model: "Samsung SSD 980", vendor: null, serial: "S64ANS0T", firmware: "1B4QFXO7",
    size_bytes: 1000204886016, bus: "nvme", rotational: false, volumes: ["/"], ...changes,
  });
  const cases = [
    [disk({}), ["Samsung SSD 980", "931,5 Gio", "nvme", "SSD", "S64ANS0T"]],
    [disk({ vendor: "ATA", model: "ST1000DM010", rotational: true, bus: "sata" }), ["ATA · ST1000DM010", "931,5 Gio", "sata", "disque dur", "S64ANS0T"]],
    // A virtio disk is virtual whatever its rotational flag; without a model it shows a dash, not its device.
    [disk({ name: "vda", model: null, serial: null, size_bytes: 274877906944, bus: "virtio", rotational: true }), ["—", "256 Gio", "virtio", "disque virtuel", "—"]],
    [disk({ name: "sdb", model: null, serial: null, size_bytes: 274877906944, bus: "USB", rotational: null }), ["—", "256 Gio", "USB", "—", "—"]],
    [disk({ size_bytes: null, bus: null }), ["Samsung SSD 980", "—", "—", "SSD", "S64ANS0T"]],
  ];
  for (const [entry, row] of cases) assert.deepEqual(call("diskRows", [entry]), [row], JSON.stringify(entry));
  assert.deepEqual(call("diskRows", undefined), []);
});

test("graphics drivers: adapter with its vendor, driver, the driver's own version text first", () => {
  const cases = [
    [{ name: "GeForce RTX 3060", vendor: "NVIDIA", driver: "NVIDIA", driver_version: "535.104.5", driver_info: "535.104.05" },
      ["NVIDIA · GeForce RTX 3060", "NVIDIA", "535.104.05"]],
    [{ name: "Intel UHD 630", vendor: "Intel", driver: null, driver_version: "101.4644", driver_info: null },
      ["Intel · Intel UHD 630", "—", "101.4644"]],
    [{ name: "Carte graphique", vendor: null, driver: null, driver_version: null, driver_info: null },
      ["Carte graphique", "—", "—"]],
  ];
  for (const [adapter, row] of cases) assert.deepEqual(call("graphicsRows", [adapter]), [row], adapter.name);
});

test("an interrupted check says when it started, when its journal last wrote and which test ran", () => {
  // 2027-01-01 11:00:00 UTC.
  const started = 1798801200;
  const cases = [
    [{ started_at_unix_s: started, last_line_unix_ms: started * 1000 + 2010, kind: "cpu" }, "UTC",
      "commencée le 1 janvier 2027 à 11:00:00, dernière trace à 11:00:02, pendant le test Processeur"],
    [{ started_at_unix_s: started, last_line_unix_ms: started * 1000 + 13 * 3600000, kind: null }, "UTC",
      "commencée le 1 janvier 2027 à 11:00:00, dernière trace le 2 janvier 2027 à 00:00:00"],
    [{ started_at_unix_s: started, last_line_unix_ms: started * 1000 + 60000, kind: "cpu_ram" }, "Europe/Paris",
      "commencée le 1 janvier 2027 à 12:00:00, dernière trace à 12:01:00, pendant le test CPU + RAM"],
    [{ started_at_unix_s: started, last_line_unix_ms: started * 1000 + 2010, kind: "cpu", cause: "machine_restarted" }, "UTC",
      "commencée le 1 janvier 2027 à 11:00:00, dernière trace à 11:00:02, pendant le test Processeur ; la machine a redémarré"],
    [{ started_at_unix_s: started, last_line_unix_ms: started * 1000 + 2010, kind: "cpu", cause: "program_stopped" }, "UTC",
      "commencée le 1 janvier 2027 à 11:00:00, dernière trace à 11:00:02, pendant le test Processeur ; le programme s’est "
      + "arrêté, la machine a continué de fonctionner"],
    [{ started_at_unix_s: started, last_line_unix_ms: started * 1000 + 2010, kind: "cpu", cause: "unknown" }, "UTC",
      "commencée le 1 janvier 2027 à 11:00:00, dernière trace à 11:00:02, pendant le test Processeur"],
  ];
  for (const [journal, zone, line] of cases) assert.equal(call("journalLine", journal, zone), line, zone);
  assert.equal(value("ABRUPT_NOTICE"), "Une vérification précédente s’est arrêtée brutalement");
});

const nvmeHealth = (verdict, reasons, extra = {}) => ({
  verdict, verdict_text: "", reasons, protocol: "nvme", ata: null,
  nvme: {
    temperature_celsius: 41, power_on_hours: 12345, percentage_used: 7, available_spare_percent: 100,
    spare_threshold_percent: 10, ...extra,
  },
});

test("disk health: one row per asked disk, verdict in words, reasons one per line, readings", () => {
  const disks = [
    { name: "nvme0n1", model: "Fast SSD", vendor: null, health: nvmeHealth("bad", ["avertissement critique du disque : support passé en lecture seule", "réserve de secours à son seuil (10 %)"]) },
    { name: "nvme1n1", model: null, vendor: null, health: nvmeHealth("good", ["aucun signe"], { temperature_celsius: null, power_on_hours: "18446744073709551616" }) },
    {
      name: "sda", model: "Disk", vendor: "ATA",
      health: {
        verdict: "caution", reasons: ["3 secteurs réalloués"], protocol: "ata", nvme: null,
        ata: { temperature_celsius: 35, power_on_hours: 40000, wear_used_percent: null, reallocated_sectors: 3, pending_sectors: 0 },
      },
    },
    { name: "vda", model: null, vendor: null, health: { verdict: "unknown", reasons: ["disque virtuel sans données SMART"], protocol: "none", nvme: null, ata: null } },
    { name: "sdz", model: null, vendor: null, health: null },
    { name: "odd", model: null, vendor: null, health: { verdict: "toString", reasons: ["?"], protocol: "none", nvme: null, ata: null } },
  ];
  const nnbsp = "\u202f";
  assert.deepEqual(call("diskHealthRows", disks), [
    {
      tone: "bad",
      cells: ["Fast SSD", "Mauvais",
        "avertissement critique du disque : support passé en lecture seule\nréserve de secours à son seuil (10 %)",
        `41${nnbsp}°C · 12${nnbsp}345${nnbsp}h de fonctionnement · usure 7${nnbsp}% · réserve 100${nnbsp}% (seuil 10${nnbsp}%)`],
    },
    {
      tone: "good",
      cells: ["nvme1n1", "Bon", "aucun signe",
        `18446744073709551616${nnbsp}h de fonctionnement · usure 7${nnbsp}% · réserve 100${nnbsp}% (seuil 10${nnbsp}%)`],
    },
    {
      tone: "caution",
      cells: ["ATA · Disk", "Prudence", "3 secteurs réalloués",
        `35${nnbsp}°C · 40${nnbsp}000${nnbsp}h de fonctionnement · 3 réalloués · 0 en attente`],
    },
    { tone: "unknown", cells: ["vda", "Inconnu", "disque virtuel sans données SMART", "—"] },
    { tone: "unknown", cells: ["odd", "Inconnu", "?", "—"] },
  ]);
  assert.deepEqual(call("diskHealthRows", []), []);
  assert.deepEqual(call("diskHealthRows", undefined), []);
});

test("disk health: the closed block names the bad disks and those to watch, and nothing else", () => {
  const disk = (verdict) => ({ name: "d", health: { verdict, reasons: ["r"], nvme: null, ata: null } });
  const cases = [
    [[], ""],
    [[disk("good"), disk("unknown")], ""],
    [[disk("bad")], "1 disque en mauvais état"],
    [[disk("bad"), disk("bad"), disk("good")], "2 disques en mauvais état"],
    [[disk("caution")], "1 disque à surveiller"],
    [[disk("caution"), disk("bad"), disk("caution")], "1 disque en mauvais état, 2 disques à surveiller"],
  ];
  for (const [disks, text] of cases) assert.equal(call("diskHealthAlert", disks), text, JSON.stringify(disks));
});

test("disk health: the disk of a folder, and the warning before a storage test on a bad or worn one", () => {
  const health = (verdict, reasons) => ({ verdict, reasons, nvme: null, ata: null });
  const disks = [
    { name: "nvme0n1", model: "Fast SSD", vendor: null, volumes: ["/", "/boot/efi"], health: health("good", ["aucun signe"]) },
    { name: "sda", model: "Old Disk", vendor: "ATA", volumes: ["/home", "/mnt/data"], health: health("bad", ["3 secteurs réalloués", "attribut 05 à 10, seuil de 10 atteint"]) },
    { name: "sdb", model: null, vendor: null, volumes: ["/mnt/data/deep"], health: health("caution", ["1 secteur réalloué"]) },
    { name: "\\\\.\\PhysicalDrive1", model: "USB Disk", vendor: null, volumes: ["D:\\"], health: health("bad", ["l’autodiagnostic SMART du disque annonce une panne"]) },
  ];
  const holding = [
    ["/home/camille", "sda"], ["/home", "sda"], ["/homework", "nvme0n1"], ["/mnt/data/deep/x", "sdb"],
    ["/mnt/data/deeper", "sda"], ["/var/tmp", "nvme0n1"], ["d:\\Photos", "\\\\.\\PhysicalDrive1"],
    ["D:/Photos", "\\\\.\\PhysicalDrive1"], ["E:\\x", null], [".", null], ["photos", null],
  ];
  for (const [folder, name] of holding) {
    const disk = call("diskHolding", disks, folder);
    assert.equal(disk ? disk.name : null, name, folder);
  }
  assert.equal(call("folderHealthWarning", disks, "/home/camille"),
    "Le disque de ce dossier (ATA · Old Disk) est jugé «\u00a0Mauvais\u00a0» : 3 secteurs réalloués ; attribut 05 à 10, seuil de 10 atteint");
  assert.equal(call("folderHealthWarning", disks, "/mnt/data/deep"),
    "Le disque de ce dossier (sdb) est jugé «\u00a0Prudence\u00a0» : 1 secteur réalloué");
  assert.equal(call("folderHealthWarning", disks, "/var/tmp"), "");
  assert.equal(call("folderHealthWarning", disks, "."), "");
  assert.equal(call("folderHealthWarning", [], "/home"), "");
});
