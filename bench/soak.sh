#!/usr/bin/env bash
# Soak: the real app under Xvfb + openbox + trayer while its engine is killed
# again and again (SIGKILL, then the app must notice, launch a new one and
# connect to it). Every 10 cycles it prints the app's open file descriptors,
# threads, resident memory and zombie children, and the median time from a
# kill to the new engine's first List; it fails when the app stops
# reconnecting, when a zombie is left, or when descriptors, threads or memory
# end above where they stood after the first 10 cycles (descriptors and
# threads by more than 2, memory by more than 8 MiB).
#
# Usage: bench/soak.sh [cycles, default 300] [bin folder, default build/native/bin]
# Uses bench/memory.sh's set-up. Not part of scripts/test: 300 cycles take
# about a quarter of an hour.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/memory.sh"
cycles=${1:-300}

engine_pid() { sed -n 's/^test-engine: pid \([0-9]*\),.*/\1/p' "$data/daemon.log" 2>/dev/null | head -n1; }
connected_to() {  # connected_to <pid>: the engine <pid> has served the app's List
  [ "$(engine_pid)" = "$1" ] && grep -q '"type":"List"' "$data/daemon.log"
}
new_engine() {  # new_engine <old pid>: a different engine has served a List
  local p
  p=$(engine_pid)
  [ -n "$p" ] && [ "$p" != "$1" ] && connected_to "$p"
}
sample() {  # fds threads rss_kib zombies
  local fds threads rss zombies
  fds=$(ls "/proc/$app/fd" 2>/dev/null | wc -l)
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$app/status")
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$app/status")
  zombies=$(ps -o stat= --ppid "$app" | grep -c '^Z')
  echo "$fds $threads $rss $zombies"
}
median() { sort -n | awk '{v[NR] = $1} END {if (NR) printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

bench_start "${2:-$root/build/native/bin}"
echo "soak: $cycles engine kills; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%6s %5s %7s %9s %7s %12s %s\n' cycle fds threads "RSS MiB" zombies "median s" "load"
base=""
failed=0
times=()
for ((c = 1; c <= cycles; c++)); do
  old=$(engine_pid)
  [ -n "$old" ] || { echo "soak: no engine pid in daemon.log at cycle $c"; failed=1; break; }
  t0=$(date +%s%N)
  kill -KILL "$old"
  if ! bench_wait 60 new_engine "$old"; then
    echo "soak: no new engine connected within 60 s of kill $c"
    failed=1
    break
  fi
  times+=("$(awk -v ns=$(($(date +%s%N) - t0)) 'BEGIN {printf "%.3f", ns / 1e9}')")
  if ((c % 10 == 0)); then
    read -r fds threads rss zombies <<<"$(sample)"
    printf '%6d %5d %7d %9.1f %7d %12s %s\n' "$c" "$fds" "$threads" "$(awk -v k="$rss" 'BEGIN {print k / 1024}')" \
      "$zombies" "$(printf '%s\n' "${times[@]}" | median)" "$(cut -d' ' -f1 /proc/loadavg)"
    times=()
    if ((zombies > 0)); then
      echo "soak: $zombies zombie children at cycle $c"
      failed=1
    fi
    [ -n "$base" ] || base="$fds $threads $rss"
  fi
done

if [ -n "$base" ] && ((!failed)); then
  read -r fds0 threads0 rss0 <<<"$base"
  read -r fds threads rss zombies <<<"$(sample)"
  ((fds > fds0 + 2)) && { echo "soak: descriptors grew from $fds0 to $fds"; failed=1; }
  ((threads > threads0 + 2)) && { echo "soak: threads grew from $threads0 to $threads"; failed=1; }
  ((rss > rss0 + 8192)) && { echo "soak: resident memory grew from $((rss0 / 1024)) to $((rss / 1024)) MiB"; failed=1; }
fi
if ((failed)); then
  echo "soak: FAILED"
  exit 1
fi
echo "soak: flat over $cycles kills"
