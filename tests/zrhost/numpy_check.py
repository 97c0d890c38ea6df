#!/usr/bin/env python3
"""The stand-in host's files as numpy sees them.

Runs zrhost with the probe module on a VMR saved by numpy (.npy versions 1 to 3) and a VOI
set, exports the VMR and a VOI, and checks the exports and the host's container against the
arrays this script made itself.

usage: numpy_check.py ZRHOST PROBE_MODULE
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np


def read_container(path):
    """The host's container, read as its documentation shows."""
    raw = open(path, "rb").read()
    assert raw[:8] == b"ZRHOSTC1", "container magic"
    length = int.from_bytes(raw[8:16], "little")
    header = json.loads(raw[16:16 + length])
    arrays = {
        name: np.frombuffer(raw, a["dtype"], int(np.prod(a["shape"])), a["offset"]).reshape(a["shape"])
        for name, a in header["arrays"].items()
    }
    return header, arrays


def main(zrhost, probe):
    rng = np.random.default_rng(17)
    vmr = rng.integers(0, 256, size=(4, 5, 6), dtype=np.uint8)  # (z, y, x)
    vois = {"V1": rng.integers(-100, 300, size=(7, 3)).astype("<i4"), "empty": np.zeros((0, 3), "<i4")}
    for version in [(1, 0), (2, 0), (3, 0)]:
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "anat.npy"), "wb") as f:
                np.lib.format.write_array(f, vmr, version=version)
            with open(os.path.join(folder, "run.prt"), "w", newline="") as f:
                f.write("\r\nResolutionOfTime:   Volumes\r\n\r\nExperiment:         run\r\n\r\n"
                        "NrOfConditions:     1\r\n\r\nTask\r\n1\r\n         1            10")
            scenario = {
                "files": [{"path": "regions.zrc", "kind": "VOI set", "reference_space": 3,
                           "vois": [{"name": n, "voxels": v.tolist()} for n, v in vois.items()]}],
                "documents": [{"type": "VMR", "name": "anat.vmr", "npy": "anat.npy"}],
                "steps": [
                    {"call": "initPlugin", "expect": True},
                    {"set": {"Command": "Documents", "VOIFile": "regions.zrc", "PRTFile": "run.prt"},
                     "call": "execute", "expect": True},
                    {"export": {"what": "vmr", "to": "out.npy"}},
                    {"export": {"what": "voi:0", "to": "voi0.npy"}},
                    {"export": {"what": "voi:1", "to": "voi1.npy"}},
                ],
            }
            scenario_path = os.path.join(folder, "scenario.json")
            with open(scenario_path, "w") as f:
                json.dump(scenario, f)
            run = subprocess.run([zrhost, "run", "--module", probe, "--scenario", scenario_path],
                                 capture_output=True, text=True)
            assert run.returncode == 0, run.stdout + run.stderr

            out = np.load(os.path.join(folder, "out.npy"))
            assert out.dtype == np.uint8 and out.shape == vmr.shape, (out.dtype, out.shape)
            assert np.array_equal(out, vmr), "exported VMR differs"

            header, arrays = read_container(os.path.join(folder, "regions.zrc"))
            assert header["kind"] == "VOI set"
            assert header["fields"] == {"names": list(vois), "reference_space": 3}, header["fields"]
            for i, (name, voxels) in enumerate(vois.items()):
                stored = arrays["voi_%d" % i]
                assert stored.dtype == np.dtype("<i4") and np.array_equal(stored, voxels), name
                exported = np.load(os.path.join(folder, "voi%d.npy" % i))
                assert exported.dtype == np.dtype("<i4") and exported.shape == voxels.shape, name
                assert np.array_equal(exported, voxels), name
    print("numpy reads the host's files: ok")


if __name__ == "__main__":
    main(*sys.argv[1:3])
