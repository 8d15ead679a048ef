#!/usr/bin/env bash
# Runs the workload benchmarks and the public peer tools side by side in one run and prints
# the ratios. Usage: bench/workloads.sh [BUILD_DIR] [STORAGE_DIRECTORY]
# BUILD_DIR must be configured with -DZIRTAVO_BENCHMARKS=ON (default build-bench); the storage
# directory should be on a real disk (default /var/tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
storage_dir=${2:-/var/tmp}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

json() { "$@" --benchmark_format=json --benchmark_out_format=json 2>/dev/null; }
# field FILE NAME_PREFIX KEY: the KEY of the first benchmark whose name starts with NAME_PREFIX.
field() {
  python3 -c 'import json,sys
data=json.load(open(sys.argv[1]))
for b in data["benchmarks"]:
    if b["name"].startswith(sys.argv[2]):
        print(b[sys.argv[3]]); break
else:
    sys.exit("missing " + sys.argv[2])' "$@"
}
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }

echo "== memory, 128 MiB, one thread"
json "$build/bench/memory_bench" > "$scratch/memory.json"
ours=$(field "$scratch/memory.json" BM_MemoryWorkload bytes_per_second)
limit=$(field "$scratch/memory.json" BM_MemsetThenRead bytes_per_second)
# stress-ng counts one bogo op per 2^12 verified 64-bit words in its zero-one method.
bogo=$(stress-ng --vm 1 --vm-bytes 128M --vm-method zero-one --verify -t 10 --metrics-brief 2>&1 |
  awk '/metrc:.* vm /{print $5 / $6}')
peer=$(python3 -c "import sys; print(float(sys.argv[1]) * 4096 * 8)" "$bogo")
printf 'workload %.2f GB/s, memset+read %.2f GB/s, stress-ng %.2f GB/s\n' \
  "$(ratio "$ours" 1e9)" "$(ratio "$limit" 1e9)" "$(ratio "$peer" 1e9)"
echo "ratio to write-then-read limit: $(ratio "$ours" "$limit") (goal >= 0.9)"
echo "ratio to stress-ng zero-one:    $(ratio "$ours" "$peer") (goal >= 1.5)"

echo "== cpu, one thread"
json "$build/bench/cpu_bench" > "$scratch/cpu.json"
batch=$(field "$scratch/cpu.json" BM_CpuBatch items_per_second)
integer=$(field "$scratch/cpu.json" BM_IntegerChainAlone items_per_second)
float=$(field "$scratch/cpu.json" BM_FloatChainAlone items_per_second)
bound=$(python3 -c "import sys; print(min(float(sys.argv[1]), float(sys.argv[2])))" "$integer" "$float")
serial=$(python3 -c "import sys; a,b=map(float,sys.argv[1:]); print(1/(1/a+1/b))" "$integer" "$float")
printf 'batches/s %.0f, integer chain alone %.0f/s, float chain alone %.0f/s\n' "$batch" "$integer" "$float"
echo "ratio to the latency bound (longer chain): $(ratio "$batch" "$bound") (goal >= 0.9)"
echo "ratio to both chains one after the other:   $(ratio "$batch" "$serial")"

echo "== linpack"
json "$build/bench/linpack_bench" > "$scratch/linpack.json"
solve=$(field "$scratch/linpack.json" BM_LinpackSolve items_per_second)
one=$(field "$scratch/linpack.json" BM_LinpackWorkers/1 items_per_second)
two=$(field "$scratch/linpack.json" BM_LinpackWorkers/2 items_per_second)
lapack=$(field "$scratch/linpack.json" BM_OpenblasDgesv items_per_second)
printf 'worker loop %.0f/s, harness 1 worker %.0f/s, 2 workers %.0f/s, OpenBLAS dgetrf+dgetrs %.0f/s\n' \
  "$solve" "$one" "$two" "$lapack"
echo "ratio of one worker to LAPACK (solve only, no generation or check): $(ratio "$solve" "$lapack") (goal >= 0.75)"
echo "ratio of two workers to one: $(ratio "$two" "$one") (goal >= 1.8)"

echo "== storage, 64 MiB in $storage_dir"
json "$build/bench/storage_bench" "$storage_dir" > "$scratch/storage.json"
ours=$(field "$scratch/storage.json" BM_StorageWorkload bytes_per_second)
fio_time() {
  local start end
  start=$(date +%s.%N)
  fio --name=verify --directory="$storage_dir" --filename="zirtavo-fio-$$" --size=64M --bs=1M --rw=write \
    --ioengine=psync --end_fsync=1 --verify=pattern --verify_pattern=0x9E3779B97F4A7C15 --do_verify=1 --verify_state_save=0 \
    "$@" --output=/dev/null
  end=$(date +%s.%N)
  rm -f "$storage_dir/zirtavo-fio-$$"
  python3 -c "import sys; print(64 * 1048576 / (float(sys.argv[2]) - float(sys.argv[1])))" "$start" "$end"
}
buffered=$(fio_time --direct=0)
direct=$(fio_time --direct=1)
printf 'workload %.0f MB/s, fio buffered %.0f MB/s, fio O_DIRECT %.0f MB/s (write, sync, verify)\n' \
  "$(ratio "$ours" 1e6)" "$(ratio "$buffered" 1e6)" "$(ratio "$direct" 1e6)"
echo "ratio to fio buffered: $(ratio "$ours" "$buffered")"
echo "ratio to fio O_DIRECT: $(ratio "$ours" "$direct")"
