#!/usr/bin/env bash
# Replies per second and latency of the dashboard server: GET /api/host with the session token,
# keep-alive, 16 connections, measured by wrk (Debian package, installed by
# scripts/setup-bench.sh) against `zirtavo-check ui --no-open --port 0`.
# Goal: at least 5,000 replies/s with a 99th percentile under 10 ms.
# Usage: bench/dashboard_http.sh BUILD_DIR [SECONDS]
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [SECONDS]}
seconds=${2:-10}
binary="$build/zirtavo-check"
output=$(mktemp)
trap 'kill -INT "$server" 2>/dev/null || true; rm -f "$output"' EXIT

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

wrk --threads 2 --connections 16 --duration "${seconds}s" --latency \
  --header "X-Zirtavo-Token: $token" "$origin/api/host" | tee /dev/stderr |
  awk '
    /Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = $2 }
    /^ +99%/ { p99 = $2 }
    END {
      printf "GET /api/host: %s replies/s (goal >= 5000), p50 %s, p99 %s (goal < 10ms)\n", rps, p50, p99
    }'

kill -INT "$server"
status=0
wait "$server" || status=$?
echo "server exit status after Ctrl-C: $status"
trap 'rm -f "$output"' EXIT
