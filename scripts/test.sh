#!/usr/bin/env bash
# Installs what the tests need, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, then runs each fuzz target for a short time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENFOLD_SANITIZE=ON
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600

# Fuzz targets: clang with libFuzzer, a bounded run each.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENFOLD_FUZZ=ON
cmake --build build-fuzz -j "$jobs"
for target in build-fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  echo "fuzzing $(basename "$target") for ${LUMENFOLD_FUZZ_SECONDS:-30} s"
  "$target" -max_total_time="${LUMENFOLD_FUZZ_SECONDS:-30}" -rss_limit_mb=512 -malloc_limit_mb=64 -print_final_stats=0 >/dev/null 2>build-fuzz/"$(basename "$target")".log \
    || { tail -n 50 build-fuzz/"$(basename "$target")".log; exit 1; }
done
echo "fuzzing finished without findings"

# --- Kernel integration test: a qemu guest with the EVDI and uinput modules and X (tests/vm/run).
tests/vm/run
# --- end of the kernel integration test
