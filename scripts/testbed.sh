#!/usr/bin/env bash
# Runs a command inside the test bed: a private X display (Xvfb 1920x1080x24 on a free display
# number), a private PulseAudio with a null sink as the default output and a live 440 Hz tone as
# the default microphone, and the fixture servers on loopback ports. Exports DISPLAY,
# PULSE_SERVER and the fixture addresses to the command, stops exactly the processes it started,
# and exits with the command's status.
#
#   scripts/testbed.sh <command> [args...]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ $# -eq 0 ]; then
  echo "usage: $0 <command> [args...]" >&2
  exit 2
fi

bed="$(mktemp -d "${TMPDIR:-/tmp}/vorla-testbed.XXXXXX")"
chmod 700 "$bed"
pids=()

stop_bed() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$bed"
}
trap stop_bed EXIT
trap 'exit 130' INT TERM

# wait_for_start <pid> <test command...>: until a server the bed started is ready, for as long
# as it lives (a busy machine takes many seconds to load a server's modules), at most 2 min.
wait_for_start() {
  local pid="$1" deadline=$((SECONDS + 120)); shift
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || { "$@"; return; }
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

# With TESTBED_DESKTOP=1 and a DISPLAY, the user's own display and sound server are kept and
# only the fixture servers start (scripts/run.sh on a desktop).
if [ "${TESTBED_DESKTOP:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  desktop=1
else
  desktop=0
fi

if [ $desktop = 0 ]; then
# The user's own saved data, recordings and logs stay out of reach: what a command does not
# point elsewhere itself lands in the bed.
export XDG_DATA_HOME="$bed/data" XDG_STATE_HOME="$bed/state"
# X display: Xvfb picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$bed/display" \
  >"$bed/xvfb.log" 2>&1 &
pids+=($!)
if ! wait_for_start "${pids[-1]}" test -s "$bed/display"; then
  echo "testbed: Xvfb did not start" >&2; cat "$bed/xvfb.log" >&2; exit 1
fi
export DISPLAY=":$(head -n1 "$bed/display")"
# The private X server is the whole desktop here, whatever session the bed was started from.
unset WAYLAND_DISPLAY
export XDG_SESSION_TYPE=x11

# PulseAudio: private runtime folder, anonymous socket inside it, no modules but ours.
mkdir -p "$bed/pulse" "$bed/pulse-state"
cat >"$bed/pulse/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$bed/pulse/native
load-module module-null-sink sink_name=testbed_speakers sink_properties=device.description=Testbed_Speakers
load-module module-pipe-source source_name=testbed_mic file=$bed/pulse/mic.fifo format=s16le rate=44100 channels=2 source_properties=device.description=Testbed_Microphone
set-default-sink testbed_speakers
set-default-source testbed_mic
PA
PULSE_RUNTIME_PATH="$bed/pulse" PULSE_STATE_PATH="$bed/pulse-state" HOME="$bed" \
  pulseaudio -n -F "$bed/pulse/default.pa" --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --disable-shm=yes --log-target=file:"$bed/pulse.log" >/dev/null 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$bed/pulse/native"
# The socket opens before the other modules load: the microphone is the last thing there.
mic_ready() { pactl list short sources 2>/dev/null | grep -q testbed_mic; }
pulse_pid="${pids[-1]}"
if ! wait_for_start "$pulse_pid" test -S "$bed/pulse/native" || ! wait_for_start "$pulse_pid" mic_ready; then
  echo "testbed: PulseAudio did not start" >&2; cat "$bed/pulse.log" >&2; exit 1
fi
# The microphone hears a 440 Hz tone fed in real time and in small blocks, as a real device
# delivers it. (PulseAudio's own sine source posts two seconds at a time, which no hardware
# microphone does.)
ffmpeg -nostdin -loglevel error -re -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -ac 2 -f s16le -y "$bed/pulse/mic.fifo" >"$bed/mic.log" 2>&1 &
pids+=($!)
# A pipe source reads its pipe only while someone records from it, and the feeder then catches
# up in one burst: a listener that never stops keeps the tone flowing like a live device.
parec -d testbed_mic --latency-msec=20 --raw >/dev/null 2>"$bed/mic-listener.log" &
pids+=($!)
fi

# Fixture servers (Node) start here once tests/fixtures has them.
if [ -x "$root/tests/fixtures/start.sh" ]; then
  # shellcheck source=/dev/null
  source "$root/tests/fixtures/start.sh"
fi

export VORLA_TESTBED=1
# The processes of the bed itself, for a benchmark that keeps them off its measured cores.
export VORLA_TESTBED_PIDS="${pids[*]}"
"$@"
exit $?
