#!/usr/bin/env bash
# Runs the console build's ARM programs (build-console/, made by
# tools/console-build.sh) under qemu-arm, with the real ROM set and the
# shared processor tests:
# - vantry-headless boots the Model B and the Master 128 to BASIC, types
#   PRINT 6*7 and must see the banner, BASIC and 42 on the screen;
# - cpu-vectors runs the 6502 functional test to its success loop, and the
#   NMOS 6502 and 65C02 per-instruction vectors;
# - the pictures: vantry-headless draws a set of scenes (below) and saves
#   each as a screenshot and as the picture buffer behind it, once as the
#   ARM build and once as the desktop build (build/vantry-headless, made by
#   ./test.sh), and the two sets must be the same byte for byte. The ARM
#   build draws the picture through the word moves' assembly
#   (video_sound/pixelcopy.h), the desktop build through their C++ loops,
#   so a fault in one move shows as a scene that differs. Every frame is
#   drawn (--frames all), so what is drawn depends on machine time alone,
#   never on the host's speed. A state file saved by both builds must be
#   the same, and the machine loaded from it must draw what the saved one
#   drew;
# - no program (vantry among them) carries an RPATH or RUNPATH: a search
#   path of the build machine's would be searched first on the console.
# Prints a line per check; exit status 1 when any fails.
#
#   tools/console-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/runner-folder.sh
build=build-console
shared=$(cd .. && pwd)/shared
qemu=(qemu-arm -L /usr/arm-linux-gnueabihf)
host=build/vantry-headless
for program in vantry vantry-headless cpu-vectors; do
  [ -x "$build/$program" ] || { echo "console-check: $build/$program is missing (tools/console-build.sh)" >&2; exit 1; }
