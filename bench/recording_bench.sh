#!/usr/bin/env bash
# Records a changing 1920x1080 screen and the test bed's microphone through the worker (in a
# process of its own) and, at the same time, through plain ffmpeg (x11grab + pulse) in the test
# bed, each side on two cores of its own (the worker and its ffmpeg children on cores 0-1, the
# plain ffmpeg on 2-3, the bed's servers on the cores beyond when there are any), and
# prints both against the goals: 0 dropped frames, CPU <= 1.15 x ffmpeg's own, the worker's
# whole footprint (its process and every ffmpeg child, summed) <= ffmpeg's own peak. Memory is
# printed twice: summed resident memory (RSS, which counts a library every process maps once
# per process) and summed proportional memory (PSS, each shared page divided among the
# processes that map it); the goal is judged on PSS, what the process tree really holds. The
# second mode cuts 10 s chunks and must drop no frame across any rotation (its other figures are
# printed, not judged). Each mode runs VORLA_BENCH_REPETITIONS times (3 by default); every run is
# printed, and the goals are judged on the medians.
#   bench/recording_bench.sh [build-dir]      (VORLA_BENCH_SECONDS=60 by default)
# VORLA_BENCH_SYNC_POLL_MS=3600000 leaves the worker's disk syncing to the stop alone: run once
# with it and once without to see what syncing while recording costs.
# Run it on a quiet machine: the four measured cores should have nothing else to do.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="${1:-$here/../build}"
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
# The bed's X server, sound server and microphone feeder run on the cores beyond the four
# measured ones (when the machine has any): the side whose cores they happened to run on would
# otherwise lose CPU time to them and let more pictures wait.
"$here/../scripts/testbed.sh" bash -c '
  cores=$(nproc)
  if [ "$cores" -gt 4 ]; then
    for pid in $VORLA_TESTBED_PIDS; do taskset -a -p -c "4-$((cores - 1))" "$pid" >/dev/null || true; done
  fi
  exec "$@"' pin taskset -c 0,1 "$build_dir/bench/recording_bench" --benchmark_format=json \
  --benchmark_out="$json" --benchmark_out_format=json \
  --benchmark_repetitions="${VORLA_BENCH_REPETITIONS:-3}" >/dev/null 2>&1
python3 - "$json" <<'PY'
import json, statistics, sys
runs = {}
failed = False
for r in json.load(open(sys.argv[1]))["benchmarks"]:
    if r.get("run_type") == "aggregate":
        continue
    chunk_ms = int(r["name"].split("/")[1])
    runs.setdefault(chunk_ms, []).append(r)
for chunk_ms, rs in runs.items():
    print(f"== chunks of {chunk_ms / 1000:.0f} s, {len(rs)} runs")
    good = []
    for r in rs:
        if r.get("error_occurred"):
            print(f"  ERROR {r.get('error_message')}")
            failed = True
            continue
        good.append(r)
        print(f"  {r['real_time']:.1f} s wall. worker: cpu {r['worker_cpu_s']:.1f} s (itself {r['worker_self_cpu_s']:.1f} s, "
              f"its ffmpeg {r['worker_ffmpeg_cpu_s']:.1f} s), whole footprint PSS {r['worker_whole_pss_mib']:.0f} MiB "
              f"(itself {r['worker_self_pss_mib']:.0f} MiB of which {r['worker_self_before_pss_mib']:.0f} MiB before the recording "
              f"and {r['worker_self_end_pss_mib']:.0f} MiB at its end, "
              f"its ffmpeg {r['worker_children_pss_mib']:.0f} MiB), RSS {r['worker_whole_peak_mib']:.0f} MiB "
              f"(itself {r['worker_self_peak_mib']:.0f} MiB of which {r['worker_self_before_mib']:.0f} MiB before the recording, "
              f"its ffmpeg {r['worker_children_peak_mib']:.0f} MiB), "
              f"chunks {r['chunks']:.0f}, dropped video {r['dropped_video']:.0f}, dropped audio {r['dropped_audio']:.0f}. "
              f"ffmpeg: cpu {r['ffmpeg_cpu_s']:.1f} s, peak PSS {r['ffmpeg_pss_mib']:.0f} MiB, RSS {r['ffmpeg_peak_mib']:.0f} MiB, "
              f"dropped video {r['ffmpeg_dropped_video']:.0f}. cpu ratio {r['cpu_ratio']:.3f}, "
              f"footprint ratio PSS {r['footprint_ratio']:.3f} (RSS {r['footprint_rss_ratio']:.3f})")
    if not good:
        continue
    med = lambda key: statistics.median(r[key] for r in good)
    print(f"  medians: worker cpu {med('worker_cpu_s'):.1f} s (itself {med('worker_self_cpu_s'):.1f} s, its ffmpeg "
          f"{med('worker_ffmpeg_cpu_s'):.1f} s), ffmpeg cpu {med('ffmpeg_cpu_s'):.1f} s")
    print(f"  medians PSS: worker whole footprint {med('worker_whole_pss_mib'):.0f} MiB (itself "
          f"{med('worker_self_pss_mib'):.0f} MiB of which {med('worker_self_before_pss_mib'):.0f} MiB before the "
          f"recording, its ffmpeg {med('worker_children_pss_mib'):.0f} MiB), ffmpeg peak {med('ffmpeg_pss_mib'):.0f} MiB")
    print(f"  medians RSS: worker whole footprint {med('worker_whole_peak_mib'):.0f} MiB (itself "
          f"{med('worker_self_peak_mib'):.0f} MiB of which {med('worker_self_before_mib'):.0f} MiB before the "
          f"recording, its ffmpeg {med('worker_children_peak_mib'):.0f} MiB), ffmpeg peak {med('ffmpeg_peak_mib'):.0f} MiB, "
          f"ratio {med('footprint_rss_ratio'):.3f} (not a goal)")
    worst_drop = max(r["dropped_video"] for r in good)
    goals = [("dropped frames (worst run)", worst_drop, 0, f"{worst_drop:.0f}")]
    if chunk_ms == max(runs):
        goals += [("cpu ratio", med("cpu_ratio"), 1.15, f"{med('cpu_ratio'):.3f}"),
                  ("footprint ratio (PSS)", med("footprint_ratio"), 1.0, f"{med('footprint_ratio'):.3f}")]
    else:
        # Across rotations the goal is the frames alone: at each cut the next chunk's encoder
        # starts while the last one finishes, so two run side by side for a moment.
        print(f"  cpu ratio {med('cpu_ratio'):.3f}, footprint ratio (PSS) {med('footprint_ratio'):.3f} (not goals here)")
    for name, value, goal, text in goals:
        ok = value <= goal
        failed |= not ok
        print(f"  {name} {text} (goal <= {goal}) {'met' if ok else 'MISSED'}")
sys.exit(1 if failed else 0)
PY
