#!/usr/bin/env bash
# Starts corvena without XDG_RUNTIME_DIR where someone else put the single-instance folder in
# place ($TMPDIR/vorla-<uid> a link, or another user's folder open to all): the start is refused,
# and the tester sees why in a window, not only on stderr. The application itself never starts.
set -u
corvena="$1"
source "$(dirname "$0")/support/common.sh"
e2e_require_display

fail() { echo "$1"; echo "--- corvena log:"; cat "$scratch/corvena.log"; exit 1; }

for kind in link foreign; do
  [ $kind = foreign ] && [ "$(id -u)" != 0 ] && { echo "foreign: needs root to give a folder away"; continue; }
  (
  e2e_scratch
  unset XDG_RUNTIME_DIR
  planted="$TMPDIR/vorla-$(id -u)"
  case $kind in
    link) mkdir "$scratch/elsewhere"; ln -s "$scratch/elsewhere" "$planted"; expected="$planted is a symbolic link" ;;
    foreign) mkdir -m 0777 "$planted"; chown 65534:65534 "$planted"; expected="$planted belongs to another user" ;;
  esac
  e2e_start "$scratch/corvena.log" "$corvena"
  e2e_wait_window "Vorla" "$scratch/corvena.log"
  e2e_wait_log "$scratch/corvena.log" "cannot tell whether another instance runs" "$kind: no reason on stderr"
  grep -qF "$expected" "$scratch/corvena.log" || fail "$kind: expected \"$expected\""
  xwininfo -name "Vorla App" >/dev/null 2>&1 && fail "$kind: the application's window opened"
  [ -z "$(ls -A "$scratch/elsewhere" 2>/dev/null)" ] || fail "$kind: something was written through the link"
  kill "$pid"; wait "$pid" 2>/dev/null; pid=""
  ) || exit 1
done
echo "ok"
