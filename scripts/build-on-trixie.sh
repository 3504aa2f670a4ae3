#!/usr/bin/env bash
# Builds LumenFold on Debian 13 (trixie) in a chroot, with that release's compilers and
# libraries (GCC 14, FFmpeg 7.1, Asio 1.30, libevdi 1.14, Google Benchmark 1.9).
#
#   scripts/build-on-trixie.sh          the shipped programs
#   scripts/build-on-trixie.sh --all    also the tests and benchmarks, then runs the tests
#   scripts/build-on-trixie.sh --vm     the shipped programs and the guest test's client
#                                       (tests/vm/run's Wayland guests), in /build/vm
#   --werror                            compiler warnings are errors
#
# The chroot, with the project's build dependencies, is cached in $LUMENFOLD_TRIXIE_CACHE
# (default /var/tmp/lumenfold-trixie) and refreshed through scripts/install-deps.sh at every
# run. Needs root (debootstrap, chroot); the chroot's mounts live in a private mount namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
cache=${LUMENFOLD_TRIXIE_CACHE:-/var/tmp/lumenfold-trixie}
mirror=${LUMENFOLD_TRIXIE_MIRROR:-http://deb.debian.org/debian}
mode=shipped
# Warnings are shown, not errors, unless --werror: a newer compiler's new warning must not stop
# the test command.
werror=OFF
for argument in "$@"; do
  case "$argument" in
    --all) mode=all ;;
    --vm) mode=vm ;;
    --werror) werror=ON ;;
    *) echo "usage: $0 [--all | --vm] [--werror]" >&2; exit 2 ;;
  esac
done

[ "$(id -u)" -eq 0 ] || { echo "build-on-trixie: needs root (debootstrap, chroot)" >&2; exit 1; }
if ! command -v debootstrap >/dev/null; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap
fi

root=$cache/root
mkdir -p "$cache"
if [ ! -e "$root/etc/debian_version" ] || [ ! -e "$cache/debootstrap.done" ]; then
  echo "trixie: debootstrap (minbase) into $root"
  rm -rf "$root" "$cache/debootstrap.done"
  timeout 1800 debootstrap --variant=minbase trixie "$root" "$mirror" >"$cache/debootstrap.log" 2>&1 \
    || { tail -n 30 "$cache/debootstrap.log"; exit 1; }
  # No service starts inside the chroot.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  touch "$cache/debootstrap.done"
fi
cp scripts/install-deps.sh "$root/tmp/install-deps.sh"
mkdir -p "$root/src" "$root/build"

build_options=(-DCMAKE_BUILD_TYPE=Release -DLUMENFOLD_WERROR="$werror" -DLUMENFOLD_BUILD_TESTS=OFF -DLUMENFOLD_BUILD_BENCH=OFF)
targets=()
case "$mode" in
  all) build_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENFOLD_WERROR="$werror" -DLUMENFOLD_BUILD_TESTS=ON -DLUMENFOLD_BUILD_BENCH=ON) ;;
  # The shipped programs as released (the test command's trixie build is this one) and the
  # guest test's client.
  vm) build_options=(-DCMAKE_BUILD_TYPE=Release -DLUMENFOLD_WERROR="$werror" -DLUMENFOLD_BUILD_TESTS=ON -DLUMENFOLD_BUILD_BENCH=OFF)
      targets=(--target lumenfold-daemon lumenfold lumenfold_vm_client) ;;
esac

# The checkout is seen read-only at /src; the build folder lives in the cache.
unshare --mount --propagation private bash -euo pipefail -c '
  root=$1 source_dir=$2 mode=$3 target_count=$4; shift 4
  targets=("${@:1:$target_count}"); shift "$target_count"
  # The root of the chroot as a mount point of its own: the private mount namespaces of the
  # tests (unshare --mount) need one to make private.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount --bind "$source_dir" "$root/src"
  mount -o remount,bind,ro "$root/src"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  timeout 1800 chroot "$root" bash /tmp/install-deps.sh
  build=/build/$mode
  chroot "$root" cmake -S /src -B "$build" -G Ninja "$@"
  timeout 3600 chroot "$root" cmake --build "$build" -j "$(nproc)" "${targets[@]}"
  if [ "$mode" = all ]; then
    timeout 1800 chroot "$root" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
  fi
' bash "$root" "$source_dir" "$mode" "${#targets[@]}" "${targets[@]}" "${build_options[@]}"
echo "trixie: $mode build passed"
