#!/usr/bin/env bash
# Starts corvena, then starts it again with links: the second start hands a good link to the
# first one and ends with exit code 0 without opening a window of its own; a link that cannot be
# handed over whole ends it with an error. No link's code, and no line a link tries to forge,
# reaches a log, malformed links (the first instance's own starting link among them) included.
# A first instance whose start-up failed takes no link at all.
set -u
corvena="$1"
source "$(dirname "$0")/support/common.sh"
e2e_require_display
e2e_scratch
e2e_start "$scratch/first.log" "$corvena" "voduzuru://auth/callback?code=e2e-code%zz&state=s0"
e2e_wait_window "Vorla App" "$scratch/first.log"

fail() { echo "$1"; echo "--- first:"; cat "$scratch/first.log"; echo "--- second:"; cat "$scratch/second.log"; exit 1; }
long="https://vorla.gg/get-the-app/s/$(head -c 40000 /dev/zero | tr '\0' 'a')"
handed=0
# link | expected exit code | text the second start's output must hold
while IFS='|' read -r link rc text; do
  link=$(printf '%b' "$link")
  [ "$link" = LONG ] && link="$long"
  timeout 30 "$corvena" "$link" >"$scratch/second.log" 2>&1
  got=$?
  [ "$got" = "$rc" ] || fail "\"${link:0:60}\": the second start exited with $got, not $rc"
  grep -q "$text" "$scratch/second.log" || fail "\"${link:0:60}\": no \"$text\""
  if [ "$rc" = 0 ]; then
    handed=$((handed + 1))
    deadline=$((SECONDS + 10))
    until [ "$(grep -c "a second start handed over 1 argument(s)" "$scratch/first.log")" -ge $handed ]; do
      [ $SECONDS -lt $deadline ] || fail "the first instance did not receive \"${link:0:60}\""
      sleep 0.1
    done
  fi
done <<'LINKS'
voduzuru://auth/callback?code=e2e-code&state=s1|0|already running and took over
voduzuru://auth/callback?%63ode=e2e-code&state=s1|0|already running and took over
voduzuru://auth/callback#code=e2e-code|0|already running and took over
https://vorla.gg/get-the-app/s/X\n12:00:00.000 FORGED|0|already running and took over
voduzuru://auth/callback?code=e2e-code 1&state=s1|0|already running and took over
voduzuru://auth/callback?code=e2e-code%zz&state=s1|0|already running and took over
voduzuru://auth/callback?code=e2e-code\n&state=s1|0|already running and took over
voduzuru://auth/callback?code=e2e-code\x1b[2K&state=s1|0|already running and took over
voduzuru://auth/callback?code=e2e-code\t&state=s1|0|already running and took over
voduzuru://au th/callback?code=e2e-code&state=s1|0|already running and took over
voduzuru://auth/callback#code=e2e-code%zz|0|already running and took over
LONG|1|longer than 32767
https://vorla.gg/get-the-app/s/\xff|1|not UTF-8
LINKS

# The malformed ones reached the handler, which said so without quoting them.
e2e_wait_log "$scratch/first.log" "Malformed initial URI" "the malformed starting link was not reported"
[ "$(grep -c "Malformed URI" "$scratch/first.log")" -ge 7 ] || fail "not every malformed link was reported"
# The links may carry a sign-in code: it is never written out; nor is a forged line.
grep -q "e2e-code" "$scratch/first.log" "$scratch/second.log" && fail "a link's code appears in a log"
grep -q "^12:00:00.000 FORGED" "$scratch/first.log" && fail "a link forged a log line"
windows=$(xwininfo -root -tree | grep -c '"Vorla App"')
[ "$windows" = 1 ] || fail "expected one Vorla App window, found $windows"
kill -0 "$pid" 2>/dev/null || fail "first corvena ended"
kill "$pid"; wait "$pid" 2>/dev/null; pid=""
# It leaves neither lock nor socket behind.
[ -z "$(ls -A "$XDG_RUNTIME_DIR/vorla")" ] || fail "left in the runtime folder: $(ls -A "$XDG_RUNTIME_DIR/vorla")"

# A first instance whose start-up failed: a later start is not taken over.
export VORLA_CONFIG="$scratch/broken.json"
echo '{' >"$VORLA_CONFIG"
e2e_start "$scratch/first.log" "$corvena"
e2e_wait_window "Vorla" "$scratch/first.log"
e2e_wait_log "$scratch/first.log" "later starts are no longer taken over" "the failed instance still takes links"
timeout 30 "$corvena" "voduzuru://get-the-app/s/LOST" >"$scratch/second.log" 2>&1
[ $? = 1 ] || fail "a link handed to a failed instance was reported as taken"
grep -q "did not take the link" "$scratch/second.log" || fail "the second start does not say why it failed"
echo "ok"
