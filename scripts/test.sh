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
ctest --test-dir build --output-on-failure -j 2 --timeout 300
ctest --test-dir build-asan --output-on-failure -j 2 --timeout 600
bash scripts/windows-check.sh
bash scripts/kernel-check.sh build
