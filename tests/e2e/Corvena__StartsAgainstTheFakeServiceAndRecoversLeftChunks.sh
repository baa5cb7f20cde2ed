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
 "updateManifestUrl": "${VORLA_SERVICE_HTTPS_URL}update/manifest.json",
 "webBaseUrl": "https://vorla.gg/",
 "analyticsHost": "${VORLA_SERVICE_URL}"}
JSON

# A session with a finished chunk, and one with nothing left in it, where an earlier version
# kept them (the temporary folder): they are moved to the recordings folder first.
legacy="$TMPDIR/vorla-$(id -u)/vorla_recordings"
recordings="$XDG_DATA_HOME/vorla/recordings"
mkdir -p "$legacy/left/upload_queue" "$legacy/left/active" "$legacy/empty/active" "$legacy/empty/upload_queue"
chmod 700 "$TMPDIR/vorla-$(id -u)"
printf '{"responseId":"812","requestId":"7","gameName":"Space Race","username":"kira"}' >"$legacy/left/session.meta"
printf '{"responseId":"9","requestId":"3"}' >"$legacy/empty/session.meta"
head -c 4096 /dev/urandom >"$legacy/left/upload_queue/chunk_000.mp4"
printf '{"durationMs":125000}' >"$legacy/left/upload_queue/chunk_000.mp4.meta"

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
[ -f "$recordings/left/upload_queue/chunk_000.mp4" ] || fail "the left chunk was not moved to $recordings"
[ -e "$legacy/left" ] && fail "the left session stayed in the temporary folder"
[ "$(stat -c %a "$recordings")" = 700 ] || fail "the recordings folder is not private"
e2e_wait_until 10 "the refused manifest certificate" refused_untrusted
grep -q "RouteGenerator.generateRoute: /inviteCode" "$scratch/corvena.log" || fail "the first route is not the invite route"
# The store writes its file on a worker after the change: wait for it rather than race it.
invite_stored() { grep -rqs "INV42" "$XDG_DATA_HOME"; }
e2e_wait_until 10 "the invite code in the store" invite_stored
curl -s "${VORLA_SERVICE_URL}__control/requests" | grep -q "update/manifest.json" &&
  fail "the manifest was fetched over an untrusted connection"
# Analytics reach the fake collector, with the application's own id of the machine.
tracked() { curl -s "${VORLA_SERVICE_URL}__control/requests?path=v1/track" | grep -q '"App Opened"'; }
e2e_wait_until 10 "the \"App Opened\" event at the fake collector" tracked
events=$(curl -s "${VORLA_SERVICE_URL}__control/requests?path=v1/track")
grep -q "$(cat /etc/machine-id)" <<<"$events" && fail "the raw machine id was sent"
grep -q '"os":{"name":"Linux"' <<<"$events" || fail "the events do not report Linux"
echo "started, recovered the left chunk and refused the untrusted manifest"
