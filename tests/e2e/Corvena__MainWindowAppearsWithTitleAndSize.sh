#!/usr/bin/env bash
# Starts corvena and waits for its main window "Vorla App" to be mapped at 720x720.
set -u
corvena="$1"
source "$(dirname "$0")/support/common.sh"
e2e_require_display
e2e_scratch
e2e_start "$scratch/corvena.log" "$corvena"
e2e_wait_window "Vorla App" "$scratch/corvena.log"
info="$(xwininfo -name "Vorla App")"
width=$(echo "$info" | awk '/Width:/ {print $2}')
height=$(echo "$info" | awk '/Height:/ {print $2}')
echo "window: ${width}x${height}"
[ "$width" = 720 ] && [ "$height" = 720 ] || { echo "expected 720x720"; exit 1; }
