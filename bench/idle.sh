#!/usr/bin/env bash
# Idle CPU: utime + stime of zarn-app's whole process tree (the WebKit
# processes included; the test engine counted apart) over 60 s, as a share of
# one core: with 0 streams and with 20 live streams (each polled every
# second, the page updated each time), with the panel shown, and with 20
# streams and the panel hidden, as it mostly is. Runs under Xvfb + openbox +
# trayer; uses bench/memory.sh's set-up.
#
# Usage: bench/idle.sh [bin folder] [seconds]   (default build/native/bin, 60)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/memory.sh"
seconds=${2:-60}
hz=$(getconf CLK_TCK)

measure() {  # measure <label>
  local a0 e0 a1 e1 t0 t1
  read -r a0 e0 <<<"$(tree cpu)"
  t0=$(date +%s%N)
  sleep "$seconds"
  read -r a1 e1 <<<"$(tree cpu)"
  t1=$(date +%s%N)
  awk -v a=$((a1 - a0)) -v e=$((e1 - e0)) -v hz="$hz" -v ns=$((t1 - t0)) -v l="$1" 'BEGIN {
    s = ns / 1e9; printf "%-36s zarn-app tree %5.2f %% of a core (%.2f s CPU in %.0f s); test engine %5.2f %%\n", l, 100 * a / hz / s, a / hz, s, 100 * e / hz / s }'
}

bench_start "${1:-$root/build/native/bin}"
sleep 5
measure "idle CPU, panel shown, 0 streams:"
play_streams 20
sleep 5
measure "idle CPU, panel shown, 20 streams:"
xdotool mousemove 200 200 click 1  # clicking elsewhere hides the panel
panel_hidden() { ! panel_shown; }
bench_wait 5 panel_hidden || echo "(the panel did not hide)"
sleep 2
measure "idle CPU, panel hidden, 20 streams:"
