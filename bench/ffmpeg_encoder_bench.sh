#!/usr/bin/env bash
# Runs the encoder-driver benchmark and prints driver/plain ffmpeg ratios of wall and CPU time
# (the driver should stay within 1.10 of plain ffmpeg on both).
set -euo pipefail
build_dir="${1:-$(dirname "$0")/../build}"
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$build_dir/bench/ffmpeg_encoder_bench" --benchmark_format=json --benchmark_out="$json" --benchmark_out_format=json \
  2>/dev/null >/dev/null
python3 - "$json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
d, p = runs["BM_Driver"], runs["BM_PlainFFmpeg"]
print(f"driver: wall {d['real_time']:.2f} s, cpu {d['cpu_s']:.2f} s")
print(f"plain : wall {p['real_time']:.2f} s, cpu {p['cpu_s']:.2f} s")
print(f"ratio : wall {d['real_time'] / p['real_time']:.3f}, cpu {d['cpu_s'] / p['cpu_s']:.3f} (goal <= 1.10)")
PY
