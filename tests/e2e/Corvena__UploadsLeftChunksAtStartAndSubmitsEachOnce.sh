#!/usr/bin/env bash
# A signed-in tester's recording left three chunks in "upload_queue". corvena starts, adopts them
# and begins uploading to the S3 peer; it is killed with SIGKILL in the middle of an upload.
# Started again, it uploads and submits every chunk: the peer holds each chunk byte for byte, the
# service has exactly one submission per chunk, and nothing is left in the queue folder.
set -u
corvena="$1"
source "$(dirname "$0")/support/common.sh"
e2e_require_display
[ -n "${VORLA_SERVICE_URL:-}" ] && [ -n "${VORLA_S3_URL:-}" ] || { echo "no fake service or S3 peer: skipped"; exit 77; }

e2e_scratch
fail() { echo "$1"; for l in "$scratch"/corvena-*.log; do echo "--- $l:"; tail -n 60 "$l"; done; exit 1; }

# A service tenant and a bucket of this run's own.
svc="${VORLA_SERVICE_URL}t/e2e-upload-$$/"
bucket="e2e-upload-$$"
curl -s -X POST "${svc}__control/reset" >/dev/null
export VORLA_CONFIG="$scratch/vorla.json"
cat >"$VORLA_CONFIG" <<JSON
{"apiBaseUrl": "$svc", "updateManifestUrl": "${svc}update/manifest.json",
 "cloudRegion": "us-east-1", "cloudIdentityPoolId": "us-east-1:e2e-$$", "chunkBucket": "$bucket",
 "chunkStorageEndpoint": "${VORLA_S3_URL}{bucket}", "cloudIdentityEndpoint": "$VORLA_S3_URL"}
JSON

# The seeded tester is signed in: the user record and the tokens, sealed as the app seals them.
session="$(curl -s -X POST -H 'Content-Type: application/json' -d '{}' "${svc}__control/session")"
current="$(curl -s -H "Authorization: Bearer $(python3 -c 'import json,sys; print(json.load(sys.stdin)["accessToken"])' <<<"$session")" \
  "${svc}playtest/api/user/v1/current-user")"
python3 - "$XDG_DATA_HOME/vorla" "$session" "$current" <<'PY' || fail "could not seed the store"
import base64, json, os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
folder, session, current = sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3])
os.makedirs(folder, mode=0o700, exist_ok=True)
os.chmod(folder, 0o700)
key = os.urandom(32)
fd = os.open(os.path.join(folder, "protect.key"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
os.write(fd, key)
os.close(fd)
aad = ("vorla-protect-v1:uid=%d" % os.geteuid()).encode()
def seal(text):
    nonce = os.urandom(12)
    return "vp1:" + base64.b64encode(nonce + AESGCM(key).encrypt(nonce, text.encode(), aad)).decode()
user = current["data"]
store = {"USER_DETAILS_P": json.dumps(user), "USER_ID": str(user["user"]["id"]),
         "JWT_TOKEN_V2": seal(session["accessToken"]), "refresh_token_key": seal(session["refreshToken"])}
path = os.path.join(folder, "shared_prefs.json")
with open(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
    json.dump(store, f)
PY

# The recording left by the earlier run: three finished chunks with their sidecars.
queue="$TMPDIR/vorla-$(id -u)/vorla_recordings/left/upload_queue"
mkdir -p "$queue" "$scratch/originals"
chmod 700 "$TMPDIR/vorla-$(id -u)"
printf '{"responseId":"5531","requestId":"812","gameName":"Stellar Drift","username":"ada_plays","userId":"4217"}' \
  >"$queue/../session.meta"
for i in 000 001 002; do
  head -c $((900 * 1024 + 10#$i)) /dev/urandom >"$queue/chunk_$i.mp4"
  printf '{"durationMs":%d}' $((600000 + 10#$i * 1000)) >"$queue/chunk_$i.mp4.meta"
  cp "$queue/chunk_$i.mp4" "$scratch/originals/"
done

# First run: the peer stops reading the first upload part-way, and the app is killed then.
curl -s -X POST -H 'Content-Type: application/json' \
  -d "{\"bucket\":\"$bucket\",\"kind\":\"stall\",\"afterBytes\":262144,\"stallMs\":30000}" \
  "${VORLA_S3_URL}__control/fault" >/dev/null
e2e_start "$scratch/corvena-1.log" "$corvena"
uploading() { grep -q "Upload progress" "$scratch/corvena-1.log"; }
e2e_wait_until 60 "the first upload to begin" uploading
kill -9 "$pid"; wait "$pid" 2>/dev/null; pid=""
submissions() {
  curl -s "${svc}__control/state" | python3 -c '
import json, sys
print(sum(1 for s in json.load(sys.stdin)["submissions"].get("5531", []) if "/ada_plays/" in s["video_stub"] and s["id"] != 77))'
}
[ "$(submissions)" = "0" ] || fail "a chunk was submitted before it was uploaded"

# Second run: everything goes through.
e2e_start "$scratch/corvena-2.log" "$corvena"
all_submitted() { [ "$(submissions)" = "3" ] && ! ls "$queue"/chunk_*.mp4 >/dev/null 2>&1; }
e2e_wait_until 90 "three submissions and an empty queue folder" all_submitted

# Once each, and the peer holds the chunks' bytes under the submitted keys.
curl -s "${svc}__control/state" >"$scratch/state.json"
posts="$(curl -s "${svc}__control/requests?path=playtest/api/request-response/submission" |
  python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')"
[ "$posts" = "3" ] || fail "the service received $posts submission requests, not 3"
python3 - "$scratch/state.json" "$scratch/originals" "$VORLA_S3_URL" "$bucket" <<'PY' || fail "the stored objects do not match the chunks"
import hashlib, json, os, sys, urllib.parse, urllib.request
state, originals, peer, bucket = sys.argv[1:]
stubs = [s["video_stub"] for s in json.load(open(state))["submissions"]["5531"] if s["id"] != 77]
assert len(stubs) == len(set(stubs)) == 3, stubs
want = sorted(hashlib.sha256(open(os.path.join(originals, n), "rb").read()).hexdigest() for n in os.listdir(originals))
got = []
for stub in stubs:
    q = urllib.parse.urlencode({"bucket": bucket, "key": stub})
    got.append(hashlib.sha256(urllib.request.urlopen(peer + "__control/object?" + q).read()).hexdigest())
assert sorted(got) == want, (got, want)
PY
grep -rqs "chunk_00" "$XDG_DATA_HOME/vorla/shared_prefs.json" && fail "upload records were left behind"
echo "left chunks uploaded after a kill -9 and submitted once each"
