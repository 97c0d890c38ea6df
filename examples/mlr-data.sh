#!/bin/sh
# Writes the studies of the regression mapping example: two VTCs of 6 x 5 x 4 voxels and 60
# volumes whose voxels mix two smooth predictors (plus a baseline and noise), their design
# matrices (the predictors and a constant), and the truth (mlr_truth.json) beside them.
# Usage: examples/mlr-data.sh [BIN_DIR [OUT_DIR]]
set -eu
bin=${1:-build/release/bin}
out=${2:-build/headless}
mkdir -p "$out"
"$bin/zrsynth" mlr --out "$out/mlr" --studies 2 --volumes 60 --predictors 2 --noise 1 --seed 4
