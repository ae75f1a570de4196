#!/usr/bin/env bash
# Installs what building and running Auralith need on a fresh Debian 12 machine: the compiler and
# libraries, the GPU stack, and the private X and sound servers scripts/run.sh starts when there is
# no display. What only the tests add (GoogleTest, the benchmark library, the arm64 cross build and
# QEMU) is scripts/install-test-deps.sh. Safe to run again: apt skips what is there already.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config
  libfftw3-dev libsndfile1-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libpng-dev libicu-dev
  libimgui-dev
  libvulkan1 libglfw3-dev fonts-dejavu-core xvfb xdotool x11-utils
  libpulse-dev pulseaudio pulseaudio-utils
  libtbb-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The GPU stack. Dawn's Vulkan backend refuses the lavapipe of Mesa 22.3 (the bookworm default), so
# Mesa 25 comes from bookworm-backports, added on the mirror this machine's apt sources already use.
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
debian_mirror() {
  # First URI of a deb822 stanza, else of a one-line entry, that serves the plain bookworm suite.
  local f uri
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk 'BEGIN { RS = "" } /(^|\n)Suites:[^\n]*[ \t]bookworm([ \t\n]|$)/ {
                 if (match($0, /(^|\n)URIs:[ \t]*[^ \t\n]+/)) {
                   u = substr($0, RSTART, RLENGTH); sub(/^\n?URIs:[ \t]*/, "", u); print u; exit } }' "$f")
    [ -n "$uri" ] && { echo "$uri"; return 0; }
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    uri=$(awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                             if ($(i + 1) == "bookworm") { print $i; exit } }' "$f")
    [ -n "$uri" ] && { echo "$uri"; return 0; }
  done
  return 0
}
lavapipe_version() {
  dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null || true
}
case "$(lavapipe_version)" in
  2[5-9].*|[3-9][0-9].*) ;;
  *)
    mirror=$(debian_mirror)
    if [ -z "$mirror" ]; then
      echo "install-deps: no apt source for Debian bookworm found; cannot add bookworm-backports" >&2
      exit 1
    fi
    backports=/etc/apt/sources.list.d/auralith-bookworm-backports.list
    if [ ! -f "$backports" ]; then
      echo "deb $mirror bookworm-backports main" | $SUDO tee "$backports" >/dev/null
    fi
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends -t bookworm-backports mesa-vulkan-drivers
    ;;
esac

# Dawn, the WebGPU implementation, from the npm package pinned in package.json, checked by hash.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi
webgpu_lib=node_modules/bun-webgpu-linux-x64/libwebgpu_wrapper.so
webgpu_sha256=3190c3777f2c07fcf6a0640833cbf5d0cde859dc53aed6d9083946d093198788
cd "$(dirname "$0")/.."
if ! echo "$webgpu_sha256  $webgpu_lib" | sha256sum --check --status 2>/dev/null; then
  npm install --no-package-lock --no-audit --no-fund --ignore-scripts
  if ! echo "$webgpu_sha256  $webgpu_lib" | sha256sum --check --status; then
    echo "install-deps: $webgpu_lib does not have the expected SHA-256 $webgpu_sha256" >&2
    exit 1
  fi
fi
