#!/usr/bin/env bash
# Installs what the tests need, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, runs the concurrent tests again under
# ThreadSanitizer, then runs each fuzz target for a short time, builds the shipped programs on
# Debian 13 in a chroot, builds the Debian package and installs it in a clean Debian chroot, and
# runs the kernel integration tests in qemu guests (X11, sway, mutter and KWin). Compiler warnings are errors here
# (LUMENFOLD_WERROR).
set -euo pipefail
cd "$(dirname "$0")/.."
# Each part prints how long it took, so that a slow run shows where its time went.
part_started=$SECONDS
part_done() { echo "test.sh: $1 took $((SECONDS - part_started)) s (${SECONDS} s in all)"; part_started=$SECONDS; }
scripts/install-deps.sh
part_done "installing the packages"

jobs=$(nproc)
# The sanitizer and fuzz builds compile at -O1 with line tables only: their reports still name
# file and line, and they build in less than half the time of -O2 with full debug information.
check_build=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
             "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
cmake -S . -B build-asan -G Ninja "${check_build[@]}" -DLUMENFOLD_SANITIZE=ON -DLUMENFOLD_WERROR=ON
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600
part_done "the sanitizer build and every test"

# ---- ThreadSanitizer ------------------------------------------------------------------------
# The test programs that run threads, strands and tasks against each other are built a second
# time with ThreadSanitizer, in a folder of their own, and run directly (only they are built).
tsan_tests=(streaming_session_test streaming_server_test stream_writer_test input_channel_test live_settings_test
            wifi_listener_test capture_loop_test event_worker_test user_context_test worker_pool_test monitor_watcher_test)
cmake -S . -B build-tsan -G Ninja "${check_build[@]}" -DLUMENFOLD_TSAN=ON -DLUMENFOLD_BUILD_BENCH=OFF -DLUMENFOLD_WERROR=ON
cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]}"
# GCC 12's ThreadSanitizer knows only the address layout of older kernels; where the kernel
# randomises mappings over more bits (vm.mmap_rnd_bits above 28 on recent kernels) it stops
# with "unexpected memory mapping". Without address randomisation (setarch -R) the layout fits
# on every kernel; where a container forbids that, the programs run as they are.
tsan_run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then tsan_run=(setarch "$(uname -m)" -R); fi
export TSAN_OPTIONS="second_deadlock_stack=1"
for test in "${tsan_tests[@]}"; do
  echo "ThreadSanitizer: $test"
  program=$(find build-tsan/tests -type f -name "$test")
  timeout 900 "${tsan_run[@]}" "$program" --gtest_brief=1
done
part_done "ThreadSanitizer"
# ---- end of ThreadSanitizer -----------------------------------------------------------------

# Fuzz targets: clang with libFuzzer, a bounded run each. They need clang 16 or later, which
# Debian 12 has as clang-16 beside its default clang 14; later releases' default clang will do.
fuzz_cc=clang fuzz_cxx=clang++
if command -v clang++-16 >/dev/null; then fuzz_cc=clang-16 fuzz_cxx=clang++-16; fi
# A folder configured with another compiler starts over: cmake keeps the compiler it first found.
if [ -f build-fuzz/CMakeCache.txt ] &&
   ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=$(command -v "$fuzz_cxx")\$" build-fuzz/CMakeCache.txt; then
  rm -rf build-fuzz/CMakeCache.txt build-fuzz/CMakeFiles
fi
CC=$fuzz_cc CXX=$fuzz_cxx cmake -S . -B build-fuzz -G Ninja "${check_build[@]}" -DLUMENFOLD_FUZZ=ON -DLUMENFOLD_WERROR=ON
cmake --build build-fuzz -j "$jobs"
for target in build-fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  echo "fuzzing $(basename "$target") for ${LUMENFOLD_FUZZ_SECONDS:-15} s"
  "$target" -max_total_time="${LUMENFOLD_FUZZ_SECONDS:-15}" -rss_limit_mb=512 -malloc_limit_mb=64 -print_final_stats=0 >/dev/null 2>build-fuzz/"$(basename "$target")".log \
    || { tail -n 50 build-fuzz/"$(basename "$target")".log; exit 1; }
done
echo "fuzzing finished without findings"
part_done "fuzzing"

# --- Debian 13 (trixie): the shipped programs built in a chroot with that release's compilers
# and libraries (scripts/build-on-trixie.sh; the chroot is cached outside the checkout), with
# the guest test's client, so that the sway guest below finds them built.
scripts/build-on-trixie.sh --vm
part_done "the Debian 13 build"
# --- end of the trixie build

# ---- Debian package ---------------------------------------------------------------------------
# The .deb is packed from the Release build that the kernel integration test below uses (the same
# folder and options as tests/vm/run, so that test finds both programs built), installed with
# apt in a clean Debian bookworm chroot, where `lumenfold --version` and
# `lumenfold-daemon --version` must answer (tests/package/install-in-chroot; its minbase root and
# the downloaded packages are cached in /var/tmp/lumenfold-deb).
deb_started=$SECONDS
deb_build=${LUMENFOLD_VM_BUILD_DIR:-build-vm}
deb_launcher=()
command -v ccache >/dev/null && deb_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$deb_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENFOLD_BUILD_BENCH=OFF "${deb_launcher[@]}" >/dev/null
cmake --build "$deb_build" --target lumenfold-daemon lumenfold -j "$jobs"
# cpack packs what is built (the "package" target would build the tests of this folder first).
rm -f "$deb_build"/lumenfold_*.deb
(cd "$deb_build" && cpack -G DEB)
echo "deb: package built after $((SECONDS - deb_started)) s"
tests/package/install-in-chroot "$deb_build"/lumenfold_*.deb
part_done "the Debian package"
# ---- end of the Debian package ----------------------------------------------------------------

# --- Kernel integration tests: qemu guests with the EVDI and uinput modules, X on bookworm, sway
# mutter and KWin on trixie (tests/vm/run; the trixie guests' programs come from the trixie
# chroot above).
# mutter and KWin under software emulation now and then answer later than the daemon's limits
# (15 s for a mode set, 20 s for gdctl) although nothing is wrong; a failed run of theirs is
# repeated once, after its failures are printed. A fault that is there fails the second run too.
run_guest_with_one_retry() {
  tests/vm/run "$1" && return
  echo "vm: $1 failed once under emulation; running it again"
  tests/vm/run "$1"
}
tests/vm/run
part_done "the X11 guest"
tests/vm/run sway
part_done "the sway guest"
run_guest_with_one_retry mutter
part_done "the mutter guest"
run_guest_with_one_retry kwin
part_done "the KWin guest"
# --- end of the kernel integration tests
