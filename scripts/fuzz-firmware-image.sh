#!/usr/bin/env bash
# fuzz-firmware-image.sh SECONDS: builds the firmware image validator's fuzzer with clang-14
# (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer), writes its seed corpus of small valid
# and broken images, and runs it for SECONDS. Work and findings go to build-fuzz/firmware_image/
# (FUZZ_OUT overrides). Exit status: the fuzzer's (0 when nothing was found).
set -euo pipefail
seconds=${1:?usage: fuzz-firmware-image.sh SECONDS}
src=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_OUT:-$src/build-fuzz/firmware_image}
cxx=${CLANGXX:-clang++-14}
mkdir -p "$out/corpus" "$out/seeds"
cd "$src"
flags=(-std=c++20 -g -O1 -Wall -Wextra -Werror -Idriver/asio -Idriver/vorflux/include -Itools/firmware-image)
format=(driver/asio/control/firmware_crc.cpp driver/asio/control/firmware_image.cpp tools/firmware-image/last_log_line.cpp)
"$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  fuzz/firmware_image/fuzz_image_validator.cpp "${format[@]}" -o "$out/fuzz_image_validator"
"$cxx" "${flags[@]}" fuzz/firmware_image/make_seeds.cpp tools/firmware-image/image_builder.cpp "${format[@]}" \
  -o "$out/make_seeds"
"$out/make_seeds" "$out/seeds"
exec "$out/fuzz_image_validator" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" "$out/seeds"
