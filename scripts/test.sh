#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (unit, integration, e2e) inside the test
# bed. Extra arguments go to ctest (for example: -R FFmpegEncoder, -L unit).
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$root/scripts/bootstrap.sh"
configure_and_build
jobs="${CTEST_JOBS:-$(nproc)}"
"$root/scripts/testbed.sh" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
