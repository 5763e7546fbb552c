#!/usr/bin/env bash
# Memory: the proportional set size (PSS, /proc/<pid>/smaps_rollup) of
# zarn-app's whole process tree, the WebKit web and network processes
# included, with the panel shown: at rest, and with 20 live streams (played
# through second launches with "zarn://" links, as a browser would hand them
# over), each beside its floor in the same run: the bare WebKitGTK window
# (bench/floor.c) at the panel's size showing the panel's page, and showing
# 20 rows whose text changes each second. The test engine, a child of the
# app but a stand-in, is counted apart. The floors run alone, after the app
# has ended: two trees mapping the same libraries would share their pages.
#
# Usage: bench/memory.sh [bin folder]   (default build/native/bin)
set -uo pipefail
source "$(dirname "$0")/common.sh"

bench_display "${1:-$root/build/native/bin}"
app_start
sleep 5
read -r rest_kb engine_kb n <<<"$(tree "$app" pss)"
rest_height=$(panel_height)
play_streams 20
sleep 5
panel_shown || echo "(the panel was not shown at the measurement)"
read -r live_kb engine_kb n <<<"$(tree "$app" pss)"
live_height=$(panel_height)
app_stop

floor_start "$rest_height" "$(floor_uri ui)"
sleep 5
read -r floor_rest_kb _ <<<"$(tree "$floor" pss)"
floor_stop
floor_start "$live_height" "$(floor_uri rows)"
sleep 5
read -r floor_live_kb _ <<<"$(tree "$floor" pss)"
floor_stop

echo "PSS of the process tree, panel shown ($n processes; test engine $(mib "$engine_kb") apart)"
compare "at rest (floor: the panel's page)" "$(awk -v k="$rest_kb" 'BEGIN {print k / 1024}')" \
  "$(awk -v k="$floor_rest_kb" 'BEGIN {print k / 1024}')" MiB
compare "20 live streams (floor: 20 changing rows)" "$(awk -v k="$live_kb" 'BEGIN {print k / 1024}')" \
  "$(awk -v k="$floor_live_kb" 'BEGIN {print k / 1024}')" MiB
