#!/usr/bin/env bash
# Starts corvena with a damaged store (a FIFO, a folder, a link in its place, a value nested
# 60 000 levels deep): the start never hangs or crashes on it, moves it aside and tells the
# tester they were signed out because of it. Then with
# bad settings files, and with a recordings folder that is a link or another user's: the start
# stops with one message naming the file or folder and the problem.
set -u
corvena="$1"
source "$(dirname "$0")/support/common.sh"
e2e_require_display

fail() { echo "$1"; echo "--- corvena log:"; cat "$scratch/corvena.log"; exit 1; }
stop() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""; }

# Each case in a subshell of its own: its own scratch home, cleaned up when it ends.
for kind in fifo folder link deep; do
  (
  e2e_scratch
  export VORLA_CONFIG="$scratch/vorla.json"
  echo "{\"analyticsHost\": \"$analytics_host\"}" >"$VORLA_CONFIG"
  store="$XDG_DATA_HOME/vorla/shared_prefs.json"
  mkdir -p "$XDG_DATA_HOME/vorla" && chmod 700 "$XDG_DATA_HOME/vorla"
  case $kind in
    fifo) mkfifo "$store" ;;
    folder) mkdir "$store" ;;
    link) echo '{"JWT_TOKEN_V2":"planted"}' >"$scratch/planted.json"; ln -s "$scratch/planted.json" "$store" ;;
    deep) printf '{"x":%s%s}' "$(head -c 60000 /dev/zero | tr '\0' '[')" "$(head -c 60000 /dev/zero | tr '\0' ']')" >"$store" ;;
  esac
  e2e_start "$scratch/corvena.log" "$corvena"
  e2e_wait_window "Vorla App" "$scratch/corvena.log"
  e2e_wait_log "$scratch/corvena.log" "Signed out because the saved data was damaged" \
    "$kind: the tester is not told about the damaged store"
  ls "$XDG_DATA_HOME/vorla/" | grep -q "shared_prefs.json.corrupt-" || fail "$kind: the damaged store was not kept aside"
  stop
  ) || exit 1
done

bad_json='{"apiBaseUrl": "http://x/",
  "analyticsWriteKey": oops}'
for kind in broken wrong-type wrong-type-elsewhere missing folder foreign-folder recordings-link foreign-recordings; do
  case $kind in foreign-folder|foreign-recordings)
    [ "$(id -u)" != 0 ] && { echo "$kind: needs root to give a folder away"; continue; } ;;
  esac
  (
  e2e_scratch
  export VORLA_CONFIG="$scratch/vorla.json"
  named="$VORLA_CONFIG"
  case $kind in
    broken) printf '%s' "$bad_json" >"$VORLA_CONFIG"; expected="is not valid JSON at line 2, column 24" ;;
    wrong-type) echo '{"apiBaseUrl": 8080}' >"$VORLA_CONFIG"; expected='"apiBaseUrl" must be text, not a number' ;;
    wrong-type-elsewhere)
      echo '{"socketUrl":[1],"chunkBucket":{"a":1}, "connectivityProbeUrl":true}' >"$VORLA_CONFIG"
      expected='"socketUrl" must be text, not a list' ;;
    missing) expected="(VORLA_CONFIG) does not exist" ;;
    folder) mkdir "$VORLA_CONFIG"; expected="is a folder, not a file" ;;
    foreign-folder)
      # Another user's settings folder, open to all, naming a service of its own choice.
      unset VORLA_CONFIG
      named="$XDG_CONFIG_HOME/vorla"
      echo '{"apiBaseUrl": "http://127.0.0.1:9/"}' >"$named/vorla.json"
      chmod 0777 "$named"; chown 65534:65534 "$named"
      expected="belongs to another user" ;;
    recordings-link)
      # The recordings folder as a link to a folder elsewhere: refused and named, not skipped.
      echo '{}' >"$VORLA_CONFIG"
      named="$XDG_DATA_HOME/vorla/recordings"
      mkdir -p "$scratch/elsewhere" "$XDG_DATA_HOME/vorla" && chmod 700 "$XDG_DATA_HOME/vorla"
      ln -s "$scratch/elsewhere" "$named"
      expected="is a symbolic link" ;;
    foreign-recordings)
      echo '{}' >"$VORLA_CONFIG"
      named="$XDG_DATA_HOME/vorla/recordings"
      mkdir -p "$named" && chmod 700 "$XDG_DATA_HOME/vorla"
      chmod 0777 "$named"; chown 65534:65534 "$named"
      expected="belongs to another user" ;;
  esac
  e2e_start "$scratch/corvena.log" "$corvena"
  e2e_wait_window "Vorla" "$scratch/corvena.log"
  e2e_wait_log "$scratch/corvena.log" "Vorla could not start: " "$kind: no message"
  line=$(grep "Vorla could not start: " "$scratch/corvena.log")
  [ "$(echo "$line" | wc -l)" = 1 ] || fail "$kind: the message is not shown once"
  case $line in *"$named"*"$expected"*) ;; *) fail "$kind: expected \"$expected\" in: $line" ;; esac
  stop
  ) || exit 1
done
echo "ok"
