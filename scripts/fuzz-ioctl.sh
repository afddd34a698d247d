#!/usr/bin/env bash
# fuzz-ioctl.sh [REQUESTS] [SEED] [THREADS]: builds the I/O control fuzzer in the sanitizer tree
# (address and undefined-behaviour checks) and runs it against the driver in the in-process host:
# 1,000,000 requests by default. Exit status 0 = no crash, no sanitizer report, no finding.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
requests=${1:-1000000}
seed=${2:-1}
threads=${3:-2}
if [ ! -f build-asan/build.ninja ]; then
  cmake -S . -B build-asan -G Ninja -DZV_SANITIZE=ON
fi
cmake --build build-asan --target fuzz_ioctl -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build-asan/bin/fuzz_ioctl --requests "$requests" --seed "$seed" --threads "$threads"
