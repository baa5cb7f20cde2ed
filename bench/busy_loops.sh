# Sourced by the benches that run a test with 0, cores/2 and cores busy loops beside it (or the
# counts in BUSY_LOOPS, e.g. "4 8 12"), as a game loads the machine:
# `at_each_load <lines> <result line> COMMAND...`.
cores="$(nproc)"
read -r -a busy_loop_counts <<<"${BUSY_LOOPS:-0 $((cores / 2)) $cores}"
loops=()
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null; done
  loops=()
}
trap stop_loops EXIT
# start_loops N: N loops that each keep a core busy.
start_loops() {
  for ((i = 0; i < $1; i++)); do
    sh -c 'while :; do :; done' &
    loops+=($!)
  done
}
# report_run N OUTPUT LINES RESULT: the load, then the lines of OUTPUT that match LINES, or the
# end of OUTPUT when no line matches RESULT.
report_run() {
  local load
  load="$(cut -d' ' -f1 /proc/loadavg)"
  echo "busy loops $1 of $cores cores (load $load):"
  grep -E "$3" <<<"$2" | sed 's/^/  /'
  grep -qE "$4" <<<"$2" || { echo "  no result:"; tail -n 20 <<<"$2" | sed 's/^/    /'; }
}
# at_each_load LINES RESULT COMMAND...: runs COMMAND (a program or a function of these) with 0,
# cores/2 and cores busy loops beside it and reports each run with report_run.
at_each_load() {
  local lines="$1" result="$2" n out
  shift 2
  for n in "${busy_loop_counts[@]}"; do
    start_loops "$n"
    out="$("$@" 2>&1)"
    stop_loops
    report_run "$n" "$out" "$lines" "$result"
  done
}
