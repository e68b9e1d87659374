#!/usr/bin/env bash
# Install what is missing, build, and run every test, each in its own process
# and then all in one; then build and run the tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
. ./scripts-common.sh
vantry_install
vantry_build build
(cd build && ctest --output-on-failure -j"$(nproc)")
# Every test of the test binary once more in one process, in an order
# shuffled by a fixed seed, so that a test leaning on what an earlier one
# left behind fails. Its output goes to a file; the failures are shown.
(cd build && if ! ./vantry-tests --gtest_shuffle --gtest_random_seed=4 --gtest_brief=1 >one-process.log 2>&1; then
   grep -E -v "^\[(INFO|WARN|DEBUG)\]" one-process.log | grep -E -A12 "Failure$" | head -n 400 || true
   grep -E "^\[  FAILED  \]" one-process.log || true
   echo "The tests in one process failed (seed 4): build/one-process.log"
   exit 1
 fi)
vantry_build build-asan -DVANTRY_SANITIZE=ON
# The tests labelled "long" (the Z80 exercisers) run in the first pass only.
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)" -LE long)
