#!/usr/bin/env bash
# run_wakeup_bench.sh BUILD_DIR [SECONDS]: block boundary -> host bufferSwitch entry across
# processes, beside JACK2's client wake-up at the same period, client count and load, in one run.
#
# Our side: vorfluxd serves the driver and the simulated mixer; 1 or 4 `zerovanta stream`
# processes (ASIO hosts through the registry and COM) stream at 48 and 96 frames, idle and with
# both cores loaded by stress-ng; each measures, first thing in its callback, the time since the
# driver's lastBlockTime on the same monotonic clock. JACK2's side: the anchors' run_jack_baseline.sh
# with the same period, client count and load (its cs_* figures: server cycle start -> callback).
# Both sides pool their clients: the percentiles are over every callback of every client (merged
# 1 µs histograms, nearest rank, the rule JACK2's figures use); the worst single client's p99 is
# printed beside ours. Prints one line per configuration with both p50/p99 and the ratios
# ours/JACK2. PERIODS (default "48 96") picks the block sizes, LOADS (default "idle load") the
# load conditions.
set -u
BUILD=$(cd "${1:?build dir}" && pwd)
SECS=${2:-10}
HERE=$(cd "$(dirname "$0")" && pwd)
ANCHORS=$(cd "$HERE/../../../shared/anchors" 2>/dev/null && pwd || true)
ROOT=$(mktemp -d /tmp/zv-wakeup-XXXXXX)
export ZEROVANTA_ROOT=$ROOT
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  "$BUILD/bin/vorfluxd" --stop >/dev/null 2>&1
}
trap cleanup EXIT INT TERM

"$BUILD/bin/zerovanta-asio" register >/dev/null || exit 1
"$BUILD/bin/vorfluxd" --foreground >/dev/null 2>&1 &
DAEMON=$!
PIDS+=("$DAEMON")
sleep 1

field() { sed -n "s/.*\"$2\":\([0-9-]*\).*/\1/p" "$1"; }
# pooled_pct FILE...: merged "µs count" histograms -> "p50 p99" by nearest rank.
pooled_pct() {
  cat "$@" 2>/dev/null | awk 'NF == 2 { c[$1] += $2 } END { for (v in c) print v, c[v] }' | sort -n -k1,1 |
    awk '{ v[NR] = $1; n[NR] = $2; tot += $2 }
         END {
           if (tot == 0) { print "-1 -1"; exit }
           split("0.5 0.99", P, " ")
           for (k = 1; k <= 2; k++) {
             r = P[k] * tot; rank = (r == int(r)) ? r : int(r) + 1; cum = 0
             for (i = 1; i <= NR; i++) { cum += n[i]; if (cum >= rank) { out[k] = v[i]; break } }
           }
           print out[1], out[2]
         }'
}
# steal_ms: a vCPU stopped for milliseconds shows in both sides' p99, so each side's run prints
# what the hypervisor took meanwhile.
source "$HERE/../../scripts/machine.sh"
jackfield() { sed -n "s/.* $2=\([0-9.]*\).*/\1/p" <<<"$1" | tail -1; }

for period in ${PERIODS:-48 96}; do
  ms=$((period / 16))
  for clients in 1 4; do
    for load in ${LOADS:-idle load}; do
      STRESS=""
      if [ "$load" = load ]; then
        stress-ng --cpu 2 --cpu-method all --timeout "$((SECS + 3))" >/dev/null 2>&1 &
        STRESS=$!
        PIDS+=("$STRESS")
      fi
      run=()
      steal0=$(steal_ms)
      for c in $(seq 1 "$clients"); do
        "$BUILD/bin/zerovanta-asio" stream --seconds "$SECS" --buffer-ms "$ms" --json --summary "$ROOT/s$c.json" \
          --wakeup-histogram "$ROOT/h$c.hist" >/dev/null 2>&1 &
        run+=("$!")
        PIDS+=("$!")
      done
      for p in "${run[@]}"; do wait "$p"; done
      [ -n "$STRESS" ] && wait "$STRESS" 2>/dev/null
      stealOurs=$(( $(steal_ms) - steal0 ))
      # Ours: pooled over the clients; the worst client's own p99 and the largest maximum beside.
      worst99=0; mx=0
      for c in $(seq 1 "$clients"); do
        v=$(field "$ROOT/s$c.json" p99); [ "${v:-0}" -gt "$worst99" ] && worst99=$v
        v=$(field "$ROOT/s$c.json" max); [ "${v:-0}" -gt "$mx" ] && mx=$v
      done
      read -r p50 p99 < <(pooled_pct "$ROOT"/h*.hist)
      rm -f "$ROOT"/h*.hist
      jack=""
      steal0=$(steal_ms)
      if [ -n "$ANCHORS" ] && command -v jackd >/dev/null; then
        jack=$("$ANCHORS/run_jack_baseline.sh" "$period" "$clients" "$SECS" $([ "$load" = load ] && echo --load) 2>/dev/null | grep '^jack ' | tail -1)
      fi
      stealJack=$(( $(steal_ms) - steal0 ))
      j50=$(jackfield "$jack" cs_p50); j99=$(jackfield "$jack" cs_p99)
      if [ -n "$j50" ] && [ -n "$j99" ]; then
        r50=$(awk -v a="$p50" -v b="$j50" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else print "-" }')
        r99=$(awk -v a="$p99" -v b="$j99" 'BEGIN{ if (b > 0) printf "%.2f", a / b; else print "-" }')
      else
        j50="-"; j99="-"; r50="-"; r99="-"
      fi
      printf 'period=%s clients=%s %-4s ours p50=%sus p99=%sus (worst client p99=%sus) max=%sus | jack2 cs_p50=%sus cs_p99=%sus | ratio p50=%s p99=%s | steal ms ours=%s jack2=%s\n' \
        "$period" "$clients" "$load" "$p50" "$p99" "$worst99" "$mx" "$j50" "$j99" "$r50" "$r99" "$stealOurs" "$stealJack"
    done
  done
done
