#!/usr/bin/env bash
# Exact ARM instruction counts of the console build: what one emulated host
# cycle, and one drawn frame, costs the console's processor.
#
#   tools/console-cost.sh [--seconds S] [--log | --host] [--armv4t] [WORKLOAD...]
#                                            (default: every workload, S 2)
#
# Each workload runs build-console/vantry-headless (rebuilt first when its
# sources changed; tools/console-build.sh makes the folder) under qemu-arm,
# counting every guest instruction executed: qemu translates the program in
# blocks, and each execution of a block counts the block's instructions.
# The counter is a small qemu plugin (tools/qemu_insns.c, built into
# build-console/ with the host's compiler), which runs at qemu's full speed.
# With --log the count comes instead from qemu's own log,
# "-d in_asm,exec,nochain" (every translated block listed with its
# instructions; with chaining off, every execution of a block logged),
# streamed through a pipe into awk and never stored; that takes about a
# minute a workload. Both count the same blocks; the runs differ by about
# 0.2%, since under the slow logging the program's wall-clock checks run
# more often. With --host the same runs, from the same state files, are
# counted on this machine instead: build/vantry-headless (the desktop
# build, rebuilt first) under valgrind's callgrind, whose count of host
# instructions is exact. With --armv4t the program counted is the ARMv4T
# build (tools/console-build.sh --armv4t, in build-console-armv4t/): the
# same program with only the instructions the console's processor has.
#
# The run starts from a state file made beforehand (boot and typing are
# not counted) and runs S seconds of machine time; the same start-up
# without the run is counted too and subtracted, so process start, ROM
# loading and state loading drop out. The state file is made drawing no
# frame, so that it does not depend on how fast qemu ran (the pacing's
# choice of the frame it stopped in is part of the state).
#
# Workloads (busy BASIC: the MODE 2 program draws random lines in random
# colours, the MODE 7 one prints numbered coloured lines, scrolling):
#   b-mode2         Model B, MODE 2 lines, no frame drawn
#   b-mode2-drawn   the same, every frame drawn
#   b-mode7         Model B, MODE 7 printing, no frame drawn
#   b-mode7-drawn   the same, every frame drawn
#   master          Master 128, the MODE 2 program, no frame drawn
#   tube65c02       Model B with the 65C02 second processor running BASIC
#                   (arithmetic, no output), no frame drawn
#   z80             Model B with the Acorn Z80, at the client's prompt for a
#                   CP/M disc, no frame drawn (state files hold no Z80, so
#                   this one boots for 4 s in both runs)
#
# One line per workload:
#   WORKLOAD  CYCLES  INSNS  per-cycle P  per-frame F  [draw D  real-time R]
# CYCLES are emulated 2 MHz host cycles, INSNS the ARM instructions they
# took, P = INSNS / CYCLES, F = P x 39,936 (one 50 Hz frame of 312 lines).
# A "-drawn" workload also runs its undrawn partner and gives D, the
# instructions that drawing one frame adds, and R, the ARM instructions a
# second the console needs for real time at its 25 drawn frames a second
# (P undrawn x 2,000,000 + 25 x D), in millions and as a share of its
# 250 MHz clock (at best one instruction a clock). With --host the counts
# are host instructions, and R is not given.
#
# Needs qemu-user and the ROM set at ../shared/roms. Work files go to
# build-console/cost/.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/runner-folder.sh
root=$PWD
seconds=2
method=plugin
armv4t=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --log) method=log; shift ;;
    --host) method=host; shift ;;
    --armv4t) armv4t=1; shift ;;
    *) break ;;
  esac
done
all=(b-mode2 b-mode2-drawn b-mode7 b-mode7-drawn master tube65c02 z80)
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=("${all[@]}")
for w in "${workloads[@]}"; do
  case " ${all[*]} " in *" $w "*) ;; *) echo "console-cost: unknown workload $w (${all[*]})" >&2; exit 2 ;; esac
done

build=$root/build-console
if [ $armv4t -eq 1 ]; then
  tools/console-build.sh --armv4t vantry-headless >/dev/null
  headless=$root/build-console-armv4t/vantry-headless
else
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" -j"$(nproc)" --target vantry-headless >/dev/null
  else
    tools/console-build.sh vantry-headless >/dev/null
  fi
  headless=$build/vantry-headless
fi
plugin=$build/qemu-insns.so
if [ "$method" = plugin ] && [ ! "$plugin" -nt tools/qemu_insns.c ]; then
  cc -O2 -Wall -Wextra -shared -fPIC -o "$plugin" tools/qemu_insns.c
fi
shared=$(cd .. && pwd)/shared/roms
[ -f "$shared/roms.cfg" ] || { echo "console-cost: the ROM set is not at $shared" >&2; exit 1; }

# The working folder the runner needs: the ROM set, its configuration, the
# teletext font, and a tarnstate folder for the Master's CMOS RAM.
work=$build/cost
rm -rf "$work"
runner_folder "$work" "$shared"

qemu=(qemu-arm -L /usr/arm-linux-gnueabihf)
if [ "$method" = host ]; then
  [ -f build/CMakeCache.txt ] || { echo "console-cost: --host needs the desktop build in build/" >&2; exit 1; }
  cmake --build build -j"$(nproc)" --target vantry-headless >/dev/null
fi
mode2='MODE 2\n10 REPEAT\n20 GCOL 0,RND(7):MOVE RND(1279),RND(1023):DRAW RND(1279),RND(1023)\n30 A=SQR(RND(1))*SIN(A)\n40 UNTIL FALSE\nRUN\n'
mode7='MODE 7\n10 REPEAT\n20 PRINT CHR$(129+I% MOD 7);"LINE ";I%;" ";SQR(I%)\n30 I%=I%+1\n40 UNTIL FALSE\nRUN\n'
compute='10 REPEAT\n20 A=A+SQR(RND(1))*SIN(A)\n30 UNTIL FALSE\nRUN\n'

