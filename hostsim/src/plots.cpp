// The host's plots: opened by a plug-in, every call on them recorded with its arguments.
#include <cmath>
#include <cstring>
#include <sstream>

#include "handlers.h"
#include "state.h"

namespace {
using zrsim::Plot;
using zrsim::PlotArgument;
using zrsim::PlotCall;
using zrsim::PlotSeries;
using zrsim::detail::setupError;
using zrsim::detail::state;

// Handles are never given out twice in a process, so a handle kept from before a reset is
// unknown afterwards.
std::uintptr_t nextHandle() {
  // Each call adds 0x10 to the counter before returning it, so the first handle is 0x5a010 and the
  // next 0x5a020. The counter lives outside the host's state, so a reset does not restart it.
  static std::uintptr_t last = 0x5a000;
  return last += 0x10;
}

// Formats the handle the way an ostream prints a void pointer, for use in error messages.
std::string handleText(const void* handle) {
  std::ostringstream out;
  out << handle;
  return out.str();
}

// Texts from a plug-in, read up to the host's text bound.
std::string text(const char* value) {
  // strnlen stops at ZR_MAX_TEXT, so an unterminated or overlong text is cut at that many
  // characters. A null pointer becomes the empty string.
  return value != nullptr ? std::string(value, strnlen(value, ZR_MAX_TEXT)) : std::string();
}

// Searches the plots in order for one whose stored integer handle equals the pointer's value. An
// unknown handle records a setup error that names the call, and returns null; every caller then
// returns 0.
Plot* find(ZRPlot handle, const char* call) {
  for (auto& plot : state().plots)
    if (plot.handle == reinterpret_cast<std::uintptr_t>(handle)) return &plot;
  setupError(std::string(call) + ": unknown plot handle " + handleText(handle));
  return nullptr;
}

// A series call: zrPlotPoints/zrAddPointsToPlot/zrPlotLine (x and y) or the bar calls (y
// only). The arrays are copied into the record; the series is added unless its data are
// missing.
void addSeries(Plot& plot, const char* call, const char* kind, int n, const float* x,
               const float* y, const char* name) {
  // The kind is compared by its content. Only "bars" leaves out the x array, both in the record
  // and in the series.
  const bool bars = std::strcmp(kind, "bars") == 0;
  // n is widened before the multiply, so the byte count cannot overflow int. For example, n =
  // 600000000 gives 2400000000 bytes, which is then compared against kMaxDocumentBytes.
  const bool tooLarge =
      n > 0 && static_cast<unsigned long long>(n) * sizeof(float) > zrsim::kMaxDocumentBytes;
  // A null array is recorded as monostate, so the record tells an absent array from an empty one.
  // A non-positive or oversized count records an empty vector, so no values are read. Otherwise n
  // floats are read from the plug-in's pointer.
  const auto copy = [&](const float* values) -> PlotArgument {
    if (values == nullptr) return std::monostate{};
    if (n < 1 || tooLarge) return std::vector<float>();
    return std::vector<float>(values, values + n);
  };
  // The argument order is n, then x (except for bars), then y, then the name. So y sits at index 1
  // for bars and index 2 otherwise, which the series construction below relies on.
  PlotCall record{call, {static_cast<long long>(n)}, ""};
  if (!bars) record.arguments.push_back(copy(x));
  record.arguments.push_back(copy(y));
  record.arguments.push_back(text(name));

  // The checks run in this order, so a null array with n = 0 is reported by its count, not as a
  // null array.
  if (n < 1) {
    record.note = "no series added: " + std::to_string(n) + " values";
  } else if ((!bars && x == nullptr) || y == nullptr) {
    record.note = "no series added: a null array";
  } else if (tooLarge) {
    record.note = "no series added: larger than the host's limit of 2 GiB";
  } else {
    // A series whose kind differs from the plot's kind is still stored; only the note marks it.
    if ((plot.kind == "bars") != bars)
      record.note = std::string("a ") + kind + " series on a " + plot.kind + " plot is not drawn";
    // The series takes its values from the record's vectors. These are filled here, because every
    // refusal above has already been ruled out.
    const auto& values = record.arguments;
    plot.series.push_back({kind, text(name),
                           bars ? std::vector<float>() : std::get<std::vector<float>>(values[1]),
                           std::get<std::vector<float>>(values[bars ? 1 : 2])});
  }
  // The call is recorded whether or not a series was added.
  plot.calls.push_back(std::move(record));
}

// A plot is created even when its first series is refused, so the plug-in always gets a handle.
// The handle is read from back() after push_back, because the push may move the vector's plots.
ZRPlot open(const char* call, const char* kind, int n, const float* x, const float* y,
            const char* name) {
  Plot plot;
  plot.handle = nextHandle();
  plot.kind = kind;
  addSeries(plot, call, kind, n, x, y, name);
  state().plots.push_back(std::move(plot));
  return reinterpret_cast<ZRPlot>(state().plots.back().handle);
}

// Records a setter's call; the plot, or null after a setup error.
Plot* record(ZRPlot handle, const char* call, std::vector<PlotArgument> arguments) {
  // The record is stored with an empty note. Callers that refuse a value set the note afterwards
  // through calls.back().
  Plot* plot = find(handle, call);
  if (plot != nullptr) plot->calls.push_back({call, std::move(arguments), ""});
  return plot;
}

int setRange(ZRPlot handle, const char* call, float minimum, float maximum,
             std::optional<zrsim::AxisRange> Plot::*range) {
  // The floats are widened to double for the record.
  Plot* plot = record(handle, call, {double(minimum), double(maximum)});
  if (plot == nullptr) return 0;
  // isfinite rejects NaN and infinities, and equal bounds are rejected too. For example, (5, 5)
  // keeps the earlier range and adds the note, yet the call still returns 1.
  if (std::isfinite(minimum) && std::isfinite(maximum) && minimum < maximum)
    plot->*range = zrsim::AxisRange{minimum, maximum};
  else
    plot->calls.back().note = "the minimum is not below the maximum: the data's range is drawn";
  return 1;
}

// Widens each int to long long, the integer type the other records use.
std::vector<PlotArgument> integers(std::initializer_list<int> values) {
  std::vector<PlotArgument> result;
  for (int value : values) result.emplace_back(static_cast<long long>(value));
  return result;
}
}  // namespace

