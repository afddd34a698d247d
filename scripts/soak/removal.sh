# Surprise removal mid-stream, COUNT times: two hosts stream, the mixer leaves the bus and comes
# back; both hosts must stream again after every replug. The daemon's descriptors and threads
# must not grow from cycle to cycle, and its kernel accounting must be clean at the end.
# wait_streaming_again NAME RESETS SECONDS: true once the host answered a reset request after the
# removal (its reset count passed RESETS), opened the driver again (not waiting) and its block count
# then moved on. A line printed before the host noticed the removal does not count.
wait_streaming_again() {
  local name=$1 resets0=$2 limit=$3 from="" resets waiting blocks
  for _ in $(seq $((limit * 10))); do
    sleep 0.1
    resets=$(host_field "$name" resets); waiting=$(host_field "$name" waiting); blocks=$(host_blocks "$name")
    [ "${resets:-0}" -gt "$resets0" ] && [ "${waiting:-1}" = 0 ] || continue
    [ -z "$from" ] && from=$blocks
    [ "$blocks" -gt "$from" ] && return 0
  done
  return 1
}

scenario_removal() {
  soak_setup
  host_start a --buffer-ms 6 --input-to-output
  host_start b --buffer-ms 6 --tone 440 --tone-outputs 34
  local failures=0 silent=0 i name fds0=0 threads0=0
  for name in a b; do wait_advance "$name" 15 || { soak_log "host $name never streamed"; failures=$((failures + 1)); }; done
  declare -A resets0=()
  for i in $(seq "$COUNT"); do
    for name in a b; do resets0[$name]=$(host_field "$name" resets); done
    daemon unplug
    sleep 0.2
    daemon replug
    for name in a b; do
      wait_streaming_again "$name" "${resets0[$name]:-0}" 15 ||
        { soak_log "removal $i: host $name did not stream again"; silent=$((silent + 1)); }
    done
    # The first cycle sets the level: the first removal creates what later ones reuse.
    if [ "$i" = 1 ]; then fds0=$(daemon_fds); threads0=$(daemon_threads); fi
    [ $((i % 10)) = 0 ] && soak_log "removal $i/$COUNT"
  done
  local fds threads
  fds=$(daemon_fds); threads=$(daemon_threads)
  soak_teardown
  failures=$((failures + silent))
  [ "$fds" -gt "$fds0" ] && failures=$((failures + 1))
  [ "$threads" -gt "$threads0" ] && failures=$((failures + 1))
  [ "$ACCOUNTING" = clean ] || failures=$((failures + 1))
  FIGURES+=("removal: $COUNT removals; a host did not stream again within 15 s $silent times (of $((2 * COUNT)));\
 served mixer's fds $fds0 -> $fds, threads $threads0 -> $threads (after the first cycle -> at the end);\
 kernel accounting $ACCOUNTING")
  return $((failures > 0))
}
