#!/bin/sh
# Writes the registered head-point file of the channel-configuration update example: three
# fiducials and eight electrodes in millimetres with the block the host appends when it
# registers the file to a head mesh (translation, angles in degrees and scale, the centre),
# and the truth beside it (head_truth.json: every electrode where the CCD must put it).
# Usage: examples/ccd-update-data.sh [BIN_DIR [OUT_DIR]]
set -eu
bin=${1:-build/release/bin}
out=${2:-build/ccd-update-work}
mkdir -p "$out"
"$bin/zrsynth" head-points --out "$out/head.sfh" --electrodes 8 --translation 2.5,-1.25,4 \
  --angles 10,-20,30 --scale 1.05,0.95,1.1 --centre 127.5,130,126 --seed 1
