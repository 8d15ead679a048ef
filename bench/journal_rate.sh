#!/usr/bin/env bash
# The memory test's verified rate with and without --journal, alternated on the same disk, and
# their ratio (1.0 means the journal costs nothing). The order swaps every round (without, with;
# then with, without), since the second of two back-to-back runs was measured slower whichever
# it was: an even number of rounds cancels that drift.
#
# Usage: bench/journal_rate.sh BINARY [SECONDS] [ROUNDS] [FOLDER]
set -euo pipefail
binary=$(realpath "$1")
seconds=${2:-60}
rounds=${3:-2}
folder=$(mktemp -d "${4:-/var/tmp}/zirtavo-journal-rate-XXXXXX")
trap 'rm -rf "$folder"' EXIT
rate() { python3 -c 'import json,sys; print(json.load(sys.stdin)["results"][0]["work_per_second"])'; }
without=0; with=0
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    a=$("$binary" run memory --seconds "$seconds" --mib 256 | rate)
    b=$("$binary" run memory --seconds "$seconds" --mib 256 --journal "$folder/j$round.jsonl" | rate)
  else
    b=$("$binary" run memory --seconds "$seconds" --mib 256 --journal "$folder/j$round.jsonl" | rate)
    a=$("$binary" run memory --seconds "$seconds" --mib 256 | rate)
  fi
  echo "round $round: without $a B/s, with journal $b B/s"
  without=$(python3 -c "print($without + $a)"); with=$(python3 -c "print($with + $b)")
done
python3 -c "print(f'with/without verified rate: {$with / $without:.4f}')"
