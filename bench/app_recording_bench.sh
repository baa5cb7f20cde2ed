#!/usr/bin/env bash
# Records 60 s of a changing 1920x1080 screen and the test bed's microphone through the whole
# signed-in application (app_recording_bench.cpp: the details screen, "Playtest Now", the
# requirement dialog, the recorder with its overlay, 10 s chunks uploaded to the S3 peer and
# submitted, the overlay's stop) on cores 0-1, while plain ffmpeg (x11grab + pulse, the same
# encoder arguments) records the same screen on cores 2-3. Each run is a fresh process with a
# fresh data folder; VORLA_BENCH_REPETITIONS runs (3 by default), every run printed, the goals
# judged on the medians (dropped frames and the GUI stall on the worst run): CPU <= 1.15 x
# ffmpeg's own, 0 dropped frames, the GUI thread never late by more than 50 ms while recording
# and uploading. Each stall over 50 ms is listed with how much of it the GUI thread ran, waited
# for a core (the machine's load and the encoders beside it on the same two cores) or slept.
#   bench/app_recording_bench.sh [build-dir]      (VORLA_BENCH_SECONDS=60 by default)
# Run it on a quiet machine: the four measured cores should have nothing else to do.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="${1:-$here/../build}"
results="$(mktemp)"
log="$(mktemp)"
trap 'rm -f "$results" "$log"' EXIT
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq 1 "${VORLA_BENCH_REPETITIONS:-3}"); do
  if ! "$here/../scripts/testbed.sh" taskset -c 0,1 "$build_dir/bench/app_recording_bench" >"$log" 2>&1; then
    grep -v '^\[VorlaRecorder\]' "$log" | grep -A5 'Failure\|FAILED' | head -40 >&2
    echo "error" >>"$results"
    continue
  fi
  grep '^result ' "$log" | cut -d' ' -f2- >>"$results"
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$results" "$load_before" "$load_after" <<'PY'
import json, statistics, sys
good, failed = [], False
for line in open(sys.argv[1]):
    if line.strip() == "error":
        print("  ERROR a run failed (see above)")
        failed = True
        continue
    good.append(json.loads(line))
print(f"== the whole application recording beside plain ffmpeg, {len(good)} runs "
      f"(load average {sys.argv[2]} before, {sys.argv[3]} after)")
for r in good:
    print(f"  {r['seconds']} s, {r['chunks']} chunks submitted. application: cpu {r['app_cpu_s']:.1f} s "
          f"(itself {r['app_self_cpu_s']:.1f} s, its ffmpeg {r['app_ffmpeg_cpu_s']:.1f} s), dropped video "
          f"{r['dropped_video']}, dropped audio {r['dropped_audio']}, GUI thread late by {r['gui_stall_ms']} ms at most "
          f"({r['gui_stall_own_ms']} ms of it its own, the rest waiting for a core; before the recording "
          f"{r['gui_stall_starting_ms']} ms). ffmpeg: cpu {r['ffmpeg_cpu_s']:.1f} s, dropped video "
          f"{r['ffmpeg_dropped_video']}. cpu ratio {r['cpu_ratio']:.3f}")
    for s in r["stalls"]:
        print(f"    GUI thread late {s['ms']} ms at {s['at_s']:.1f} s ({s['phase']}): ran {s['ran_ms']} ms, "
              f"waited for a core {s['queued_ms']} ms, slept {s['slept_ms']} ms")
if not good:
    sys.exit(1)
med = lambda key: statistics.median(r[key] for r in good)
print(f"  medians: application cpu {med('app_cpu_s'):.1f} s (itself {med('app_self_cpu_s'):.1f} s, its ffmpeg "
      f"{med('app_ffmpeg_cpu_s'):.1f} s), ffmpeg cpu {med('ffmpeg_cpu_s'):.1f} s, GUI thread late by "
      f"{med('gui_stall_ms'):.0f} ms at most ({med('gui_stall_own_ms'):.0f} ms of it its own)")
worst_drop = max(r["dropped_video"] for r in good)
worst_stall = max(r["gui_stall_ms"] for r in good)
print(f"  longest GUI stall of its own (worst run): {max(r['gui_stall_own_ms'] for r in good)} ms")
goals = [("cpu ratio", med("cpu_ratio"), 1.15, f"{med('cpu_ratio'):.3f}"),
         ("dropped frames (worst run)", worst_drop, 0, f"{worst_drop}"),
         ("longest GUI stall (worst run), ms", worst_stall, 50, f"{worst_stall}")]
for name, value, goal, text in goals:
    ok = value <= goal
    failed |= not ok
    print(f"  {name} {text} (goal <= {goal}) {'met' if ok else 'MISSED'}")
sys.exit(1 if failed else 0)
PY
