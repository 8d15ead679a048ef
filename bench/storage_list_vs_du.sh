#!/usr/bin/env bash
# Times `zirtavo-check storage-list TREE` against `du -sb` over the same children of TREE,
# side by side in one hyperfine run with warm caches, and prints the ratio of the mean times
# (below 1 means the listing is faster).
#
# Usage: bench/storage_list_vs_du.sh [BINARY] [TREE] [RUNS]
#   BINARY  the built program (default build/zirtavo-check)
#   TREE    a large real folder (default /usr)
#   RUNS    timed runs of each command (default 10)
#
# Both commands read the same metadata; they differ in what they add up: du counts the
# folders' own sizes and each hard-linked file once, the listing counts every file's length.
# The totals are printed for reference, not compared.
set -euo pipefail
cd "$(dirname "$0")/.."

binary=$(realpath "${1:-build/zirtavo-check}")
tree=${2:-/usr}
runs=${3:-10}
command -v hyperfine >/dev/null || { echo "hyperfine is missing: run scripts/setup-bench.sh" >&2; exit 1; }
[ -x "$binary" ] || { echo "no program at $binary: build it first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The immediate children of the tree, quoted for the shell that hyperfine runs.
du_command="du -sb --"
while IFS= read -r -d '' child; do
  du_command+=" $(printf '%q' "$child")"
done < <(find "$tree" -mindepth 1 -maxdepth 1 -print0)
list_command="$(printf '%q' "$binary") storage-list $(printf '%q' "$tree")"

hyperfine --style basic --warmup 3 --runs "$runs" --export-csv "$work/times.csv" \
  --command-name storage-list "$list_command" \
  --command-name "du -sb" "$du_command"

# The CSV has a header, then one line per command: command,mean,stddev,median,user,system,min,max.
awk -F, -v tree="$tree" '
  NR == 2 { list_mean = $2; list_system = $6 }
  NR == 3 { du_mean = $2; du_system = $6 }
  END {
    printf "\ntree: %s\n", tree
    printf "storage-list mean %.3f s (system %.3f s), du -sb mean %.3f s (system %.3f s)\n", list_mean, list_system, du_mean, du_system
    printf "ratio storage-list / du -sb: %.3f\n", list_mean / du_mean
  }' "$work/times.csv"

listed=$("$binary" storage-list "$tree" | sed -n 's/^  "total_bytes": \([0-9]*\),$/\1/p')
counted=$(eval "$du_command" | awk '{ sum += $1 } END { printf "%.0f", sum }')
echo "totals (not compared): storage-list ${listed} bytes, du -sb ${counted} bytes"
