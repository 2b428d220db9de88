#!/bin/sh
# A narrow window under Xvfb: the window asks the window manager for no
# smallest and no largest size; at 400 x 300 the top bar's two buttons, the
# row buttons of the queue (behind the grid's sideways scroll bar) and 删除
# beside a 300-character watch path are on screen and do what they do, and
# a smaller window still draws. Screenshots of the queue page at 1100, 600,
# 520, 400 and 240 px wide and of the watch and settings pages at 400 px are
# kept in the artefact folder.
#
# usage: narrow_test.sh <korvel-gui> <gui_queue_tool> <x_close_window> <fake_ffmpeg.sh> <artefact dir>
#                       <x_ping_window> <x_size_hints>
set -u
gui=$1 tool=$2 closer=$3 fake=$4 art=$5 pinger=$6 size_hints=$7
. "$(dirname "$0")/xvfb_lib.sh"
begin_test narrow

m=$work/media
mkdir -p "$m"
long=""
for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do long="${long}一段很长的文件名_"; done
path="/srv"
while [ "${#path}" -lt 300 ]; do path="$path/监听目录${#path}"; done
# The last task's ffmpeg runs until it is stopped.
if ! /usr/bin/ffmpeg -v error -f lavfi -i testsrc=size=64x64:rate=10 -t 0.5 -y "$m/clip.mp4" 2>/dev/null; then
  printf 'not really a clip' > "$m/clip.mp4"
fi
"$tool" add "/媒体/${long}结尾.mp4" out.mp4 a-very-long-user-preset-id-forty-chars-x &&
  "$tool" add "$m/done.mp4" "$m/done_douyin-hd.mp4" douyin-hd && "$tool" complete 2 &&
  "$tool" bulk 30 "/媒体/clip.mp4" &&
  "$tool" add "$m/clip.mp4" "$m/out/slow.mp4" douyin-hd &&
  "$tool" watch-add "$path" && "$tool" watch-add /srv/watch/b || die "cannot fill the database"

export FAKE_FFMPEG_ENDLESS=slow.mp4
start_gui "$work/cwd" "$work/bin:$PATH"
find_window 'Halvex·Korvel'
wait_drawn "$wid"
task() { "$tool" list | grep -q "^$1 $2 "; }

# The sizes that the window asks of the window manager: none.
asked=$("$size_hints" "$wid") || die "cannot read the window's size hints"
[ "$asked" = "min none max none" ] || die "the window asks the window manager for a size: $asked"

# The queue page at four widths; at 400 px its grid scrolls sideways.
for w in 1100 600 520 400; do
  h=300; [ "$w" -eq 1100 ] && h=720
  xdotool windowsize "$wid" "$w" "$h" || die "cannot resize the window"
  shot "narrow-queue-$w.png"
done
geometry=$(xdotool getwindowgeometry "$wid" | sed -n 's/^ *Geometry: //p')
[ "$geometry" = "400x300" ] || die "the window is $geometry, not 400x300"

# Drag the grid's sideways scroll bar, under its rows, to its right end;
# the row buttons then show beside the id column, which stays.
drag "$wid" 250 227 399 227
shot narrow-queue-400-right.png
click_at "$wid" 361 109
wait_for "$patience" task 1 Skipped || { "$tool" list | head -n 3 >&2; die "Skip on row 1 did not skip task 1"; }
click_at "$wid" 319 135
wait_for "$patience" task 2 'Ready 0.0' || { "$tool" list | head -n 3 >&2; die "Reset on row 2 did not reset task 2"; }
task 3 Ready || { "$tool" list | head -n 3 >&2; die "a click changed another row"; }

# The watch page: 删除 beside the 300-character path removes that folder.
click_at "$wid" 35 94
shot narrow-watch-400.png
click_at "$wid" 376 87
gone() { [ "$("$tool" watch-list | cut -d' ' -f1 | tr '\n' ' ')" = "2 " ]; }
wait_for "$patience" gone || { "$tool" watch-list >&2; die "删除 on row 1 did not remove the long path's folder"; }

# The settings page, its lines broken beside its scroll bar.
click_at "$wid" 35 114
shot narrow-settings-400.png

# The top bar: Start runs the queue up to the last task, whose ffmpeg runs
# until Stop cancels it.
click_at "$wid" 230 19
running() { task 33 InProgress && [ -s "$m/out/slow.mp4.pid" ]; }
wait_for "$patience" running || { "$tool" list | tail -n 3 >&2; die "▶ 开始 did not run the queue"; }
click_at "$wid" 282 19
wait_for "$patience" task 33 Failed || { "$tool" list | tail -n 3 >&2; die "■ 停止 did not stop the run"; }

# Smaller than that, the window takes the size and goes on drawing.
xdotool windowsize "$wid" 240 160 || die "cannot resize the window"
shot narrow-queue-240.png
geometry=$(xdotool getwindowgeometry "$wid" | sed -n 's/^ *Geometry: //p')
[ "$geometry" = "240x160" ] || die "the window is $geometry, not 240x160"

close_window "$wid"
echo "narrow window test passed; screenshots in $art"
