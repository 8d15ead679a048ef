#!/usr/bin/env bash
# Wall time of the whole `zirtavo-check info --hardware` process on this machine (start-up,
# firmware tables, disks, graphics drivers, printing), over many runs, against the 50 ms goal,
# beside the process's bare start-up (`--version`) measured the same way; then the parser's
# in-process cost on a 64 KiB table from the smbios_bench program (goal: under 1 ms).
# Usage: bench/hardware_info_bench.sh BUILD_DIR   (configured with -DZIRTAVO_BENCHMARKS=ON)
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
binary="$build/zirtavo-check"
runs=30

measure() {
  "$binary" "$@" > /dev/null  # warm the page cache once
  local total=0 worst=0 start end elapsed
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$binary" "$@" > /dev/null
    end=$(date +%s%N)
    elapsed=$(( (end - start) / 1000 ))
    total=$(( total + elapsed ))
    (( elapsed > worst )) && worst=$elapsed
  done
  echo "$(( total / runs )) $worst"
}

read -r mean worst < <(measure info --hardware)
read -r base_mean base_worst < <(measure --version)
echo "info --hardware process: mean ${mean} us, worst ${worst} us over ${runs} runs (goal: under 50000 us)"
echo "bare start-up (--version): mean ${base_mean} us, worst ${base_worst} us"
awk -v mean="$mean" -v base="$base_mean" \
  'BEGIN { printf "info --hardware: %.1f %% of the 50 ms goal, %.2f times the bare start-up\n", mean / 500, mean / base }'

"$build/bench/smbios_bench" --benchmark_min_time=0.2
