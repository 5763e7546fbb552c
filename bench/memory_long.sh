#!/usr/bin/env bash
# Memory over time: the PSS of zarn-app's whole process tree (the WebKit
# processes included, the test engine apart) with 20 live streams and the
# panel shown, sampled every minute for 30 minutes, with the spread of the
# samples. Flat means within 5 % of the first sample after start-up. Not part
# of scripts/test: it takes half an hour.
#
# Usage: bench/memory_long.sh [bin folder] [minutes] [seconds between samples]
#        (default build/native/bin, 30, 60)
set -uo pipefail
source "$(dirname "$0")/common.sh"
minutes=${2:-30}
every=${3:-60}

bench_display "${1:-$root/build/native/bin}"
app_start
play_streams 20
sleep 5
samples=()
end=$((SECONDS + minutes * 60))
while :; do
  read -r kb _ <<<"$(tree "$app" pss)"
  samples+=("$kb")
  printf '%5d s  %s  (load %s)\n' "$SECONDS" "$(mib "$kb")" "$(load)"
  ((SECONDS + every <= end)) || break
  sleep "$every"
done
panel_shown || echo "(the panel was not shown at the end)"
printf '%s\n' "${samples[@]}" | awk -v l="$(load)" '
  NR == 1 {first = $1; lo = $1; hi = $1}
  {if ($1 < lo) lo = $1; if ($1 > hi) hi = $1; last = $1}
  END {printf "PSS with 20 live streams over %d samples: first %.1f MiB, last %.1f MiB, min %.1f, max %.1f; spread %.1f %% of the first; load %s\n",
    NR, first / 1024, last / 1024, lo / 1024, hi / 1024, 100 * (hi - lo) / first, l}'
