#!/usr/bin/env bash
# The main job: sets up the machine, builds, installs the package below the root folder
# ($ZEROVANTA_ROOT; install starts vorfluxd for this user when none runs), then runs the demo on a
# simulated mixer of its own: two ASIO host processes streaming at once, a DJ at the control
# surface with a MIDI client receiving it, the mixer looping playback back to capture; it ends
# with the round trip, blocks, late blocks, driver underruns/overruns, HIDI latency and the WAV of
# what the mixer played.
#
#   bash scripts/run.sh [--json] [--seconds S] [--buffer-ms M] [--out DIR] [--dj-script FILE]
#
# With --json the only thing on standard output is the demo's summary, one JSON object; set-up,
# build and install then report on standard error.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
json=0
for arg in "$@"; do [ "$arg" = --json ] && json=1; done
if [ "$json" = 1 ]; then exec 3>&1 1>&2; else exec 3>&1; fi
bash scripts/setup.sh
bash scripts/build.sh build
bin=build/bin
"$bin/zerovanta" install
"$bin/zerovanta" demo "$@" >&3
