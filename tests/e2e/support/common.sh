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
