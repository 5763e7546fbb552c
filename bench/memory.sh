#!/usr/bin/env bash
# Memory: the proportional set size (PSS, /proc/<pid>/smaps_rollup) of
# zarn-app's whole process tree, the WebKit web and network processes
# included, with the panel shown: at rest, and with 20 live streams (played
# through second launches with "zarn://" links, as a browser would hand them
# over), each beside its floor: the bare WebKitGTK window (bench/floor.c) at
# the panel's size showing the panel's page, and showing 20 rows whose text
# changes each second. The test engine, a child of the app but a stand-in, is
# counted apart.
#
# The library pages the trees map (about 100 MiB of WebKit) are shared with
# every other process mapping them, so a tree's PSS moves with whatever else
# runs on the machine: the app and its floor run side by side and are
# sampled at the same moments (the median of five samples a second apart).
# The anonymous part of the PSS, which nothing unrelated shares, is printed
# beside it.
#
# Usage: bench/memory.sh [bin folder]   (default build/native/bin)
set -uo pipefail
source "$(dirname "$0")/common.sh"

side_by_side() {  # side_by_side <label> <max ratio>: medians of the app's and the floor's PSS and anonymous PSS, in MiB
  local a=() f=() aa=() fa=() i
  for i in 1 2 3 4 5; do
    a+=("$(tree "$app" pss | cut -d' ' -f1)")
    f+=("$(tree "$floor" pss | cut -d' ' -f1)")
    aa+=("$(tree "$app" anon | cut -d' ' -f1)")
    fa+=("$(tree "$floor" anon | cut -d' ' -f1)")
    sleep 1
  done
  mid() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[3] / 1024}'; }
  compare "$1" "$(mid "${a[@]}")" "$(mid "${f[@]}")" MiB "$2"
  compare "  its anonymous part" "$(mid "${aa[@]}")" "$(mid "${fa[@]}")" MiB
}

bench_display "${1:-$root/build/native/bin}"
app_start
echo "PSS of the process tree, panel shown"
floor_start "$(panel_height)" ui
sleep 5
panel_shown || echo "(the panel was hidden by the floor)"
side_by_side "at rest (floor: the panel's page)" 1.1
floor_stop
play_streams 20
floor_start "$(panel_height)" rows
sleep 5
panel_shown || echo "(the panel was hidden by the floor)"
side_by_side "20 live streams (floor: 20 changing rows)" 1.1
floor_stop
read -r _ engine_kb n <<<"$(tree "$app" pss)"
echo "    ($n processes in the app's tree; test engine $(mib "$engine_kb") apart)"
