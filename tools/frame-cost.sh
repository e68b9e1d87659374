#!/usr/bin/env bash
# The host cost of one drawn frame, in host instructions, measured with
# callgrind: the same run of the headless runner twice, once drawing every
# frame of its last part and once drawing none; the difference divided by
# the frames of that part is what drawing a frame costs (rendering, screen
# conversion and update).
#
#   tools/frame-cost.sh [BUILD_DIR]     (default: build)
#
# Two pictures: MODE 7 with a page of coloured text, and MODE 1 with lines
# drawn by BASIC. Needs valgrind and the ROM set laid out beneath this folder
# (./run.sh lays it out).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds=4
# One frame of the BBC's picture: 312 lines of 64 microseconds.
frames=$(awk -v s="$seconds" 'BEGIN { printf "%.1f", s * 2000000 / 39936 }')

teletext='MODE 7\nFOR I=1 TO 24:PRINT CHR$(129+I MOD 7);STRING$(38,CHR$(64+I));:NEXT\n'
bitmap='MODE 1\nFOR I=0 TO 1279 STEP 8:GCOL 0,I DIV 8 MOD 4:MOVE I,0:DRAW 1279-I,1023:NEXT\n'

instructions() {  # instructions FRAMES TEXT
  local out
  out="$(mktemp)"
  if ! valgrind --tool=callgrind --callgrind-out-file="$out" \
    "$build/vantry-headless" -Model 0 --frames none --run 2 --type "$2" --run 2 --frames "$1" --run "$seconds" \
    >/dev/null 2>&1; then
    rm -f "$out"
    echo "frame-cost: the headless run failed (is the ROM set laid out here? ./run.sh lays it out)" >&2
    exit 1
  fi
  awk '/^summary:/ { print $2 }' "$out"
  rm -f "$out"
}

for picture in teletext bitmap; do
  text="${!picture}"
  all=$(instructions all "$text")
  none=$(instructions none "$text")
  awk -v p="$picture" -v a="$all" -v n="$none" -v f="$frames" \
    'BEGIN { printf "%s: %.0f host instructions per drawn frame (%.0f all, %.0f none, %s frames)\n", p, (a - n) / f, a, n, f }'
done
