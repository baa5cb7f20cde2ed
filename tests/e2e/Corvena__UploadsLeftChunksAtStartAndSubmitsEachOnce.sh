#!/usr/bin/env bash
# A signed-in tester's recording left three chunks in "upload_queue". corvena starts, adopts them
# and begins uploading to the S3 peer; it is killed with SIGKILL in the middle of an upload.
# Started again, it uploads and submits every chunk: the peer holds each chunk byte for byte, the
# service has exactly one submission per chunk, and nothing is left in the queue folder.
set -u
corvena="$1"
source "$(dirname "$0")/support/common.sh"
e2e_require_display
fail() { echo "$1"; for l in "$scratch"/corvena-*.log; do echo "--- $l:"; tail -n 60 "$l"; done; exit 1; }
e2e_left_recording e2e-upload ada_plays

# First run: the peer stops reading the first upload part-way, and the app is killed then.
curl -s -X POST -H 'Content-Type: application/json' \
  -d "{\"bucket\":\"$bucket\",\"kind\":\"stall\",\"afterBytes\":262144,\"stallMs\":30000}" \
  "${VORLA_S3_URL}__control/fault" >/dev/null
e2e_start "$scratch/corvena-1.log" "$corvena"
uploading() { grep -q "Upload progress" "$scratch/corvena-1.log"; }
e2e_wait_until 60 "the first upload to begin" uploading
[ "$(e2e_left_submissions "$svc")" = "0" ] || fail "a chunk was submitted before it was uploaded"

# Killed then; the second run takes everything through.
e2e_run_again "$corvena"

# Once each, and the peer holds the chunks' bytes under the submitted keys.
posts="$(curl -s "${svc}__control/requests?path=playtest/api/request-response/submission" |
  python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')"
[ "$posts" = "3" ] || fail "the service received $posts submission requests, not 3"
e2e_stubs_hold_the_chunks "$svc" "$bucket" || fail "the stored objects do not match the chunks"
grep -rqs "chunk_00" "$XDG_DATA_HOME/vorla/shared_prefs.json" && fail "upload records were left behind"
echo "left chunks uploaded after a kill -9 and submitted once each"
