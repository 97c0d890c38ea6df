#!/bin/sh
# Writes the in-scanner EEG recording of the EEG-fMRI artifact demo: 40 s, 8 channels at
# 5000 Hz, volume mode (20 slices of 75 ms and a 500 ms gap per 2 s TR), heart pulses on,
# float32 time-major, with its clean signal and truth beside it.
# Usage: examples/eegfmri-demo-data.sh [BIN_DIR [OUT_DIR]]
set -eu
bin=${1:-build/release/bin}
out=${2:-build/release/demo}
mkdir -p "$out"
"$bin/zrsynth" eeg --out "$out/run1.ctc" --channels 8 --rate 5000 --seconds 40 \
  --mode volume --slices 20 --tr 2000 --gap 500 --lead-in 3000 --lead-out 2000 --bcg \
  --heart-rate 66 --datatype float --ordering time --seed 1
