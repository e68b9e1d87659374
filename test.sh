#!/usr/bin/env bash
# Install what is missing, build, and run every test; then build and run the
# tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
. ./scripts-common.sh
vantry_install
vantry_build build
(cd build && ctest --output-on-failure -j"$(nproc)")
vantry_build build-asan -DVANTRY_SANITIZE=ON
# The tests labelled "long" (the Z80 exercisers) run in the first pass only.
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)" -LE long)
