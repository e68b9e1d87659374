#!/usr/bin/env bash
# Install what is missing, build, and run the emulator in this folder.
#
# The program works beneath this folder. When the ROM set is not laid out
# here yet and the shared folder is beside this one (../shared), the first
# run lays it out: roms/ with a link to each image of ../shared/roms (the
# second processors' client ROMs under roms/other/), roms/tarnstate/ for the
# Master's CMOS file, config/roms.cfg, and empty discs/ and kbd/ folders.
# Every run makes state/, where a state file named without its folder is
# looked for, when it is missing. Nothing that is already there is replaced.
set -euo pipefail
cd "$(dirname "$0")"
. ./scripts-common.sh

# Links each file of $1 into the folder $2 where no file of that name is.
link_missing() {
  local from="$1" to="$2" f name
  mkdir -p "$to"
  for f in "$from"/*; do
    [ -f "$f" ] || continue
    name="$(basename "$f")"
    case "$name" in README*|roms.cfg) continue ;; esac
    [ -e "$to/$name" ] || [ -L "$to/$name" ] || ln -s "$f" "$to/$name"
  done
}

prepare_workdir() {
  local shared
  shared="$(cd .. && pwd)/shared/roms"
  if [ -d "$shared" ]; then
    link_missing "$shared" roms
    local sub
    for sub in "$shared"/*/; do
      [ -d "$sub" ] && link_missing "${sub%/}" "roms/$(basename "$sub")"
    done
    mkdir -p config discs kbd
    if [ ! -e config/roms.cfg ]; then cp "$shared/roms.cfg" config/roms.cfg && chmod u+w config/roms.cfg; fi
    if ! mkdir -p roms/tarnstate 2>/dev/null || [ ! -w roms/tarnstate ]; then
      echo "Note: roms/tarnstate/ is not writable: the Master's CMOS settings will not be kept." >&2
    fi
  elif [ ! -f config/roms.cfg ] || [ ! -d roms ]; then
    echo "Vantry needs its ROM set: put the ROM images in roms/ (the second processors' client ROMs" \
         "in roms/other/) and the ROM-set configuration in config/roms.cfg, beneath $(pwd)," \
         "or place the shared folder beside this one as ../shared (holding roms/) and run ./run.sh again." >&2
    exit 1
  else
    mkdir -p roms/tarnstate 2>/dev/null || true
  fi
  mkdir -p state 2>/dev/null || echo "Note: state/ cannot be made here, so no state file is looked for there." >&2
}

prepare_workdir
vantry_install
# Only the program: the tests and tools are test.sh's.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target vantry
exec ./build/vantry "$@"
