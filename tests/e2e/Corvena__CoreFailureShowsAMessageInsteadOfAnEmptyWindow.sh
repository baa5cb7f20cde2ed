#!/usr/bin/env bash
# Starts corvena with a data folder that cannot be created, so the key-value store cannot open:
# the start-up logs why and shows the reason in its window and a message box instead of
# leaving an empty window.
set -u
corvena="$1"
source "$(dirname "$0")/support/common.sh"
e2e_require_display
e2e_scratch
export XDG_DATA_HOME="$scratch/not-a-folder" HOME="$scratch/home"
echo "a file where the data folder should be" >"$XDG_DATA_HOME"
e2e_start "$scratch/corvena.log" "$corvena"
e2e_wait_window "Vorla" "$scratch/corvena.log"
xwininfo -name "Vorla App" 2>/dev/null | grep -q "Map State: IsViewable" || { echo "the main window is not shown"; exit 1; }
grep -q "Vorla could not start: " "$scratch/corvena.log" || { echo "no log line for the failure:"; cat "$scratch/corvena.log"; exit 1; }
echo "the failure is shown and logged"
