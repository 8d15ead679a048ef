#!/usr/bin/env python3
"""Disk health on real emulated disks: one boot of the machine of boot_vm.py with six NVMe
controllers (critical warnings 0, 1, 2, 4, 8, 16), a SATA disk on the q35 AHCI bus and a virtio
disk. Inside, as root, `zirtavo-check info --hardware` and Debian's smartctl read the same
disks; every value the program shows must be smartctl's: NVMe temperature, spare and its
threshold, percentage used, data units, power-on hours and the other counters; every ATA
attribute's current, worst, threshold and raw value, the self-assessment, temperature and
power-on hours. Each critical-warning bit must become its reason and "Mauvais", the virtio disk
"Inconnu" with its reason, and the same command run as the user nobody must say
"droits administrateur nécessaires" for the NVMe and SATA disks. Every document must be valid
against schemas/hardware.schema.json.

  usage: disk_health_vm.py ZIRTAVO_CHECK WORK_DIR
"""

import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "..", "..", "schemas", "hardware.schema.json")
WARNINGS = [0, 1, 2, 4, 8, 16]
REASONS = {
    1: "avertissement critique du disque : réserve de secours sous son seuil",
    2: "avertissement critique du disque : température hors des limites du disque",
    4: "avertissement critique du disque : fiabilité dégradée (erreurs internes du support)",
    8: "avertissement critique du disque : support passé en lecture seule",
    16: "avertissement critique du disque : échec de la sauvegarde de la mémoire volatile",
}
KEYS = {1: ["spare_below_threshold"], 2: ["temperature"], 4: ["reliability_degraded"], 8: ["read_only"],
        16: ["volatile_backup_failed"], 0: []}

failures = []
passes = 0


def check(condition, what):
    global passes
    if condition:
        passes += 1
    else:
        failures.append(what)
        print("FAIL: " + what)


def equal(mine, theirs, what):
    check(mine == theirs, "%s: the program says %r, smartctl %r" % (what, mine, theirs))


