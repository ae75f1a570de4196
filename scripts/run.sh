#!/usr/bin/env bash
# Sets up a fresh machine, builds Auralith and runs its main job: the offline analysis of a
# demonstration WAV made here (a chord over an amplitude-modulated tone, 48 kHz stereo), then
# shows where the CSV files went and how they begin.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DAURALITH_BUILD_TESTS=OFF -DAURALITH_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target auralith auralith_demo_wav

out=build/demo
mkdir -p "$out"
./build/release/auralith --version
./build/release/tools/auralith_demo_wav "$out/demo.wav" 6
./build/release/auralith analyze "$out/demo.wav" \
    --specific-loudness-csv "$out/demo.specific-loudness.csv" \
    --bark-matrix-left-csv "$out/demo.bark-left.csv" \
    --bark-matrix-right-csv "$out/demo.bark-right.csv"

echo
echo "Features (one row per 512-sample hop): $PWD/$out/demo.features.csv"
echo "  $(($(wc -l <"$out/demo.features.csv") - 7)) rows; the comment lines, the header and the first rows (first 12 columns):"
head -n 10 "$out/demo.features.csv" | sed -e '/^#/!s/^\(\([^,]*,\)\{11\}[^,]*\).*/\1,.../' -e 's/^/    /'
echo
echo "Stationary specific loudness N'(z): $PWD/$out/demo.specific-loudness.csv"
sed -n '8,12p' "$out/demo.specific-loudness.csv" | sed 's/^/    /'
echo
echo "Specific-loudness matrices N'(z, t), one row per hop:"
echo "    $PWD/$out/demo.bark-left.csv"
echo "    $PWD/$out/demo.bark-right.csv"
