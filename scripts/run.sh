#!/usr/bin/env bash
# Installs what is needed, builds, starts the local fake cloud and launches corvena. Without a
# DISPLAY it runs under a private X server, saves a screenshot of the window and says where.
set -euo pipefail
source "$(dirname "$0")/env.sh"
"$root/scripts/bootstrap.sh"
configure_and_build
# The browser sign-in comes back as a voduzuru: link; this desktop hands it to corvena.
"$root/scripts/install-desktop-entry.sh" "$build_dir/corvena" >/dev/null

if [ -n "${DISPLAY:-}" ]; then
  TESTBED_DESKTOP=1 exec "$root/scripts/testbed.sh" bash -c \
    'export VORLA_CONFIG="${VORLA_CONFIG:-${VORLA_SERVICE_CONFIG:-}}"; exec "$0" "$@"' \
    "$build_dir/corvena" "$@"
fi

shot="$build_dir/screenshot.png"
"$root/scripts/testbed.sh" bash -c '
  set -u
  # The app talks to the local fake cloud that the test bed started.
  export VORLA_CONFIG="${VORLA_CONFIG:-${VORLA_SERVICE_CONFIG:-}}"
  "$0" "${@:2}" >"$1.log" 2>&1 &
  app=$!
  for _ in $(seq 1 300); do
    xwininfo -name "Vorla App" >/dev/null 2>&1 && break
    kill -0 $app 2>/dev/null || { echo "corvena exited early:"; cat "$1.log"; exit 1; }
    sleep 0.1
  done
  sleep 1  # let the first frames settle before the picture is taken
  ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i "$DISPLAY" -frames:v 1 "$1"
  rc=$?
  kill $app; wait $app 2>/dev/null
  exit $rc
' "$build_dir/corvena" "$shot" "$@"
echo "No DISPLAY: corvena ran under Xvfb; screenshot saved to $shot"