def main():
    program, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    qemu = []
    for i, warning in enumerate(WARNINGS):
        image = os.path.join(work, "nvme%d.img" % i)
        with open(image, "wb") as f:
            # The second controller holds the file system of a storage test.
            f.truncate((64 if i == 1 else 4) << 20)
        qemu += ["-drive", "file=%s,if=none,id=nvme%d,format=raw" % (image, i),
                 "-device", "nvme,serial=ZCHKNVME%d,drive=nvme%d,smart_critical_warning=%d" % (i, i, warning)]
    for name in ("sata", "virtio"):
        with open(os.path.join(work, name + ".img"), "wb") as f:
            f.truncate(16 << 20)
    qemu += ["-drive", "file=%s,if=none,id=sata,format=raw" % os.path.join(work, "sata.img"),
             "-device", "ide-hd,drive=sata,bus=ide.0,serial=ZCHKSATA",
             "-drive", "file=%s,if=none,id=virtio,format=raw" % os.path.join(work, "virtio.img"),
             "-device", "virtio-blk-pci,drive=virtio,serial=ZCHKVIRTIO"]
    boot = subprocess.run([sys.executable, os.path.join(HERE, "boot_vm.py"), "--work", work,
                           "--guest", os.path.join(HERE, "disk_health_guest.sh"),
                           "--program", program + "=/usr/bin/zirtavo-check",
                           "--program", "/usr/sbin/smartctl",
                           "--module", "crct10dif_generic", "--module", "crc64_rocksoft_generic",
                           "--module", "nvme", "--module", "ahci", "--module", "sd_mod",
                           "--module", "virtio_pci", "--module", "virtio_blk",
                           "--module", "crc32c_generic", "--module", "ext4",
                           "--timeout", "240", "--"] + qemu)
    if boot.returncode != 0:
        sys.exit(boot.returncode)
    out = os.path.join(work, "out")

    def document(name):
        with open(os.path.join(out, name)) as f:
            text = f.read()
        try:
            return json.loads(text)
        except ValueError:
            failures.append(name + " is not JSON: " + text[:2000])
            return None

    hardware = document("hardware")
    nobody = document("hardware-nobody")
    if hardware is None or nobody is None:
        report()
    # The schemas' own validator, which resolves their references to each other.
    sys.path.insert(0, os.path.join(HERE, "..", "schemas"))
    import pathlib
    from validate import validator_with_neighbours
    with open(SCHEMA) as f:
        validator = validator_with_neighbours(json.load(f), pathlib.Path(SCHEMA).parent)
    for name, doc in (("hardware", hardware), ("hardware-nobody", nobody)):
        problems = [e.message for e in validator.iter_errors(doc)]
        check(not problems, "%s against the schema: %s" % (name, problems[:3]))

    disks = {d["serial"]: d for d in hardware["disks"]}
    check(len(hardware["disks"]) == 8, "eight disks listed, got %s" % [d["name"] for d in hardware["disks"]])

    for i, warning in enumerate(WARNINGS):
        serial = "ZCHKNVME%d" % i
        disk = disks.get(serial)
        smart = document("smartctl-nvme%d" % i)
        if disk is None or smart is None:
            check(False, serial + " is missing")
            continue
        equal(smart.get("serial_number"), serial, "smartctl's /dev/nvme%d serial" % i)
        health = disk["health"]
        nvme = health["nvme"] or {}
        log = smart["nvme_smart_health_information_log"]
        what = serial + " "
        for mine, theirs in [("critical_warning", "critical_warning"), ("temperature_celsius", "temperature"),
                             ("available_spare_percent", "available_spare"),
                             ("spare_threshold_percent", "available_spare_threshold"),
                             ("percentage_used", "percentage_used"), ("data_units_read", "data_units_read"),
                             ("data_units_written", "data_units_written"), ("host_read_commands", "host_reads"),
                             ("host_write_commands", "host_writes"),
                             ("controller_busy_minutes", "controller_busy_time"), ("power_cycles", "power_cycles"),
                             ("power_on_hours", "power_on_hours"), ("unsafe_shutdowns", "unsafe_shutdowns"),
                             ("media_errors", "media_errors"), ("error_log_entries", "num_err_log_entries"),
                             ("warning_temperature_minutes", "warning_temp_time"),
                             ("critical_temperature_minutes", "critical_comp_time")]:
            equal(nvme.get(mine), log.get(theirs), what + mine)
        equal(nvme.get("critical_warning"), warning, what + "critical warning set by QEMU")
        equal(nvme.get("critical_warnings"), KEYS[warning], what + "critical warning names")
        if warning == 0:
            equal(health["verdict_text"], "Bon", what + "verdict")
        else:
            equal(health["verdict_text"], "Mauvais", what + "verdict")
            check(REASONS[warning] in health["reasons"], what + "reason %r in %r" % (REASONS[warning], health["reasons"]))
            # smartctl sees the same bit.
            check(smart["smart_status"]["passed"] is False, what + "smartctl's status")
        nobody_disk = next((d for d in nobody["disks"] if d["serial"] == serial), None)
        check(nobody_disk is not None and nobody_disk["health"]["verdict_text"] == "Inconnu" and
              nobody_disk["health"]["reasons"] == ["droits administrateur nécessaires"],
              what + "as nobody: %r" % (nobody_disk and nobody_disk["health"]))

    sata = disks.get("ZCHKSATA")
    smart = document("smartctl-sda")
    if sata is None or smart is None:
        check(False, "the SATA disk is missing")
    else:
        health = sata["health"]
        ata = health["ata"] or {}
        table = {a["id"]: a for a in smart["ata_smart_attributes"]["table"]}
        mine = {a["id"]: a for a in ata.get("attributes", [])}
        equal(sorted(mine), sorted(table), "SATA attribute ids")
        for ident in sorted(set(mine) & set(table)):
            a, b = mine[ident], table[ident]
            what = "SATA attribute %d " % ident
            equal(a["current"], b["value"], what + "current")
            equal(a["worst"], b["worst"], what + "worst")
            equal(a["threshold"], b["thresh"], what + "threshold")
            equal(a["flags"], b["flags"]["value"], what + "flags")
            equal(int.from_bytes(bytes.fromhex(a["raw_bytes"]), "little"), b["raw"]["value"], what + "raw bytes")
            shown = re.match(r"\d+", b["raw"]["string"])
            equal(a["raw_value"], int(shown.group(0)) if shown else None, what + "raw value as decoded")
        equal(ata.get("self_assessment_passed"), smart["smart_status"]["passed"], "SATA self-assessment")
        equal(ata.get("temperature_celsius"), smart.get("temperature", {}).get("current"), "SATA temperature")
        equal(ata.get("power_on_hours"), smart.get("power_on_time", {}).get("hours"), "SATA power-on hours")
        equal(ata.get("power_cycles"), smart.get("power_cycle_count"), "SATA power cycles")
        equal(health["verdict_text"], "Bon", "SATA verdict")
        nobody_disk = next((d for d in nobody["disks"] if d["serial"] == "ZCHKSATA"), None)
        check(nobody_disk is not None and nobody_disk["health"]["reasons"] == ["droits administrateur nécessaires"],
              "SATA as nobody: %r" % (nobody_disk and nobody_disk["health"]))

    virtio = next((d for d in hardware["disks"] if d["bus"] == "virtio"), None)
    check(virtio is not None and virtio["health"]["verdict_text"] == "Inconnu" and
          virtio["health"]["reasons"] == ["disque virtuel sans données SMART"],
          "virtio disk: %r" % (virtio and virtio["health"]))
    check_storage_on_bad_disk(out)
    report()


def check_storage_on_bad_disk(out):
    """The storage test on the controller whose spare is below its threshold: the finding that the
    disk was already bad before the test, in the journal's row facts and in the HTML report."""
    def text(name):
        with open(os.path.join(out, name)) as f:
            return f.read()

    said = ("Avant le test, le disque était déjà jugé «\u00a0Mauvais\u00a0» : avertissement critique du disque : "
            "réserve de secours sous son seuil")
    status = text("storage-bad.status").strip()
    check(status == "0", "the storage test on the bad disk passed (status %s): %s" % (status, text("storage-bad")[-800:]))
    lines = [json.loads(line) for line in text("storage-bad-journal").splitlines() if line.strip()]
    findings = []

    def walk(value):
        if isinstance(value, dict):
            if "disk_findings" in value:
                findings.extend(value["disk_findings"])
            for item in value.values():
                walk(item)
        elif isinstance(value, list):
            for item in value:
                walk(item)

    walk(lines)
    equal(findings, [said], "the journal's disk findings")
    header = lines[0] if lines else {}
    verdicts = [d["health"]["verdict_text"] for d in header.get("hardware", {}).get("disks", []) if d.get("serial") == "ZCHKNVME1"]
    equal(verdicts, ["Mauvais"], "the journal header's health of the tested disk")
    html = text("storage-bad-html")
    check("<dt>Santé du disque</dt>" in html and said in html, "the HTML report names the bad disk with the test")
    check(">Santé des disques</th>" in html, "the HTML report has its disk health rows")


def report():
    print("%d passed, %d failed" % (passes, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
