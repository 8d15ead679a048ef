#!/usr/bin/env bash
# The strict JSON reader against Python's json.loads on the same 1 MiB documents, in one run:
# a flat array of numbers, arrays nested at the deepest accepted level (64), long strings, and
# an array of test objects. Prints each side's bytes per second and their ratio (above 1 means
# the reader is faster).
#
# Usage: bench/json_reader_vs_python.sh [BENCH_BINARY]
#   BENCH_BINARY  the built json_reader_bench (default build-bench/bench/json_reader_bench;
#                 configure with -DZIRTAVO_BENCHMARKS=ON)
set -euo pipefail
cd "$(dirname "$0")/.."

binary=$(realpath "${1:-build-bench/bench/json_reader_bench}")
[ -x "$binary" ] || { echo "no program at $binary: build it first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import sys
limit = 1 << 20
work = sys.argv[1]

def fill(piece, head="[", tail="]", sep=","):
    count = (limit - len(head) - len(tail) + len(sep)) // (len(piece) + len(sep))
    return head + sep.join([piece] * count) + tail

deep = "[" * 63 + "0" + "]" * 63
documents = {
    "flat_numbers.json": fill("0"),
    "nested_64.json": fill(deep),
    "long_strings.json": fill('"' + "zirtavo check \\u00e9 \\n " * 4000 + '"'),
    "test_objects.json": fill('{"kind":"storage","seconds":30,"threads":null,"mib":64,"directory":"/var/tmp","max_temp_c":85.5}'),
}
for name, text in documents.items():
    data = text.encode()
    assert len(data) <= limit, name
    with open(f"{work}/{name}", "wb") as f:
        f.write(data)
PY

files=("$work"/*.json)
"$binary" "${files[@]}" --benchmark_format=json --benchmark_min_time=1 > "$work/reader.json"

python3 - "$work/reader.json" "${files[@]}" <<'PY'
import json, sys, time, os
reader = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
print(f"{'document':<20} {'bytes':>8} {'reader MB/s':>12} {'python MB/s':>12} {'ratio':>6}")
for path in sys.argv[2:]:
    name = os.path.basename(path)
    data = open(path, "rb").read()
    # Processor time on both sides (Google Benchmark's rates are per processor second), so a
    # busy machine slows neither side's figure more than the other's.
    runs, start = 0, time.process_time()
    while time.process_time() - start < 1.0:
        json.loads(data)
        runs += 1
    python_rate = runs * len(data) / (time.process_time() - start)
    ours = reader[name]
    if ours.get("error_occurred"):
        print(f"{name:<20} reader error: {ours.get('error_message')}")
        continue
    rate = ours["bytes_per_second"]
    print(f"{name:<20} {len(data):>8} {rate / 1e6:>12.1f} {python_rate / 1e6:>12.1f} {rate / python_rate:>6.2f}")
PY
