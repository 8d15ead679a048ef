#!/usr/bin/env bash
# Wall time of the whole `zirtavo-check info` process on this machine (start-up, probing,
# inventory, printing), over many runs, against the 100 ms goal; then the in-process costs
# of the inventory and of one monitor sample from the host_bench program.
# Usage: bench/info_bench.sh BUILD_DIR   (configured with -DZIRTAVO_BENCHMARKS=ON)
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR}
binary="$build/zirtavo-check"
runs=50

"$binary" info > /dev/null  # warm the page cache once
total=0
worst=0
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  "$binary" info > /dev/null
  end=$(date +%s%N)
  elapsed=$(( (end - start) / 1000 ))
  total=$(( total + elapsed ))
  (( elapsed > worst )) && worst=$elapsed
done
mean=$(( total / runs ))
echo "info process: mean ${mean} us, worst ${worst} us over ${runs} runs (goal: under 100000 us)"
awk -v mean="$mean" 'BEGIN { printf "info process: %.1f %% of the 100 ms goal\n", mean / 1000 }'

"$build/bench/host_bench" --benchmark_min_time=0.2
