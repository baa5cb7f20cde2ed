# Sourced by the benches that run a test with 0, cores/2 and cores busy loops beside it, as a
# game loads the machine: `for n in "${busy_loop_counts[@]}"; do start_loops "$n"; ...;
# stop_loops; report_run "$n" "$out" <lines> <result line>; done`.
cores="$(nproc)"
busy_loop_counts=(0 $((cores / 2)) "$cores")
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
