// Plots in the stand-in host: every plot a plug-in opens, with every call made on it, and
// the plot drawn as SVG for a person to look at.
//
// A plot is a host object behind a handle that the creating call returns (zrPlotPoints,
// zrPlotLine, zrPlotBars). The creating and adding calls copy their data; a series of n < 1
// values or with a null array is not added (the call is noted), but a creating call still
// returns its plot. Every setter is recorded with its arguments in order. A call naming a
// handle the host did not give out is a setup error.
//
// The style integers (colour theme, font sizes, marker, line and bar settings, legend
// position) are recorded as passed; the drawing uses its own palette and sizes. It is
// 640 x 480 unless zrResizePlot chose another size, and shows the axes with the ranges set
// (the finite data's otherwise, also when a set range is empty), ticks, the title, a legend
// with the series names, points as markers, lines as polylines that break at non-finite
// values, and bars grouped under their categories. Non-finite values are not drawn and do
// not count towards the data's ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zrsim/host.h"

namespace zrsim {

// One argument of a plot call as the plug-in passed it: a null pointer, an integer, a real
// number, a text, a copied float array or a copied list of texts.
using PlotArgument = std::variant<std::monostate, long long, double, std::string,
                                  std::vector<float>, std::vector<std::string>>;

struct PlotCall {
  std::string call;                     // e.g. "zrSetPlotXAxisRange"
  std::vector<PlotArgument> arguments;  // after the plot handle, in order
  std::string note;                     // what the host made of it; empty when done as asked
};

struct PlotSeries {
  std::string kind;  // "points", "line" or "bars"
  std::string name;
  std::vector<float> x, y;  // bars: the values in y, x empty
};

struct AxisRange {
  float minimum = 0.0f, maximum = 0.0f;
};

struct Plot {
  std::uintptr_t handle = 0;
  std::string kind;  // the creating call's: "points", "line" or "bars"
  std::vector<PlotSeries> series;
  std::vector<std::string> categories;
  std::string title;
  std::optional<AxisRange> xRange, yRange;  // the last usable range set
  int width = 640, height = 480;
  bool legend = true;
  std::vector<PlotCall> calls;  // the creating call first
};

// The plots opened since the last reset, in the order they were opened.
ZRSIM_API std::vector<Plot> plots();

// The plot as an SVG document.
ZRSIM_API std::string plotSvg(const Plot& plot);

// Writes "plot_1.svg", "plot_2.svg", ... (in the order of plots()) into `folder`, made if
// missing; the paths written, or nothing after a setup error.
ZRSIM_API std::optional<std::vector<std::string>> writePlotsSvg(const std::string& folder);

}  // namespace zrsim
