# Sourced by the e2e scripts: a private scratch home for one corvena run, starting it, and
# waiting for its windows.

# Skips the test (CTest SKIP_RETURN_CODE 77) without a display.
e2e_require_display() {
  [ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: skipped"; exit 77; }
}

# Private XDG folders and TMPDIR under a fresh scratch folder, removed at exit with the app.
e2e_scratch() {
  scratch="$(mktemp -d)"
  export XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
  export XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" TMPDIR="$scratch/tmp"
  mkdir -p "$XDG_RUNTIME_DIR" "$TMPDIR" && chmod 700 "$XDG_RUNTIME_DIR"
  # Analytics go to the fake service (or nowhere): no event of a test leaves the machine.
  analytics_host="${VORLA_SERVICE_URL:-http://127.0.0.1:9/}"
  mkdir -p "$XDG_CONFIG_HOME/vorla"
  printf '{"analyticsHost": "%s"}\n' "$analytics_host" >"$XDG_CONFIG_HOME/vorla/vorla.json"
  pid=""
  trap e2e_cleanup EXIT
}

e2e_cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  rm -rf "$scratch"
}

# e2e_start <log file> <program> [args...]: starts it in the background; its pid in $pid.
e2e_start() {
  local log="$1"; shift
  "$@" >"$log" 2>&1 &
  pid=$!
}

# e2e_wait_window <window name> <log file>: waits up to 60 s for the window to be viewable;
# fails with the log when the app exits first or the time runs out.
e2e_wait_window() {
  local name="$1" log="$2" deadline=$((SECONDS + 60))
  until xwininfo -name "$name" 2>/dev/null | grep -q "Map State: IsViewable"; do
    kill -0 "$pid" 2>/dev/null || { echo "corvena exited before \"$name\" appeared:"; cat "$log"; exit 1; }
    [ $SECONDS -lt $deadline ] || { echo "\"$name\" did not appear within 60 s"; cat "$log"; exit 1; }
    sleep 0.1
  done
}

# e2e_wait_log <file> <text> <what is missing>: waits up to 10 s for the text in the file;
# calls `fail` (each script defines it) with the last argument when it does not come.
e2e_wait_log() {
  local deadline=$((SECONDS + 10))
  until grep -q "$2" "$1"; do
    [ $SECONDS -lt $deadline ] || fail "$3"
    sleep 0.1
  done
}

# e2e_wait_until <seconds> <description> <command...>: runs the command until it succeeds; calls
# the script's own fail() when the app ($pid) exits first or the time runs out.
e2e_wait_until() {
  local limit=$1 what=$2; shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || fail "corvena exited while waiting for: $what"
    [ $SECONDS -lt $deadline ] || fail "timed out waiting for: $what"
    sleep 0.1
  done
}

# e2e_cloud_account <service tenant url> <bucket>: settings that point corvena at the tenant and
# at the S3 peer's bucket, and the seeded tester signed in: the user record and the tokens,
# sealed as the app seals them.
e2e_cloud_account() {
  local svc="$1" bucket="$2" session current
  export VORLA_CONFIG="$scratch/vorla.json"
  cat >"$VORLA_CONFIG" <<JSON
{"apiBaseUrl": "$svc", "updateManifestUrl": "${svc}update/manifest.json",
 "cloudRegion": "us-east-1", "cloudIdentityPoolId": "us-east-1:e2e-$$", "chunkBucket": "$bucket",
 "chunkStorageEndpoint": "${VORLA_S3_URL}{bucket}", "cloudIdentityEndpoint": "$VORLA_S3_URL"}
JSON
  session="$(curl -s -X POST -H 'Content-Type: application/json' -d '{}' "${svc}__control/session")"
  current="$(curl -s -H "Authorization: Bearer $(python3 -c 'import json,sys; print(json.load(sys.stdin)["accessToken"])' <<<"$session")" \
    "${svc}playtest/api/user/v1/current-user")"
  python3 - "$XDG_DATA_HOME/vorla" "$session" "$current" <<'PY'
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
}

