#!/bin/sh
# The four pages in the real window under Xvfb: a screenshot of each, the row
# buttons Reset, Skip and 删除 clicked and their effect read back from the
# database, and a file picked (and a pick cancelled) in the GTK dialog.
#
# The points clicked are fixed: the fonts are embedded and the rows below are
# chosen so that no column changes width while the test runs (task 4 keeps
# the status column as wide as "Complete").
#
# usage: pages_test.sh <korvel-gui> <gui_queue_tool> <x_close_window> <fake_ffmpeg.sh> <artefact dir>
#                      <x_ping_window> <x_primary_text>
set -u
gui=$1 tool=$2 closer=$3 fake=$4 art=$5 pinger=$6 selection=$7
. "$(dirname "$0")/xvfb_lib.sh"
begin_test pages

mkdir -p "$work/media"
m=$work/media
: > "$m/new clip.mov"
"$tool" add "$m/holiday.mov" "$m/holiday_douyin-hd.mp4" douyin-hd &&
  "$tool" add "$m/clip2.mp4" "$m/clip2_douyin-hd.mp4" douyin-hd &&
  "$tool" add "$m/假期 100%s.mkv" "$m/out3.mp4" bili-4k-hevc &&
  "$tool" add "$m/done.mp4" "$m/done_douyin-hd.mp4" douyin-hd &&
  "$tool" complete 1 && "$tool" progress 3 45 && "$tool" complete 4 &&
  "$tool" watch-add /srv/watch/a && "$tool" watch-add /srv/watch/b || die "cannot fill the database"

start_gui "$work/cwd" "$work/bin:$PATH"
find_window 'Halvex·Korvel'
wait_drawn "$wid"
task() { "$tool" list | grep -q "^$1 $2 "; }

# Queue page. Row 1 is Complete: Reset makes it Ready at 0 %. Row 2 is
# Ready: Skip makes it Skipped.
click_at "$wid" 1034 109
wait_for "$patience" task 1 'Ready 0.0' || { "$tool" list >&2; die "Reset on row 1 did not reset task 1"; }
click_at "$wid" 1076 135
wait_for "$patience" task 2 Skipped || { "$tool" list >&2; die "Skip on row 2 did not skip task 2"; }
task 3 'Ready 45.0' && task 4 Complete || { "$tool" list >&2; die "a click changed another row"; }

# "+ 加文件入队" opens the GTK file chooser (its windows carry the program's
# class; the window's own carries its title): type a path and accept. GTK
# answers a ping only once it has handled the keys sent before it.
dialog() { xdotool search --onlyvisible --class korvel-gui | head -n 1; }
no_dialog() { [ -z "$(dialog)" ]; }
# xdotool's own --sync would wait for the focus without a bound.
focused() { xdotool windowfocus "$dlg" && [ "$(xdotool getwindowfocus)" = "$dlg" ]; }
dialog_took_keys() { "$pinger" "$dlg" 1 $((patience / 10)) || die "the file dialog stopped answering"; }
open_dialog() {
  click_at "$wid" 243 57
  dlg=""; n=$patience
  while [ -z "$dlg" ] && [ "$n" -gt 0 ]; do dlg=$(dialog); sleep 0.1; n=$((n - 1)); done
  [ -n "$dlg" ] || die "the file dialog did not open"
  wait_for "$patience" focused || die "cannot focus the file dialog"
  dialog_took_keys
}
# Types path $1 into the dialog's location entry (Ctrl+L shows it) and reads
# it back through the selection that "select all" makes, typing it again
# over the selection while they differ: GTK drops the keys that come while
# the entry it has just shown is still being set up.
type_path() {
  xdotool key ctrl+l || die "cannot type into the file dialog"
  tries=0
  until xdotool type --delay 15 "$1" && xdotool key ctrl+a && dialog_took_keys &&
      [ "$("$selection" 60)" = "$1" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 20 ] || die "the file dialog's entry does not take the typed path"
  done
}
open_dialog
type_path "$m/new clip.mov"
# Return accepts only once GTK has looked the typed file up (its Open button
# turns sensitive then) and does nothing before: press it until the dialog
# goes. The ping fails once the dialog is gone.
# Each press goes to the dialog, focused again first: nothing else may have
# taken the focus meanwhile.
press_in_dialog() {
  no_dialog && return 0
  focused
  xdotool key "$1" && { "$pinger" "$dlg" 1 60 || :; } && no_dialog
}
accepted() { press_in_dialog Return; }
wait_for "$patience" accepted || die "the file dialog stayed open"
wait_for "$patience" task 5 Ready || { "$tool" list >&2; die "the picked file was not enqueued"; }
"$tool" outputs | grep -qxF "5 $m/new clip.mov|$work/cwd/new clip_douyin-hd.mp4" ||
  { "$tool" outputs >&2; die "the picked file's output should lie in the window's working folder"; }
# A cancelled pick adds nothing.
open_dialog
# Escape, too, until the dialog goes: while GTK is still setting the dialog
# up, or has a search or popup of its own open, one Escape may not close it.
cancelled() { press_in_dialog Escape; }
wait_for "$patience" cancelled || die "the cancelled file dialog stayed open"
# The frame that ran the dialog has ended once the window answers again.
frames "$wid" 2
[ "$("$tool" list | wc -l)" -eq 5 ] || { "$tool" list >&2; die "a cancelled pick added a task"; }
shot pages-queue.png
[ "$(colours pages-queue.png)" -gt 16 ] || die "the queue page is blank"

# Presets page.
click_at "$wid" 19 74
shot pages-presets.png

# Watch page: 删除 on row 1 removes folder 1 and leaves folder 2.
click_at "$wid" 35 94
shot pages-watch.png
click_at "$wid" 381 87
gone() { [ "$("$tool" watch-list | cut -d' ' -f1 | tr '\n' ' ')" = "2 " ]; }
wait_for "$patience" gone || { "$tool" watch-list >&2; die "删除 on row 1 did not remove folder 1 alone"; }

# Settings page, with the HEVC box ticked.
click_at "$wid" 35 114
click_at "$wid" 219 145
shot pages-settings.png
[ "$(colours pages-settings.png)" -gt 16 ] || die "the settings page is blank"

close_window "$wid"
echo "pages test passed; screenshots in $art"
