#!/usr/bin/env bash
# Sets up the machine, builds, makes a short sample clip with ffmpeg and
# transcodes it with `korvel encode` and a built-in preset.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i testsrc=duration=3:size=640x360:rate=25 \
  -f lavfi -i sine=frequency=440:duration=3 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest \
  "$demo/sample.mp4"

# The presets folder and the data directory stay inside the demo folder.
cd "$demo"
KORVEL_HOME="$PWD" ../korvel encode sample.mp4 --preset wechat-attach
ls -l sample_wechat-attach.mp4