ZRSIM_HANDLER(zrPlotPoints, ZRPlot, (int n, float* x, float* y, const char* series)) {
  return open("zrPlotPoints", "points", n, x, y, series);
}

ZRSIM_HANDLER(zrPlotLine, ZRPlot, (int n, float* x, float* y, const char* series)) {
  return open("zrPlotLine", "line", n, x, y, series);
}

ZRSIM_HANDLER(zrPlotBars, ZRPlot, (int n, float* values, const char* series)) {
  // x is null here, which addSeries never reads for "bars".
  return open("zrPlotBars", "bars", n, nullptr, values, series);
}

// Returns 1 even when no series was added (the note says why); 0 only for an unknown handle.
ZRSIM_HANDLER(zrAddPointsToPlot, int,
              (ZRPlot handle, int n, float* x, float* y, const char* series)) {
  Plot* plot = find(handle, "zrAddPointsToPlot");
  if (plot == nullptr) return 0;
  addSeries(*plot, "zrAddPointsToPlot", "points", n, x, y, series);
  return 1;
}

ZRSIM_HANDLER(zrAddBarsToPlot, int, (ZRPlot handle, int n, float* values, const char* series)) {
  Plot* plot = find(handle, "zrAddBarsToPlot");
  if (plot == nullptr) return 0;
  addSeries(*plot, "zrAddBarsToPlot", "bars", n, nullptr, values, series);
  return 1;
}

ZRSIM_HANDLER(zrSetBarPlotXAxisCategories, int, (ZRPlot handle, int n, char** names)) {
  std::vector<std::string> copied;
  std::string note;
  // A count below 1 is reported before a null list. Within a list, each null name becomes an empty
  // string through text().
  if (n < 1 || names == nullptr)
    note = "no categories: " + (n < 1 ? std::to_string(n) + " names" : std::string("a null list"));
  else
    for (int i = 0; i < n; ++i) copied.push_back(text(names[i]));
  // A null list is recorded as monostate. Otherwise the copied names are recorded, which are empty
  // when n < 1.
  Plot* plot = record(handle, "zrSetBarPlotXAxisCategories",
                      {static_cast<long long>(n), names == nullptr ? PlotArgument() : copied});
  if (plot == nullptr) return 0;
  // The categories are replaced even when the call was refused, so a refused list leaves the plot
  // with no categories.
  plot->calls.back().note = note;
  plot->categories = std::move(copied);
  return 1;
}

