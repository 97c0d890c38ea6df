#!/usr/bin/python3
"""Summary of the regression mapping example: per algorithm, the held-out correlation of every
fold and predictor (the maps' second extra value) and the correlation of every saved weight map
with the weights that generated the data (mlr_truth.json).

Usage: examples/mlr-summary.py [WORK_DIR]   (default build/headless)
Exits 1 when a file is missing or a value is not finite. The example is judged against its
targets by zrsynth score-mlr (examples/mlr-four-algorithms.targets).
"""
import json
import math
import os
import sys

import numpy as np

NAMES = {1: "kernel least squares", 2: "kernel ridge regression", 3: "ridge with GCV",
         4: "relevance vector machine"}


def main():
    work = sys.argv[1] if len(sys.argv) > 1 else "build/headless"
    with open(os.path.join(work, "mlr_truth.json")) as f:
        truth = json.load(f)
    weights = np.array(truth["weights"], dtype=float)  # box voxel (x fastest) x predictor
    P = truth["predictors"]
    ok = True
    for k in sorted(NAMES):
        maps = np.load(os.path.join(work, "mlr_alg%d_maps.npy" % k))  # (maps, z, y, x)
        extras = np.load(os.path.join(work, "mlr_alg%d_extras.npy" % k))  # (maps, 2)
        folds = maps.shape[0] // P
        print("algorithm %d (%s)" % (k, NAMES[k]))
        print("  %-6s %-10s %12s %12s" % ("fold", "predictor", "held-out r", "map vs truth"))
        for m in range(maps.shape[0]):
            f, p = divmod(m, P)
            flat = maps[m].reshape(-1).astype(float)
            r_map = float(np.corrcoef(flat, weights[:, p])[0, 1])
            r_held = float(extras[m, 1])
            ok = ok and math.isfinite(r_map) and math.isfinite(r_held)
            print("  %-6d %-10d %12.3f %12.3f" % (f + 1, p + 1, r_held, r_map))
        print("  mean held-out r %.3f over %d folds" % (float(np.mean(extras[:, 1])), folds))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
