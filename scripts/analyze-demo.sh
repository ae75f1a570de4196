#!/usr/bin/env bash
# Sets up a fresh machine, builds Auralith and runs the offline analysis of a
# demonstration WAV made here (a chord over an amplitude-modulated tone, 48 kHz stereo), then
# shows where the CSV files went and how they begin.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=Release -DAURALITH_BUILD_TESTS=OFF -DAURALITH_BUILD_BENCH=OFF >/dev/null
cmake --build build/main -j "$(nproc)" --target auralith auralith_demo_wav

out=build/demo
mkdir -p "$out"
./build/main/auralith --version
./build/main/tools/auralith_demo_wav "$out/demo.wav" 6
./build/main/auralith analyze "$out/demo.wav" \
    --specific-loudness-csv "$out/demo.specific-loudness.csv" \
    --bark-matrix-left-csv "$out/demo.bark-left.csv" \
    --bark-matrix-right-csv "$out/demo.bark-right.csv"

echo
echo "Features (one row per 512-sample hop): $PWD/$out/demo.features.csv"
echo "  $(($(wc -l <"$out/demo.features.csv") - 7)) rows; its comment lines, then the first 16 of 70 columns of every 100th hop:"
grep '^#' "$out/demo.features.csv" | sed 's/^/    /'
awk -F, 'NR == 7 || (NR > 7 && $1 % 100 == 0) { s = $1; for (i = 2; i <= 16; i++) s = s "," $i; print "    " s ",..." }' \
    "$out/demo.features.csv"
echo
echo "Stationary specific loudness N'(z): $PWD/$out/demo.specific-loudness.csv"
echo "  the mean over the warm hops, every 2 Bark:"
awk -F, 'NR == 8 || NR == 9 || (NR > 9 && (NR - 9) % 20 == 0) { print "    " $0 }' "$out/demo.specific-loudness.csv"
echo
echo "Specific-loudness matrices N'(z, t), one row per hop:"
echo "    $PWD/$out/demo.bark-left.csv"
echo "    $PWD/$out/demo.bark-right.csv"
