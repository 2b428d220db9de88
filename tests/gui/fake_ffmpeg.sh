#!/bin/sh
# Stands in for ffmpeg in the window's tests (linked as "ffmpeg" into a folder
# put first on PATH). It answers the version and encoder listings, and for a
# transcode writes FAKE_FFMPEG_STEPS progress blocks (default 3), one every
# FAKE_FFMPEG_DELAY seconds (default 0.05), then a small output file (the
# last argument) and exit status 0. An output whose name holds "slow" gets 3000
# blocks 0.1 s apart. It ends as soon as nobody reads its progress any more.
case " $* " in
  *" -version "*) echo "ffmpeg version 0.0-fake Copyright (c) the tests"; exit 0 ;;
  *" -encoders "*) printf ' V....D libx264              H.264 (fake)\n'; exit 0 ;;
esac
out=""
for a in "$@"; do out=$a; done
steps=${FAKE_FFMPEG_STEPS:-3}
delay=${FAKE_FFMPEG_DELAY:-0.05}
case "$out" in
  *slow*) steps=3000 delay=0.1 ;;
esac
i=1
while [ "$i" -le "$steps" ]; do
  printf 'frame=%d\nfps=25.0\nout_time_us=%d00000\nspeed=1.00x\nprogress=continue\n' "$i" "$i" || exit 1
  sleep "$delay"
  i=$((i + 1))
done
printf 'fake output' > "$out"
printf 'frame=%d\nout_time_us=%d00000\nprogress=end\n' "$steps" "$steps"
exit 0
