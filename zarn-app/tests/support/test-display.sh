# A display of the caller's own for the whole-program tests and benchmarks:
# Xvfb, openbox as window manager and trayer as the notification area.
# Sourced. Each step adds its process to the caller's `pids` array (the caller
# kills them) and, on failure, returns 1 with the reason and the program's own
# words in `display_failure`. Waits are sized for a busy machine.

display_failure=""
display_server="" display_wm=""  # their pids

display_until() {  # display_until <seconds> <command...>
  local until=$((SECONDS + $1))
  shift
  while ((SECONDS < until)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  "$@" >/dev/null 2>&1
}

display_running() {  # display_running <pid>: alive, not a zombie waiting to be reaped
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

display_failed() {  # display_failed <what> <log file>
  display_failure="$1"
  [ -s "$2" ] && display_failure+=$'\n'$(tail -n 5 "$2")
  return 1
}

display_start() {  # display_start <log folder>: Xvfb at 1280x800; exports DISPLAY
  # A number of our own through the server's lock file. Xvfb's -displayfd
  # picks one by binding sockets alone, and a server starting beside another
  # can then take over that one's socket: both tests lose their display.
  local n pid tries
  for tries in $(seq 40); do
    n=$((100 + RANDOM % 3900))
    # -noreset: the server would otherwise reset when its last client leaves,
    # which our own readiness check does, and refuse connections meanwhile.
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >"$1/xvfb.log" 2>&1 &
    pid=$!
    local until=$((SECONDS + 60))
    while ((SECONDS < until)) && display_running "$pid"; do
      if [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")" == "$pid" ] &&
        xdpyinfo -display ":$n" >/dev/null 2>&1; then
        pids+=("$pid")
        display_server=$pid
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    # A number another server holds ends ours at once: try another. One that
    # never answers is a fault.
    display_running "$pid" && { kill "$pid"; wait "$pid" 2>/dev/null; break; }
    wait "$pid" 2>/dev/null
  done
  display_failed "Xvfb did not start" "$1/xvfb.log"
}

display_window_manager() {  # display_window_manager <log folder>: openbox
  openbox >"$1/openbox.log" 2>&1 &
  display_wm=$!
  pids+=($!)
  display_until 60 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" ||
    display_failed "openbox did not start" "$1/openbox.log"
}

display_tray() {  # display_tray <log folder>: trayer, 30 px at the bottom right, its strut in the work area
  trayer --edge bottom --align right --widthtype pixel --width 64 --heighttype pixel --height 30 --SetDockType true \
    --SetPartialStrut true >"$1/trayer.log" 2>&1 &
  pids+=($!)
  display_until 60 xdotool search --class trayer || { display_failed "trayer did not start" "$1/trayer.log"; return; }
  display_until 60 sh -c "xprop -root _NET_WORKAREA | grep -Eq '= [0-9]+, [0-9]+, [0-9]+, 7[0-9]{2}(,|\$)'" ||
    display_failed "trayer's strut never reached the work area" "$1/trayer.log"
}
