#!/usr/bin/env bash
# Installs the build dependencies, builds lumenfold-daemon and runs it in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENFOLD_BUILD_TESTS=OFF -DLUMENFOLD_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)" --target lumenfold-daemon lumenfold
exec build/daemon/lumenfold-daemon
