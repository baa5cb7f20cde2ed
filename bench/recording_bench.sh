#!/usr/bin/env bash
# Records a changing 1920x1080 screen and the sine microphone through the worker and through
# plain ffmpeg (x11grab + pulse) in the test bed, and prints both against the goals:
# 0 dropped frames, CPU <= 1.15 x ffmpeg's own, peak memory <= 300 MiB.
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
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
w, f = runs["BM_Worker"], runs["BM_FFmpegGrab"]
for name, r in (("worker", w), ("ffmpeg", f)):
    if r.get("error_occurred"):
        print(f"{name}: ERROR {r.get('error_message')}")
        continue
    print(f"{name}: wall {r['real_time']:.1f} s, cpu {r['cpu_s']:.1f} s, peak {r['peak_mib']:.0f} MiB, "
          f"dropped video {r['dropped_video']:.0f}, dropped audio {r['dropped_audio']:.0f}")
if not w.get("error_occurred") and not f.get("error_occurred"):
    ratio = w["cpu_s"] / f["cpu_s"]
    print(f"cpu ratio {ratio:.3f} (goal <= 1.15), worker peak {w['peak_mib']:.0f} MiB (goal <= 300), "
          f"dropped frames {w['dropped_video']:.0f} (goal 0)")
PY
