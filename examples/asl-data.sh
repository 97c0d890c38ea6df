#!/bin/sh
# Writes the ASL perfusion example's data: a pulsed-labelling series of 16x16x6 voxels and 40
# volumes (control first) with two flow regions, its calibration series (asl_cal.fmr, one extra
# slice at each end) and the truth (asl_truth.json).
# Usage: examples/asl-data.sh [BIN_DIR [OUT_DIR]]
set -eu
bin=${1:-build/release/bin}
out=${2:-build/headless}
mkdir -p "$out"
"$bin/zrsynth" asl --out "$out/asl.fmr" --volumes 40 --control-odd 1 --flows 60 25 --drift 0.5
