#!/usr/bin/env bash
# The workloads of the Windows executable under Wine against the Linux executable, in one run:
# cpu, memory and linpack, each for the same seconds with one thread, printing both rates
# (verified work per second) and their ratio (Windows / Linux). A ratio near 1 shows that the
# Windows build kept its vector paths.
# Usage: bench/windows_vs_linux.sh LINUX_BINARY WINDOWS_EXE WINE_PREFIX [SECONDS]
set -euo pipefail
linux_binary="$1"
windows_exe="$2"
export WINEPREFIX="$(realpath "$3")" WINEDEBUG=-all
seconds="${4:-5}"
wine=/usr/lib/wine/wine64

rate() {
  python3 -c 'import json,sys; print(json.load(sys.stdin)["results"][0]["work_per_second"])'
}

printf '%-8s %18s %18s %7s\n' workload linux windows_wine ratio
for kind in cpu memory linpack; do
  args=(run "$kind" --seconds "$seconds" --threads 1)
  if [ "$kind" = memory ]; then args=(run memory --seconds "$seconds" --mib 256); fi
  linux_rate="$("$linux_binary" "${args[@]}" | rate)"
  windows_rate="$("$wine" "$windows_exe" "${args[@]}" | rate)"
  python3 -c "import sys; l,w=float(sys.argv[2]),float(sys.argv[3]); print(f'{sys.argv[1]:<8} {l:18.1f} {w:18.1f} {w/l:7.3f}')" \
    "$kind" "$linux_rate" "$windows_rate"
done
