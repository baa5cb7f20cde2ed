#!/usr/bin/env bash
# Cold start: corvena from exec to the first paint of its window (its first page, on an empty
# data folder), against a bare Qt Widgets window from exec to its first paint. Both print the
# wall-clock time of that paint; the two run in turn, A B A B ..., each run in a fresh scratch
# home, and the medians and the median of the pairwise ratios are printed. Goal: <= 1.5x.
#   bench/start_up_bench.sh [build-dir] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:-$here/../build}" && pwd)"
runs="${2:-11}"
exec "$here/../scripts/testbed.sh" python3 - "$build_dir" "$runs" <<'PY'
import os, statistics, subprocess, sys, tempfile, time

build, runs = sys.argv[1], int(sys.argv[2])

def first_paint_ms(argv):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, VORLA_EXIT_AFTER_FIRST_PAINT="1")
        for name, sub in [("XDG_RUNTIME_DIR", "run"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state"), ("TMPDIR", "tmp")]:
            env[name] = os.path.join(home, sub)
            os.makedirs(env[name], mode=0o700)
        start = time.time_ns()
        done = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, timeout=60)
        for line in done.stderr.splitlines():
            if line.startswith("first paint at "):
                return (int(line.split()[-1]) - start) / 1e6
        sys.exit("no first paint from %s (exit %d):\n%s" % (argv[0], done.returncode, done.stderr[-2000:]))

app, bare = [build + "/corvena"], [build + "/bench/bare_window"]
first_paint_ms(app), first_paint_ms(bare)  # warm-up
a, b = [], []
for _ in range(runs):
    a.append(first_paint_ms(app))
    b.append(first_paint_ms(bare))
ratios = [x / y for x, y in zip(a, b)]
print("runs: %d each, alternating; load average %s" % (runs, os.getloadavg()))
print("corvena     exec -> first paint: median %.1f ms (min %.1f, max %.1f)" % (statistics.median(a), min(a), max(a)))
print("bare window exec -> first paint: median %.1f ms (min %.1f, max %.1f)" % (statistics.median(b), min(b), max(b)))
print("ratio corvena/bare (pairwise median): %.2fx (goal <= 1.5x)" % statistics.median(ratios))
PY
