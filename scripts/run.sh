#!/usr/bin/env bash
# Installs what is needed, builds the application (not the tests), starts the local fake cloud
# and launches corvena, writing its output to a log file it names. Without a DISPLAY it runs
# under a private X server, saves a screenshot of the window (with the update offer once it
# shows) and says where.
set -euo pipefail
source "$(dirname "$0")/env.sh"
# The application is built in a folder of its own and numbered as a release is: above a
# checkout's build 0, which is never offered an update, and below the build the local fake
# offers, so its update offer shows. The tests' build folder keeps build 0.
build_dir="$root/build-app"
configure_options=(-DVORLA_BUILD_NUMBER=1)
"$root/scripts/bootstrap.sh"
# The build's own output goes to its log; the terminal shows only how far it has come, on one
# line, and the log's path with its first errors when it fails.
build_log="$build_dir/build.log"
mkdir -p "$build_dir"
: >"$build_log"
show_progress() {
  local line steps=""
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$build_log"
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      steps="${BASH_REMATCH[2]}"
      if [ -t 1 ]; then printf '\rbuilding corvena: step %s of %s' "${BASH_REMATCH[1]}" "$steps"; fi
    fi
  done
  if [ -t 1 ] && [ -n "$steps" ]; then printf '\n'; fi
}
[ -t 1 ] || echo "building corvena in $build_dir"
if ! configure_and_build corvena 2>&1 | show_progress; then
  echo "the build failed; its log is $build_log. The first errors:"
  grep -m 10 -E 'error|FAILED' "$build_log" || tail -n 10 "$build_log"
  exit 1
fi
# The browser sign-in comes back as a voduzuru: link; this desktop hands it to corvena.
"$root/scripts/install-desktop-entry.sh" "$build_dir/corvena" >/dev/null
log="$build_dir/corvena.log"

# For this run only, the app trusts the fake service's throw-away certificate besides the
# system's authorities (OpenSSL's certificate file), so its pictures, downloads and update
# offer come over https as from the real service. The installed app knows nothing of it.
trust_the_bed() {
  if [ -n "${VORLA_SERVICE_CA:-}" ]; then export SSL_CERT_FILE="$VORLA_SERVICE_CA"; fi
  if [ -n "${VORLA_SERVICE_URL:-}" ]; then
    echo "the local fake service: $VORLA_SERVICE_URL (what it holds: ${VORLA_SERVICE_URL}__control/list)"
  fi
}
export -f trust_the_bed

# What corvena said when it ended at once: another instance took over, or why it could not run.
report_early_end() {
  if grep -q "already running and took over" "$log"; then
    echo "Vorla is already running: the running instance took over (log: $log)"
  else
    echo "corvena exited early (log: $log):"; cat "$log"
  fi
}

if [ -n "${DISPLAY:-}" ]; then
  echo "corvena's log: $log"
  set +e
  TESTBED_DESKTOP=1 "$root/scripts/testbed.sh" bash -c \
    'export VORLA_CONFIG="${VORLA_CONFIG:-${VORLA_SERVICE_CONFIG:-}}"; trust_the_bed; exec "$0" "${@:2}" >"$1" 2>&1' \
    "$build_dir/corvena" "$log" "$@"
  rc=$?
  set -e
  if grep -q "already running and took over" "$log"; then report_early_end; fi
  [ $rc = 0 ] || echo "corvena ended with status $rc; its log is $log"
  exit $rc
fi

shot="$build_dir/screenshot.png"
set +e
"$root/scripts/testbed.sh" bash -c '
  set -u
  # The app talks to the local fake cloud that the test bed started.
  export VORLA_CONFIG="${VORLA_CONFIG:-${VORLA_SERVICE_CONFIG:-}}"
  trust_the_bed
  "$0" "${@:3}" >"$2" 2>&1 &
  app=$!
  for _ in $(seq 1 300); do
    xwininfo -name "Vorla App" >/dev/null 2>&1 && break
    kill -0 $app 2>/dev/null || exit 3
    sleep 0.1
  done
  # The update offer opens a few seconds after the window: wait for it (bounded), so that the
  # picture shows it.
  for _ in $(seq 1 100); do
    xwininfo -name "Update Available" >/dev/null 2>&1 && break
    kill -0 $app 2>/dev/null || exit 3
    sleep 0.1
  done
  xwininfo -name "Update Available" >/dev/null 2>&1 || echo "no update offer showed within 10 s" >&2
  sleep 1  # let the first frames settle before the picture is taken
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size 1920x1080 -i "$DISPLAY" -frames:v 1 "$1"
  rc=$?
  kill $app; wait $app 2>/dev/null
  exit $rc
' "$build_dir/corvena" "$shot" "$log" "$@"
rc=$?
set -e
if [ $rc = 3 ]; then
  report_early_end
  exit 1
fi
[ $rc = 0 ] || { echo "the screenshot failed (log: $log)"; exit $rc; }
echo "corvena's log: $log"
echo "screenshot (corvena on a private X server, as there is no DISPLAY): $shot"
