#!/usr/bin/env bash
# Takes the README's pictures (docs/*.png) from the real application: corvena on the test bed's
# private X server against the local fake service, as scripts/run.sh starts it without a
# DISPLAY, one picture of its window per screen:
#   page_login.png                   the sign-in page of a tester who is not signed in;
#   home_playtests.png               the signed-in tester's playtests;
#   playtest_details_uploading.png   a playtest's uploads while the chunks an earlier run left
#                                    go up (the storage peer stops reading the first one part-way,
#                                    so it is still uploading while the others wait).
#
#   scripts/readme-pictures.sh [OUT_DIR]      (OUT_DIR: docs/ of the checkout by default)
set -euo pipefail

if [ "${1:-}" != "--in-bed" ]; then
  source "$(dirname "$0")/env.sh"
  "$root/scripts/bootstrap.sh"
  configure_and_build corvena
  out="$(mkdir -p "${1:-$root/docs}" && cd "${1:-$root/docs}" && pwd)"
  # Always the private X server of the test bed, also on a desktop: the pictures show the
  # application alone.
  env -u DISPLAY "$root/scripts/testbed.sh" "$0" --in-bed "$build_dir/corvena" "$out"
  echo "README pictures written to $out"
  exit 0
fi

corvena="$2" out="$3"
here="$(cd "$(dirname "$0")" && pwd)"
fail() { echo "readme-pictures: $*" >&2; [ -n "${log:-}" ] && [ -f "$log" ] && tail -n 30 "$log" >&2; exit 1; }
# Private folders and the signed-in store, as the end-to-end tests make them.
source "$here/../tests/e2e/support/common.sh"
[ -n "${VORLA_SERVICE_CONFIG:-}" ] && [ -n "${VORLA_S3_URL:-}" ] || fail "the test bed has no fake service or storage peer"

# click X Y: a left click at the window's own coordinates (XTest through libXtst).
click() {
  local origin
  origin="$(xwininfo -name "Vorla App" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}')"
  python3 - "$1" "$2" $origin <<'PY'
import ctypes, sys, time
x, y, ox, oy = map(int, sys.argv[1:5])
xlib = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(xlib.XOpenDisplay(None))
if not display:
    sys.exit("cannot open the display")
xtst.XTestFakeMotionEvent(display, -1, ox + x, oy + y, 0)
xlib.XFlush(display)
time.sleep(0.1)
for down in (1, 0):
    xtst.XTestFakeButtonEvent(display, 1, down, 0)
    xlib.XFlush(display)
    time.sleep(0.05)
xlib.XCloseDisplay(display)
PY
}

# shoot NAME: the window as it is now, to OUT/NAME.png.
shoot() {
  local info x y w h
  info="$(xwininfo -name "Vorla App")"
  x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
  w=$(awk '/Width:/ {print $2}' <<<"$info")
  h=$(awk '/Height:/ {print $2}' <<<"$info")
  ffmpeg -nostdin -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${w}x${h}" -i "$DISPLAY+$x,$y" -frames:v 1 \
    "$out/$1.png" || fail "could not take $1"
}

# settle SECONDS: lets the pictures arrive and the animations end.
settle() { sleep "$1"; }

start() {
  log="$scratch/corvena-$1.log"
  e2e_start "$log" "$corvena"
  e2e_wait_window "Vorla App" "$log"
}

stop() {
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""
}

svc="$VORLA_SERVICE_URL"
curl -sf -X POST "${svc}__control/reset" >/dev/null || fail "the fake service does not answer"

# 1. Not signed in: the sign-in page.
bed_tmp="${TMPDIR:-/tmp}"
e2e_scratch
export VORLA_CONFIG="$VORLA_SERVICE_CONFIG"
start login
settle 3
shoot page_login
stop

# 2. Signed in (a fresh scratch home with the tester's store): the home tab.
e2e_cleanup
export TMPDIR="$bed_tmp"
e2e_scratch
bucket="vorla-chunks"
e2e_cloud_account "$svc" "$bucket" || fail "could not seed the signed-in store"
export VORLA_CONFIG="$VORLA_SERVICE_CONFIG"
# An earlier run left three chunks of Stellar Drift; the storage peer stops reading the first
# one part-way, so they are still going up when the picture is taken.
e2e_left_chunks ada_plays
curl -sf -X POST -H 'Content-Type: application/json' \
  -d "{\"bucket\": \"$bucket\", \"kind\": \"stall\", \"afterBytes\": 560000, \"times\": 5}" "${VORLA_S3_URL}__control/fault" >/dev/null
start home
settle 4
# The rail's "Playtests": the tester's playtests, the active ones first.
click 48 185
settle 4
shoot home_playtests

# 3. The first card (Stellar Drift), then the playtest's "Uploads" tab.
click 250 300
settle 4
# The first tap on a playtest closes its progress hint; the second opens the tab.
click 549 442
settle 1
click 549 442
settle 3
shoot playtest_details_uploading
stop
