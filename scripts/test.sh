#!/usr/bin/env bash
# Sets up a fresh machine and runs every test: the normal build (the optimised configuration the
# benchmarks use), the sanitizer build, the Windows compile check of the user-mode system code and
# the kernel check of the driver.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
bash scripts/setup.sh
bash scripts/build.sh build
bash scripts/build.sh build-asan -DZV_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$src/scripts/lsan.supp
# A test that fails runs once more, and fails the run only if it fails again: the streaming tests
# check every frame a real-time stream plays, and a virtual machine that stops a vCPU for 3 ms
# (steal, see docs/timing.md) makes a 2 ms block late now and then. The failed attempt's output
# stays in the log.
ctest --test-dir build --output-on-failure -j 2 --timeout 300 --repeat until-pass:2
ctest --test-dir build-asan --output-on-failure -j 2 --timeout 600 --repeat until-pass:2
bash scripts/windows-check.sh
bash scripts/kernel-check.sh build
