#!/usr/bin/env bash
# Starts corvena with a data folder that cannot be created, so the key-value store cannot open:
# the start-up logs why and shows the reason in its window and a message box instead of
# leaving an empty window.
set -u
corvena="$1"
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: skipped"; exit 77; }

scratch="$(mktemp -d)"
export XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/not-a-folder"
export XDG_CACHE_HOME="$scratch/cache" TMPDIR="$scratch/tmp" HOME="$scratch/home"
mkdir -p "$XDG_RUNTIME_DIR" "$TMPDIR" && chmod 700 "$XDG_RUNTIME_DIR"
echo "a file where the data folder should be" >"$XDG_DATA_HOME"
"$corvena" >"$scratch/corvena.log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$scratch"; }
trap cleanup EXIT

deadline=$((SECONDS + 60))
until xwininfo -name "Vorla" 2>/dev/null | grep -q "Map State: IsViewable"; do
  kill -0 "$pid" 2>/dev/null || { echo "corvena exited without a message:"; cat "$scratch/corvena.log"; exit 1; }
  [ $SECONDS -lt $deadline ] || { echo "no message box within 60 s"; cat "$scratch/corvena.log"; exit 1; }
  sleep 0.1
done
xwininfo -name "Vorla App" 2>/dev/null | grep -q "Map State: IsViewable" || { echo "the main window is not shown"; exit 1; }
grep -q "Vorla could not start: " "$scratch/corvena.log" || { echo "no log line for the failure:"; cat "$scratch/corvena.log"; exit 1; }
echo "the failure is shown and logged"
