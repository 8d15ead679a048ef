#!/usr/bin/env bash
# Runs each fuzz target for at least a million executions from its seed corpus and prints,
# per target, the executions, the coverage reached (libFuzzer's covered edges and features)
# and the corpus it grew. A crash ends the script with the target's output.
#
# Usage: bench/fuzz.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  the fuzz build (default build-fuzz; made here with clang when missing)
#   RUNS       executions per target (default 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
runs=${2:-1000000}
if [ ! -x "$build/fuzz_test_reader" ]; then
  cmake -S tests/fuzz -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build "$build" -j "$(nproc)"
fi
build=$(realpath "$build")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-16s %10s %8s %8s %8s %8s\n' target executions seconds edges features corpus
for corpus in tests/fuzz/corpus/*/; do
  target=$(basename "$corpus")
  mkdir -p "$work/$target"
  cp "$corpus"/* "$work/$target/"
  start=$(date +%s)
  status=0
  "$build/fuzz_$target" -runs="$runs" -max_len=4096 -print_final_stats=1 -artifact_prefix="$work/" \
    "$work/$target" > "$work/$target.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/$target.log"
    exit "$status"
  fi
  seconds=$(( $(date +%s) - start ))
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
  # The last status line: "#N  DONE   cov: E ft: F corp: C/..."
  last=$(grep -E '^#[0-9]+' "$work/$target.log" | tail -1)
  edges=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<< "$last")
  features=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<< "$last")
  grown=$(sed -n 's/.*corp: \([0-9]*\).*/\1/p' <<< "$last")
  printf '%-16s %10s %8s %8s %8s %8s\n' "$target" "$executed" "$seconds" "$edges" "$features" "$grown"
done
