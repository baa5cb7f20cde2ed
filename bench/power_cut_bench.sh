#!/usr/bin/env bash
# Prints how much of a recording a power cut loses (recorded seconds against the picture and
# sound the start-up recovery finds) at the moments of Moments/PowerCut.* — early in a long
# chunk, in the middle of a chunk, right after a cut and 2.5 s after one, and in the middle of a
# chunk of a 1920x1080 screen — with 0, cores/2 and cores busy loops running beside the
# recorder, as a game loads the machine; then the 1080p case again beside 8 busy loops (or the
# counts in BUSY_LOOPS_1080P), where a machine that cannot keep up shows; then, with
# ENCODER_CPU set (a share of one core, e.g. "0.3", or several: "0.3 0.5"), the 1080p case with
# the recorder's ffmpeg held to that share of a core (a group of the cpu controller), so that the
# encoder falls seconds behind real time however idle the rest of the machine is (the moments
# of the 1080p cases, or those of the gtest filter in THROTTLED_CUTS). Needs root
# (the recording goes to an ext4 image on a loop device).
# Usage: bench/power_cut_bench.sh [build dir] [runs per load]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build}"
runs="${2:-1}"
source "$root/bench/busy_loops.sh"
itests="$build_dir/tests/recorder_worker_itests"
if [ -z "${ONLY_THROTTLED:-}" ]; then
  at_each_load '^\[power cut' '^\[power cut' "$root/scripts/testbed.sh" "$itests" \
    --gtest_filter='Moments/PowerCut.*' --gtest_repeat="$runs"
  read -r -a busy_loop_counts <<<"${BUSY_LOOPS_1080P:-8}"
  at_each_load '^\[power cut' '^\[power cut' "$root/scripts/testbed.sh" "$itests" \
    --gtest_filter='Moments/PowerCut.*1080p' --gtest_repeat="$runs"
fi

# is_ours PID: PID descends from this script (another recording on the machine is left alone).
is_ours() {
  local pid="$1" ppid
  while [ "$pid" -gt 1 ]; do
    [ "$pid" = $$ ] && return 0
    ppid="$(awk '{print $4}' "/proc/$pid/stat" 2>/dev/null)" || return 1
    [ -n "$ppid" ] || return 1
    pid="$ppid"
  done
  return 1
}
# throttled_run SHARE COMMAND...: runs COMMAND while every ffmpeg it starts is moved, within
# 50 ms of its start, into a cpu group allowed SHARE of one core.
throttled_run() {
  local share="$1" group watcher status
  shift
  group="/sys/fs/cgroup/cpu/vorla-power-cut-$$"
  mkdir -p "$group" || return 1
  echo 100000 >"$group/cpu.cfs_period_us"
  awk -v s="$share" 'BEGIN { printf "%d\n", s * 100000 }' >"$group/cpu.cfs_quota_us"
  (
    while :; do
      for pid in $(pgrep -x ffmpeg); do
        grep -qx "$pid" "$group/cgroup.procs" 2>/dev/null && continue
        is_ours "$pid" && echo "$pid" >"$group/cgroup.procs" 2>/dev/null
      done
      sleep 0.05
    done
  ) &
  watcher=$!
  "$@"
  status=$?
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  rmdir "$group" 2>/dev/null
  return $status
}
if [ -n "${ENCODER_CPU:-}" ]; then
  busy_loop_counts=(0)
  for share in $ENCODER_CPU; do
    echo "ffmpeg held to $share of a core:"
    at_each_load '^\[power cut' '^\[power cut' throttled_run "$share" "$root/scripts/testbed.sh" "$itests" \
      --gtest_filter="${THROTTLED_CUTS:-Moments/PowerCut.*1080p}" --gtest_repeat="$runs"
  done
fi
