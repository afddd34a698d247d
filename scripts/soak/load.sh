# MINUTES at 48-frame blocks with four hosts while stress-ng keeps both cores busy: the driver's
# user slips and kernel underruns and the hosts' late blocks are counted (goal: all 0).
scenario_load() {
  if ! command -v stress-ng >/dev/null; then
    local SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq stress-ng
  fi
  soak_setup
  local name seconds=$((MINUTES * 60)) late=0
  for name in h1 h2 h3 h4; do host_start "$name" --buffer-ms 3; done
  for name in h1 h2 h3 h4; do wait_advance "$name" 15 || soak_log "host $name never streamed"; done
  local slips0 under0 blocks0
  slips0=$(host_field h1 userSlips); under0=$(host_field h1 kernUnder)
  local steal0; steal0=$(steal_ms)
  stress-ng --cpu 2 --timeout "${seconds}s" --quiet &
  local stress=$!
  for ((t = 0; t < seconds; t += 30)); do
    sleep $((seconds - t < 30 ? seconds - t : 30))
    soak_log "load $((t + 30 < seconds ? t + 30 : seconds))/$seconds s: h1 blocks $(host_blocks h1), late $(host_field h1 late)"
  done
  wait "$stress" 2>/dev/null || true
  local steal=$(( $(steal_ms) - steal0 ))
  for name in h1 h2 h3 h4; do late=$((late + $(host_field "$name" late))); done
  local slips under over blocks
  slips=$(host_field h1 userSlips); under=$(host_field h1 kernUnder); over=$(host_field h1 kernOver); blocks=$(host_blocks h1)
  soak_teardown
  local slipDelta=$(( ${slips:-0} - ${slips0:-0} )) underDelta=$(( ${under:-0} - ${under0:-0} ))
  FIGURES+=("load: $MINUTES min at 48 frames, 4 hosts, stress-ng on 2 cores: user slips $slipDelta, kern under $underDelta,\
 kern over ${over:-0}, host late blocks $late (goal 0); h1 saw $blocks blocks; vCPU time stolen by the hypervisor\
 ${steal} ms; kernel accounting $ACCOUNTING")
  [ "$slipDelta" = 0 ] && [ "$underDelta" = 0 ] && [ "$late" = 0 ] && [ "$ACCOUNTING" = clean ]
}
