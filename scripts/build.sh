#!/usr/bin/env bash
# build.sh DIR [cmake args...]: configures (once) and builds one build tree with Ninja, in the
# project's default configuration (cmake/BuildType.cmake) unless the arguments pick another.
set -euo pipefail
dir=$1; shift
src=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$src" -B "$dir" -G Ninja "$@"
fi
cmake --build "$dir" -j "$(nproc)"
