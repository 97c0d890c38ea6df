#!/bin/sh
# Writes the data of the adaptive smoothing examples: one generated data set (32 x 32 x 16
# voxels, 120 float volumes, box-car blocks of 10 volumes, two blocks of voxels responding with
# +5 and -5 on a baseline near 1000, AR(1) noise of coefficient 0.4 and innovations of 10) as an
# FMR (asp_fmr.fmr) and as a VTC with its VMR (asp_vtc.vtc, asp_vtc_vmr.npy), each with the
# host's GLM of it (.glm) and the truth (_truth.json).
# Usage: examples/adaptive-smoothing-data.sh [BIN_DIR [OUT_DIR]]
set -eu
bin=${1:-build/release/bin}
out=${2:-build/headless}
mkdir -p "$out"
for data in asp_fmr.fmr asp_vtc.vtc; do
  "$bin/zrsynth" glm --out "$out/$data" --dims 32,32,16 --volumes 120 --ar 0.4 --effect 5 \
    --noise 10 --seed 1
done
