# Shared by the soak scenarios (sourced by scripts/soak.sh): a root folder of the soak's own whose
# mixer is served by `zerovanta demo --serve` (the daemon's way, with the capture counter signal,
# so that a host's recording shows every lost block; `vorfluxd unplug|replug|sleep|resume` reach
# it), the package installed into it, ASIO host processes (`zerovanta stream --json`) whose
# per-second lines go to files, and figures read back from them.

soak_log() { printf '[soak %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

soak_setup() {
  SOAK_ROOT=$(mktemp -d /tmp/zerovanta-soak.XXXXXX)
  export ZEROVANTA_ROOT=$SOAK_ROOT
  "$BIN/zerovanta" demo --serve --signal counter >"$SOAK_ROOT/serve.out" 2>&1 &
  DAEMON_PID=$!
  for _ in $(seq 100); do grep -q serving "$SOAK_ROOT/serve.out" 2>/dev/null && break; sleep 0.1; done
  "$BIN/zerovanta" install >/dev/null
  declare -gA HOST_PID=()
  soak_log "root $SOAK_ROOT, mixer served by pid $DAEMON_PID"
}

# Stops every host and the served mixer; its exit status tells whether the kernel's books balanced
# after the stop (pool, regions, mappings, event references, devices, timers).
soak_teardown() {
  local name
  for name in "${!HOST_PID[@]}"; do host_stop "$name"; done
  ACCOUNTING=clean
  "$BIN/vorfluxd" --stop >/dev/null 2>&1
  wait "$DAEMON_PID" 2>/dev/null || ACCOUNTING="not clean ($(tail -n 1 "$SOAK_ROOT/serve.out"))"
  rm -rf "$SOAK_ROOT"
  SOAK_ROOT=""
}

# host_start NAME [stream options]: a host streaming until stopped, its lines in $SOAK_ROOT/NAME.out.
host_start() {
  local name=$1; shift
  "$BIN/zerovanta" stream --seconds 1000000 --json "$@" >"$SOAK_ROOT/$name.out" 2>"$SOAK_ROOT/$name.err" &
  HOST_PID[$name]=$!
}

# Ends a host as Ctrl-C does (stop, dispose, release); a host that does not end is killed.
host_stop() {
  local name=$1 pid=${HOST_PID[$1]:-}
  [ -n "$pid" ] || return 0
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset "HOST_PID[$name]"
}

# host_field NAME FIELD: the field of the host's last per-second line (empty when none yet).
host_field() {
  local line
  line=$(grep '"second"' "$SOAK_ROOT/$1.out" 2>/dev/null | tail -n 1)
  [[ $line =~ \"$2\":(-?[0-9]+) ]] && printf '%s' "${BASH_REMATCH[1]}"
}

host_blocks() { local b; b=$(host_field "$1" blocks); printf '%s' "${b:-0}"; }

# wait_advance NAME SECONDS: true once the host's block count moves past its value now.
wait_advance() {
  local name=$1 limit=$2 start now
  start=$(host_blocks "$name")
  for _ in $(seq $((limit * 10))); do
    sleep 0.1
    now=$(host_blocks "$name")
    [ "$now" -gt "$start" ] && return 0
  done
  return 1
}

daemon_fds() { ls "/proc/$DAEMON_PID/fd" 2>/dev/null | wc -l; }
daemon_threads() { ls "/proc/$DAEMON_PID/task" 2>/dev/null | wc -l; }
daemon() { "$BIN/vorfluxd" "$@" >/dev/null; }

# check_recordings WAV...: "gaps early" summed over the recordings (counter_check.py).
# A recording with gaps after its first second is named in the log.
check_recordings() {
  python3 "$src/scripts/soak/counter_check.py" "$@" |
    awk '$2 > 0 { printf "[soak] %s: %d gaps after its first second, %d frames\n", $1, $2, $4 > "/dev/stderr" }
         { g += $2; e += $3 } END { print g + 0, e + 0 }'
}
