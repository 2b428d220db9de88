# Shared by the window tests (sourced, POSIX sh): a private Xvfb display, a
# watchdog that bounds the whole test, waits on events (a file, a row, a
# window, drawn frames), clicks and screenshots. The sourcing script sets
# $gui, $fake (the stand-in ffmpeg), $art and $pinger (x_ping_window) first,
# calls begin_test, and may define extra_cleanup, which runs before Xvfb
# goes away.
#
# Nothing here waits for a fixed time. The window answers a ping only from
# its event loop, so "frames <window> <n>" returns once it has taken in
# everything sent to it before and drawn n - 1 more frames; clicks and
# screenshots rest on that. Every wait has a bound, only so that a hang
# ends the test: many times what a slow machine needs.

work="" xvfb_pid="" gui_pid="" watchdog_pid="" main_pid=$$
# Bound of a single wait, in tenths of a second.
patience=1200

# Whether process $1 still runs as a child of the test's shell. The shell
# reaps its children by itself, and the id of one that has ended may soon
# belong to some other process: nothing is signalled without this check.
alive() {
  [ -n "$1" ] || return 1
  { read -r stat < "/proc/$1/stat"; } 2>/dev/null || return 1
  set -- $stat
  [ "$4" = "$main_pid" ] && [ "$3" != Z ]
}

# Remembers a process for the watchdog (with "group", its whole process
# group, of which it is the leader).
started() { echo "$1 ${2:-}" >> "$work/started"; }

# Ends korvel-gui with the ffmpeg runs it started (its process group),
# waiting a bounded time before it is killed.
stop_gui() {
  [ -n "$gui_pid" ] || return 0
  if alive "$gui_pid"; then
    kill -TERM "-$gui_pid" 2>/dev/null
    n=$patience
    while alive "$gui_pid" && [ "$n" -gt 0 ]; do sleep 0.1; n=$((n - 1)); done
    alive "$gui_pid" && kill -KILL "-$gui_pid" 2>/dev/null
  fi
  wait "$gui_pid" 2>/dev/null
  gui_pid=""
}

