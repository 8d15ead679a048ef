#!/usr/bin/env python3
"""Boots a small QEMU machine (TCG, q35) on Debian's kernel with a busybox initramfs that holds
the given programs (with the shared libraries they need, found by ldd), runs a guest shell
script in it as root, and hands back what the script sent on the second serial port.

The guest script is sourced by the initramfs's /init once /proc, /sys and /dev are mounted and
the asked kernel modules are loaded. It has two helpers:
  section NAME COMMAND...   runs the command, its output and exit status sent as section NAME
  wait_for PATH...          waits (up to 20 s) until each path exists
Each section lands in WORK/out/NAME, its exit status in WORK/out/NAME.status. The kernel log and
the console are in WORK/console.log.

Exit status: 0 when the guest finished its script, 1 when it did not (timeout, crash), 77 when
qemu-system-x86_64 cannot start here (the caller then skips), 2 for a usage error.

  usage: boot_vm.py --work DIR --guest SCRIPT [--program HOST[=GUEST]]... [--module NAME]...
                    [--timeout SECONDS] [--memory MIB] [--cpus N] [-- QEMU ARGUMENTS...]
The kernel is /var/cache/zirtavo-vm/current (scripts/setup-vm-kernel.sh), or ZIRTAVO_VM_KERNEL.
"""

import argparse
import gzip
import os
import re
import shutil
import stat
import subprocess
import sys
import time

SKIP = 77
BUSYBOX = "/bin/busybox"

INIT = r"""#!/bin/busybox sh
/bin/busybox mkdir -p /bin /sbin /usr/bin /usr/sbin /proc /sys /dev /tmp /run
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/usr/bin:/usr/sbin HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
chmod 1777 /tmp
for module in $(cat /modules.order); do insmod "/modules/$module.ko" || echo "insmod $module failed"; done
stty -F /dev/ttyS1 raw -echo 2>/dev/null
exec 3>/dev/ttyS1
section() {
  local name="$1"
  shift
  echo "@@@ BEGIN $name" >&3
  "$@" >&3 2>&1
  local status=$?
  echo "" >&3
  echo "@@@ END $name $status" >&3
}
wait_for() {
  for path in "$@"; do
    i=0
    while [ ! -e "$path" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
  done
}
. /guest.sh
echo "@@@ DONE" >&3
sync
poweroff -f
"""


def fail(message, status=1):
    print("boot_vm.py: " + message, file=sys.stderr)
    sys.exit(status)


def qemu_can_start(qemu):
    try:
        subprocess.run([qemu, "-machine", "q35", "-accel", "tcg", "-nodefaults", "-display", "none",
                        "-S", "-monitor", "none", "-version"], check=True, capture_output=True, timeout=20)
        return True
    except (OSError, subprocess.SubprocessError):
        return False


class Cpio:
    """A newc archive written entry by entry."""

    def __init__(self):
        self.data = bytearray()
        self.inode = 1
        self.seen = set()

    def _entry(self, name, mode, body=b"", target=None):
        if name in self.seen:
            return
        self.seen.add(name)
        if target is not None:
            body = target.encode()
        fields = [self.inode, mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(name) + 1, 0]
        self.inode += 1
        header = b"070701" + b"".join(b"%08X" % f for f in fields)
        self.data += header + name.encode() + b"\0"
        self.data += b"\0" * (-len(self.data) % 4)
        self.data += body
        self.data += b"\0" * (-len(self.data) % 4)

    def directory(self, name):
        parts = name.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            self._entry("/".join(parts[:i]), stat.S_IFDIR | 0o755)

    def file(self, name, body, mode=0o755):
        name = name.strip("/")
        if "/" in name:
            self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFREG | mode, body)

    def symlink(self, name, target):
        name = name.strip("/")
        if "/" in name:
            self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFLNK | 0o777, target=target)

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.data)


def shared_libraries(path):
    """The libraries `path` loads, as ldd resolves them on this machine (the loader included)."""
    out = subprocess.run(["ldd", path], capture_output=True, text=True)
    if out.returncode != 0:
        return []  # a static program
    libraries = []
    for line in out.stdout.splitlines():
        match = re.search(r"(/\S+) \(0x", line)
        if match:
            libraries.append(match.group(1))
    return libraries


def add_host_path(archive, path):
    """Adds `path` as this machine lays it out: each symbolic link on the way (/lib64 -> usr/lib64
    and such) as a link, with what it points at, so the loader and the libraries are found inside
    under the names ldd gave."""
    parts = os.path.normpath(path).strip("/").split("/")
    current = ""
    for part in parts[:-1]:
        current += "/" + part
        if os.path.islink(current):
            add_host_directory(archive, os.path.realpath(current))
            archive.symlink(current, os.readlink(current))
        else:
            archive.directory(current)
    if os.path.islink(path):
        add_host_path(archive, os.path.realpath(path))
        archive.symlink(path, os.readlink(path))
        return
    with open(path, "rb") as f:
        archive.file(path, f.read())


def add_host_directory(archive, directory):
    """Adds the real directory `directory` (no link on its way) and its parents."""
    archive.directory(directory)


