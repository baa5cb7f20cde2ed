#!/usr/bin/env bash
# Starts corvena against the fake Vorla service with a recording left by an earlier run: the
# start-up stores the left chunk as an upload record, sweeps the empty session, and asks for the
# update manifest over https with certificate checks on, so the service's throw-away
# certificate is refused and start-up goes on to the root view. It is started by a studio
# invite link: the code is stored and the first route is the invite route.
set -u
corvena="$1"
source "$(dirname "$0")/support/common.sh"
e2e_require_display
[ -n "${VORLA_SERVICE_HTTPS_URL:-}" ] && [ -n "${VORLA_SERVICE_CA:-}" ] || { echo "no fake service: skipped"; exit 77; }

e2e_scratch
export VORLA_CONFIG="$scratch/vorla.json"
cat >"$VORLA_CONFIG" <<JSON
{"apiBaseUrl": "${VORLA_SERVICE_URL:-$VORLA_SERVICE_HTTPS_URL}",
 "updateManifestUrl": "${VORLA_SERVICE_HTTPS_URL}update/manifest.json"}
JSON

# A session with a finished chunk, and one with nothing left in it.
recordings="$TMPDIR/vorla-$(id -u)/vorla_recordings"
mkdir -p "$recordings/left/upload_queue" "$recordings/left/active" "$recordings/empty/active" "$recordings/empty/upload_queue"
chmod 700 "$TMPDIR/vorla-$(id -u)"
printf '{"responseId":"812","requestId":"7","gameName":"Space Race","username":"kira"}' >"$recordings/left/session.meta"
printf '{"responseId":"9","requestId":"3"}' >"$recordings/empty/session.meta"
head -c 4096 /dev/urandom >"$recordings/left/upload_queue/chunk_000.mp4"
printf '{"durationMs":125000}' >"$recordings/left/upload_queue/chunk_000.mp4.meta"

curl -s -X DELETE "${VORLA_SERVICE_URL}__control/requests" >/dev/null

e2e_start "$scratch/corvena.log" "$corvena" "https://vorla.gg/get-the-app/pc/INV42"
fail() { echo "$1"; echo "--- corvena log:"; cat "$scratch/corvena.log"; exit 1; }

viewable() { xwininfo -name "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
stored() { grep -rqs "chunk_000.mp4" "$XDG_DATA_HOME"; }
refused_untrusted() { grep -q "checkForUpdate failed: SSL handshake failed" "$scratch/corvena.log"; }

e2e_wait_until 60 "the main window" viewable "Vorla App"
e2e_wait_until 10 "the upload record of the left chunk" stored
grep -rqs "space_race/kira/video-" "$XDG_DATA_HOME" || fail "the record has no storage key of the session's game and user"
grep -rqs '00:02:05' "$XDG_DATA_HOME" || fail "the record does not carry the sidecar's duration"
[ -d "$recordings/empty" ] && fail "the empty session was not swept"
[ -f "$recordings/left/upload_queue/chunk_000.mp4" ] || fail "the left chunk was removed"
e2e_wait_until 10 "the refused manifest certificate" refused_untrusted
grep -q "RouteGenerator.generateRoute: /inviteCode" "$scratch/corvena.log" || fail "the first route is not the invite route"
grep -rqs "INV42" "$XDG_DATA_HOME" || fail "the invite code was not stored"
curl -s "${VORLA_SERVICE_URL}__control/requests" | grep -q "update/manifest.json" &&
  fail "the manifest was fetched over an untrusted connection"
echo "started, recovered the left chunk and refused the untrusted manifest"
