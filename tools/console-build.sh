#!/usr/bin/env bash
# Builds the program for the handheld console (32-bit ARM Linux) in
# build-console/, with VANTRY_CONSOLE=ON: the program `vantry` and the test
# tools `vantry-headless` and `cpu-vectors` (both run under qemu-arm here).
#
#   tools/console-build.sh [--armv4t] [TARGET...]   (default: the three above)
#
# The compilers are Debian's armhf cross toolchain, generating ARM code
# (-marm, tools/console-toolchain.cmake). SDL's development packages for
# armhf cannot be installed beside the build machine's own (they are not
# multi-arch: apt would remove the host's), so they are fetched with
# `apt-get download` and unpacked into build-console/sysroot/, once, and
# their pkg-config files are pointed there; their libraries link against the
# multi-arch armhf run-time packages the set-up installs.
#
# The console's own processor is an ARMv4T (an ARM920T on the soft-float
# ABI), for which no complete library set is at hand; as a check that the
# program builds for it (the machine, the chips, the front end, and the
# assembly of the picture's word moves among them), every source file of
# the program is also compiled with the armel cross compiler for
# -march=armv4t -marm (objects in build-console/armv4t/).
#
# With --armv4t the programs are built in build-console-armv4t/ instead, as
# ARMv4T code (-march=armv4t -mfpu=vfp): every integer instruction one the
# console's processor has, the floating point still the armhf ABI's, so that
# they link and run against the same libraries. tools/console-cost.sh
# --armv4t counts that build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. ./scripts-common.sh
vantry_install
vantry_install_console

armv4t=0
if [ "${1:-}" = --armv4t ]; then armv4t=1; shift; fi

build=$root/build-console
sysroot=$build/sysroot
multiarch=arm-linux-gnueabihf
libdir=$sysroot/usr/lib/$multiarch
if [ ! -f "$sysroot/.unpacked" ]; then
  rm -rf "$sysroot" "$build/debs"
  mkdir -p "$build/debs"
  # apt-get download writes into the current folder; as root it would warn
  # that its sandbox user cannot write there.
  sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
  (cd "$build/debs" && apt-get download -qq "${sandbox[@]}" libsdl1.2-dev:armhf libsdl-image1.2-dev:armhf)
  for deb in "$build"/debs/*.deb; do dpkg -x "$deb" "$sysroot"; done
  # The development links point at the run-time libraries, which are the
  # multi-arch packages installed on this machine.
  for link in "$libdir"/libSDL.so "$libdir"/libSDL_image.so; do
    target=/usr/lib/$multiarch/$(readlink "$link")
    if [ ! -f "$target" ]; then
      echo "console-build: $target is missing (libsdl1.2debian:armhf and libsdl-image1.2:armhf)" >&2
      exit 1
    fi
    ln -sf "$target" "$link"
  done
  # Headers and libraries from the sysroot. The program includes
  # <SDL/SDL.h>, so the include folder itself comes first too, ahead of the
  # build machine's own SDL headers in /usr/include.
  for pc in "$libdir"/pkgconfig/sdl.pc "$libdir"/pkgconfig/SDL_image.pc; do
    sed -i -e "s|^prefix=.*|prefix=$sysroot/usr|" \
           -e 's|^Cflags: -I${includedir}/SDL|Cflags: -I${includedir} -I${includedir}/SDL|' "$pc"
  done
  touch "$sysroot/.unpacked"
fi

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(vantry vantry-headless cpu-vectors)
# The instruction set of --armv4t comes through the compilers' flag
# variables, which CMake takes beside the toolchain file's own flags.
isa=
if [ $armv4t -eq 1 ]; then
  build=$root/build-console-armv4t
  isa="-march=armv4t -mfpu=vfp"
fi
CFLAGS=$isa CXXFLAGS=$isa PKG_CONFIG_LIBDIR=$libdir/pkgconfig:/usr/lib/$multiarch/pkgconfig:/usr/share/pkgconfig \
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTRY_CONSOLE=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/tools/console-toolchain.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
if [ $armv4t -eq 1 ]; then
  echo "console-build: ${targets[*]} in build-console-armv4t/ as ARMv4T code"
  exit 0
fi

# The program for the console's own processor: compiled only, every file,
# as a check that nothing in it needs more than ARMv4T. (-Wno-psabi: the
# note that GCC 7.1 changed how some arguments are passed on this ABI.)
objects=$build/armv4t
rm -rf "$objects"
mkdir -p "$objects"
export objects sysroot root
ls core/*.cpp video_sound/*.cpp peripherals/*.cpp tube/*.cpp frontend/*.cpp | xargs -P"$(nproc)" -I{} sh -c \
  'arm-linux-gnueabi-g++ -std=c++17 -O2 -Wall -Wextra -Wno-psabi -march=armv4t -marm -DVANTRY_CONSOLE=1 \
     -D_FILE_OFFSET_BITS=64 -I"$root" -I"$sysroot/usr/include" -I"$sysroot/usr/include/SDL" \
     -c "$root/{}" -o "$objects/$(echo {} | tr / _ | sed "s/\.cpp\$//").o"'
echo "console-build: ${targets[*]} in build-console/; the program compiled for ARMv4T ($(ls "$objects"/*.o | wc -l) files)"
