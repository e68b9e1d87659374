#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in build-fuzz/ and runs
# each for SECONDS (default 30), starting from its seed corpus in
# tools/fuzz/corpus/ (new inputs go to a scratch copy, never into the
# sources; the targets work in a directory of their own, so every path is
# absolute), as many at once as there are processors. A crash, a sanitizer
# report, a leak or a slow input (over 10 s) stops that target and gives the
# run exit status 1; the input is kept in build-fuzz/artifacts/.
#
#   tools/fuzz/run.sh [SECONDS [TARGET...]]
#
# The long run: tools/fuzz/run.sh 3600
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(statefile discimage disc1770 fdc8271 fdc1770 harddisc romscfg cmos keymap settings phroms
  teletext speech scsigeometry)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DVANTRY_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz-all >/dev/null
mkdir -p build-fuzz/artifacts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs one target; its report line goes to $scratch/TARGET.report.
fuzz_one() {  # fuzz_one TARGET
  local target=$1 log=$root/build-fuzz/fuzz-$1.log
  mkdir -p "$scratch/$target"
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$root"/build-fuzz/fuzz-"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$root"/build-fuzz/artifacts/"$target"- \
      "$scratch/$target" "$root"/tools/fuzz/corpus/"$target" >"$log" 2>&1; then
    echo "fuzz-$target: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs," \
      "$(grep -oE 'cov: [0-9]+' "$log" | tail -1), no crash" >"$scratch/$target.report"
  else
    { echo "fuzz-$target: FAILED (see $log)"
      grep -E "ERROR|SUMMARY|Test unit written" "$log" | head -5; } >"$scratch/$target.report"
  fi
}

# One target per processor at a time; the reports in the order given.
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait
status=0
for target in "${targets[@]}"; do
  cat "$scratch/$target.report"
  grep -q "^fuzz-$target: FAILED" "$scratch/$target.report" && status=1
done
exit $status