cleanup() {
  trap '' INT TERM HUP
  stop_gui
  command -v extra_cleanup >/dev/null 2>&1 && extra_cleanup
  alive "$xvfb_pid" && kill "$xvfb_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
  alive "$watchdog_pid" && kill "$watchdog_pid" 2>/dev/null
  [ -n "$watchdog_pid" ] && wait "$watchdog_pid" 2>/dev/null
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
# The test's own standard error, for messages from inside a wait whose
# command's output is thrown away.
exec 8>&2
die() {
  echo "FAIL: $*" >&8
  [ -f "$work/gui.log" ] && sed 's/^/  gui: /' "$work/gui.log" >&8
  if [ -n "$xvfb_pid" ] && ! alive "$xvfb_pid"; then
    echo "  (the display's Xvfb had ended)" >&8
    sed 's/^/  xvfb: /' "$work/xvfb.log" >&8
  fi
  exit 1
}
trap 'die "stopped by a signal"' INT TERM HUP

# Ends the test after $1 seconds: it ends the processes the test started
# (so that no wait on them or on the display can hold it up), then the test
# itself, whose exit trap cleans up.
start_watchdog() {
  : > "$work/started"
  (
    trap 'kill "$nap" 2>/dev/null; exit 0' TERM
    sleep "$1" & nap=$!
    wait "$nap" || exit 0
    echo "FAIL: the test ran longer than $1 s; it was waiting in:" >&2
    ps -o etime=,args= --ppid "$main_pid" 2>/dev/null | grep -v '^ *[0-9:]* ps ' | sed 's/^/  /' >&2
    while read -r p group; do
      alive "$p" && if [ -n "$group" ]; then kill -TERM "-$p"; else kill -TERM "$p"; fi
    done < "$work/started" 2>/dev/null
    kill -TERM "$main_pid"
  ) &
  watchdog_pid=$!
}

# Waits up to $1 tenths of a second for the command after it to succeed,
# however long each try of it takes.
wait_for() {
  end=$(( $(date +%s) + ($1 + 9) / 10 )); shift
  while [ "$(date +%s)" -lt "$end" ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  "$@" >/dev/null 2>&1
}

# A display of our own: the server picks a free display number and reports
# it once it accepts connections, so tests that start at the same moment
# never meet on one display. A display that refuses a first client (seen
# once while other servers came and went) is ended and another started; it
# does not reset when that client leaves.
start_one_xvfb() {
  : > "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  started "$xvfb_pid"
  n=$patience
  while ! grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; do
    alive "$xvfb_pid" || { sed 's/^/  xvfb: /' "$work/xvfb.log" >&2; die "Xvfb did not start"; }
    [ "$n" -gt 0 ] || die "Xvfb did not report its display"
    sleep 0.1; n=$((n - 1))
  done
  DISPLAY=":$(cat "$work/display")" xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
  echo "note: display :$(cat "$work/display") took no connection; starting another" >&2
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  return 1
}

start_xvfb() {
  tries=0
  until start_one_xvfb; do
    tries=$((tries + 1))
    [ "$tries" -lt 5 ] || die "no display of our own would take a connection"
  done
  # Software GL; GTK without a session bus or settings daemon, and with
  # recent files, settings and caches of its own instead of the user's,
  # which other tests running at the same time share.
  export DISPLAY=":$(cat "$work/display")" LIBGL_ALWAYS_SOFTWARE=1 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
  export XDG_DATA_HOME="$work/xdg/data" XDG_CONFIG_HOME="$work/xdg/config" XDG_CACHE_HOME="$work/xdg/cache"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
}

# The start of every window test named $1: the artefact folder, a folder of
# its own ($work) with a data directory (KORVEL_HOME), a working folder
# "cwd" and "bin" holding the stand-in ffmpeg, the watchdog and the display.
begin_test() {
  mkdir -p "$art"
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-$1-XXXXXX") || die "no temporary folder"
  start_watchdog 480
  start_xvfb
  mkdir -p "$work/home" "$work/cwd" "$work/bin"
  ln -s "$fake" "$work/bin/ffmpeg"
  export KORVEL_HOME="$work/home"
}

# Starts korvel-gui ($gui) in folder $1 with PATH $2, in a process group of
# its own so that it ends together with the ffmpeg runs it started.
start_gui() {
  (cd "$1" && PATH=$2 exec setsid "$gui") >"$work/gui.log" 2>&1 &
  gui_pid=$!
  started "$gui_pid" group
}

# Sets $wid to the window titled $1 once it is mapped; fails when korvel-gui
# ends first.
find_window() {
  wid="" n=$patience
  while [ "$n" -gt 0 ]; do
    wid=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$wid" ] && return 0
    alive "$gui_pid" || die "korvel-gui ended before its window appeared"
    sleep 0.1; n=$((n - 1))
  done
  die "the window did not appear"
}

# Returns once window $1 has handled every event sent to it so far and drawn
# $2 - 1 more frames.
frames() {
  "$pinger" "$1" "$2" $((patience / 10)) || die "the window stopped answering"
}

# Waits until window $1 has finished starting up and drawn settled frames:
# it answers only from its event loop, which starts after start-up.
wait_drawn() { frames "$1" 3; }

# A screenshot in the artefact folder, once the window ($wid) has drawn what
# was sent to it before (a click takes two frames to act, a third draws its
# effect).
shot() {
  frames "$wid" 4
  import -window root "$art/$1" || die "no screenshot"
}
colours() { convert "$art/$1" -format '%k' info:; }

# Moves the pointer onto a point of window $1 and clicks there, once the
# window has drawn the pointer over the widget (and whatever an earlier
# click changed). A click that opens a dialog blocks the window, so nothing
# here waits after the click: the next step waits for what the click does.
click_at() {
  xdotool mousemove --window "$1" "$2" "$3" || die "cannot move the pointer"
  frames "$1" 4
  xdotool click 1 || die "cannot click"
}

# Closes window $1 as a window manager would and checks that korvel-gui ends
# with status 0.
close_window() {
  "$closer" "$1" || die "cannot ask the window to close"
  n=$patience
  while alive "$gui_pid" && [ "$n" -gt 0 ]; do sleep 0.1; n=$((n - 1)); done
  alive "$gui_pid" && die "korvel-gui did not end after its window was closed"
  wait "$gui_pid"; status=$?; gui_pid=""
  [ "$status" -eq 0 ] || die "korvel-gui ended with status $status after its window was closed"
}

# Drags with the first button in window $1 along x = $2 from y = $3 to each
# y after it in turn, each step once the window has drawn the one before.
drag() {
  drag_win=$1 drag_x=$2
  shift 2
  xdotool mousemove --window "$drag_win" "$drag_x" "$1" || die "cannot move the pointer"
  shift
  frames "$drag_win" 4
  xdotool mousedown 1 || die "cannot press the button"
  for drag_y in "$@"; do
    frames "$drag_win" 4
    xdotool mousemove --window "$drag_win" "$drag_x" "$drag_y" || die "cannot drag"
  done
  frames "$drag_win" 4
  xdotool mouseup 1 || die "cannot release the button"
}
