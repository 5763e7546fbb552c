#!/usr/bin/env bash
# Idle CPU: utime + stime of zarn-app's whole process tree (the WebKit
# processes included; the test engine counted apart) as a share of one core,
# measured over the same seconds as its floor's (bench/floor.c, a bare
# WebKitGTK window at the panel's size with Zarn's web view settings, placed
# clear of the panel and never focused): with 0 streams beside the floor
# showing the panel's page, with 20 live streams (each polled every second,
# the page updated each time) beside the floor showing 20 rows whose text
# changes each second, and with 20 streams and the panel hidden, as it mostly
# is, where a hidden view has nothing to draw and no floor.
#
# Usage: bench/idle.sh [bin folder] [seconds]   (default build/native/bin, 60)
set -uo pipefail
source "$(dirname "$0")/common.sh"
seconds=${2:-60}
hz=$(getconf CLK_TCK)

measure() {  # measure <label> <max ratio> <max %>: the app's tree beside the floor's (when one runs)
  local a0 e0 f0=0 a1 e1 f1=0 t0 t1
  read -r a0 e0 <<<"$(tree "$app" cpu)"
  [ -n "$floor" ] && read -r f0 _ <<<"$(tree "$floor" cpu)"
  t0=$(date +%s%N)
  sleep "$seconds"
  read -r a1 e1 <<<"$(tree "$app" cpu)"
  [ -n "$floor" ] && read -r f1 _ <<<"$(tree "$floor" cpu)"
  t1=$(date +%s%N)
  local s
  s=$(awk -v ns=$((t1 - t0)) 'BEGIN {print ns / 1e9}')
  share() { awk -v t="$1" -v hz="$hz" -v s="$s" 'BEGIN {print 100 * t / hz / s}'; }
  compare "$1" "$(share $((a1 - a0)))" "$(share $((f1 - f0)))" "%" "$2" "$3"
  echo "    (test engine $(share $((e1 - e0))) % of a core, over $(printf '%.0f' "$s") s)"
}

bench_display "${1:-$root/build/native/bin}"
app_start
sleep 5
echo "idle CPU of the process tree, % of one core"
floor_start "$(panel_height)" ui
sleep 3
panel_shown || echo "(the panel was hidden by the floor)"
measure "panel shown, 0 streams" "" 0.2
floor_stop
play_streams 20
floor_start "$(panel_height)" rows
sleep 3
panel_shown || echo "(the panel was hidden by the floor)"
measure "panel shown, 20 streams" 1.2 1.5
floor_stop
xdotool mousemove 200 200 click 1  # clicking elsewhere hides the panel
panel_hidden() { ! panel_shown; }
bench_wait 5 panel_hidden || echo "(the panel did not hide)"
sleep 2
measure "panel hidden, 20 streams (no floor)" "" 0.2
