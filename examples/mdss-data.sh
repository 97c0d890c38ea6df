#!/bin/sh
# Writes the maps of the similarity plot examples: 2 studies x 3 classes of volume maps (a grid
# of 8 x 8 x 6 cells of 3 VMR voxels) and surface maps (200 vertices of a sphere), each its
# class's pattern plus its study's pattern plus noise, named "S1 : Faces" and "Faces_1"; the
# VOI, POI and mask files, the mesh and the truth.
# Usage: examples/mdss-data.sh [BIN_DIR [OUT_DIR]]
set -eu
bin=${1:-build/release/bin}
out=${2:-build/headless}
mkdir -p "$out"
"$bin/zrsynth" mdss --out "$out/mdss" --studies 2 --classes 3 --dims 8,8,6 --vertices 200 \
  --seed 5
