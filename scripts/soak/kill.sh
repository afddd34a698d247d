# SIGKILL of one of four streaming hosts, COUNT times, in turn: the killed host's replacement must
# stream (its client slot was given back and reused), and the three others must lose no block:
# no late callback (a block missed shows as a gap of more than 1.5 periods) and no user slip
# counted by the driver.
scenario_kill() {
  soak_setup
  local failures=0 i name victim late=0 generation=()
  for name in h1 h2 h3 h4; do host_start "$name" --buffer-ms 6; done
  for name in h1 h2 h3 h4; do wait_advance "$name" 15 || { soak_log "host $name never streamed"; failures=$((failures + 1)); }; done
  local slips0
  slips0=$(host_field h1 userSlips)
  for i in $(seq "$COUNT"); do
    victim=h$(( (i - 1) % 4 + 1 ))
    kill -KILL "${HOST_PID[$victim]}"
    wait "${HOST_PID[$victim]}" 2>/dev/null || true
    unset "HOST_PID[$victim]"
    mv "$SOAK_ROOT/$victim.out" "$SOAK_ROOT/$victim.$i.out"
    host_start "$victim" --buffer-ms 6
    wait_advance "$victim" 15 || { soak_log "kill $i: the replacement of $victim did not stream"; failures=$((failures + 1)); }
    [ $((i % 10)) = 0 ] && soak_log "kill $i/$COUNT"
  done
  sleep 2
  # Late callbacks of every host that was not killed while it counted them: the survivors' view.
  for name in h1 h2 h3 h4; do late=$((late + $(host_field "$name" late))); done
  for f in "$SOAK_ROOT"/h?.*.out; do
    local l; l=$(grep '"second"' "$f" | tail -n 1); [[ $l =~ \"late\":([0-9]+) ]] && late=$((late + BASH_REMATCH[1]))
  done
  local slips
  slips=$(host_field h1 userSlips)
  soak_teardown
  local slipDelta=$(( ${slips:-0} - ${slips0:-0} ))
  [ "$late" -gt 0 ] && failures=$((failures + 1))
  [ "$slipDelta" -gt 0 ] && failures=$((failures + 1))
  [ "$ACCOUNTING" = clean ] || failures=$((failures + 1))
  FIGURES+=("kill: $COUNT kills, $failures failures; late blocks of all hosts $late, driver user slips +$slipDelta;\
 every replacement streamed (slot reused) unless counted; kernel accounting $ACCOUNTING")
  return $((failures > 0))
}
