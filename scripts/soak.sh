#!/usr/bin/env bash
# The soak: long runs that the normal test run leaves out, each scenario with its figure at the
# end. Needs a build (bash scripts/build.sh build); runs in a root folder of its own.
#
#   bash scripts/soak.sh [--scenario removal|kill|sleep|load|all] [--count N] [--minutes M]
#
#   removal  surprise removal mid-stream, N times (default 100)
#   kill     SIGKILL of one of four streaming hosts, N times (default 100)
#   sleep    sleep/resume while streaming, N times (default 100)
#   load     M minutes (default 10) at 48-frame blocks, four hosts, stress-ng on both cores
# Exit status 0 when every scenario met its goal.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$src/build/bin}
SCENARIO=all COUNT=100 MINUTES=10
while [ $# -gt 0 ]; do
  case $1 in
    --scenario) SCENARIO=$2; shift 2 ;;
    --count) COUNT=$2; shift 2 ;;
    --minutes) MINUTES=$2; shift 2 ;;
    *) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
source "$src/scripts/machine.sh"
for f in "$src"/scripts/soak/*.sh; do source "$f"; done
[ -x "$BIN/zerovanta" ] || { echo "soak: no build in $BIN (bash scripts/build.sh build)" >&2; exit 1; }
case $SCENARIO in all) scenarios=(removal kill sleep load) ;; removal|kill|sleep|load) scenarios=("$SCENARIO") ;;
  *) echo "soak: unknown scenario $SCENARIO" >&2; exit 2 ;; esac

FIGURES=()
declare -A HOST_PID=()
status=0
trap 'for n in "${!HOST_PID[@]}"; do kill -KILL "${HOST_PID[$n]}" 2>/dev/null; done; [ -n "${SOAK_ROOT:-}" ] && "$BIN/vorfluxd" --stop >/dev/null 2>&1' EXIT
for s in "${scenarios[@]}"; do
  soak_log "scenario $s"
  "scenario_$s" || status=1
done
trap - EXIT
echo
echo "soak figures:"
printf '  %s\n' "${FIGURES[@]}"
exit "$status"
