#!/usr/bin/env bash
# The first seconds of a recording beside 0 and 12 busy loops (or the counts in BUSY_LOOPS), as a
# game loads the machine: recording_start_bench's time line from the worker's "Started" (the
# first picture read, the first picture ffmpeg took, ffmpeg's header and first fragment) and the
# longest time without a new picture in the first three seconds, read from the screen, handed to
# ffmpeg and in the chunk. Each run is printed, then the medians of each load. Goals: the first
# picture taken by ffmpeg within 100 ms of Started and no hole over 250 ms.
#   bench/recording_start_bench.sh [build-dir] [runs per load]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-5}"
export BUSY_LOOPS="${BUSY_LOOPS:-0 12}"
exec "$root/scripts/testbed.sh" bash -c '
  source "$1/bench/busy_loops.sh"
  for n in "${busy_loop_counts[@]}"; do
    json="$(mktemp)"
    start_loops "$n"
    "$2/bench/recording_start_bench" --benchmark_repetitions="$3" --benchmark_format=json \
      --benchmark_out="$json" --benchmark_out_format=json 2>&1 >/dev/null | sed "s/^/  /" | grep -E "^  (run|  processor)"
    stop_loops
    echo "== busy loops $n of $cores cores, load $(cut -d" " -f1 /proc/loadavg)"
    python3 - "$json" <<'"'"'PY'"'"'
import json, statistics, sys
rs = [r for r in json.load(open(sys.argv[1]))["benchmarks"] if r.get("run_type") != "aggregate"]
rs = [r for r in rs if not r.get("error_occurred")]
if not rs:
    sys.exit("  no run completed")
keys = ["start_ms", "first_read_ms", "first_write_began_ms", "first_write_ended_ms", "video_header_ms",
        "audio_header_ms", "first_fragment_ms", "longest_write_ms", "hole_read_ms", "hole_handed_ms", "hole_file_ms",
        "dropped", "capture_cpu_ms", "capture_cpu_wait_ms", "encoder_cpu_ms", "encoder_cpu_wait_ms", "ffmpeg_cpu_ms",
        "ffmpeg_cpu_wait_ms"]
print("  medians of %d runs (max in brackets):" % len(rs))
for k in keys:
    xs = [r[k] for r in rs]
    print("    %-22s %7.0f  (%.0f)" % (k, statistics.median(xs), max(xs)))
first = statistics.median(r["first_write_ended_ms"] for r in rs)
hole = statistics.median(r["hole_file_ms"] for r in rs)
print("  first picture taken %.0f ms after Started (goal <= 100) %s; hole in the chunk %.0f ms (goal <= 250) %s"
      % (first, "met" if first <= 100 else "MISSED", hole, "met" if hole <= 250 else "MISSED"))
PY
    rm -f "$json"
  done' start "$root" "$build_dir" "$runs"
