#!/usr/bin/env bash
# firmware-interrupt-loop.sh [COUNT] [SEED]: interrupts the firmware update COUNT times (default
# 100) at random points, cycling through the updating process killed, the mixer unplugged and a
# flash write failing, and after each checks that the next update succeeds and leaves the mixer
# running the new firmware with every section right. Builds what it needs in build/ (BUILD_DIR
# overrides) first. Not part of the test suite: it takes minutes. Exit status 0 when every
# interruption was recovered from.
set -euo pipefail
count=${1:-100}
src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$src/build}
[ -f "$build/build.ninja" ] || bash "$src/scripts/build.sh" "$build"
cmake --build "$build" -j 2 --target firmware_interrupt_loop
exec "$build/bin/firmware_interrupt_loop" "$count" ${2:+"$2"}
