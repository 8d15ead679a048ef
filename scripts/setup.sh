#!/usr/bin/env bash
# Installs the Debian packages that building and running the program need. With --tests, also
# everything the tests need: GoogleTest, the Windows cross build and Wine, Chromium and the
# browser tests' npm packages, clang for the fuzz targets, the software Vulkan driver under a
# virtual display. Any further arguments are more packages to install (scripts/setup-bench.sh
# names the benchmarks' peer tools).
# Idempotent and non-interactive; run as root (CI and the developer machines are root).
#   usage: scripts/setup.sh [--tests] [PACKAGE...]
set -euo pipefail
cd "$(dirname "$0")/.."

tests=false
if [ "${1:-}" = "--tests" ]; then
  tests=true
  shift
fi

# Building and running the program.
packages=(
  build-essential cmake pkg-config
  libexpected-dev libcli11-dev nlohmann-json3-dev
  libboost1.81-dev
  libpci-dev pci.ids
  libvulkan-dev libvulkan-volk-dev glslang-tools
  "$@"
)
if "$tests"; then
  packages+=(
    ninja-build ccache
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    mesa-vulkan-drivers xvfb
    chromium fonts-dejavu-core libfaketime poppler-utils
    clang libclang-rt-dev
    python3 python3-jsonschema
    dmidecode
    g++-mingw-w64-x86-64-posix wine64
    # Disk health: skdump decodes the SMART dumps the parser is checked against, and the small
    # virtual machine of tests/vm/ boots with emulated disks that smartctl reads beside us.
    libatasmart-bin smartmontools qemu-system-x86 busybox-static
  )
  # The browser tests run on the machine's Node.js and npm when it has them (playwright-core
  # wants Node 20 or later); Debian's are the fallback on a machine without any.
  if ! command -v node >/dev/null; then
    packages+=(nodejs)
  fi
  if ! command -v npm >/dev/null; then
    packages+=(npm)
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if "$tests"; then
  bash scripts/setup-vm-kernel.sh
  # The browser tests' npm packages, exactly as locked.
  (cd tests/browser && npm ci --no-audit --no-fund)
fi
