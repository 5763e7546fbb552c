#!/usr/bin/env bash
# What the whole-application benchmarks share: a display under Xvfb with
# openbox and trayer, zarn-app started as a returning user with the test
# engine beside it, the floor (bench/floor.c, a bare WebKitGTK window with
# Zarn's web view settings) started and stopped, and the figures of a
# process tree. Sourced by memory.sh, idle.sh, memory_long.sh and soak.sh.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/zarn-app/tests/support/test-display.sh"

bench_display() {  # bench_display <bin folder>: the display, a fresh user and the floor program; sets up cleanup
  bin=$(cd "$1" && pwd)
  work=$(mktemp -d)
  pids=()
  app="" floor=""
  trap bench_cleanup EXIT
  gcc -O2 -o "$work/floor" "$root/bench/floor.c" -I"$root/zarn-app/src" \
    $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) || exit 1
  export DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
  local step
  for step in display_start display_window_manager display_tray; do
    "$step" "$work" || { echo "$display_failure"; exit 1; }
  done
  data="$work/local/com.vantolquesmire.zarn"
  mkdir -p "$work/home" "$data/diag"
  printf 1 >"$data/diag/seen-disclosure"  # past the first start's disclosure
  user_env=(HOME="$work/home" LOCALAPPDATA="$work/local")
}
bench_cleanup() {
  floor_stop
  app_stop
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
bench_wait() { display_until "$@"; }  # bench_wait <seconds> <command...>: until it succeeds
gone() {  # gone <pid>: wait until it has exited (at most 5 s)
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done
  kill -KILL "$1" 2>/dev/null
}

shown() {  # shown <pid> <title>: a viewable top-level of that process, at least 100 px wide
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" --name "^$2\$" 2>/dev/null); do
    xwininfo -id "$w" | awk '/Width:/ && $NF >= 100 {f=1} END {exit !f}' && return 0
  done
  return 1
}
panel_shown() { shown "$app" Zarn; }
panel_height() {  # the panel's height in pixels (its frame, not a child window)
  local w
  for w in $(xdotool search --onlyvisible --pid "$app" --name '^Zarn$' 2>/dev/null); do
    xwininfo -id "$w" | awk '/Width:/ {w = $NF} /Height:/ {h = $NF} END {if (w >= 100) {print h; exit 0} exit 1}' && return 0
  done
  return 1
}

app_start() {  # zarn-app with the panel shown and the engine connected
  env "${user_env[@]}" "$bin/zarn-app" >"$work/app.log" 2>&1 &
  app=$!
  bench_wait 30 panel_shown || { echo "the panel did not appear"; exit 1; }
  bench_wait 10 grep -q '"type":"List"' "$data/daemon.log" || { echo "the engine did not connect"; exit 1; }
}
app_stop() {  # ends the app and the engine it launched
  [ -n "${app:-}" ] || return 0
  local e
  e=$(sed -n 's/^test-engine: pid \([0-9]*\),.*/\1/p' "$data/daemon.log" 2>/dev/null | head -n1)
  kill "$app" 2>/dev/null && gone "$app"
  [ -n "$e" ] && kill "$e" 2>/dev/null && gone "$e"
  rm -f "$data/daemon.log"
  app=""
}
playing() { grep -c '^test-engine: playing ' "$data/daemon.log" 2>/dev/null; }
play_streams() {  # play_streams <n>: n tickets through second launches; waits until all are polled
  local i
  for ((i = 1; i <= $1; i++)); do
    env "${user_env[@]}" timeout 20 "$bin/zarn-app" "zarn://play/zarn1bench-stream-$i/" >>"$work/second.log" 2>&1
  done
  bench_wait 30 sh -c "[ \$(grep -c '^test-engine: playing ' '$data/daemon.log') -ge $1 ]" || { echo "only $(playing) streams started"; exit 1; }
  # Each second's poll asks for every stream's statistics.
  bench_wait 10 sh -c "[ \$(tail -n $1 '$data/daemon.log' | grep -c '\"type\":\"Stats\"') -ge $1 ]"
}

# The floors' pages: the panel's own page as the panel shows it (its script
# answered at once by a stand-in for the native side, floor-bridge.js); the
# same page without the native side, as loaded (both sections hidden, only
# the footer drawn: the floor before this one, printed for comparison); and
# 20 rows whose text changes each second. Sets floor_options (what goes
# before the size) and floor_uri.
floor_page() {  # floor_page ui|ui-bare|rows
  floor_options=()
  case $1 in
    ui) floor_options=(--bridge "$root/bench/floor-bridge.js") floor_uri="file://$root/ui/index.html" ;;
    ui-bare) floor_uri="file://$root/ui/index.html" ;;
    rows) floor_uri="file://$root/bench/rows.html" ;;
  esac
}
floor_start() {  # floor_start <height> <page>: the floor shown at 320 x height, never focused
  floor_page "$2"
  "$work/floor" --no-focus "${floor_options[@]}" 320 "$1" "$floor_uri" >>"$work/floor.log" 2>&1 &
  floor=$!
  bench_wait 30 shown "$floor" Floor || { echo "the floor did not appear"; exit 1; }
}
floor_stop() {
  [ -n "${floor:-}" ] || return 0
  kill "$floor" 2>/dev/null && gone "$floor"
  floor=""
}

# tree <pid> pss|cpu: "<kB or ticks> <test engine's> [<process count>]"
tree() { python3 "$root/bench/memory_tree.py" "$1" "$bin/zarn" "$2"; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
# compare <label> <app> <floor> <unit> [max ratio] [max value]: one line, the
# ratio, the target (when one is given) met or missed, and the load average
compare() {
  awk -v l="$1" -v a="$2" -v f="$3" -v u="$4" -v rmax="${5:-}" -v vmax="${6:-}" -v load="$(load)" 'BEGIN {
    r = f > 0 ? sprintf("%.3f", a / f) : "-"
    t = ""; ok = 1
    if (rmax != "") { t = "<= " rmax " x floor"; if (!(f > 0) || a / f > rmax + 0) ok = 0 }
    if (vmax != "") { t = t (t == "" ? "" : " and ") "<= " vmax " " u; if (a > vmax + 0) ok = 0 }
    if (t != "") t = sprintf("   target %s: %s", t, ok ? "met" : "MISSED")
    printf "%-40s zarn-app %8.2f %s   floor %8.2f %s   ratio %5s%s   load %s\n", l, a, u, f, u, r, t, load }'
}
