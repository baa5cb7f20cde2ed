#!/usr/bin/env bash
# Starts corvena and waits for its main window "Vorla App" to be mapped at 720x720.
set -u
corvena="$1"
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: skipped"; exit 77; }

scratch="$(mktemp -d)"
export XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache" TMPDIR="$scratch/tmp"
mkdir -p "$XDG_RUNTIME_DIR" "$TMPDIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$corvena" >"$scratch/corvena.log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$scratch"; }
trap cleanup EXIT

deadline=$((SECONDS + 60))
while :; do
  info="$(xwininfo -name "Vorla App" 2>/dev/null)" && echo "$info" | grep -q "Map State: IsViewable" && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "corvena exited before its window appeared:"; cat "$scratch/corvena.log"; exit 1
  fi
  if [ $SECONDS -ge $deadline ]; then
    echo "window did not appear within 60 s"; cat "$scratch/corvena.log"; exit 1
  fi
  sleep 0.1
done
width=$(echo "$info" | awk '/Width:/ {print $2}')
height=$(echo "$info" | awk '/Height:/ {print $2}')
echo "window: ${width}x${height}"
[ "$width" = 720 ] && [ "$height" = 720 ] || { echo "expected 720x720"; exit 1; }
