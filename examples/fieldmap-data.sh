#!/bin/sh
# Writes the fieldmap example's data: the wrapped phase and the magnitude of a known field
# (two Gaussian lobes of opposite sign) of 32x24x6 voxels over an echo-time difference of
# 2.46 ms, an EPI of 3 volumes distorted along +y by the field's pixel shifts at 400 Hz per
# pixel, each as .nii and .npy, and the truth (fm_truth_*.npy, fm_truth_epi.npy,
# fm_truth.json, fm_epi_truth.json).
# Usage: examples/fieldmap-data.sh [BIN_DIR [OUT_DIR]]
set -eu
bin=${1:-build/release/bin}
out=${2:-build/headless}
mkdir -p "$out"
"$bin/zrsynth" fieldmap --out "$out/fm" --dims 32 24 6 --sigma 2 --te 2.46 --epi-volumes 3 \
    --pedir 3 --bandwidth 400
