#!/usr/bin/env bash
# Installs what the benchmarks need on top of the build and test packages: the public peer
# tools that the bench scripts run side by side with the program. Idempotent and
# non-interactive; run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/setup.sh --tests hyperfine python3 stress-ng fio libopenblas-dev wrk
