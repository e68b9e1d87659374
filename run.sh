#!/usr/bin/env bash
# Install what is missing, build, and run the emulator in this folder.
set -euo pipefail
cd "$(dirname "$0")"
. ./scripts-common.sh
vantry_install
vantry_build build
exec ./build/vantry "$@"
