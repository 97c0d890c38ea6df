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


def read_vtc(path):
    """A version-3 VTC file, read field by field as its layout is documented."""
    raw = open(path, "rb").read()
    at = 0

    def i16():
        nonlocal at
        at += 2
        return int.from_bytes(raw[at - 2:at], "little", signed=True)

    def name():
        nonlocal at
        end = raw.index(b"\0", at)
        text, at = raw[at:end].decode(), end + 1
        return text

    header = {"version": i16(), "source": name(), "protocols": i16()}
    header["protocol"] = name() if header["protocols"] else ""
    header["unused"], header["data_type"], header["volumes"], header["resolution"] = i16(), i16(), i16(), i16()
    header["box"] = [i16() for _ in range(6)]
    header["bytes"] = list(raw[at:at + 2])
    header["tr"] = float(np.frombuffer(raw, "<f4", 1, at + 2)[0])
    at += 6
    dims = [(header["box"][2 * a + 1] - header["box"][2 * a]) // header["resolution"] for a in range(3)]
    dtype = "<f4" if header["data_type"] == 2 else "<u2"
    data = np.frombuffer(raw, dtype, offset=at).reshape(dims[2], dims[1], dims[0], header["volumes"])
    return header, data


def run_scenario(zrhost, probe, folder, scenario):
    path = os.path.join(folder, "scenario.json")
    with open(path, "w") as f:
        json.dump(scenario, f)
    transcript = os.path.join(folder, "transcript.json")
    run = subprocess.run([zrhost, "run", "--module", probe, "--scenario", path, "--transcript", transcript],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    return json.load(open(transcript))


def check_vtc_and_maps(zrhost, probe):
    """VTCs and map sets made from numpy arrays, exported again, and a set the probe saved."""
    rng = np.random.default_rng(29)
    for dtype in ["<f4", "<u2", "<i2"]:
        with tempfile.TemporaryDirectory() as folder:
            if dtype == "<f4":
                vtc = rng.standard_normal((2, 3, 4, 5)).astype(dtype)  # (z, y, x, volumes)
            else:
                vtc = rng.integers(0, 30000, size=(2, 3, 4, 5)).astype(dtype)
            if dtype == "<u2":
                vtc[1, 2, 3, 4] = 40000
            maps = rng.standard_normal((3, 4, 4, 4)).astype("<f4")
            courses = rng.standard_normal((3, 5)).astype("<f4")
            extras = rng.standard_normal((3, 2)).astype("<f4")
            for name, array in [("vtc.npy", vtc), ("maps.npy", maps), ("tc.npy", courses), ("ex.npy", extras)]:
                np.save(os.path.join(folder, name), array)
            scenario = {
                "files": [
                    {"path": "run.vtc", "kind": "vtc", "npy": "vtc.npy", "box": [10, 22, 20, 29, 30, 36],
                     "resolution": 3, "tr": 1999.5, "source": "run.fmr"},
                    {"path": "set.vmp", "kind": "vmp", "maps": "maps.npy", "time_courses": "tc.npy",
                     "extras": "ex.npy", "names": ["a", "b", "c"], "extra_names": ["MSE", "r"],
                     "box": [0, 12, 0, 12, 0, 12], "resolution": 3, "type": 11},
                ],
                "documents": [{"type": "VMR", "name": "anat.vmr", "dims": [8, 8, 8], "vtc": "run.vtc",
                               "maps": "set.vmp"}],
                "steps": [
                    {"export": {"what": "vtc", "to": "vtc_out.npy"}},
                    {"export": {"what": "vmp", "to": "maps_out.npy"}},
                    {"export": {"what": "vmp:time_courses", "to": "tc_out.npy"}},
                    {"export": {"what": "vmp:extras", "to": "ex_out.npy"}},
                    {"set": {"Command": "Maps", "Maps": 3, "TimePoints": 5, "Extras": 2, "MapsFile": "probe.vmp"},
                     "call": "execute", "expect": True},
                ],
            }
            transcript = run_scenario(zrhost, probe, folder, scenario)
            assert all(step["result"] for step in transcript["steps"]), transcript["steps"]

            header, data = read_vtc(os.path.join(folder, "run.vtc"))
            assert header["version"] == 3 and header["source"] == "run.fmr" and header["protocols"] == 0
            assert header["data_type"] == (2 if dtype == "<f4" else 1) and header["volumes"] == 5
            assert header["box"] == [10, 22, 20, 29, 30, 36] and header["resolution"] == 3
            assert header["tr"] == 1999.5, header
            assert np.array_equal(data.view(vtc.dtype), vtc), "VTC file data differ"
            out = np.load(os.path.join(folder, "vtc_out.npy"))
            assert out.dtype == np.dtype("<f4" if dtype == "<f4" else "<u2") and out.shape == vtc.shape
            assert np.array_equal(out.view(vtc.dtype), vtc), "exported VTC differs"

            for name, array in [("maps_out.npy", maps), ("tc_out.npy", courses), ("ex_out.npy", extras)]:
                assert np.array_equal(np.load(os.path.join(folder, name)), array), name
            header, arrays = read_container(os.path.join(folder, "set.vmp"))
            assert header["kind"] == "NR-VMP set"
            fields = header["fields"]
            assert [m["name"] for m in fields["maps"]] == ["a", "b", "c"]
            assert all(m["type"] == 11 for m in fields["maps"]) and fields["extra_names"] == ["MSE", "r"]
            assert np.array_equal(arrays["data"], maps) and np.array_equal(arrays["extras"], extras)

            # The set the probe made through the host functions and saved.
            header, arrays = read_container(os.path.join(folder, "probe.vmp"))
            fields = header["fields"]
            assert fields["box"] == [0, 12, 0, 12, 0, 12] and fields["resolution"] == 3
            assert fields["extra_names"] == ["extra 0", "extra 1"] and fields["vtc_name"] == "run.vtc"
            assert [m["name"] for m in fields["maps"]] == ["map 0", "map 1", "map 2"]
            assert all(m["type"] == 15 and m["upper_threshold"] == 2.0 for m in fields["maps"])
            m, v = np.meshgrid(np.arange(3), np.arange(64), indexing="ij")
            expected = (1000.0 * m + 0.5 * v).astype("<f4").reshape(3, 4, 4, 4)
            assert arrays["data"].shape == (3, 4, 4, 4) and np.array_equal(arrays["data"], expected)
            m, t = np.meshgrid(np.arange(3), np.arange(5), indexing="ij")
            assert np.array_equal(arrays["time_courses"], (10.0 * m + t).astype("<f4"))
            m, e = np.meshgrid(np.arange(3), np.arange(2), indexing="ij")
            assert np.array_equal(arrays["extras"], (-m - 0.25 * e).astype("<f4"))
    print("numpy reads the host's VTCs and map sets: ok")


if __name__ == "__main__":
    main(*sys.argv[1:3])
    check_vtc_and_maps(*sys.argv[1:3])