# The machine and the start of each workload's runs.
machine() {  # machine WORKLOAD -> the runner's start words
  case "${1%-drawn}" in
    b-mode2|b-mode7) echo "-Model 0" ;;
    master) echo "-Model 3" ;;
    tube65c02) echo "-Model 0 -Tube 1" ;;
    z80) echo "-Model 0" ;;
  esac
}

# Writes the state file of a workload (a plain run under qemu, not counted).
state() {  # state WORKLOAD -> path
  local base=${1%-drawn} text
  local file=$work/$base.uef
  if [ ! -f "$file" ]; then
    case "$base" in
      b-mode2|master) text=$mode2 ;;
      b-mode7) text=$mode7 ;;
      tube65c02) text=$compute ;;
    esac
    # shellcheck disable=SC2046
    "${qemu[@]}" "$headless" --dir "$work" $(machine "$base") --frames none --run 3 --type "$text" --run 1 \
      --save-state "$file" >/dev/null 2>&1
  fi
  echo "$file"
}

# Counts one run: prints "CYCLES INSNS" for the runner words given, where
# CYCLES are the emulated cycles of the run numbered $1 (from --bench).
count() {  # count RUN_NUMBER WORD...
  local run=$1; shift
  local out=$work/run.txt insns
  if [ "$method" = host ]; then
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$root/build/vantry-headless" --dir "$work" \
      --bench "$@" >"$out" 2>/dev/null
    insns=$(awk '/^summary:/ { print $2 }' "$work/callgrind.out")
  elif [ "$method" = plugin ]; then
    rm -f "$work/insns.txt"
    "${qemu[@]}" -plugin "$plugin,out=$work/insns.txt" "$headless" --dir "$work" --bench "$@" >"$out" 2>/dev/null
    insns=$(cat "$work/insns.txt")
  else
    insns=$("${qemu[@]}" -d in_asm,exec,nochain -D /dev/fd/3 "$headless" --dir "$work" --bench "$@" \
              3>&1 >"$out" 2>/dev/null | awk '
      # A translated block: its first address, then one line per instruction.
      /^IN:/ { inblock = 1; n = 0; start = ""; next }
      inblock && /^0x/ { if (start == "") start = substr($1, 3, length($1) - 3); n++; next }
      # An executed block: "Trace CPU: HOST [CSBASE/PC/FLAGS/CFLAGS]". A
      # block is first executed right after its translation; its host
      # address names it from then on (a retranslation lists it again).
      /^Trace/ {
        inblock = 0
        split($4, f, "/")
        if (n > 0 && f[2] == start) size[$3] = n
        n = 0; start = ""
        if (!($3 in size)) unknown++
        total += size[$3]
        next
      }
      END {
        if (unknown) { print "console-cost: " unknown " executed blocks without a listing" > "/dev/stderr"; exit 1 }
        printf "%.0f\n", total
      }')
  fi
  local cycles
  cycles=$(awk -v r="$run" '$1 == "run" && $2 == r ":" { sub("emulated_cycles=", "", $3); print $3 }' "$out")
  [ -n "$cycles" ] && [ -n "$insns" ] || { echo "console-cost: the run gave no count" >&2; exit 1; }
  echo "$cycles $insns"
}

# Measures a workload: "CYCLES INSNS" of S seconds, start-up subtracted.
measure() {  # measure WORKLOAD
  local w=$1 frames=none base full
  case "$w" in *-drawn) frames=all ;; esac
  # shellcheck disable=SC2046
  if [ "$w" = z80 ]; then
    # The Acorn Z80 switched on through the desktop command, which restarts
    # the machine; it reaches its prompt within 4 seconds.
    local start=($(machine "$w") --command 40198 --frames none --run 4)
    base=$(count 1 "${start[@]}")
    full=$(count 2 "${start[@]}" --run "$seconds")
  else
    local file
    file=$(state "$w")
    base=$(count 1 $(machine "$w") --load-state "$file" --frames "$frames" --run 0)
    full=$(count 1 $(machine "$w") --load-state "$file" --frames "$frames" --run "$seconds")
  fi
  awk -v b="$base" -v f="$full" 'BEGIN { split(b, x, " "); split(f, y, " "); printf "%d %.0f\n", y[1], y[2] - x[2] }'
}

declare -A measured
for w in "${workloads[@]}"; do
  measured[$w]=$(measure "$w")
  read -r cycles insns <<<"${measured[$w]}"
  line=$(awk -v w="$w" -v c="$cycles" -v i="$insns" \
    'BEGIN { printf "%-14s %9d cycles %12.0f insns  per-cycle %7.2f  per-frame %9.0f", w, c, i, i / c, i / c * 39936 }')
  case "$w" in
    *-drawn)
      partner=${w%-drawn}
      [ -n "${measured[$partner]:-}" ] || measured[$partner]=$(measure "$partner")
      read -r pcycles pinsns <<<"${measured[$partner]}"
      # The console's real-time need, for its own instructions only.
      line+=$(awk -v c="$cycles" -v i="$insns" -v pc="$pcycles" -v pi="$pinsns" -v arm="$([ "$method" = host ] || echo 1)" 'BEGIN {
        draw = (i / c - pi / pc) * 39936
        need = pi / pc * 2000000 + 25 * draw
        printf "  draw %9.0f", draw
        if (arm) printf "  real-time %6.1fM/s (%3.0f%% of 250 MHz)", need / 1e6, need / 2.5e6 }')
      ;;
  esac
  echo "$line"
done
