#!/bin/sh
# Writes the mixture of the temporal ICA example: 4 sources (sine, square, sawtooth and a
# heart-like waveform) mixed into 4 channels, 30 s at 250 Hz, with a reference data set of two
# channels whose first is a noisy copy of the heart-like source; truth beside it.
# Usage: examples/emeg-ica-data.sh [BIN_DIR [OUT_DIR]]
set -eu
bin=${1:-build/release/bin}
out=${2:-build/headless}
mkdir -p "$out"
"$bin/zrsynth" ica --out "$out/icamix.ctc" --channels 4 --sources 4 --rate 250 --seconds 30 \
  --noise-uv 0.3 --reference 2 --seed 3
