#!/bin/sh
# Writes the reversed phase-encoding example's data: two float FMR datasets of 24x32x8 voxels
# and 2 volumes acquired with opposite phase encoding (rivo_pair_ap.fmr, rivo_pair_pa.fmr), a
# smooth bump of displacement (2.5 voxels at its peak) along y, the true field
# (rivo_pair_field.npy) and the truth (rivo_pair_truth.json).
# Usage: examples/rivo-data.sh [BIN_DIR [OUT_DIR]]
set -eu
bin=${1:-build/release/bin}
out=${2:-build/headless}
mkdir -p "$out"
"$bin/zrsynth" rpe --out "$out/rivo_pair.fmr" --nx 24 --ny 32 --nz 8 --field bump --shift 2.5 \
  --bump-width 5 --no-jacobian --volumes 2
