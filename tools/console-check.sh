#!/usr/bin/env bash
# Runs the console build's ARM programs (build-console/, made by
# tools/console-build.sh) under qemu-arm, with the real ROM set and the
# shared processor tests:
# - vantry-headless boots the Model B and the Master 128 to BASIC, types
#   PRINT 6*7 and must see the banner, BASIC and 42 on the screen;
# - cpu-vectors runs the 6502 functional test to its success loop, and the
#   NMOS 6502 and 65C02 per-instruction vectors.
# Prints a line per check; exit status 1 when any fails.
#
#   tools/console-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-console
shared=$(cd .. && pwd)/shared
qemu=(qemu-arm -L /usr/arm-linux-gnueabihf)
for program in vantry-headless cpu-vectors; do
  [ -x "$build/$program" ] || { echo "console-check: $build/$program is missing (tools/console-build.sh)" >&2; exit 1; }
done
[ -f "$shared/roms/roms.cfg" ] || { echo "console-check: the ROM set is not at $shared/roms" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/resources" "$work/roms/tarnstate"
for f in "$shared"/roms/*.rom; do ln -s "$f" "$work/roms/"; done
for sub in other master320; do
  mkdir -p "$work/roms/$sub"
  for f in "$shared/roms/$sub"/*; do ln -s "$f" "$work/roms/$sub/"; done
done
cp "$shared/roms/roms.cfg" "$work/config/roms.cfg"
cp resources/teletext.fnt "$work/resources/"

status=0
check() {  # check NAME COMMAND... ; the command's status says
  local name=$1; shift
  if "$@" >"$work/out.txt" 2>&1; then
    echo "console-check: $name: passed"
  else
    echo "console-check: $name: FAILED"
    tail -30 "$work/out.txt"
    status=1
  fi
}

boots() {  # boots MODEL BANNER
  local screen
  screen=$("${qemu[@]}" "$build/vantry-headless" --dir "$work" -Model "$1" --run 3 --type 'PRINT 6*7\n' \
             --run 0.5 --text 2>&1) || { echo "$screen"; return 1; }
  echo "$screen"
  grep -q "^$2" <<<"$screen" && grep -q "^BASIC" <<<"$screen" && grep -q "^>PRINT 6\*7" <<<"$screen" &&
    grep -qE "^ +42 *$" <<<"$screen"
}

check "Model B boots to BASIC" boots 0 "BBC Computer 32K"
check "Master 128 boots to BASIC" boots 3 "Acorn MOS"
check "6502 functional test" "${qemu[@]}" "$build/cpu-vectors" --cpu nmos \
  --functional "$shared/testdata/6502/functional/6502_functional_test.bin" --success 0x3469
check "NMOS 6502 vectors" "${qemu[@]}" "$build/cpu-vectors" --cpu nmos "$shared/testdata/6502/vectors/6502"
check "65C02 vectors" "${qemu[@]}" "$build/cpu-vectors" --cpu master "$shared/testdata/6502/vectors/wdc65c02"
exit $status
