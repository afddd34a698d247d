#!/usr/bin/env bash
# test-tsan.sh [BUILD_DIR] [ctest args...]: builds the whole suite with ThreadSanitizer (its own
# build tree, build-tsan by default) and runs every test under it. A data race fails the test that
# ran into it (halt_on_error); scripts/tsan.supp holds the few explained benign cases.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
dir=${1:-build-tsan}
shift || true
# -O1 -g1: the tree builds in about half the time of -O2 -g, and reports keep file and line.
bash scripts/build.sh "$dir" -DZV_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4 suppressions=$src/scripts/tsan.supp"
# The real-time stream test holds a client process to the block clock for 10,000 blocks, which
# code running 5-15 times slower cannot keep (late writes, not races); it runs in the other builds.
ctest --test-dir "$dir" --output-on-failure -j 2 --timeout 900 -E '^stream\.RealTimeStream\.' "$@"
