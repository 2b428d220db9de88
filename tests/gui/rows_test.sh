#!/bin/sh
# The task grid of a long queue in the real window under Xvfb: a file name
# far wider than the window leaves its row's buttons on screen (Skip on it
# skips it), the header stays in place while the list is scrolled to its end
# by its scroll bar, and Reset on the last of 10,000 rows resets that task.
# Screenshots of the top and the end are kept in the artefact folder.
#
# usage: rows_test.sh <korvel-gui> <gui_queue_tool> <x_close_window> <fake_ffmpeg.sh> <artefact dir>
#                     <x_ping_window>
set -u
gui=$1 tool=$2 closer=$3 fake=$4 art=$5 pinger=$6
. "$(dirname "$0")/xvfb_lib.sh"
begin_test rows

long=""
for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do long="${long}一段很长的文件名_"; done
"$tool" add "/媒体/${long}结尾.mp4" out.mp4 douyin-hd &&
  "$tool" bulk 9998 "/媒体/clip.mp4" &&
  "$tool" add "/媒体/最后_剪辑帧_視頻體_カナ_한국어.mp4" out.mp4 douyin-hd &&
  "$tool" complete 10000 || die "cannot fill the database"

start_gui "$work/cwd" "$work/bin:$PATH"
find_window 'Halvex·Korvel'
wait_drawn "$wid"
task() { "$tool" list | grep -q "^$1 $2 "; }

# The buttons sit at the right edge, left of the scroll bar, on every row.
shot rows-top.png
click_at "$wid" 1062 109
wait_for "$patience" task 1 Skipped || { "$tool" list | head -n 2 >&2; die "Skip on the row of the long name did not skip it"; }

# Drag the scroll bar's grab from the top to the bottom of the list.
drag "$wid" 1085 84 1085 400 1085 710
shot rows-bottom.png
header="790x16+205+79"
changed=$(compare -metric AE "$art/rows-top.png[$header]" "$art/rows-bottom.png[$header]" null: 2>&1)
[ "$changed" = "0" ] || die "the header moved while the rows scrolled ($changed pixels differ)"

click_at "$wid" 1020 641
wait_for "$patience" task 10000 'Ready 0.0' || { "$tool" list | tail -n 2 >&2; die "Reset on the last row did not reset task 10000"; }
"$tool" list | grep -q '^9999 Ready ' || die "a click changed another row"

close_window "$wid"
echo "rows test passed; screenshots in $art"