done
[ -x "$host" ] || { echo "console-check: $host is missing (./test.sh, or cmake --build build)" >&2; exit 1; }
[ -f "$shared/roms/roms.cfg" ] || { echo "console-check: the ROM set is not at $shared/roms" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A working folder as the program lays it out: the ROM set, its
# configuration and the teletext font.
runner_folder "$work" "$shared/roms"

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

# The scenes, drawn by the vantry-headless PROGRAM... in its own folder DIR
# (so that nothing one build leaves there, such as the Master's CMOS RAM,
# reaches the other). Each is saved twice: the screen (DIR/shots/NAME.png)
# and the picture buffer behind it (NAME.buffer.png), which the renderers
# write beside the screen's pixels. On the Model B a BASIC program shows in
# turn, each until a key is pressed:
#   teletext: colours, double height, flash, contiguous and separated
#     graphics, held graphics and backgrounds (teletext), in both phases of
#     the flash (flash1-flash4: the second is the other phase); then the
#     same page at ten scan lines a row and 39 characters a line (R9 = 9:
#     every other line of each cell is drawn; R1 = 39, teletext-r9);
#   MODE 0 to 6: strips of every colour, lines, triangles and coloured text,
#     with the palette changed (logical colour 1 yellow; colour 0 blue in
#     MODE 1 and 4, flashing in MODE 2 and 5: mode0-mode6);
#   MODE 1 and 5 with lines of 78 and 38 characters (R1: a count that is no
#     multiple of the sixteen characters a turn of the word moves, narrow1,
#     narrow5);
#   MODE 1 and MODE 7 scrolled by the hardware (scroll1, scroll7);
#   MODE 0 all white, shown for half a second, then one black byte in each
#     of the 80 columns, each on a scan line of its own (memo): a line that
#     changes in one column only, where the bitmap lines' memo must see the
#     change (a missed one leaves the line white). The OS's flash is stopped
#     first (OSBYTE 9 and 10 with 0): its writes to the video ULA rebuild
#     the pixel tables, which redraws every line and would mend a miss.
# The state is saved while MODE 2 is being drawn (state.uef, and the picture
# of the next frames, saved); a fresh run loads the desktop build's state
# file and saves the first frames it draws (state). On the Master 128: its
# start-up screen, and a picture on the shadow screen in MODE 130 (master,
# master130). The text is kept off the top character row, which the
# console's scaling of the picture leaves above the screen.
ModelBProgram=(
  '10MODE7:PRINTCHR$141;CHR$129;"DOUBLE HEIGHT":PRINTCHR$141;CHR$129;"DOUBLE HEIGHT":PRINTCHR$136;CHR$131;"FLASH";CHR$137;"STEADY"'
  '20FORC=1TO7:PRINTCHR$(128+C);"TEXT";CHR$(144+C);"!#$%&()*+,-./";CHR$154;"56789:;<=>?";CHR$157;CHR$(136-C);"BG":NEXT'
  '30PRINTCHR$151;CHR$158;"#$%";CHR$131;"AB";CHR$159;CHR$150;"()":A=GET:VDU23;9,9;0;0;0;23;1,39;0;0;0;:A=GET'
  '40FORM=0TO6:MODEM:VDU19,0,M MOD3*4;0;19,1,3;0;:PRINT'
  '50FORC=0TO15:VDU24,C*80;0;C*80+79;400;:GCOL0,128+C:CLG:VDU24,0;0;1279;1023;:GCOL0,C:MOVE0,600+C*16:DRAW1279,1023-C*16:MOVEC*80,420:MOVEC*80+70,420:PLOT85,C*80,490:COLOURC:COLOUR128+(C+1)MOD16:PRINT"C";C;:NEXT:A=GET:NEXT'
  '60MODE1:VDU23;1,78;0;0;0;:GOSUB90:MODE5:VDU23;1,38;0;0;0;:GOSUB90:MODE1:FORI=1TO40:PRINTI,"SCROLL":NEXT:A=GET'
  '70MODE7:FORI=1TO30:PRINTCHR$(129+I MOD7);"ROW";I:NEXT:A=GET'
  '80MODE0:A%=9:X%=0:CALL&FFF4:A%=10:CALL&FFF4:GCOL0,129:CLG:A=INKEY(50):GCOL0,0:FORC=0TO79:MOVEC*16,991-C*12:DRAWC*16+15,991-C*12:NEXT:A=GET:END'
  '90PRINT:FORC=0TO3:VDU24,C*320;0;C*320+319;1023;:GCOL0,128+C:CLG:COLOURC:PRINT"X";C:NEXT:A=GET:RETURN'
)
MasterLine='MODE130:FORC=0TO15:VDU24,C*80;0;C*80+79;800;:GCOL0,128+C:CLG:COLOURC:PRINT"C";C;:NEXT'

scenes() {  # scenes DIR PROGRAM...
  local dir=$1 shots=$1/shots a=() line n; shift
  mkdir -p "$shots"
  shot() { a+=(--screenshot "$shots/$1.png" --buffer "$shots/$1.buffer.png"); }
  next() { a+=(--type ' ' --run "$1"); }  # on to the program's next scene, S seconds of it
  a=(--dir "$dir" -Model 0 --frames all --run 3)
  for line in "${ModelBProgram[@]}"; do a+=(--type "$line\n"); done
  a+=(--type 'RUN\n' --run 1); shot teletext
  for n in 1 2 3 4; do a+=(--run 0.2); shot flash$n; done
  next 0.5; shot teletext-r9
  next 2.5; shot mode0
  next 2.5; shot mode1
  next 0.8; a+=(--save-state "$shots/state.uef"); shot saved
  a+=(--run 1.7); shot mode2
  for n in 3 4 5 6; do next 2.5; shot mode$n; done
  next 2.5; shot narrow1
  next 2.5; shot narrow5
  next 3; shot scroll1
  next 2; shot scroll7
  next 3.5; shot memo
  "$@" "${a[@]}" || return 1
  a=(--dir "$dir" -Model 0 --frames all --load-state "$work/host/shots/state.uef"); shot state
  "$@" "${a[@]}" || return 1
  a=(--dir "$dir" -Model 3 --frames all --run 3); shot master
  a+=(--type "$MasterLine\n" --run 2.5); shot master130
  "$@" "${a[@]}"
}

# The desktop build's scenes, then the ARM build's, which must be the same.
pictures() {
  local host_shots=$work/host/shots arm_shots=$work/arm/shots names=() differ=() shot shots name distinct
  rm -rf "$build/console-check"
  runner_folder "$work/host" "$shared/roms"
  runner_folder "$work/arm" "$shared/roms"
  scenes "$work/host" "$host" >"$work/host.log" 2>&1 || { tail -30 "$work/host.log"; echo "the desktop build's run failed"; return 1; }
  scenes "$work/arm" "${qemu[@]}" "$build/vantry-headless" >"$work/arm.log" 2>&1 ||
    { tail -30 "$work/arm.log"; echo "the ARM build's run failed"; return 1; }
  for shot in "$host_shots"/*.buffer.png; do names+=("$(basename "$shot" .buffer.png)"); done
  echo "${#names[@]} scenes: ${names[*]}"
  # A blank or frozen picture would be the same in both builds: the scenes
  # must differ from each other (but the flash series, and the picture
  # after the save, which is the loaded state's).
  distinct=$(cd "$host_shots" && printf '%s.png\n' "${names[@]}" | grep -v -e '^flash' -e '^saved' | xargs md5sum |
             cut -d' ' -f1 | sort -u | wc -l)
  if [ "$distinct" -ne $((${#names[@]} - 5)) ]; then
    echo "the desktop build drew the same picture for two scenes"
    return 1
  fi
  # The state file is the same from both builds, and the machine loaded
  # from it draws what the saved one drew.
  cmp "$host_shots/state.uef" "$arm_shots/state.uef" || { echo "the two builds saved different states"; return 1; }
  for shots in "$host_shots" "$arm_shots"; do
    cmp -s "$shots/saved.png" "$shots/state.png" ||
      { echo "the machine loaded from the state file drew another picture ($shots)"; return 1; }
  done
  for name in "${names[@]}"; do
    for shot in $name $name.buffer; do
      cmp -s "$host_shots/$shot.png" "$arm_shots/$shot.png" || differ+=("$shot")
    done
  done
  if [ ${#differ[@]} -gt 0 ]; then
    mkdir -p "$build/console-check"
    for shot in "${differ[@]}"; do
      cp "$host_shots/$shot.png" "$build/console-check/$shot-desktop.png"
      cp "$arm_shots/$shot.png" "$build/console-check/$shot-arm.png"
    done
    echo "pictures that differ between the ARM and the desktop build: ${differ[*]} (both kept in $build/console-check/)"
    return 1
  fi
}

no_search_path() {  # no_search_path PROGRAM...
  local program found=0
  for program in "$@"; do
    if readelf -d "$program" | grep -E '\((RPATH|RUNPATH)\)'; then found=1; fi
  done
  return $found
}

check "no RPATH or RUNPATH in the programs" no_search_path "$build/vantry" "$build/vantry-headless" "$build/cpu-vectors"
check "Model B boots to BASIC" boots 0 "BBC Computer 32K"
check "Master 128 boots to BASIC" boots 3 "Acorn MOS"
check "6502 functional test" "${qemu[@]}" "$build/cpu-vectors" --cpu nmos \
  --functional "$shared/testdata/6502/functional/6502_functional_test.bin" --success 0x3469
check "NMOS 6502 vectors" "${qemu[@]}" "$build/cpu-vectors" --cpu nmos "$shared/testdata/6502/vectors/6502"
check "65C02 vectors" "${qemu[@]}" "$build/cpu-vectors" --cpu master "$shared/testdata/6502/vectors/wdc65c02"
check "pictures the same as the desktop build's" pictures
exit $status
