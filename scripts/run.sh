#!/usr/bin/env bash
# Sets up a fresh machine, builds Auralith and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DAURALITH_BUILD_TESTS=OFF -DAURALITH_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target auralith
./build/release/auralith --version
