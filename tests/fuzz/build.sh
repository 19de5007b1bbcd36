#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) in build-fuzz/ at the top of the tree.
#   tests/fuzz/build.sh
#   mkdir -p build-fuzz/corpus/lzss_decode_fuzz
#   build-fuzz/tests/fuzz/fuzz_lzss_decode_fuzz build-fuzz/corpus/lzss_decode_fuzz \
#       tests/fuzz/corpus/lzss_decode_fuzz -max_total_time=600
# and the same for every other target (param_unpack_fuzz: the named-value
# dictionary unpacker; ini_roundtrip_fuzz: the INI file's write-back, read
# again).
# The first corpus folder collects what the fuzzer finds (kept out of git);
# the second holds the seeds. The whole engine is built with coverage and
# ASan/UBSan instrumentation, so every reader that a target calls is covered.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUARN_FUZZ=ON -DQUARN_TESTS=OFF -DQUARN_BENCH=OFF >/dev/null
cmake --build "$build" "$@"
