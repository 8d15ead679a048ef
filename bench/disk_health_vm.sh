#!/usr/bin/env bash
# Runs bench/disk_health_bench inside the test machine of tests/vm/ (QEMU TCG, so every ioctl is
# emulated: an upper bound for real drives), on two NVMe controllers and two SATA disks, as root.
#   usage: bench/disk_health_vm.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?usage: disk_health_vm.sh BUILD_DIR}")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for disk in nvme0 nvme1 sata0 sata1; do truncate -s 16M "$work/$disk.img"; done
cat >"$work/guest.sh" <<'GUEST'
wait_for /dev/nvme0 /dev/nvme1 /dev/sda /dev/sdb
sleep 1
section bench /usr/bin/disk_health_bench --benchmark_min_time=0.5
GUEST
python3 "$here/../tests/vm/boot_vm.py" --work "$work" --guest "$work/guest.sh" \
  --program "$build/bench/disk_health_bench=/usr/bin/disk_health_bench" \
  --module crct10dif_generic --module crc64_rocksoft_generic --module nvme --module ahci --module sd_mod \
  --timeout 300 -- \
  -drive "file=$work/nvme0.img,if=none,id=n0,format=raw" -device nvme,serial=BENCH0,drive=n0 \
  -drive "file=$work/nvme1.img,if=none,id=n1,format=raw" -device nvme,serial=BENCH1,drive=n1 \
  -drive "file=$work/sata0.img,if=none,id=s0,format=raw" -device ide-hd,drive=s0,bus=ide.0 \
  -drive "file=$work/sata1.img,if=none,id=s1,format=raw" -device ide-hd,drive=s1,bus=ide.1
cat "$work/out/bench"
