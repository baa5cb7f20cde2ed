#!/usr/bin/env bash
# A tester named ".." left three chunks, so every storage key holds a ".." segment. corvena
# uploads the first one; the service takes its submission but holds the answer, and the app is
# killed while it waits. Started again, it finds the chunk among the response's submissions and
# neither uploads nor submits it again: the peers saw one PUT and one submission per chunk, each
# object is stored under the very key that was submitted, and nothing is left behind.
set -u
corvena="$1"
source "$(dirname "$0")/support/common.sh"
e2e_require_display
fail() { echo "$1"; for l in "$scratch"/corvena-*.log; do echo "--- $l:"; tail -n 60 "$l"; done; exit 1; }
e2e_left_recording e2e-held ..

submission="playtest/api/request-response/submission"
curl -s -X POST -H 'Content-Type: application/json' \
  -d "{\"rules\":[{\"method\":\"POST\",\"path\":\"$submission\",\"hold\":true}]}" "${svc}__control/rules" >/dev/null
posts() { curl -s "${svc}__control/requests?path=$submission" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))'; }

# First run: killed while the service holds the answer to the first submission.
e2e_start "$scratch/corvena-1.log" "$corvena"
first_posted() { [ "$(posts)" = "1" ]; }
e2e_wait_until 60 "the first submission" first_posted
[ "$(e2e_left_submissions "$svc")" = "1" ] || fail "the service did not take the held submission"

# Killed while it waits; the second run takes the rest through.
e2e_run_again "$corvena"
grep -q "Submitted already, not sent again" "$scratch/corvena-2.log" ||
  fail "the held chunk was not recognised as submitted"

[ "$(posts)" = "3" ] || fail "the service received $(posts) submission requests, not 3"
puts="$(curl -s "${VORLA_S3_URL}__control/requests?bucket=$bucket" | python3 -c '
import collections, json, sys
puts = collections.Counter(r["key"] for r in json.load(sys.stdin) if r["method"] == "PUT")
print(len(puts), max(puts.values(), default=0), not any("/../" in k for k in puts))')"
[ "$puts" = "3 1 True" ] || fail "the S3 peer saw other PUTs than one per chunk under its own key: $puts"
e2e_stubs_hold_the_chunks "$svc" "$bucket" || fail "the stored objects do not match the submitted keys"
grep -rqs "chunk_00" "$XDG_DATA_HOME/vorla/shared_prefs.json" && fail "upload records were left behind"
echo "a submission cut off by a kill was found on the service and not sent again"
