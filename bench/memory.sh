#!/usr/bin/env bash
# Memory: the proportional set size (PSS, /proc/<pid>/smaps_rollup) of
# zarn-app's whole process tree, the WebKit web and network processes
# included, with the panel shown: at rest, and with 20 live streams (played
# through second launches with "zarn://" links, as a browser would hand them
# over). The test engine, a child of the app but a stand-in, is counted
# apart. Runs under Xvfb + openbox + trayer.
#
# Usage: bench/memory.sh [bin folder]   (default build/native/bin)
# bench/idle.sh uses the functions defined here.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bench_start() {  # bench_start <bin folder>: a display, a fresh user, zarn-app with the panel shown
  bin=$(cd "$1" && pwd)
  work=$(mktemp -d)
  pids=()
  trap bench_cleanup EXIT
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  local display=""
  for _ in $(seq 50); do read -r -t 0.2 display <&3 && break; done
  exec 3<&-
  [ -n "$display" ] || { echo "Xvfb did not start"; exit 1; }
  export DISPLAY=":$display" DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
  openbox >"$work/openbox.log" 2>&1 &
  pids+=($!)
  trayer --edge bottom --align right --widthtype pixel --width 64 --heighttype pixel --height 30 --SetDockType true \
    --SetPartialStrut true >"$work/trayer.log" 2>&1 &
  pids+=($!)
  sleep 1
  data="$work/local/com.vantolquesmire.zarn"
  mkdir -p "$work/home" "$data/diag"
  printf 1 >"$data/diag/seen-disclosure"  # past the first start's disclosure
  user_env=(HOME="$work/home" LOCALAPPDATA="$work/local")
  env "${user_env[@]}" "$bin/zarn-app" >"$work/app.log" 2>&1 &
  app=$!
  pids+=($app)
  bench_wait 30 panel_shown || { echo "the panel did not appear"; exit 1; }
  bench_wait 10 grep -q '"type":"List"' "$data/daemon.log" || { echo "the engine did not connect"; exit 1; }
}
bench_cleanup() {
  local e
  e=$(sed -n 's/^test-engine: pid \([0-9]*\),.*/\1/p' "$data/daemon.log" 2>/dev/null | head -n1)
  [ -n "$e" ] && kill "$e" 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
bench_wait() {  # bench_wait <seconds> <command...>
  local until=$((SECONDS + $1))
  shift
  while ((SECONDS < until)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
panel_shown() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$app" --name '^Zarn$' 2>/dev/null); do
    xwininfo -id "$w" | awk '/Width:/ && $NF >= 100 {f=1} END {exit !f}' && return 0
  done
  return 1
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
tree() { python3 "$root/bench/memory_tree.py" "$app" "$bin/zarn" "$1"; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f MiB", k / 1024}'; }

memory_main() {
  bench_start "${1:-$root/build/native/bin}"
  sleep 5
  read -r app_kb engine_kb n <<<"$(tree pss)"
  echo "PSS, panel shown, at rest:        zarn-app tree $(mib "$app_kb") in $n processes; test engine $(mib "$engine_kb")"
  play_streams 20
  sleep 5
  panel_shown || echo "(the panel was not shown at the measurement)"
  read -r app_kb engine_kb n <<<"$(tree pss)"
  echo "PSS, panel shown, 20 live streams: zarn-app tree $(mib "$app_kb") in $n processes; test engine $(mib "$engine_kb")"
}

if [ "${BASH_SOURCE[0]}" == "$0" ]; then
  memory_main "$@"
fi
