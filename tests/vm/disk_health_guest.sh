# Inside the machine of disk_health_vm.py: six NVMe controllers (critical warnings 0, then each
# of the five bits QEMU can raise), a SATA disk on the AHCI bus and a virtio disk.
wait_for /dev/nvme0 /dev/nvme1 /dev/nvme2 /dev/nvme3 /dev/nvme4 /dev/nvme5 /dev/sda /dev/vda
# The disks' names settle before the program lists them.
sleep 1
section hardware /usr/bin/zirtavo-check info --hardware
section hardware-nobody su nobody -c "/usr/bin/zirtavo-check info --hardware"
for n in 0 1 2 3 4 5; do
  section smartctl-nvme$n /usr/sbin/smartctl --all --json /dev/nvme$n
done
section smartctl-sda /usr/sbin/smartctl --all --json /dev/sda
# A storage test on a disk already judged bad (the controller whose spare is below its
# threshold), with its journal and HTML report.
mkdir -p /mnt/bad
mke2fs -q /dev/nvme1n1 && mount -t ext4 /dev/nvme1n1 /mnt/bad
section storage-bad /usr/bin/zirtavo-check run storage --seconds 1 --mib 4 --directory /mnt/bad \
  --journal /tmp/bad.jsonl --html /tmp/bad.html
section storage-bad-journal cat /tmp/bad.jsonl
section storage-bad-html cat /tmp/bad.html
