#!/usr/bin/env bash
# Checks that every include between the folders of src/ points down the layers:
#   core < platform < {graphics, hardware, linpack, paths, render_gpu, storage, telemetry} < workload
#        < report < journal < driver < {selftest, cores, memory_stress} < web < app
# A file may include its own folder and any folder of a lower layer; folders of one layer never
# include each other. Prints each include that breaks the rule and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"

declare -A layer=(
  [core]=0 [platform]=1
  [graphics]=2 [linpack]=2 [paths]=2 [render_gpu]=2 [storage]=2 [telemetry]=2 [hardware]=2
  [workload]=3 [report]=4 [journal]=5 [driver]=6 [selftest]=7 [memory_stress]=7 [cores]=7 [web]=8 [app]=9
)

status=0
for folder in */; do
  folder="${folder%/}"
  if [ -z "${layer[$folder]+set}" ]; then
    echo "src/$folder has no layer in scripts/check-layers.sh"
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    [[ "$text" =~ ^\#include\ \"([a-z_]+)/ ]] && target="${BASH_REMATCH[1]}"
    [ "$target" = "$folder" ] && continue
    if [ -z "${layer[$target]+set}" ] || [ "${layer[$target]}" -ge "${layer[$folder]}" ]; then
      echo "src/$file:$line includes $target/, which is not below $folder/"
      status=1
    fi
  done < <(grep -rnE '^#include "[a-z_]+/' "$folder" || true)
done
[ "$status" -eq 0 ] && echo "Every include between folders points down."
exit "$status"
