#!/bin/sh
# "■ 停止" clicked as a quick click in the real window under Xvfb: press and
# release reach the window together, and the click still ends the running
# ffmpeg, whose task ends Failed as a cancelled run. How long the ffmpeg
# took to go is printed, for people to look at; nothing asserts it.
#
# usage: stop_test.sh <korvel-gui> <gui_queue_tool> <x_close_window> <fake_ffmpeg.sh> <artefact dir>
#                     <x_ping_window>
set -u
gui=$1 tool=$2 closer=$3 fake=$4 art=$5 pinger=$6
. "$(dirname "$0")/xvfb_lib.sh"
begin_test stop

# The stand-in writes a progress block every 0.1 s until it is killed.
mkdir -p "$work/media/out"
if ! /usr/bin/ffmpeg -v error -f lavfi -i testsrc=size=64x64:rate=10 -t 0.5 -y "$work/media/clip.mp4" 2>/dev/null; then
  printf 'not really a clip' > "$work/media/clip.mp4"
fi
"$tool" add "$work/media/clip.mp4" "$work/media/out/slow.mp4" douyin-hd || die "cannot enqueue"
export FAKE_FFMPEG_ENDLESS=slow.mp4
start_gui "$work/cwd" "$work/bin:$PATH"
find_window 'Halvex·Korvel'
wait_drawn "$wid"

# "▶ 开始" and "■ 停止" sit side by side in the top bar.
click_at "$wid" 230 19
wait_for "$patience" test -s "$work/media/out/slow.mp4.pid" || die "Start did not start ffmpeg"
ffmpeg_pid=$(cat "$work/media/out/slow.mp4.pid")
running() { { tr '\0' ' ' < "/proc/$ffmpeg_pid/cmdline"; } 2>/dev/null | grep -q slow.mp4; }
running || die "ffmpeg is not running"

# The pointer rests on the button; then one quick click, both of its events
# sent at once.
xdotool mousemove --window "$wid" 282 19 || die "cannot move the pointer"
frames "$wid" 4
start=$(date +%s%N)
xdotool click 1 || die "cannot click"
gone() { ! running; }
wait_for "$patience" gone || die "a quick click on Stop did not end ffmpeg"
echo "stop -> ffmpeg gone: $((($(date +%s%N) - start) / 1000000)) ms"
cancelled() { "$tool" list | grep -q '^1 Failed .* 转码被用户取消'; }
wait_for "$patience" cancelled || { "$tool" list >&2; die "the stopped task is not Failed as cancelled"; }

close_window "$wid"
echo "stop test passed"
