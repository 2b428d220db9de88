#!/bin/sh
# korvel-gui started with its standard streams closed (`<&- >&- 2>&-`): once
# its window is up, each of them is the null device, so that no file it
# opened (the display's connection, the database, a lock) took their numbers,
# which the ffmpeg runs it starts get standard streams of their own in.
#
# usage: closed_streams_test.sh <korvel-gui> <gui_queue_tool> <x_close_window> <fake_ffmpeg.sh>
#                               <artefact dir> <x_ping_window>
set -u
gui=$1 tool=$2 closer=$3 fake=$4 art=$5 pinger=$6
. "$(dirname "$0")/xvfb_lib.sh"
begin_test closed-streams

(cd "$work/cwd" && PATH="$work/bin:$PATH" exec setsid "$gui" <&- >&- 2>&-) &
gui_pid=$!
started "$gui_pid" group
find_window 'Halvex·Korvel'
wait_drawn "$wid"
for fd in 0 1 2; do
  name=$(readlink "/proc/$gui_pid/fd/$fd") || die "korvel-gui has no descriptor $fd"
  [ "$name" = /dev/null ] || die "descriptor $fd of korvel-gui is $name, not /dev/null"
done
close_window "$wid"
echo "closed streams test passed"
