#!/usr/bin/env bash
# Sets up a fresh machine, then builds and runs every test: a Release build, then an
# AddressSanitizer+UndefinedBehaviorSanitizer build, then the concurrency suites under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-test-deps.sh

jobs=$(nproc)
# The GPU tests run headless on Dawn; it wants a private runtime directory.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d /tmp/auralith-runtime-XXXXXX)
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
# Compile through ccache with paths taken relative to the checkout, so a fresh clone elsewhere reuses
# what an earlier build compiled.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  ccache --max-size=5G >/dev/null
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Disk is the scarce resource on a shared CI machine; say up front what there is.
df -h . | awk 'NR == 2 { print "free disk space here: " $4 }'
# A CI run's clone is thrown away: each build tree goes once its tests passed, so the trees never
# all take room at once (the compiler cache keeps what a later run reuses).
drop_tree() {
  [ "${CI:-}" = true ] && rm -rf "$1"
  return 0
}
run_suite() {
  local dir=$1 sanitize=$2 label=${3:-}
  # Sanitizer builds compile at -O1: much faster to build, and still quick enough to run.
  local opt=()
  [ -n "$sanitize" ] && opt=(-DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG")
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAURALITH_SANITIZE="$sanitize" "${opt[@]}" "${launcher[@]}" \
    -DAURALITH_BUILD_BENCH=$([ -z "$sanitize" ] && echo ON || echo OFF) >/dev/null
  cmake --build "$dir" -j "$jobs"
  local select=()
  [ -n "$label" ] && select+=(-L "$label")
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${select[@]}"
  drop_tree "$dir"
}

echo "== Release build and tests"
run_suite build/release ""
echo "== arm64 cross build: the core and its transform and engine tests, run under QEMU"
# Only the scalar paths exist there, so the tests' expected values are the scalar ones. The longest
# tests stay with the native jobs: seconds of audio through every constant-Q bin, and the hop-task
# comparison, which spends most of its time handing hops between task threads (over 300 s emulated
# on a loaded machine, even fed 24 hops).
if [ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ] && command -v aarch64-linux-gnu-g++ >/dev/null &&
  command -v qemu-aarch64 >/dev/null; then
  cmake -S . -B build/arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
    -DAURALITH_CORE_ONLY=ON -DAURALITH_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
  cmake --build build/arm64 -j "$jobs"
  slow='^(Cqt\.(MatchesDirectWindowedDft|ResetStateReproducesAFreshProcessor|ImpulseLeavesEveryBinAfterItsWindow)|CqtViews\.FirstFrameOnceTheLongestWindowIsFull|ToneLoudness\.ThirdOctaveCentresAgreeWithTheStationaryReference|ModelsAheadConcurrency\..*|PitchNodes\.OctaveFoldOfEachEar|PsychoNodesConcurrency\..*|BlockFeed\.EveryFamilyGivesTheSameBitsForAnyCallLength|HopTasks\.SnapshotsAreThoseOfTheNodesInOrder)$'
  ctest --test-dir build/arm64 --output-on-failure -j "$jobs" -E "$slow"
  drop_tree build/arm64
elif [ "${CI:-}" = true ]; then
  echo "the arm64 cross build needs an amd64 Debian host with g++-aarch64-linux-gnu and qemu-user (scripts/install-test-deps.sh)" >&2
  exit 1
else
  echo "skipped: the arm64 cross build needs an amd64 Debian host with g++-aarch64-linux-gnu and qemu-user"
fi
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
# The windowed program's end-to-end tests run here too: they wait on what the program reports, with
# bounds that scale in sanitized builds, so a slow start under the sanitizer only makes them slower.
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build/asan address
echo "== ThreadSanitizer build, concurrency suites"
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" run_suite build/tsan thread concurrency
