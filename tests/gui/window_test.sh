#!/bin/sh
# The real window under Xvfb: korvel-gui starts against a fresh data
# directory and presets folder, draws its frame, and a click on "▶ 开始"
# drains a queue of tiny clips through the fake ffmpeg. Screenshots are kept
# in the artefact folder for people to look at. Closing the window during a
# transcode then ends the program cleanly, the task left for recovery.
#
# usage: window_test.sh <korvel-gui> <gui_queue_tool> <x_close_window> <fake_ffmpeg.sh> <artefact dir>
#                       <x_ping_window>
set -u
gui=$1 tool=$2 closer=$3 fake=$4 art=$5 pinger=$6
. "$(dirname "$0")/xvfb_lib.sh"
begin_test window

# The fake ffmpeg first on PATH; ffprobe stays the real one.
mkdir -p "$work/media"
# The ffmpeg of the last task outlives korvel-gui on purpose; the test ends it
# itself, whatever happens.
extra_cleanup() {
  pidfile="$work/media/out/slow.mp4.pid"
  [ -s "$pidfile" ] || return 0
  p=$(cat "$pidfile")
  case "$(tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null)" in
    *slow.mp4*) kill -KILL "$p" 2>/dev/null ;;
  esac
}
for i in 1 2 3; do
  src="$work/media/clip$i.mp4"
  if ! /usr/bin/ffmpeg -v error -f lavfi -i testsrc=size=64x64:rate=10 -t 0.5 -y "$src" 2>/dev/null; then
    printf 'not really a clip' > "$src"
  fi
  "$tool" add "$src" "$work/media/out/clip${i}_douyin-hd.mp4" douyin-hd || die "cannot enqueue"
done

# Its standard output is a pipe that nobody reads any more: the runner's
# lines must not end it. It runs in a process group of its own, which the
# ffmpeg runs it starts share.
mkfifo "$work/stdout"
(cd "$work/cwd" && PATH="$work/bin:$PATH" FAKE_FFMPEG_OUTPUT_BYTES=11 FAKE_FFMPEG_ENDLESS=slow.mp4 exec setsid "$gui") >"$work/stdout" 2>"$work/gui.log" &
gui_pid=$!
started "$gui_pid" group
exec 4<"$work/stdout"
exec 4<&-
find_window 'Halvex·Korvel'
# Start-up (fonts, store, encoders, version, seeding) runs once the window
# exists; the window answers from its event loop only after it.
wait_drawn "$wid"
alive "$gui_pid" || die "korvel-gui ended"
[ -f "$work/cwd/presets/douyin-hd.json" ] || die "the presets folder was not seeded in the working folder"

# A frame with something on it: far more than a handful of colours.
shot window-start.png
[ "$(colours window-start.png)" -gt 16 ] || die "the window is blank"
"$tool" list | grep -q ' Ready ' || die "the queue should wait for Start"

# "▶ 开始" sits in the top bar, the first button after the heading and label.
click_at "$wid" 230 19
drained() { [ "$("$tool" list | grep -c ' Complete ')" -eq 3 ]; }
wait_for "$patience" drained || { "$tool" list >&2; die "the queue was not drained after clicking Start"; }
for i in 1 2 3; do [ -s "$work/media/out/clip${i}_douyin-hd.mp4" ] || die "output $i missing"; done
shot window-drained.png
alive "$gui_pid" || die "korvel-gui ended while running"

# The worker keeps polling: a task added now is taken; close the window while
# its transcode runs.
"$tool" add "$work/media/clip1.mp4" "$work/media/out/slow.mp4" douyin-hd || die "cannot enqueue"
running() { "$tool" list | grep -q ' InProgress '; }
wait_for "$patience" running || die "the worker did not take the new task"
wait_for "$patience" test -s "$work/media/out/slow.mp4.pid" || die "the worker did not start ffmpeg for the new task"
shot window-running.png
close_window "$wid"
# Neither finished nor failed, and its ffmpeg lives on: while it does, the next
# opening of the store leaves the task to it; once it is gone, it puts it back.
orphan=$(cat "$work/media/out/slow.mp4.pid")
"$tool" list | grep -q '^4 InProgress ' || { "$tool" list >&2; die "the orphaned ffmpeg's task was given out again"; }
kill -0 "$orphan" 2>/dev/null || die "the orphaned ffmpeg ended before the check"
kill -KILL "$orphan"
ready_again() { "$tool" list | grep -q '^4 Ready '; }
wait_for "$patience" ready_again || { "$tool" list >&2; die "the interrupted task should be Ready again"; }
echo "window test passed; screenshots in $art"
