#!/usr/bin/env bash
# A recording that waits for upload outlives a reboot: corvena starts with a session left in
# the recordings folder and records its chunk for upload, is killed, the folders a reboot
# empties (runtime and temporary) are emptied, and the next start still finds the chunk and its
# upload record and runs as the single instance again.
set -u
corvena="$1"
source "$(dirname "$0")/support/common.sh"
e2e_require_display
e2e_scratch
export VORLA_CONFIG="$scratch/vorla.json"
echo "{\"analyticsHost\": \"$analytics_host\"}" >"$VORLA_CONFIG"

recordings="$XDG_DATA_HOME/vorla/recordings"
mkdir -p "$recordings/s1/upload_queue" "$recordings/s1/active"
printf '{"responseId":"812","requestId":"7","gameName":"Space Race","username":"kira"}' >"$recordings/s1/session.meta"
head -c 4096 /dev/urandom >"$recordings/s1/upload_queue/chunk_000.mp4"

fail() { echo "$1"; for f in "$scratch"/*.log; do echo "--- $f:"; cat "$f"; done; exit 1; }
stored() { grep -rqs "chunk_000.mp4" "$XDG_DATA_HOME/vorla/shared_prefs.json"; }
wait_stored() {
  local deadline=$((SECONDS + 10))
  until stored; do [ $SECONDS -lt $deadline ] || fail "no upload record of the chunk"; sleep 0.1; done
}

e2e_start "$scratch/first.log" "$corvena"
e2e_wait_window "Vorla App" "$scratch/first.log"
wait_stored
[ -S "$XDG_RUNTIME_DIR/vorla/corvena.sock" ] || fail "the socket is not in the runtime folder"
kill -9 "$pid"; wait "$pid" 2>/dev/null; pid=""

# The reboot: the runtime and temporary folders come back empty.
rm -rf "${XDG_RUNTIME_DIR:?}"/* "${TMPDIR:?}"/*

e2e_start "$scratch/second.log" "$corvena"
e2e_wait_window "Vorla App" "$scratch/second.log"
[ -f "$recordings/s1/upload_queue/chunk_000.mp4" ] || fail "the chunk did not survive the reboot"
wait_stored
[ "$(stat -c %a "$recordings")" = 700 ] || fail "the recordings folder is not private"
echo "ok"
