#!/usr/bin/env bash
# Takes Debian's current kernel (the package linux-image-amd64 points at) out of its package
# into /var/cache/zirtavo-vm/<package>/, for the virtual machine of tests/vm/: the kernel image
# and the modules of the device drivers, file systems and the checksums they use. The package is never installed, so
# the machine keeps its own kernel, boot files and module tree. Idempotent.
#   usage: scripts/setup-vm-kernel.sh
set -euo pipefail
cache=/var/cache/zirtavo-vm
package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
if [ -z "$package" ]; then
  echo "setup-vm-kernel.sh: apt knows no linux-image-amd64 (run apt-get update first)" >&2
  exit 1
fi
# The stamp names what was taken out; a cache from an older list is taken out again.
stamp="kernel image, modules of drivers lib crypto block fs"
if [ "$(cat "$cache/$package/.taken" 2>/dev/null)" = "$stamp" ]; then
  ln -sfn "$package" "$cache/current"
  exit 0
fi
download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
chmod 755 "$download"
chown _apt "$download" 2>/dev/null || true
(cd "$download" && apt-get download -q "$package")
target="$cache/$package"
rm -rf "$target.partial"
mkdir -p "$target.partial"
dpkg-deb --fsys-tarfile "$download"/*.deb | tar -x -C "$target.partial" --wildcards \
  './boot/vmlinuz-*' './lib/modules/*/modules.*' './lib/modules/*/kernel/drivers/*' \
  './lib/modules/*/kernel/lib/*' './lib/modules/*/kernel/crypto/*' './lib/modules/*/kernel/block/*' \
  './lib/modules/*/kernel/fs/*'
mv "$target.partial"/boot/vmlinuz-* "$target.partial/vmlinuz"
echo "$stamp" >"$target.partial/.taken"
rm -rf "$target"
mv "$target.partial" "$target"
ln -sfn "$package" "$cache/current"
echo "setup-vm-kernel.sh: $package in $target"
