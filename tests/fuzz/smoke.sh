#!/usr/bin/env bash
# Runs every fuzz target for a few seconds from its seed corpus (copied, so the seeds stay as
# they are). A crash, a leak or a failed check ends the script with the target's status.
#
# Usage: tests/fuzz/smoke.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
build=$(realpath "$1")
cd "$(dirname "$0")"
seconds=${2:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for corpus in corpus/*/; do
  target=$(basename "$corpus")
  mkdir -p "$work/$target"
  cp "$corpus"/* "$work/$target/"
  echo "fuzz_$target: $seconds s"
  status=0
  "$build/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/$target" > "$work/$target.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/$target.log"
    exit "$status"
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$target.log"
done
