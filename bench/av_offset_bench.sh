#!/usr/bin/env bash
# Prints how far the sound is from the picture (sound - picture, ms: median and worst of about
# a dozen markers) in a 1080p recording of the test bed's screen, with 0, cores/2 and cores busy
# loops (or the counts in BUSY_LOOPS) running beside the recorder, as a game loads the machine.
# The bed's X server runs at the priority of any program of the session, as the busy loops do.
# Each marker is a white screen and a click on the microphone at the same instant, read back
# from the recorded chunk.
# Usage: bench/av_offset_bench.sh [build dir] [markers per run]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build}"
markers="${2:-12}"
source "$root/bench/busy_loops.sh"
export VORLA_AV_MARKERS="$markers"
at_each_load '^(av offset|marker)' '^av offset median' "$root/scripts/testbed.sh" \
  "$build_dir/tests/recorder_worker_itests" --gtest_filter='AvOffset.*'
