# Shared by the window tests (sourced, POSIX sh): a private Xvfb display, a
# watchdog that bounds the whole test, bounded waits and screenshots.
# The sourcing script sets $work and $art first and may define
# extra_cleanup, which runs before Xvfb goes away.

xvfb_pid="" gui_pid="" watchdog_pid=""

cleanup() {
  [ -n "$gui_pid" ] && kill "$gui_pid" 2>/dev/null
  command -v extra_cleanup >/dev/null 2>&1 && extra_cleanup
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$watchdog_pid" ] && kill "$watchdog_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
die() { echo "FAIL: $*" >&2; [ -f "$work/gui.log" ] && sed 's/^/  gui: /' "$work/gui.log" >&2; exit 1; }

# Ends the test (and, through its trap, every child) after $1 seconds.
start_watchdog() {
  main=$$
  (
    trap 'kill "$nap" 2>/dev/null; exit 0' TERM
    sleep "$1" & nap=$!
    wait "$nap" || exit 0
    echo "FAIL: the test ran longer than $1 s" >&2
    kill -TERM "$main"
  ) &
  watchdog_pid=$!
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  n=$1; shift
  while [ "$n" -gt 0 ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1; n=$((n - 1))
  done
  return 1
}

# A display number that nobody uses; another test may take it at the same
# moment, so a server that does not come up moves on to the next number.
start_xvfb() {
  d=$(( 100 + $$ % 400 ))
  tries=0
  while :; do
    tries=$((tries + 1)); [ "$tries" -gt 20 ] && die "no free X display"
    if [ -e "/tmp/.X$d-lock" ] || [ -e "/tmp/.X11-unix/X$d" ]; then d=$((d + 1)); continue; fi
    Xvfb ":$d" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    if wait_for 100 test -S "/tmp/.X11-unix/X$d" && kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; xvfb_pid=""; d=$((d + 1))
  done
  # Software GL; GTK without a session bus or settings daemon.
  export DISPLAY=":$d" LIBGL_ALWAYS_SOFTWARE=1 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
}

# A screenshot in the artefact folder, after the window has had time to draw.
shot() { sleep 1; import -window root "$art/$1" || die "no screenshot"; }
colours() { convert "$art/$1" -format '%k' info:; }

# Moves the pointer onto a point of window $1 and clicks there; the pause
# lets the window draw a frame with the pointer over the widget first.
click_at() {
  xdotool mousemove --window "$1" "$2" "$3" || die "cannot move the pointer"
  sleep 0.4
  xdotool click 1 || die "cannot click"
  sleep 0.4
}

# Closes window $1 as a window manager would and checks that korvel-gui ends
# with status 0.
close_window() {
  "$closer" "$1" || die "cannot ask the window to close"
  n=100
  while kill -0 "$gui_pid" 2>/dev/null && [ "$n" -gt 0 ]; do sleep 0.1; n=$((n - 1)); done
  kill -0 "$gui_pid" 2>/dev/null && die "korvel-gui did not end after its window was closed"
  wait "$gui_pid"; status=$?; gui_pid=""
  [ "$status" -eq 0 ] || die "korvel-gui ended with status $status after its window was closed"
}
