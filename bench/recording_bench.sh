#!/usr/bin/env bash
# Records a changing 1920x1080 screen and the test bed's microphone through the worker and, at
# the same time, through plain ffmpeg (x11grab + pulse) in the test bed, and prints both against
# the goals: 0 dropped frames, CPU <= 1.15 x ffmpeg's own, peak memory <= 300 MiB.
#   bench/recording_bench.sh [build-dir]      (VORLA_BENCH_SECONDS=60 by default)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="${1:-$here/../build}"
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$here/../scripts/testbed.sh" "$build_dir/bench/recording_bench" --benchmark_format=json \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>&1
python3 - "$json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["benchmarks"][0]
if r.get("error_occurred"):
    sys.exit(f"ERROR {r.get('error_message')}")
print(f"wall {r['real_time']:.1f} s")
print(f"worker: cpu {r['worker_cpu_s']:.1f} s (itself {r['worker_self_cpu_s']:.1f} s, its ffmpeg "
      f"{r['worker_ffmpeg_cpu_s']:.1f} s), peak {r['worker_peak_mib']:.0f} MiB, "
      f"dropped video {r['dropped_video']:.0f}, dropped audio {r['dropped_audio']:.0f}")
print(f"ffmpeg: cpu {r['ffmpeg_cpu_s']:.1f} s, peak {r['ffmpeg_peak_mib']:.0f} MiB, "
      f"dropped video {r['ffmpeg_dropped_video']:.0f}")
print(f"cpu ratio {r['cpu_ratio']:.3f} (goal <= 1.15), worker peak {r['worker_peak_mib']:.0f} MiB "
      f"(goal <= 300), dropped frames {r['dropped_video']:.0f} (goal 0)")
PY
