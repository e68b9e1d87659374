# Shared by run.sh, test.sh and tools/console-build.sh: install what is
# missing, then configure and build.
VANTRY_PACKAGES="build-essential cmake pkg-config libgtest-dev libsdl1.2-dev libsdl-image1.2-dev libpng-dev zlib1g-dev cc65 nasm nlohmann-json3-dev z80asm clang libclang-rt-14-dev"
# The console build (tools/console-build.sh): the ARM cross compilers, qemu
# to run what they make, and the armhf libraries the program links, all
# multi-arch. SDL's armhf development packages are not among them: they are
# not multi-arch, and installing them would remove the host's own.
VANTRY_CONSOLE_PACKAGES="crossbuild-essential-armhf crossbuild-essential-armel qemu-user libsdl1.2debian:armhf libsdl-image1.2:armhf libpng-dev:armhf zlib1g-dev:armhf"

# Whether package $1 is installed. A name without an architecture means the
# host's (or an architecture-independent package), so that the foreign
# package of the same name does not count.
vantry_installed() {
  local p="$1" names
  case "$p" in
    *:*) names="$p" ;;
    *) names="$p:$(dpkg --print-architecture) $p:all" ;;
  esac
  for n in $names; do
    dpkg-query -W -f='${Status}' "$n" 2>/dev/null | grep -q "install ok installed" && return 0
  done
  return 1
}

vantry_apt() {  # vantry_apt PACKAGE...
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: $*"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@" >/dev/null
}

vantry_install() {
  local missing=() p
  for p in $VANTRY_PACKAGES; do vantry_installed "$p" || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then vantry_apt "${missing[@]}"; fi
}

vantry_install_console() {
  local missing=() p sudo=""
  for p in $VANTRY_CONSOLE_PACKAGES; do vantry_installed "$p" || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    dpkg --print-foreign-architectures | grep -qx armhf || $sudo dpkg --add-architecture armhf
    vantry_apt "${missing[@]}"
  fi
}

vantry_build() {  # vantry_build DIR [cmake options...]
  local dir="$1"; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
