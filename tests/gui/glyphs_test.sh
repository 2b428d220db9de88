#!/bin/sh
# New characters in the real window under Xvfb: a queue whose first screen
# and whose last screen hold characters that the window's atlas starts
# without (Hangul syllables, a run of them to each row). Each screen shows
# them with their own glyphs once the grown atlas is uploaded, with no input
# to the window (screenshots only); the first screen is drawn the same again
# from the atlas grown for the last one. Rows 1 and 2066 hold a character
# that no font has, drawn with the fallback glyph: row 1 gives its picture,
# which the file-name column is searched for, and the last row shows that
# the search finds it.
#
# usage: glyphs_test.sh <korvel-gui> <gui_queue_tool> <x_close_window> <fake_ffmpeg.sh> <artefact dir>
#                       <x_ping_window>
set -u
gui=$1 tool=$2 closer=$3 fake=$4 art=$5 pinger=$6
. "$(dirname "$0")/xvfb_lib.sh"
begin_test glyphs

# $1 characters from code point $2 on, as UTF-8 (three bytes each, written
# as octal escapes for printf).
syllables() {
  s="" c=$2 end=$(($2 + $1))
  while [ "$c" -lt "$end" ]; do
    for b in $((0xE0 | (c >> 12))) $((0x80 | ((c >> 6) & 63))) $((0x80 | (c & 63))); do
      s="$s\\$(( (b >> 6) * 100 + ((b >> 3) & 7) * 10 + (b & 7) ))"
    done
    c=$((c + 1))
  done
  printf "$s"
}
rows() {  # $1 rows of 16 syllables from code point $2 on
  r=0
  while [ "$r" -lt "$1" ]; do
    "$tool" add "/媒体/$(syllables 16 $(($2 + r * 16))).mp4" out.mp4 douyin-hd || die "cannot fill the database"
    r=$((r + 1))
  done
}
none() { "$tool" add "/媒体/$(printf '\356\200\200')_none.mp4" out.mp4 douyin-hd || die "cannot fill the database"; }
none
rows 24 $((0xB100))
"$tool" bulk 2000 "/媒体/clip.mp4" || die "cannot fill the database"
rows 40 $((0xBC00))
none

start_gui "$work/cwd" "$work/bin:$PATH"
find_window 'Halvex·Korvel'
wait_drawn "$wid"

# The fallback glyph as the window draws it: row 1, taken as a runner takes
# it, is named in the status bar, where the glyph comes first after
# "当前: #1 ". The file-name column of the rows on screen is searched for it;
# a match scores about 0.05 wherever it stands, a row of syllables 0.27.
import -window root "$work/idle.png" || die "no screenshot"
"$tool" start 1 || die "cannot start task 1"
bar=60x16+0+670
bar_changed() {
  import -window root "$work/running.png" || die "no screenshot"
  [ "$(compare -metric AE "$work/idle.png[$bar]" "$work/running.png[$bar]" null: 2>&1)" != 0 ]
}
wait_for "$patience" bar_changed || die "the status bar did not name task 1"
convert "$work/running.png" -crop 12x15+50+671 +repage -colorspace gray "$work/fallback.png" || die "no template"
# Whether the band $1 (a geometry) of a new screenshot shows the fallback
# glyph, the screenshot kept as $2.
shows_fallback() {
  import -window root "$art/$2" || die "no screenshot"
  score=$(compare -metric RMSE -subimage-search \( "$art/$2" -crop "$1" +repage -colorspace gray \) \
            "$work/fallback.png" null: 2>&1 | sed -n 's/.*(\([0-9.e+-]*\)).*/\1/p')
  [ -n "$score" ] || die "cannot search the screenshot"
  awk -v s="$score" 'BEGIN { exit !(s < 0.15) }'
}
shows_glyphs() { ! shows_fallback "$@"; }

# Rows 2 to 21: their characters were asked for by the first frame. The
# bands are wider than the names, so that they hold them wherever the
# columns before them end.
wait_for "$patience" shows_glyphs 400x520+443+122 glyphs-first.png ||
  die "the first screen's new characters did not show (glyphs-first.png)"

# Jump to the end by the scroll bar: rows of other new characters, and the
# last row with the fallback glyph again.
drag "$wid" 1085 84 1085 710
wait_for "$patience" shows_glyphs 400x540+443+90 glyphs-last.png ||
  die "the last screen's new characters did not show (glyphs-last.png)"
shows_fallback 400x26+443+630 glyphs-last.png || die "the check saw no fallback glyph on the last row (glyphs-last.png)"

# Back at the top, the first screen's rows are drawn as before from the
# atlas that has grown since, whose glyphs lie elsewhere in its texture.
drag "$wid" 1085 645 1085 60
# The samples of the texture, of another height now, may differ by rounding
# (under 1 %).
band=400x520+443+122
same_as_first() {
  import -window root "$art/glyphs-again.png" || die "no screenshot"
  [ "$(compare -fuzz 5% -metric AE "$art/glyphs-first.png[$band]" "$art/glyphs-again.png[$band]" null: 2>&1)" = 0 ]
}
wait_for "$patience" same_as_first || die "the first screen's rows changed after the atlas grew (glyphs-again.png)"

close_window "$wid"
echo "glyphs test passed; screenshots in $art"