def module_index(kernel):
    release = os.listdir(os.path.join(kernel, "lib", "modules"))[0]
    root = os.path.join(kernel, "lib", "modules", release)
    index = {}
    for directory, _, files in os.walk(root):
        for name in files:
            if name.endswith(".ko"):
                index[name[:-3].replace("-", "_")] = os.path.join(directory, name)
    return index


def module_order(index, names):
    """`names` and what they depend on (the depends= field of each module's information), in
    loading order."""
    order = []

    def visit(name):
        name = name.replace("-", "_")
        if name in order:
            return
        if name not in index:
            fail("the kernel has no module " + name)
        with open(index[name], "rb") as f:
            match = re.search(rb"depends=([^\x00]*)\x00", f.read())
        for dependency in (match.group(1).decode().split(",") if match else []):
            if dependency:
                visit(dependency)
        order.append(name)

    for name in names:
        visit(name)
    return order


def build_initramfs(args, kernel, path):
    archive = Cpio()
    with open(BUSYBOX, "rb") as f:
        archive.file("bin/busybox", f.read())
    archive.file("init", INIT.encode())
    with open(args.guest, "rb") as f:
        archive.file("guest.sh", f.read())
    archive.file("etc/passwd", b"root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n", 0o644)
    archive.file("etc/group", b"root:x:0:\nnogroup:x:65534:\n", 0o644)
    archive.directory("root")
    for program in args.program:
        host, _, guest = program.partition("=")
        guest = guest or host
        # Debug information is most of a built program's size; the machine needs none of it.
        stripped = os.path.join(args.work, "stripped-" + os.path.basename(host))
        if subprocess.run(["strip", "-o", stripped, host], capture_output=True).returncode != 0:
            shutil.copyfile(host, stripped)
        with open(stripped, "rb") as f:
            archive.file(guest, f.read())
        for library in shared_libraries(host):
            add_host_path(archive, library)
    index = module_index(kernel)
    order = module_order(index, args.module)
    for name in order:
        with open(index[name], "rb") as f:
            archive.file("modules/" + name + ".ko", f.read(), 0o644)
    archive.file("modules.order", ("\n".join(order) + "\n").encode(), 0o644)
    with open(path, "wb") as f:
        f.write(gzip.compress(archive.finish(), compresslevel=1))


def split_sections(data, out):
    os.makedirs(out, exist_ok=True)
    done = False
    name, lines = None, []
    for line in data.decode("utf-8", "replace").splitlines():
        line = line.rstrip("\r")
        if name is None:
            if line.startswith("@@@ BEGIN "):
                name, lines = line[len("@@@ BEGIN "):], []
            elif line == "@@@ DONE":
                done = True
            continue
        match = re.fullmatch(r"@@@ END (\S+) (\d+)", line)
        if match and match.group(1) == name:
            text = "\n".join(lines)
            with open(os.path.join(out, name), "w") as f:
                f.write(text[:-1] if text.endswith("\n") else text)
            with open(os.path.join(out, name + ".status"), "w") as f:
                f.write(match.group(2) + "\n")
            name = None
        else:
            lines.append(line)
    return done


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work", required=True)
    parser.add_argument("--guest", required=True)
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("--module", action="append", default=[])
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--memory", type=int, default=512)
    parser.add_argument("--cpus", type=int, default=1)
    parser.add_argument("qemu_args", nargs="*")
    args = parser.parse_args()

    qemu = shutil.which("qemu-system-x86_64")
    if not qemu or not qemu_can_start(qemu):
        print("qemu-system-x86_64 cannot start here")
        sys.exit(SKIP)
    kernel = os.environ.get("ZIRTAVO_VM_KERNEL", "/var/cache/zirtavo-vm/current")
    if not os.path.exists(os.path.join(kernel, "vmlinuz")):
        fail(kernel + "/vmlinuz is missing: run scripts/setup-vm-kernel.sh (scripts/setup.sh --tests does)")
    if not os.path.exists(BUSYBOX):
        fail(BUSYBOX + " is missing: install busybox-static")
    os.makedirs(args.work, exist_ok=True)
    initramfs = os.path.join(args.work, "initramfs.cpio.gz")
    build_initramfs(args, kernel, initramfs)

    console = os.path.join(args.work, "console.log")
    data = os.path.join(args.work, "data.log")
    command = [qemu, "-machine", "q35", "-accel", "tcg", "-cpu", "max", "-m", str(args.memory),
               "-smp", str(args.cpus), "-nodefaults", "-nographic", "-no-reboot", "-monitor", "none",
               "-serial", "file:" + console, "-serial", "file:" + data,
               "-kernel", os.path.join(kernel, "vmlinuz"), "-initrd", initramfs,
               "-append", "console=ttyS0 panic=-1 rdinit=/init loglevel=4"] + args.qemu_args
    started = time.monotonic()
    try:
        run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=args.timeout)
    except subprocess.TimeoutExpired:
        fail("the machine did not finish within %g s (see %s)" % (args.timeout, console))
    print("boot_vm.py: the machine ran %.1f s" % (time.monotonic() - started))
    if run.returncode != 0:
        fail("qemu-system-x86_64 ended with status %d: %s" % (run.returncode, run.stderr.decode(errors="replace")))
    with open(data, "rb") as f:
        finished = split_sections(f.read(), os.path.join(args.work, "out"))
    if not finished:
        fail("the guest script did not finish (see %s)" % console)


if __name__ == "__main__":
    main()
