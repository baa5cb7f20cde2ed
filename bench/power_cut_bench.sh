#!/usr/bin/env bash
# Prints how much of a recording a power cut loses (recorded seconds against the picture and
# sound the start-up recovery finds) at the moments of Moments/PowerCut.* — early in a long
# chunk, in the middle of a chunk, right after a cut and 2.5 s after one, and in the middle of a
# chunk of a 1920x1080 screen — with 0, cores/2 and cores busy loops running beside the
# recorder, as a game loads the machine; then the 1080p case again beside 8 busy loops (or the
# counts in BUSY_LOOPS_1080P), where a machine that cannot keep up shows. Needs root (the
# recording goes to an ext4 image on a loop device).
# Usage: bench/power_cut_bench.sh [build dir] [runs per load]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build}"
runs="${2:-1}"
source "$root/bench/busy_loops.sh"
at_each_load '^\[power cut' '^\[power cut' "$root/scripts/testbed.sh" "$build_dir/tests/recorder_worker_itests" \
  --gtest_filter='Moments/PowerCut.*' --gtest_repeat="$runs"
read -r -a busy_loop_counts <<<"${BUSY_LOOPS_1080P:-8}"
at_each_load '^\[power cut' '^\[power cut' "$root/scripts/testbed.sh" \
  "$build_dir/tests/recorder_worker_itests" --gtest_filter='Moments/PowerCut.*1080p' --gtest_repeat="$runs"
