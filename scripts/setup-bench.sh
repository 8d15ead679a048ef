#!/usr/bin/env bash
# Installs what the benchmarks need on top of scripts/setup.sh: the public peer tools that the
# bench scripts run side by side with the program. Idempotent and non-interactive; run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

packages=(
  hyperfine
  python3 stress-ng fio libopenblas-dev
)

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
