#!/usr/bin/env bash
# The hostile-answer sweep as figures: every request of the fake service answered with every list
# at 3 000 entries and with every text as long as its answer's bound allows, the NDA's document
# as a PDF whose page inflates to 2 GiB and as one of 100 000 pages, and the socket at its
# message bound and at 500 notifications a second, each on the real pages that ask for it. Prints
# for each answer the GUI thread's worst stall, its own CPU time and the memory the process took
# on (goal: stall and CPU under 100 ms each), and the pages of the tour that asked each request.
#   bench/hostile_answers_bench.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:-$here/../build}" && pwd)"
exec "$here/../scripts/testbed.sh" "$build_dir/tests/e2e_sweep_itests" --gtest_color=no