ZRSIM_HANDLER(zrSetPlotXAxisRange, int, (ZRPlot handle, float minimum, float maximum)) {
  return setRange(handle, "zrSetPlotXAxisRange", minimum, maximum, &Plot::xRange);
}

ZRSIM_HANDLER(zrSetPlotYAxisRange, int, (ZRPlot handle, float minimum, float maximum)) {
  return setRange(handle, "zrSetPlotYAxisRange", minimum, maximum, &Plot::yRange);
}

ZRSIM_HANDLER(zrSetPlotTitle, int, (ZRPlot handle, const char* title)) {
  // A null title is recorded as monostate, but the plot's title becomes the empty string.
  Plot* plot = record(handle, "zrSetPlotTitle",
                      {title == nullptr ? PlotArgument() : PlotArgument(text(title))});
  if (plot != nullptr) plot->title = text(title);
  return plot != nullptr ? 1 : 0;
}

ZRSIM_HANDLER(zrResizePlot, int, (ZRPlot handle, int width, int height)) {
  Plot* plot = record(handle, "zrResizePlot", integers({width, height}));
  if (plot == nullptr) return 0;
  // Sizes from 1 to 20000 inclusive are taken. Any other size keeps the current size, and the call
  // still returns 1.
  constexpr int kLargest = 20000;
  if (width < 1 || height < 1 || width > kLargest || height > kLargest) {
    plot->calls.back().note = "a size outside 1 to 20000: the size is kept";
    return 1;
  }
  plot->width = width;
  plot->height = height;
  return 1;
}

ZRSIM_HANDLER(zrShowPlotLegend, int, (ZRPlot handle, int show, int position)) {
  Plot* plot = record(handle, "zrShowPlotLegend", integers({show, position}));
  // Any nonzero show turns the legend on; the position is only recorded.
  if (plot != nullptr) plot->legend = show != 0;
  return plot != nullptr ? 1 : 0;
}

ZRSIM_HANDLER(zrShowPlotAtPosition, int, (ZRPlot handle, int x, int y)) {
  // Position, theme, font sizes and series styles below are only recorded. Each returns 1 for a
  // known handle.
  return record(handle, "zrShowPlotAtPosition", integers({x, y})) != nullptr ? 1 : 0;
}

ZRSIM_HANDLER(zrSetPlotColorTheme, int, (ZRPlot handle, int theme)) {
  return record(handle, "zrSetPlotColorTheme", integers({theme})) != nullptr ? 1 : 0;
}

ZRSIM_HANDLER(zrSetPlotFontSizes, int, (ZRPlot handle, int title, int axisTitle, int label)) {
  // The comparison yields a bool, which converts to 1 or 0.
  return record(handle, "zrSetPlotFontSizes", integers({title, axisTitle, label})) != nullptr;
}

ZRSIM_HANDLER(zrSetPlotMarkerSizeAndColor, int,
              (ZRPlot handle, int series, int s1, int s2, int s3, int s4, int s5, int s6, int s7,
               int s8)) {
  return record(handle, "zrSetPlotMarkerSizeAndColor",
                integers({series, s1, s2, s3, s4, s5, s6, s7, s8})) != nullptr;
}

ZRSIM_HANDLER(zrSetPlotLineSizeAndColor, int,
              (ZRPlot handle, int series, int s1, int s2, int s3, int s4, int s5)) {
  return record(handle, "zrSetPlotLineSizeAndColor", integers({series, s1, s2, s3, s4, s5})) !=
         nullptr;
}

ZRSIM_HANDLER(zrSetPlotBarColors, int,
              (ZRPlot handle, int series, int s1, int s2, int s3, int s4, int s5, int s6)) {
  return record(handle, "zrSetPlotBarColors", integers({series, s1, s2, s3, s4, s5, s6})) !=
         nullptr;
}

namespace zrsim {
// Returns a copy of the plots.
std::vector<Plot> plots() {
  return detail::state().plots;
}
}  // namespace zrsim
