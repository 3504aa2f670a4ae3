#!/usr/bin/env bash
# Installs the Debian packages that build, run and test LumenFold, on Debian 12 (bookworm) or
# Debian 13 (trixie): the few names that differ between them follow the release it runs on.
set -euo pipefail
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
# The fuzz targets need clang 16 or later (std::expected): Debian 12's default clang is 14.
case "$release" in
  bookworm) clang=clang-16 clang_runtime=libclang-rt-16-dev evdi_dev=libevdi0-dev ;;
  trixie) clang=clang clang_runtime=libclang-rt-19-dev evdi_dev=libevdi-dev ;;
  *) echo "install-deps: Debian 12 (bookworm) or 13 (trixie) expected, found '${release}'" >&2; exit 1 ;;
esac
packages=(
  g++ "$clang" "$clang_runtime" cmake ninja-build pkg-config
  "$evdi_dev" libavcodec-dev libavutil-dev libavdevice-dev libswscale-dev libyuv-dev
  libasio-dev libspdlog-dev libfmt-dev nlohmann-json3-dev libedit-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 util-linux curl edid-decode
  dpkg-dev debootstrap
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
