#!/usr/bin/env bash
# Cold start: corvena from exec to the first paint of its window (its first page, on an empty
# data folder), against a bare Qt Widgets window from exec to its first paint. corvena runs both
# without SSL_CERT_FILE, with it naming a certificate file (the test bed's service certificate,
# as scripts/run.sh sets it) and with it naming the system's own bundle, as many machines set it. Each prints the wall-clock
# time of that paint; the four run in turn, A B C D A B C D ..., each in a fresh scratch home,
# and the medians and the medians of the pairwise ratios are printed. Goals: <= 1.5x the bare
# window either way, and the certificate file <= 1.2x the start without it.
#   bench/start_up_bench.sh [build-dir] [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:-$here/../build}" && pwd)"
runs="${2:-11}"
exec "$here/../scripts/testbed.sh" python3 - "$build_dir" "$runs" <<'PY'
import os, ssl, statistics, subprocess, sys, tempfile, time

build, runs = sys.argv[1], int(sys.argv[2])

def first_paint_ms(argv, cert_file=None):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, VORLA_EXIT_AFTER_FIRST_PAINT="1")
        env.pop("SSL_CERT_FILE", None)
        if cert_file:
            env["SSL_CERT_FILE"] = cert_file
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

cert = os.environ.get("VORLA_SERVICE_CA")
if not cert or not os.path.isfile(cert):
    sys.exit("no certificate file: the test bed's service (VORLA_SERVICE_CA) did not start")
app, bare = [build + "/corvena"], [build + "/bench/bare_window"]
bundle = ssl.get_default_verify_paths().openssl_cafile
first_paint_ms(app), first_paint_ms(app, cert), first_paint_ms(app, bundle), first_paint_ms(bare)  # warm-up
a, c, s, b = [], [], [], []
for _ in range(runs):
    a.append(first_paint_ms(app))
    b.append(first_paint_ms(bare))
    c.append(first_paint_ms(app, cert))
    s.append(first_paint_ms(app, bundle))
def line(what, xs):
    print("%-37s exec -> first paint: median %.1f ms (min %.1f, max %.1f)"
          % (what, statistics.median(xs), min(xs), max(xs)))
print("runs: %d each, alternating; load average %s" % (runs, os.getloadavg()))
line("corvena", a)
line("corvena, SSL_CERT_FILE set", c)
line("corvena, SSL_CERT_FILE the system's", s)
line("bare window", b)
print("ratio corvena/bare (pairwise median): %.2fx (goal <= 1.5x)"
      % statistics.median([x / y for x, y in zip(a, b)]))
print("ratio corvena with SSL_CERT_FILE/bare (pairwise median): %.2fx (goal <= 1.5x)"
      % statistics.median([x / y for x, y in zip(c, b)]))
for what, xs in (("SSL_CERT_FILE", c), ("the system's bundle as SSL_CERT_FILE", s)):
    print("ratio corvena with %s/corvena (pairwise median): %.2fx (goal <= 1.2x)"
          % (what, statistics.median([x / y for x, y in zip(xs, a)])))
PY
