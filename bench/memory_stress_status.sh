#!/usr/bin/env bash
# The dashboard's responsiveness while the full-memory test runs: `zirtavo-check ui` starts the
# test from its own route, then GET /api/status is asked 20 times a second, one request at a
# time with the session token, for the whole test; the script prints the latency percentiles of
# those requests and the share of the memory the test took.
# Goal: the status p99 under 50 ms during the test (at the default 90 %).
# Usage: bench/memory_stress_status.sh BUILD_DIR [SECONDS] [PERCENT]
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [SECONDS] [PERCENT]}
seconds=${2:-30}
percent=${3:-90}
binary="$build/zirtavo-check"
output=$(mktemp)
times=$(mktemp)
trap 'kill -INT "$server" 2>/dev/null || true; rm -f "$output" "$times"' EXIT

"$binary" ui --no-open --port 0 > "$output" &
server=$!
for _ in $(seq 200); do
  grep -q '^Zirtavo Check  ' "$output" && break
  sleep 0.05
done
line=$(head -n 1 "$output")
address=${line#Zirtavo Check  }
origin=${address%%/#*}
token=${address##*#}
echo "server: $origin (pid $server)"

curl -sf -X POST -H "X-Zirtavo-Token: $token" -H "Content-Type: application/json" \
  --data "{\"seconds\":$seconds,\"percent\":$percent}" "$origin/api/memory-stress" > /dev/null
end=$((SECONDS + seconds + 60))
while [ "$SECONDS" -lt "$end" ]; do
  curl -s -o /dev/null -w '%{time_total}\n' -H "X-Zirtavo-Token: $token" "$origin/api/status" >> "$times"
  state=$(curl -s -H "X-Zirtavo-Token: $token" "$origin/api/memory-stress")
  case "$state" in *'"running":false'*) break ;; esac
  sleep 0.05
done
state=$(curl -s -H "X-Zirtavo-Token: $token" "$origin/api/memory-stress")
python3 - "$times" "$state" <<'PY'
import json, sys
values = sorted(float(v) * 1000 for v in open(sys.argv[1]) if v.strip())
def pct(p):
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]
document = json.loads(sys.argv[2]).get("document") or {}
memory = document.get("memory_stress", {})
print(f"GET /api/status during the test: {len(values)} requests, p50 {pct(50):.2f} ms, "
      f"p99 {pct(99):.2f} ms, max {values[-1]:.2f} ms (goal p99 < 50 ms)")
if memory:
    print(f"test: {document['results'][0]['status']}, {memory['reserved_bytes'] / 2**30:.1f} GiB reserved of "
          f"{memory['available_bytes_at_start'] / 2**30:.1f} GiB available, {memory['passes']} passes; {memory['coverage']}")
PY
kill -INT "$server"
wait "$server" || true
trap 'rm -f "$output" "$times"' EXIT
