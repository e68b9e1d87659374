# Shared by run.sh and test.sh: install what is missing, then configure and build.
VANTRY_PACKAGES="build-essential cmake pkg-config libgtest-dev libsdl1.2-dev libsdl-image1.2-dev libpng-dev zlib1g-dev cc65 nasm nlohmann-json3-dev z80asm clang libclang-rt-14-dev"

vantry_install() {
  local missing=()
  for p in $VANTRY_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

vantry_build() {  # vantry_build DIR [cmake options...]
  local dir="$1"; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
