# SIGKILL of one of four streaming hosts, COUNT times, in turn: the killed host's replacement must
# stream (its client slot was given back and reused), and the three others must lose no block:
# every host records its inputs, which carry the mixer's counter, and a recording must run on
# without a gap (a joining host's own first second is counted apart: its start-up, while the
# process is still loading and paging in, is not the survivors' figure). Late callbacks and the
# driver's user slips are printed beside.
scenario_kill() {
  soak_setup
  local failures=0 silent=0 i name victim late=0 gaps=0 early=0 g e
  for name in h1 h2 h3 h4; do host_start "$name" --buffer-ms 6 --record "$SOAK_ROOT/$name.0.wav"; done
  for name in h1 h2 h3 h4; do wait_advance "$name" 15 || { soak_log "host $name never streamed"; failures=$((failures + 1)); }; done
  local slips0 steal0
  slips0=$(host_field h1 userSlips); steal0=$(steal_ms)
  for i in $(seq "$COUNT"); do
    victim=h$(( (i - 1) % 4 + 1 ))
    kill -KILL "${HOST_PID[$victim]}"
    wait "${HOST_PID[$victim]}" 2>/dev/null || true
    unset "HOST_PID[$victim]"
    mv "$SOAK_ROOT/$victim.out" "$SOAK_ROOT/$victim.$i.out"
    host_start "$victim" --buffer-ms 6 --record "$SOAK_ROOT/$victim.$i.wav"
    wait_advance "$victim" 15 || { soak_log "kill $i: the replacement of $victim did not stream"; silent=$((silent + 1)); }
    [ $((i % 10)) = 0 ] && soak_log "kill $i/$COUNT"
  done
  sleep 2
  # Late callbacks over every host's life.
  for name in h1 h2 h3 h4; do late=$((late + $(host_field "$name" late))); done
  for f in "$SOAK_ROOT"/h?.*.out; do
    local l; l=$(grep '"second"' "$f" | tail -n 1); [[ $l =~ \"late\":([0-9]+) ]] && late=$((late + BASH_REMATCH[1]))
  done
  local slips steal
  slips=$(host_field h1 userSlips); steal=$(( $(steal_ms) - steal0 ))
  for name in h1 h2 h3 h4; do host_stop "$name"; done
  # Frames a recording's writer could not take in time (from the summaries of the hosts that were
  # stopped, not killed): these would show as gaps without any block being late.
  local overruns=0 o
  for name in h1 h2 h3 h4; do
    o=$(grep -o '"recordOverrunFrames":[0-9]*' "$SOAK_ROOT/$name.out" | tail -n 1)
    o=${o##*:}
    overruns=$((overruns + ${o:-0}))
  done
  # Each recording covers the kills its host lived through; read after the streaming ends, so
  # that the reading takes no processor from the hosts.
  local f
  for f in "$SOAK_ROOT"/h?.*.wav; do
    read -r g e < <(check_recordings "$f")
    gaps=$((gaps + g)); early=$((early + e))
    rm -f "$f"
  done
  soak_teardown
  local slipDelta=$(( ${slips:-0} - ${slips0:-0} ))
  failures=$((failures + silent))
  [ "$gaps" -gt 0 ] && failures=$((failures + 1))
  [ "$ACCOUNTING" = clean ] || failures=$((failures + 1))
  FIGURES+=("kill: $COUNT kills; counter gaps in the hosts' recordings $gaps (goal 0; $early more in joining hosts'\
 first second; recording overrun frames $overruns); replacements that did not stream (slot not reused) $silent; late callbacks of all hosts $late;\
 driver user slips +$slipDelta; vCPU time stolen by the hypervisor ${steal} ms; kernel accounting $ACCOUNTING")
  return $((failures > 0))
}