# e2e_left_recording <tenant> <username>: a tenant of the fake service and a bucket of the S3
# peer of this run's own ($svc, $bucket), the seeded tester signed in, and the recording an
# earlier run left (e2e_left_chunks). Skips the test without the peers; fails through the
# script's fail().
e2e_left_recording() {
  [ -n "${VORLA_SERVICE_URL:-}" ] && [ -n "${VORLA_S3_URL:-}" ] || { echo "no fake service or S3 peer: skipped"; exit 77; }
  e2e_scratch
  svc="${VORLA_SERVICE_URL}t/$1-$$/"
  bucket="$1-$$"
  curl -s -X POST "${svc}__control/reset" >/dev/null
  e2e_cloud_account "$svc" "$bucket" || fail "could not seed the store"
  e2e_left_chunks "$2"
}

# e2e_left_chunks <username>: a recording an earlier run left for response 5531 of "Stellar
# Drift": three finished chunks with their sidecars in $queue, copies in $scratch/originals.
e2e_left_chunks() {
  queue="$TMPDIR/vorla-$(id -u)/vorla_recordings/left/upload_queue"
  mkdir -p "$queue" "$scratch/originals"
  chmod 700 "$TMPDIR/vorla-$(id -u)"
  printf '{"responseId":"5531","requestId":"812","gameName":"Stellar Drift","username":"%s","userId":"4217"}' "$1" \
    >"$queue/../session.meta"
  local i
  for i in 000 001 002; do
    head -c $((900 * 1024 + 10#$i)) /dev/urandom >"$queue/chunk_$i.mp4"
    printf '{"durationMs":%d}' $((600000 + 10#$i * 1000)) >"$queue/chunk_$i.mp4.meta"
    cp "$queue/chunk_$i.mp4" "$scratch/originals/"
  done
}

# e2e_stubs_hold_the_chunks <service tenant url> <bucket>: the service has one submission per
# left chunk, and the S3 peer holds each chunk byte for byte under the key it was submitted as.
e2e_stubs_hold_the_chunks() {
  curl -s "${1}__control/state" >"$scratch/state.json"
  python3 - "$scratch/state.json" "$scratch/originals" "$VORLA_S3_URL" "$2" <<'PY'
import hashlib, json, os, sys, urllib.error, urllib.parse, urllib.request
state, originals, peer, bucket = sys.argv[1:]
stubs = [s["video_stub"] for s in json.load(open(state))["submissions"]["5531"] if s["id"] != 77]
assert len(stubs) == len(set(stubs)) == 3, stubs
want = sorted(hashlib.sha256(open(os.path.join(originals, n), "rb").read()).hexdigest() for n in os.listdir(originals))
got = []
for stub in stubs:
    q = urllib.parse.urlencode({"bucket": bucket, "key": stub})
    try:
        got.append(hashlib.sha256(urllib.request.urlopen(peer + "__control/object?" + q).read()).hexdigest())
    except urllib.error.HTTPError:
        sys.exit("no object under the submitted key " + stub)
assert sorted(got) == want, (got, want)
PY
}

# e2e_run_again <program>: kills the running app at once (SIGKILL), starts it again with the log
# corvena-2.log, and waits until every left chunk is submitted and the queue folder is empty.
e2e_run_again() {
  kill -9 "$pid"; wait "$pid" 2>/dev/null; pid=""
  e2e_start "$scratch/corvena-2.log" "$1"
  all_submitted() { [ "$(e2e_left_submissions "$svc")" = "3" ] && ! ls "$queue"/chunk_*.mp4 >/dev/null 2>&1; }
  e2e_wait_until 90 "three submissions and an empty queue folder" all_submitted
}

# e2e_left_submissions <service tenant url>: how many of the left chunks the service has.
e2e_left_submissions() {
  curl -s "${1}__control/state" | python3 -c '
import json, sys
print(sum(1 for s in json.load(sys.stdin)["submissions"].get("5531", []) if s["id"] != 77))'
}
