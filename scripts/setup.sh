#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need, and any further packages
# named as arguments (scripts/setup-bench.sh names the benchmarks' peer tools).
# Idempotent and non-interactive; run as root (CI and the developer machines are root).
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build ccache
  libexpected-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libboost1.81-dev
  libpci-dev pci.ids
  libvulkan-dev libvulkan-volk-dev glslang-tools mesa-vulkan-drivers xvfb
  chromium fonts-dejavu-core libfaketime
  clang libclang-rt-dev
  python3 python3-jsonschema
  g++-mingw-w64-x86-64-posix wine64
  "$@"
)
# The browser tests run on the machine's Node.js and npm when it has them (playwright-core wants
# Node 20 or later); Debian's are the fallback on a machine without any.
if ! command -v node >/dev/null; then
  packages+=(nodejs)
fi
if ! command -v npm >/dev/null; then
  packages+=(npm)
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

# The browser tests' npm packages, exactly as locked.
(cd "$(dirname "$0")/../tests/browser" && npm ci --no-audit --no-fund)
