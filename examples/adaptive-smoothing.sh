#!/bin/sh
# The adaptive smoothing examples end to end: writes their data into build/headless (the
# scenarios' work folder), runs examples/adaptive-smoothing-fmr.json and
# examples/adaptive-smoothing-vtc.json through zrhost, and prints for each its run time and how
# many generated-active and null voxels its map labels, judged against
# examples/adaptive-smoothing.targets (status 1 when a target is missed).
# Usage: examples/adaptive-smoothing.sh [BIN_DIR [MODULES_DIR]], from the top of a clone.
set -eu
bin=${1:-build/release/bin}
modules=${2:-build/release/modules}
examples=$(dirname "$0")
work="$examples/../build/headless"
sh "$examples/adaptive-smoothing-data.sh" "$bin" "$work" > /dev/null
for kind in fmr vtc; do
  start=$(date +%s.%N)
  "$bin/zrhost" run --module "$modules/adaptive_smoothing_plugin.so" \
    --scenario "$examples/adaptive-smoothing-$kind.json" \
    --transcript "$work/asp_${kind}_transcript.json" > "$work/asp_${kind}_run.log"
  end=$(date +%s.%N)
  if [ "$kind" = fmr ]; then map="$work/asp_fmr_smoothed.npy"; else map="$work/AdaptivelySmoothed.vmp"; fi
  echo "$kind example: run time $(echo "$start $end" | awk '{printf "%.2f", $2 - $1}') s"
  "$bin/zrsynth" glm-score --truth "$work/asp_${kind}_truth.json" --map "$map" \
    --targets "$examples/adaptive-smoothing.targets"
done
