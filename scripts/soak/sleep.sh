# Sleep and resume while streaming, COUNT times: the mixer goes to D3 and back; both hosts must
# stream again every time.
scenario_sleep() {
  soak_setup
  host_start a --buffer-ms 6 --input-to-output
  host_start b --buffer-ms 6 --tone 440 --tone-outputs 34
  local failures=0 silent=0 i name
  for name in a b; do wait_advance "$name" 15 || { soak_log "host $name never streamed"; failures=$((failures + 1)); }; done
  for i in $(seq "$COUNT"); do
    daemon sleep
    sleep 0.2
    daemon resume
    for name in a b; do
      wait_advance "$name" 15 || { soak_log "sleep $i: host $name did not stream again"; silent=$((silent + 1)); }
    done
    [ $((i % 10)) = 0 ] && soak_log "sleep $i/$COUNT"
  done
  soak_teardown
  failures=$((failures + silent))
  [ "$ACCOUNTING" = clean ] || failures=$((failures + 1))
  FIGURES+=("sleep: $COUNT sleep/resume cycles; a host did not stream again within 15 s $silent times\
 (of $((2 * COUNT))); kernel accounting $ACCOUNTING")
  return $((failures > 0))
}
