#!/bin/sh
# Writes the three subjects of the multi-subject Granger example, each in a folder of its own
# (subj1, subj2, subj3: run.vtc with its protocol run.prt and VOI set run_vois.zrc, one seed
# each), and a GCMPlugin.ini of 100 surrogates for a short run.
# Usage: examples/rfx-granger-data.sh [BIN_DIR [OUT_DIR]]
set -eu
bin=${1:-build/release/bin}
out=${2:-build/headless}
mkdir -p "$out"
for k in 1 2 3; do
  mkdir -p "$out/subj$k"
  "$bin/zrsynth" vtc --out "$out/subj$k/run.vtc" --dims 6,6,4 --volumes 160 --protocol volumes \
    --block 10 --seed "$k"
done
printf 'NumSurrogateSimulations= 100\n' > "$out/GCMPlugin.ini"
