#!/usr/bin/env bash
# Install what is missing, build, and run every test, each in its own process
# and then all in one; then build and run the tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
. ./scripts-common.sh

# Runs the test binary of build folder $1 in one process, in an order
# shuffled by a fixed seed, so that a test leaning on what an earlier one
# left behind fails; with $2 and $3 only the $2th of $3 equal shares of the
# tests. Its output goes to a file; the failures are shown.
one_process() {  # one_process DIR [SHARD SHARDS]
  local dir=$1 shard=${2:-0} shards=${3:-1} log
  log=$dir/one-process-$shard.log
  if ! GTEST_SHARD_INDEX=$shard GTEST_TOTAL_SHARDS=$shards timeout 1800 \
      "$dir"/vantry-tests --gtest_shuffle --gtest_random_seed=4 --gtest_brief=1 >"$log" 2>&1; then
    grep -E -v "^\[(INFO|WARN|DEBUG)\]" "$log" | grep -E -A12 "Failure$|runtime error|ERROR: AddressSanitizer" | head -n 400 || true
    grep -E "^\[  FAILED  \]" "$log" || true
    echo "The tests in one process failed (seed 4, share $shard of $shards): $log"
    return 1
  fi
}

vantry_install
vantry_build build
(cd build && ctest --output-on-failure -j"$(nproc)")
one_process build
vantry_build build-asan -DVANTRY_SANITIZE=ON
# Under the sanitizers the test binary runs in four processes at once, each
# a fixed share of the tests in a shuffled order (a process for every test
# would spend half the pass starting the sanitizers), then the soak run. The
# tests labelled "long" (the Z80 exercisers) run in the first pass only.
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
pids=()
for shard in 0 1 2 3; do one_process build-asan $shard 4 & pids+=($!); done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ $failed -eq 0 ]
(cd build-asan && ctest --output-on-failure -R '^soak$')
