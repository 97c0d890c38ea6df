#!/usr/bin/env python3
"""Plots, POIs and surface maps of the stand-in host as a person and numpy see them.

Runs zrhost --plots with the probe module (name set C) on a mesh with surface maps and POIs
made by numpy: the probe draws the regression plug-in's GCV line (holding NaN, inf and -inf)
and bar plots and the similarity plug-in's point plots, and reads the POIs and maps. Every SVG
must parse as XML and hold one marker per finite point and one bar per finite value (counted
from the transcript's record of the calls), the title and the series names; the transcript
writes non-finite values as "nan", "inf" and "-inf"; the exports equal numpy's arrays.

usage: plots_check.py ZRHOST PROBE_MODULE
"""
import json
import math
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import numpy as np

SVG = "{http://www.w3.org/2000/svg}"


def finite(value):
    return not isinstance(value, str) and math.isfinite(value)


def expected_drawing(plot):
    """Markers, bars and legend names of a plot, from the calls the transcript recorded."""
    markers, bars, names = 0, 0, []
    for call in plot["calls"]:
        name, args = call["call"], call["arguments"]
        if name in ("zrPlotPoints", "zrAddPointsToPlot", "zrPlotLine"):
            names.append(args[3])
            if name != "zrPlotLine":
                markers += sum(finite(x) and finite(y) for x, y in zip(args[1], args[2]))
        elif name in ("zrPlotBars", "zrAddBarsToPlot"):
            names.append(args[2])
            bars += sum(finite(v) for v in args[1])
    return markers, bars, names


def check_svg(path, plot):
    root = ET.parse(path).getroot()  # raises on anything that is not well-formed XML
    assert root.tag == SVG + "svg", root.tag
    elements = list(root.iter())
    by_class = lambda c: [e for e in elements if e.get("class") == c]
    markers, bars, names = expected_drawing(plot)
    assert len(by_class("marker")) == markers, (path, len(by_class("marker")), markers)
    assert len(by_class("bar")) == bars, (path, len(by_class("bar")), bars)
    titles = [e.text for e in by_class("title")]
    assert titles == [plot["title"]], (path, titles)
    legend = [e.text for e in by_class("legend-name")]
    assert legend == names, (path, legend, names)
    return markers, bars


def main(zrhost, probe):
    rng = np.random.default_rng(33)
    vertices = rng.normal(size=(6, 3)).astype("<f4")
    maps = rng.normal(size=(3, 6)).astype("<f4")
    poi = np.array([5, 0, 2], dtype="<i4")
    with tempfile.TemporaryDirectory() as folder:
        work = os.path.join(folder, "work")
        os.mkdir(work)
        np.save(os.path.join(work, "lh_vertices.npy"), vertices)
        np.save(os.path.join(work, "maps.npy"), maps)
        np.save(os.path.join(work, "poi.npy"), poi)
        scenario = {
            "host": {"workdir": "work"},
            "files": [
                {"path": "lh.smp.zrc", "kind": "smp", "maps": "maps.npy",
                 "names": ["S1 : A", "S1 : B", "S2 : A"]},
                {"path": "other.smp.zrc", "kind": "smp", "maps": [[1, 2], [3, 4]],
                 "names": ["A_1", "A_2"]},
                {"path": "lh.poi.zrc", "kind": "pois",
                 "pois": [{"name": "from npy", "vertices": "poi.npy"},
                          {"name": "listed", "vertices": [1, 7]}]},
            ],
            "documents": [{"type": "SRF", "name": "lh.srf", "vertices": "lh_vertices.npy",
                           "smps": "lh.smp.zrc"}],
            "pois": "lh.poi.zrc",
            "steps": [
                {"set": {"Command": "Plots"}, "call": "execute", "expect": True},
                {"set": {"Command": "Surfaces", "POIFile": "lh.poi.zrc", "SMPFile": "lh.smp.zrc"},
                 "call": "execute", "expect": True},
                {"export": {"what": "smps", "to": "smps.npy"}},
                {"export": {"what": "smp:1", "to": "smp1.npy"}},
                {"export": {"what": "poi:0", "to": "poi0.npy"}},
            ],
        }
        scenario_path = os.path.join(folder, "scenario.json")
        with open(scenario_path, "w") as f:
            json.dump(scenario, f)
        transcript_path = os.path.join(folder, "transcript.json")
        plots_folder = os.path.join(folder, "plots")
        run = subprocess.run([zrhost, "run", "--module", probe, "--scenario", scenario_path,
                              "--transcript", transcript_path, "--plots", plots_folder],
                             capture_output=True, text=True)
        assert run.returncode == 0, run.stdout + run.stderr
        transcript = json.load(open(transcript_path))

        # The exports are numpy's arrays; the POI outside the 6-vertex mesh was noted.
        assert np.array_equal(np.load(os.path.join(work, "smps.npy")), maps)
        assert np.array_equal(np.load(os.path.join(work, "smp1.npy")), maps[1])
        exported = np.load(os.path.join(work, "poi0.npy"))
        assert exported.dtype == np.dtype("<i4") and np.array_equal(exported, poi)
        load = [c for c in transcript["document_calls"] if c["call"] == "zrLoadPOIs"][0]
        assert "outside the current mesh of 6 vertices (the first 7)" in load["note"], load
        assert "// Probe> map S1 : B: first %f" % maps[1][0] in transcript["log"], transcript["log"]

        plots = transcript["plots"]
        assert [p["kind"] for p in plots] == ["line", "bars", "bars", "points", "points"], plots
        line = plots[0]["calls"][0]
        assert line["call"] == "zrPlotLine"
        assert line["arguments"][2] == [2.5, 1.5, "nan", 0.75, "inf", 1.25, "-inf"], line
        totals = [0, 0]
        for index, plot in enumerate(plots):
            svg = os.path.join(plots_folder, "plot_%d.svg" % (index + 1))
            assert plot["svg"] == svg, (plot["svg"], svg)
            markers, bars = check_svg(svg, plot)
            totals[0] += markers
            totals[1] += bars
        # The line plot: polylines break where a value is not finite.
        root = ET.parse(plots[0]["svg"]).getroot()
        pieces = [e for e in root.iter() if e.get("class") in ("line", "line-point")]
        assert len(pieces) == 3, len(pieces)
        assert totals == [8, 11], totals  # 4 + 2 + 2 points; 6 + 5 finite bar values
    print("plots, POIs and surface maps: ok")


if __name__ == "__main__":
    main(*sys.argv[1:3])
