#!/usr/bin/env bash
# Prints how far the sound is from the picture (sound - picture, ms: median and worst of about
# a dozen markers) in a 1080p recording of the test bed's screen, with 0, cores/2 and cores
# busy loops running beside the recorder, as a game loads the machine. Each marker is a white
# screen and a click on the microphone at the same instant, read back from the recorded chunk.
# Usage: bench/av_offset_bench.sh [build dir] [markers per run]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build}"
markers="${2:-12}"
cores="$(nproc)"
loops=()
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null; done
  loops=()
}
trap stop_loops EXIT
for n in 0 $((cores / 2)) "$cores"; do
  for ((i = 0; i < n; i++)); do
    sh -c 'while :; do :; done' &
    loops+=($!)
  done
  out="$(VORLA_AV_MARKERS="$markers" "$root/scripts/testbed.sh" "$build_dir/tests/recorder_worker_itests" \
    --gtest_filter=AvOffset.* 2>&1)"
  stop_loops
  load="$(cut -d' ' -f1 /proc/loadavg)"
  echo "busy loops $n of $cores cores (load $load):"
  grep -E '^(av offset|marker)' <<<"$out" | sed 's/^/  /'
  grep -q '^av offset median' <<<"$out" || { echo "  no result:"; tail -n 20 <<<"$out" | sed 's/^/    /'; }
done
