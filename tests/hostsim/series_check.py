#!/usr/bin/env python3
"""The stand-in host's slice series and map files as numpy sees them.

usage: series_check.py stc NPY STC
           the STC holds the .npy's values (volumes, slices, y, x), slice by slice
       series_check.py scenario ZRHOST PROBE_MODULE
           zrhost writes FMR, DMR and MAP fixtures from arrays this script made, opens them
           (and an FMR made from values) as documents and exports them; numpy reads the data
           files and the exports and compares them with its own arrays
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np


def stc_values(path, dtype, volumes, slices, y, x):
    """An STC file as (volumes, slices, y, x): stored slice by slice, each slice's volumes."""
    raw = np.fromfile(path, dtype=dtype)
    assert raw.size == volumes * slices * y * x, (raw.size, volumes, slices, y, x)
    return raw.reshape(slices, volumes, y, x).transpose(1, 0, 2, 3)


def read_maps(path):
    """Every map of a MAP file in format 2, as (name, type, threshold, maximum, values)."""
    raw = open(path, "rb").read()
    at, maps = 0, []
    while at < len(raw):
        first, slices, dim_y, dim_x, _ = np.frombuffer(raw, "<u2", 5, at)
        threshold, maximum = np.frombuffer(raw, "<f4", 2, at + 10)
        kind = int(first) // 10000
        at += 18 + (2 if kind == 2 else 0)
        fmt = int(np.frombuffer(raw, "<u2", 1, at + 2)[0])
        assert fmt == 2, fmt
        at += 4
        end = raw.index(b"\0", at)
        name = raw[at:end].decode()
        at = end + 1
        values = []
        for z in range(int(slices)):
            assert int(np.frombuffer(raw, "<u2", 1, at)[0]) == z
            values.append(np.frombuffer(raw, "<f4", int(dim_y) * int(dim_x), at + 2)
                          .reshape(int(dim_y), int(dim_x)))
            at += 2 + 4 * int(dim_y) * int(dim_x)
        maps.append((name, kind, float(threshold), float(maximum), np.stack(values)))
    return maps


def check_stc(npy, stc):
    values = np.load(npy)
    stored = stc_values(stc, values.dtype, *values.shape)
    assert np.array_equal(stored.view(np.uint8), values.view(np.uint8)), "the STC differs"
    print("the STC holds the array: ok")


def check_scenario(zrhost, probe):
    rng = np.random.default_rng(31)
    fmr = rng.normal(size=(3, 2, 5, 4)).astype("<f4")          # (volumes, slices, y, x)
    dwi = rng.integers(-30000, 30000, size=(4, 2, 3, 3)).astype("<i2")
    gradients = rng.normal(size=(4, 4)).astype("<f4")
    vdm = rng.normal(size=(2, 5, 4)).astype("<f4")             # (slices, y, x)
    made = rng.integers(-5, 5, size=(2, 3, 2, 2)).astype("<i2")
    with tempfile.TemporaryDirectory() as folder:
        for name, array in [("fmr", fmr), ("dwi", dwi), ("grad", gradients), ("vdm", vdm),
                            ("made", made)]:
            np.save(os.path.join(folder, name + ".npy"), array)
        scenario = {
            "host": {"fmr_maps_saved": "all"},
            "files": [
                {"path": "run1.fmr", "kind": "fmr", "npy": "fmr.npy", "header": {"TR": 1500},
                 "slice_timing": [0, 750]},
                {"path": "diff.dmr", "kind": "dmr", "npy": "dwi.npy", "gradients": "grad.npy"},
                {"path": "run1_vdm.map", "kind": "map",
                 "maps": [{"npy": "vdm.npy", "threshold": 1, "maximum": 5, "name": "vdm"}]},
            ],
            "documents": [
                {"type": "FMR", "fmr": "run1.fmr", "maps": ["run1_vdm.map", "vdm.npy"]},
                {"type": "DMR", "dmr": "diff.dmr"},
                {"type": "FMR", "name": "made.fmr", "npy": "made.npy"},
            ],
            "steps": [
                {"call": "initPlugin", "expect": True},
                {"export": {"what": "series:0", "to": "fmr_out.npy"}},
                {"export": {"what": "fmrmap:0:0", "to": "map_out.npy"}},
                {"export": {"what": "series:1", "to": "dwi_out.npy"}},
                {"export": {"what": "gradients:1", "to": "grad_out.npy"}},
                {"export": {"what": "series:2", "to": "made_out.npy"}},
            ],
        }
        path = os.path.join(folder, "scenario.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        run = subprocess.run([zrhost, "run", "--module", probe, "--scenario", path,
                              "--transcript", os.path.join(folder, "t.json")],
                             capture_output=True, text=True)
        assert run.returncode == 0, run.stdout + run.stderr

        def load(name):
            return np.load(os.path.join(folder, name))

        # The data files as the layouts describe them, read by numpy alone.
        assert np.array_equal(stc_values(os.path.join(folder, "run1.stc"), "<f4", *fmr.shape), fmr)
        stored_dwi = np.fromfile(os.path.join(folder, "diff.dwi"), "<i2").reshape(dwi.shape)
        assert np.array_equal(stored_dwi, dwi), "the DWI is not volume by volume"
        header = open(os.path.join(folder, "run1.fmr")).read()
        assert "TR:                     1500\n" in header and "\n0\n750\n" in header, header
        ((name, kind, threshold, maximum, values),) = read_maps(os.path.join(folder, "run1_vdm.map"))
        assert (name, kind, threshold, maximum) == ("vdm", 1, 1.0, 5.0)
        assert np.array_equal(values, vdm)

        # The documents and their exports.
        for exported, expected in [("fmr_out.npy", fmr), ("dwi_out.npy", dwi),
                                   ("grad_out.npy", gradients), ("made_out.npy", made),
                                   ("map_out.npy", vdm)]:
            got = load(exported)
            assert got.dtype == expected.dtype and np.array_equal(got, expected), exported
        transcript = json.load(open(os.path.join(folder, "t.json")))
        kinds = [d["type"] for d in transcript["documents"]["workspace"]]
        assert kinds == ["FMR", "DMR", "FMR"], kinds
    print("numpy reads the host's slice series and maps: ok")


if __name__ == "__main__":
    if sys.argv[1] == "stc":
        check_stc(*sys.argv[2:4])
    else:
        check_scenario(*sys.argv[2:4])
