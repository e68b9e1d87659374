#!/usr/bin/env bash
# The real-speed check: BASIC's TIME against the wall clock in MODE 7 and
# MODE 1, with sound off and on, each run of vantry-realspeed on a virtual X
# display (xvfb-run) through the program's real video back end.
#
#   tools/realspeed.sh [BUILD_DIR] [SECONDS]     (default: build, 10)
#
# Run from a working directory laid out by ./run.sh (the repository folder).
# A wall-clock measurement: run it on a quiet machine. Exits 1 when any run
# is off by more than 2%.
set -uo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"
status=0
for mode in 7 1; do
  for sound in off on; do
    xvfb-run -a -s "-screen 0 800x600x24" "$build/vantry-realspeed" --mode "$mode" --sound "$sound" \
      --seconds "$seconds" 2>/dev/null | grep "^MODE" || status=1
  done
done
exit $status
