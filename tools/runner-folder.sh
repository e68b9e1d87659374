# Sourced by the tools that run the headless runner on the shared ROM set.
#
# runner_folder DIR ROMS: makes DIR the working folder the runner needs:
# the ROM images of ROMS (the shared set's folder) linked beneath roms/,
# with its other/ and master320/ folders, the set's configuration, the
# teletext font, and a tarnstate folder for the Master's CMOS RAM. Run
# from the repository's top.
runner_folder() {
  local dir=$1 roms=$2 f sub
  mkdir -p "$dir/config" "$dir/resources" "$dir/roms/tarnstate"
  for f in "$roms"/*.rom; do ln -s "$f" "$dir/roms/"; done
  for sub in other master320; do
    mkdir -p "$dir/roms/$sub"
    for f in "$roms/$sub"/*; do ln -s "$f" "$dir/roms/$sub/"; done
  done
  cp "$roms/roms.cfg" "$dir/config/roms.cfg"
  cp resources/teletext.fnt "$dir/resources/"
}
