#!/usr/bin/env bash
# Starts corvena, then starts it again with a link: the second start hands the link to the
# first one and ends with exit code 0 without opening a window of its own.
set -u
corvena="$1"
source "$(dirname "$0")/support/common.sh"
e2e_require_display
e2e_scratch
e2e_start "$scratch/first.log" "$corvena"
e2e_wait_window "Vorla App" "$scratch/first.log"

timeout 30 "$corvena" "voduzuru://auth/callback?code=e2e-code&state=s1" >"$scratch/second.log" 2>&1
rc=$?
[ "$rc" = 0 ] || { echo "second start exited with $rc:"; cat "$scratch/second.log"; exit 1; }

deadline=$((SECONDS + 10))
until grep -q "a second start handed over 1 argument(s)" "$scratch/first.log"; do
  [ $SECONDS -lt $deadline ] || { echo "first instance did not receive the link:"; cat "$scratch/first.log"; exit 1; }
  sleep 0.1
done
# The link may carry a sign-in code: it is never written out.
if grep -q "e2e-code" "$scratch/first.log" "$scratch/second.log"; then
  echo "the link's code appears in a log"; exit 1
fi
windows=$(xwininfo -root -tree | grep -c '"Vorla App"')
[ "$windows" = 1 ] || { echo "expected one Vorla App window, found $windows"; exit 1; }
kill -0 "$pid" 2>/dev/null || { echo "first corvena ended"; exit 1; }
echo "ok"
