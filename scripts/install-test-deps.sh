#!/usr/bin/env bash
# Installs what scripts/test.sh needs on top of what running needs (scripts/install-deps.sh):
# GoogleTest, the benchmark library, ccache, the lld linker, and on amd64 the arm64 cross build's compiler, QEMU
# to run its tests and the arm64 libraries of the core (multiarch). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# Prints the named packages that are not installed yet.
missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

mapfile -t test_missing < <(missing ccache lld libgtest-dev libgmock-dev libbenchmark-dev)
if [ ${#test_missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${test_missing[@]}"
fi

if [ "$(dpkg --print-architecture)" = amd64 ]; then
  mapfile -t cross_missing < <(missing g++-aarch64-linux-gnu qemu-user libfftw3-dev:arm64 libsndfile1-dev:arm64 \
    libspdlog-dev:arm64 libfmt-dev:arm64 libtbb-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64)
  if [ ${#cross_missing[@]} -gt 0 ]; then
    dpkg --print-foreign-architectures | grep -qx arm64 || $SUDO dpkg --add-architecture arm64
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${cross_missing[@]}"
  fi
fi
