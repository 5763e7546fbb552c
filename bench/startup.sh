#!/usr/bin/env bash
# Start-up time: from the exec of zarn-app to the panel showing the rendered
# page at the size the page asked for (the window is created hidden at
# 320x180; it is seen viewable at another height once the page's first render
# has set it), median of N runs, beside the floor of this stack: a bare
# GTK + WebKitGTK window (bench/floor.c, with Zarn's web view settings) that
# loads an empty page and shows itself when the load has finished. Both run
# alternately in the same session under Xvfb + openbox + trayer; one warm-up
# run of each is discarded.
#
# Usage: bench/startup.sh [bin folder] [runs]   (default build/native/bin, 10)
set -uo pipefail
source "$(dirname "$0")/common.sh"  # compare, load
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/native/bin}" && pwd)
runs=${2:-10}
work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

gcc -O2 -o "$work/watch" "$root/bench/startup_watch.c" -lX11 || exit 1
gcc -O2 -o "$work/floor" "$root/bench/floor.c" -I"$root/zarn-app/src" \
  $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) || exit 1

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
display=""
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

# The app's folders: the disclosure already accepted, as on any start after
# the first; the web view's profile is made by the warm-up run.
mkdir -p "$work/home" "$work/local/com.vantolquesmire.zarn/diag"
printf 1 >"$work/local/com.vantolquesmire.zarn/diag/seen-disclosure"
daemon_log="$work/local/com.vantolquesmire.zarn/daemon.log"

gone() {  # gone <pid>: wait until it has exited (at most 5 s)
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.05; done
  kill -KILL "$1" 2>/dev/null
}
one() {  # one <floor|app>: prints the time in ms
  local r pid engine
  if [ "$1" == floor ]; then
    r=$("$work/watch" Floor 180 30000 "$work/floor" 320 200 2>>"$work/floor.log")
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

one floor >/dev/null
one app >/dev/null
floor=() app=()
for ((i = 1; i <= runs; i++)); do
  floor+=("$(one floor)")
  app+=("$(one app)")
done

median() { printf '%s\n' "$@" | grep -v timeout | sort -n | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
spread() { printf '%s\n' "$@" | grep -v timeout | sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.0f-%.0f ms", lo, hi}'; }
timeouts=$(printf '%s\n' "${floor[@]}" "${app[@]}" | grep -c timeout)
echo "start-up to the rendered panel, median of $runs runs each (app $(spread "${app[@]}"), floor $(spread "${floor[@]}"))"
compare "start-up (floor: empty page)" "$(median "${app[@]}")" "$(median "${floor[@]}")" ms
[ "$timeouts" -eq 0 ] || echo "($timeouts runs timed out)"
