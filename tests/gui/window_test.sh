#!/bin/sh
# The real window under Xvfb: korvel-gui starts against a fresh data
# directory and presets folder, draws its frame, and a click on "▶ 开始"
# drains a queue of tiny clips through the fake ffmpeg. Screenshots are kept
# in the artefact folder for people to look at. Closing the window during a
# transcode then ends the program cleanly, the task left for recovery.
#
# usage: window_test.sh <korvel-gui> <gui_queue_tool> <x_close_window> <fake_ffmpeg.sh> <artefact dir>
set -u
gui=$1 tool=$2 closer=$3 fake=$4 art=$5
mkdir -p "$art"
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-window-XXXXXX")
xvfb_pid="" gui_pid=""

cleanup() {
  [ -n "$gui_pid" ] && kill "$gui_pid" 2>/dev/null
  [ -f "$work/media/out/slow.mp4.pid" ] && kill "$(cat "$work/media/out/slow.mp4.pid")" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
die() { echo "FAIL: $*" >&2; [ -f "$work/gui.log" ] && sed 's/^/  gui: /' "$work/gui.log" >&2; exit 1; }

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
export DISPLAY=":$d" LIBGL_ALWAYS_SOFTWARE=1

# Fresh data directory and working folder; the fake ffmpeg first on PATH
# (ffprobe stays the real one).
mkdir -p "$work/home" "$work/cwd" "$work/bin" "$work/media"
ln -s "$fake" "$work/bin/ffmpeg"
export KORVEL_HOME="$work/home"
for i in 1 2 3; do
  src="$work/media/clip$i.mp4"
  if ! /usr/bin/ffmpeg -v error -f lavfi -i testsrc=size=64x64:rate=10 -t 0.5 -y "$src" 2>/dev/null; then
    printf 'not really a clip' > "$src"
  fi
  "$tool" add "$src" "$work/media/out/clip${i}_douyin-hd.mp4" douyin-hd || die "cannot enqueue"
done

(cd "$work/cwd" && PATH="$work/bin:$PATH" exec "$gui") >"$work/gui.log" 2>&1 &
gui_pid=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --name 'Halvex·Korvel' | head -n 1)
[ -n "$wid" ] || die "the window did not appear"
kill -0 "$gui_pid" 2>/dev/null || die "korvel-gui ended"
[ -f "$work/cwd/presets/douyin-hd.json" ] || die "the presets folder was not seeded in the working folder"

# A frame with something on it: far more than a handful of colours.
shot() { sleep 1; import -window root "$art/$1" || die "no screenshot"; }
colours() { convert "$art/$1" -format '%k' info:; }
shot window-start.png
[ "$(colours window-start.png)" -gt 16 ] || die "the window is blank"
"$tool" list | grep -q ' Ready ' || die "the queue should wait for Start"

# "▶ 开始" sits in the top bar, the first button after the heading and label.
xdotool mousemove --window "$wid" 230 19
sleep 0.5
xdotool click 1
drained() { [ "$("$tool" list | grep -c ' Complete ')" -eq 3 ]; }
wait_for 600 drained || { "$tool" list >&2; die "the queue was not drained after clicking Start"; }
for i in 1 2 3; do [ -s "$work/media/out/clip${i}_douyin-hd.mp4" ] || die "output $i missing"; done
shot window-drained.png
kill -0 "$gui_pid" 2>/dev/null || die "korvel-gui ended while running"

# The worker keeps polling: a task added now is taken; close the window while
# its transcode runs.
"$tool" add "$work/media/clip1.mp4" "$work/media/out/slow.mp4" douyin-hd || die "cannot enqueue"
running() { "$tool" list | grep -q ' InProgress '; }
wait_for 300 running || die "the worker did not take the new task"
shot window-running.png
"$closer" "$wid" || die "cannot ask the window to close"
n=100
while kill -0 "$gui_pid" 2>/dev/null && [ "$n" -gt 0 ]; do sleep 0.1; n=$((n - 1)); done
kill -0 "$gui_pid" 2>/dev/null && die "korvel-gui did not end after its window was closed"
wait "$gui_pid"; status=$?; gui_pid=""
[ "$status" -eq 0 ] || die "korvel-gui ended with status $status after its window was closed"
# Neither finished nor failed: the next opening of the store puts it back.
"$tool" list | grep -q '^4 Ready ' || { "$tool" list >&2; die "the interrupted task should be Ready again"; }
echo "window test passed; screenshots in $art"
