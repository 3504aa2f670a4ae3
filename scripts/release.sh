#!/usr/bin/env bash
# Builds the daemon image for a version (Release, without tests) and publishes it with its update
# manifest in OUTDIR (scripts/publish-update.sh): serve OUTDIR with any web server at BASE_URL
# and point `lumenfold update url` at BASE_URL/releases/linux/stable/latest.json.
# Usage: scripts/release.sh VERSION OUTDIR [BASE_URL]   (BASE_URL: https://updates.lumenfold.app)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 VERSION OUTDIR [BASE_URL]" >&2
  exit 2
fi
version=$1 outdir=$2 base_url=${3:-https://updates.lumenfold.app}
# The shell's updater takes x86_64 images only.
[ "$(uname -m)" = x86_64 ] || { echo "release images are built on x86_64 (this is $(uname -m))" >&2; exit 1; }
build=${LUMENFOLD_RELEASE_BUILD_DIR:-build-release-image}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENFOLD_BUILD_TESTS=OFF -DLUMENFOLD_BUILD_BENCH=OFF \
  -DLUMENFOLD_VERSION="$version" "${launcher[@]}" >/dev/null
cmake --build "$build" --target lumenfold-daemon -j "$(nproc)"
scripts/publish-update.sh "$version" "$build/daemon/lumenfold-daemon" "$outdir" "$base_url"
