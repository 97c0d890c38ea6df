#!/bin/sh
# Prepares the ASL finalisation example: the ASL data (examples/asl-data.sh), the perfusion
# computation of examples/asl-perfusion.json run in OUT_DIR, and the VTCs the host script would
# make from the computation's FMRs (zrsynth asl-vtc: T2s.vtc, dM.vtc, rCBF.vtc, aCBF.vtc).
# The modules are taken from BIN_DIR/../modules, where the build puts them.
# Usage: examples/asl-vtc-data.sh [BIN_DIR [OUT_DIR]]
set -eu
bin=${1:-build/release/bin}
out=${2:-build/headless}
examples=$(dirname "$0")
sh "$examples/asl-data.sh" "$bin" "$out"
work=$(cd "$out" && pwd)
# The scenario as shipped, its work folder made OUT_DIR.
sed "s|\"workdir\": \"[^\"]*\"|\"workdir\": \"$work\"|" "$examples/asl-perfusion.json" \
  > "$out/asl-perfusion-run.json"
"$bin/zrhost" run --module "$bin/../modules/asl_volume_plugin.so" \
  --scenario "$out/asl-perfusion-run.json" --transcript "$out/asl_transcript.json" > /dev/null
"$bin/zrsynth" asl-vtc --dir "$out"
