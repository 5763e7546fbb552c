#!/usr/bin/env bash
# Start-up time: from the exec of zarn-app to the panel showing the rendered
# page at the size the page asked for (the window is created hidden at
# 320x180; it is seen viewable at another height once the page's first render
# has set it), median of N runs, beside the floor of this stack: a bare
# GTK + WebKitGTK window (bench/floor.c, with Zarn's web view settings) that
# loads the panel's own page (ui/index.html) with a stand-in for the native
# side that answers the page's start at once (floor-bridge.js), and shows
# itself when the load has finished: the page's parsing, script, style, the
# layout of what the panel shows and its font lookups are paid by both. For
# comparison, the same page without the native side (it stays as loaded,
# only its footer drawn), the floor of the last round. All run alternately in
# the same session under Xvfb + openbox + trayer; one warm-up run of each is
# discarded.
#
# Usage: bench/startup.sh [bin folder] [runs]   (default build/native/bin, 10)
set -uo pipefail
source "$(dirname "$0")/common.sh"  # compare, load
runs=${2:-10}
bench_display "${1:-$root/build/native/bin}"  # the display, a returning user, the floor program

gcc -O2 -o "$work/watch" "$root/bench/startup_watch.c" -lX11 || exit 1
daemon_log="$data/daemon.log"

one() {  # one <ui|ui-bare|app>: prints the time in ms
  local r pid engine
  if [ "$1" != app ]; then
    floor_page "$1"
    r=$("$work/watch" Floor 180 30000 "$work/floor" "${floor_options[@]}" 320 200 "$floor_uri" 2>>"$work/floor.log")
  else
    r=$(HOME="$work/home" LOCALAPPDATA="$work/local" "$work/watch" Zarn 180 30000 "$bin/zarn-app" 2>>"$work/app.log")
  fi
  pid=${r#* }
  kill "$pid" 2>/dev/null
  gone "$pid"
  if [ "$1" == app ]; then  # the engine outlives the app: end it too, so each start launches one
    engine=$(sed -n 's/^test-engine: pid \([0-9]*\),.*/\1/p' "$daemon_log" 2>/dev/null | head -n1)
    [ -n "$engine" ] && kill "$engine" 2>/dev/null && gone "$engine"
  fi
  sleep 0.3
  echo "${r% *}"
}

one ui >/dev/null
one ui-bare >/dev/null
one app >/dev/null
floor_ms=() bare_ms=() app_ms=()
for ((i = 1; i <= runs; i++)); do
  floor_ms+=("$(one ui)")
  bare_ms+=("$(one ui-bare)")
  app_ms+=("$(one app)")
done

median() { printf '%s\n' "$@" | grep -v timeout | sort -n | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
spread() { printf '%s\n' "$@" | grep -v timeout | sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.0f-%.0f ms", lo, hi}'; }
timeouts=$(printf '%s\n' "${floor_ms[@]}" "${bare_ms[@]}" "${app_ms[@]}" | grep -c timeout)
echo "start-up to the rendered panel, median of $runs runs each (app $(spread "${app_ms[@]}"), floor $(spread "${floor_ms[@]}"), page as loaded $(spread "${bare_ms[@]}"))"
compare "start-up (floor: the panel's page)" "$(median "${app_ms[@]}")" "$(median "${floor_ms[@]}")" ms 1.1
compare "  beside the page as loaded" "$(median "${app_ms[@]}")" "$(median "${bare_ms[@]}")" ms
[ "$timeouts" -eq 0 ] || echo "($timeouts runs timed out)"
