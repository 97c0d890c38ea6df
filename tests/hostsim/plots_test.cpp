// Plots of the stand-in host, driven through the exports as the regression and similarity
// plug-ins drive them, and their SVG drawings.
#include "zrsim/plots.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "stand_in_host.h"
#include "zrtest/limited_folder.h"

namespace {
using zrsim::PlotArgument;
using Floats = std::vector<float>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Wraps a value as the long long alternative of PlotArgument, the type the record keeps for
// whole-number arguments.
PlotArgument integer(long long value) {
  return value;
}

// Calls and their arguments, as expected in a plot's record.
struct Call {
  std::string call;
  std::vector<PlotArgument> arguments;
};

std::vector<PlotArgument> integers(std::initializer_list<long long> values) {
  std::vector<PlotArgument> result;
  for (long long value : values) result.emplace_back(value);
  return result;
}

// Equal also where both hold NaN at the same place.
bool same(const PlotArgument& a, const PlotArgument& b) {
  const auto* x = std::get_if<Floats>(&a);
  const auto* y = std::get_if<Floats>(&b);
  if (x == nullptr || y == nullptr) return a == b;
  if (x->size() != y->size()) return false;
  for (std::size_t i = 0; i < x->size(); ++i)
    if (!((*x)[i] == (*y)[i] || (std::isnan((*x)[i]) && std::isnan((*y)[i])))) return false;
  return true;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t found = 0;
  // The search restarts one character past each match, so overlapping matches count, e.g. "aa"
  // occurs twice in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

// Every element carrying the class, from its '<' to the end of its text content.
std::vector<std::string> elements(const std::string& svg, const std::string& cls) {
  std::vector<std::string> found;
  const std::string marker = "class=\"" + cls + "\"";
  for (auto at = svg.find(marker); at != std::string::npos; at = svg.find(marker, at + 1)) {
    const auto begin = svg.rfind('<', at);
    // For an element with no text, the cut ends at the next element's '<', so only the element
    // itself is taken.
    found.push_back(svg.substr(begin, svg.find('<', at) - begin));
  }
  return found;
}

// The numbers of an attribute of every element carrying the class, in document order.
std::vector<double> attributes(const std::string& svg, const std::string& cls,
                               const std::string& attribute) {
  std::vector<double> values;
  for (const auto& element : elements(svg, cls)) {
    const auto at = element.find(" " + attribute + "=\"");
    if (at != std::string::npos)
      values.push_back(std::stod(element.substr(at + attribute.size() + 3)));
  }
  return values;
}

// The regression plug-in's GCV curve of fold 2 of 3, predictor 1 of 2, and the similarity
// plug-in's plots, called as those plug-ins call them; each case lists the calls the host
// must have recorded.
struct Case {
  const char* what;
  // Makes the export calls of one case on a freshly reset host.
  std::function<void()> drive;
  // One list of calls per plot, in the order the plots were created.
  std::vector<std::vector<Call>> expected;  // per plot
};

std::vector<Case> cases() {
  // The data are static so the capture-free lambdas can reach them and they outlive each call of
  // cases().
  static Floats lambdas{-3.0f, -2.5f, -2.0f, -1.5f}, gcv{0.8f, 0.6f, 0.5f, 0.7f};
  static Floats corr[3] = {{0.5f, -0.25f}, {0.75f, 0.125f}, {0.25f, 0.375f}};
  static Floats err[3] = {{1.5f, 2.5f}, {3.5f, 0.5f}, {2.0f, 4.0f}};
  static std::string p1 = "Prediction 1", p2 = "Prediction 2";
  // The category list points into p1 and p2's own characters, which live as long as the static
  // strings.
  static char* categories[] = {p1.data(), p2.data()};
  static Floats x{0.1f, 0.4f, -0.3f, 0.2f}, y{0.3f, -0.2f, 0.5f, 0.0f};
  // The strings the record is expected to hold for the two categories.
  const std::vector<std::string> names{p1, p2};

  // One bar plot of three folds with two bars each, then every setting in the order the plug-in
  // makes them.
  const auto barPlot = [](Floats* values, float low, float high, const char* title, int px,
                          int py) {
    ZRPlot plot = zrPlotBars(2, values[0].data(), "Fold 1");
    zrAddBarsToPlot(plot, 2, values[1].data(), "Fold 2");
    zrAddBarsToPlot(plot, 2, values[2].data(), "Fold 3");
    zrSetBarPlotXAxisCategories(plot, 2, categories);
    zrSetPlotColorTheme(plot, 1);
    zrSetPlotYAxisRange(plot, low, high);
    // Bar colours of -1, -1, -1, 0, 0, 0 for every fold f.
    for (int f = 0; f < 3; ++f) zrSetPlotBarColors(plot, f, -1, -1, -1, 0, 0, 0);
    zrShowPlotLegend(plot, 1, 3);
    zrSetPlotTitle(plot, title);
    zrSetPlotFontSizes(plot, 22, 15, 12);
    zrShowPlotAtPosition(plot, px, py);
    zrResizePlot(plot, 400, 300);
  };
  // Builds the expected record of barPlot, call for call in the same order, with the y range as
  // doubles.
  const auto barCalls = [&](Floats* values, double low, double high, const char* title, int px,
                            int py) {
    std::vector<Call> calls{{"zrPlotBars", {integer(2), values[0], std::string("Fold 1")}},
                            {"zrAddBarsToPlot", {integer(2), values[1], std::string("Fold 2")}},
                            {"zrAddBarsToPlot", {integer(2), values[2], std::string("Fold 3")}},
                            {"zrSetBarPlotXAxisCategories", {integer(2), names}},
                            {"zrSetPlotColorTheme", integers({1})},
                            {"zrSetPlotYAxisRange", {low, high}}};
    for (int f = 0; f < 3; ++f)
      calls.push_back({"zrSetPlotBarColors", integers({f, -1, -1, -1, 0, 0, 0})});
    calls.insert(calls.end(), {{"zrShowPlotLegend", integers({1, 3})},
                               {"zrSetPlotTitle", {std::string(title)}},
                               {"zrSetPlotFontSizes", integers({22, 15, 12})},
                               {"zrShowPlotAtPosition", integers({px, py})},
                               {"zrResizePlot", integers({400, 300})}});
    return calls;
  };
  // The record holds the float arguments widened to double, and -0.475f is not exactly -0.475, so
  // the expected values widen the same floats.
  const std::vector<Call> pointSettings{{"zrSetPlotXAxisRange", {double(-0.475f), double(0.575f)}},
                                        {"zrSetPlotYAxisRange", {double(-0.375f), double(0.675f)}}};

  // Three cases: one line plot, two bar plots, and two point plots, the second built from two
  // series.
  return {
      {"GCV line plot",
       [] {
         ZRPlot plot =
             zrPlotLine(4, lambdas.data(), gcv.data(), "Data fold n.2/3 - Predictor n.1/2");
         // Color theme 2, axis ranges, line settings and a legend, each recorded as one call.
         zrSetPlotColorTheme(plot, 2);
         zrSetPlotXAxisRange(plot, -4, 0);
         zrSetPlotYAxisRange(plot, -1, 1);
         zrSetPlotLineSizeAndColor(plot, 0, 4, -1, -1, -1, 1);
         zrShowPlotLegend(plot, 1, 3);
         zrSetPlotTitle(plot, "Ridge Regression - GCV Regularization");
         zrSetPlotFontSizes(plot, 22, 15, 12);
         zrShowPlotAtPosition(plot, 170, 80);
       },
       {{{"zrPlotLine",
          {integer(4), lambdas, gcv, std::string("Data fold n.2/3 - Predictor n.1/2")}},
         {"zrSetPlotColorTheme", integers({2})},
         {"zrSetPlotXAxisRange", {-4.0, 0.0}},
         {"zrSetPlotYAxisRange", {-1.0, 1.0}},
         {"zrSetPlotLineSizeAndColor", integers({0, 4, -1, -1, -1, 1})},
         {"zrShowPlotLegend", integers({1, 3})},
         {"zrSetPlotTitle", {std::string("Ridge Regression - GCV Regularization")}},
         {"zrSetPlotFontSizes", integers({22, 15, 12})},
         {"zrShowPlotAtPosition", integers({170, 80})}}}},
      {"correlation and error bar plots of three folds",
       [barPlot] {
         // One case makes two plots, one for correlations on -1 to 1 and one for errors on 0 to
         // 10.
         barPlot(corr, -1, 1, "Prediction correlations", 0, 0);
         barPlot(err, 0, 10, "Prediction error (MSE)", 850, 400);
       },
       {barCalls(corr, -1, 1, "Prediction correlations", 0, 0),
        barCalls(err, 0, 10, "Prediction error (MSE)", 850, 400)}},
      {"similarity point plots with an added series",
       [] {
         // All four points as one series on one plot.
         ZRPlot all = zrPlotPoints(4, x.data(), y.data(), "Unclassified");
         zrSetPlotXAxisRange(all, -0.475f, 0.575f);
         zrSetPlotYAxisRange(all, -0.375f, 0.675f);
         zrSetPlotMarkerSizeAndColor(all, 0, 1, 0, -1, -1, -1, -1, -1, -1);
         // Series "A" takes the first two points and "B" the last two, recorded as those slices of
         // x and y.
         ZRPlot classes = zrPlotPoints(2, x.data(), y.data(), "A");
         zrAddPointsToPlot(classes, 2, x.data() + 2, y.data() + 2, "B");
         zrSetPlotXAxisRange(classes, -0.475f, 0.575f);
         zrSetPlotYAxisRange(classes, -0.375f, 0.675f);
         for (int series = 1; series <= 2; ++series)
           zrSetPlotMarkerSizeAndColor(classes, series, 1, 0, -1, -1, -1, -1, -1, -1);
       },
       {{{"zrPlotPoints", {integer(4), x, y, std::string("Unclassified")}},
         pointSettings[0],
         pointSettings[1],
         {"zrSetPlotMarkerSizeAndColor", integers({0, 1, 0, -1, -1, -1, -1, -1, -1})}},
        {{"zrPlotPoints",
          {integer(2), Floats(x.begin(), x.begin() + 2), Floats(y.begin(), y.begin() + 2),
           std::string("A")}},
         {"zrAddPointsToPlot",
          {integer(2), Floats(x.begin() + 2, x.end()), Floats(y.begin() + 2, y.end()),
           std::string("B")}},
         pointSettings[0],
         pointSettings[1],
         {"zrSetPlotMarkerSizeAndColor", integers({1, 1, 0, -1, -1, -1, -1, -1, -1})},
         {"zrSetPlotMarkerSizeAndColor", integers({2, 1, 0, -1, -1, -1, -1, -1, -1})}}}},
  };
}

TEST_F(StandInHost, PlotsRecordEveryCallWithItsArguments) {
  // Each case runs on a reset host and must leave no setup error.
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    zrsim::reset();
    c.drive();
    EXPECT_TRUE(zrsim::errors().empty());
    const auto plots = zrsim::plots();
    // One plot per creating call, each listing its own calls.
    ASSERT_EQ(plots.size(), c.expected.size());
    for (std::size_t p = 0; p < plots.size(); ++p) {
      SCOPED_TRACE("plot " + std::to_string(p));
      const auto& calls = plots[p].calls;
      ASSERT_EQ(calls.size(), c.expected[p].size());
      for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(c.expected[p][i].call);
        EXPECT_EQ(calls[i].call, c.expected[p][i].call);
        ASSERT_EQ(calls[i].arguments.size(), c.expected[p][i].arguments.size());
        // Arguments are compared with same(), so NaN in an array matches NaN.
        for (std::size_t a = 0; a < calls[i].arguments.size(); ++a)
          EXPECT_TRUE(same(calls[i].arguments[a], c.expected[p][i].arguments[a]))
              << "argument " << a;
        // A call the host took as given carries no note.
        EXPECT_EQ(calls[i].note, "");
      }
    }
    // Handles are distinct; the state the calls leave is what the drawing uses.
    for (std::size_t p = 1; p < plots.size(); ++p) EXPECT_NE(plots[p].handle, plots[0].handle);
  }
  zrsim::reset();
  // Reruns the bar-plot case to check the state its calls leave on each plot.
  cases()[1].drive();
  const auto bars = zrsim::plots();
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].kind, "bars");
  EXPECT_EQ(bars[0].series.size(), 3u);
  EXPECT_EQ(bars[0].categories, (std::vector<std::string>{"Prediction 1", "Prediction 2"}));
  EXPECT_EQ(bars[1].title, "Prediction error (MSE)");
  ASSERT_TRUE(bars[1].yRange.has_value());
  EXPECT_EQ(bars[1].yRange->maximum, 10.0f);
  // Only the y range was set, so the x range stays unset.
  EXPECT_FALSE(bars[1].xRange.has_value());
  // The size is the 400 x 300 of the resize.
  EXPECT_EQ(bars[1].width, 400);
  EXPECT_EQ(bars[1].height, 300);
}

TEST_F(StandInHost, PlotDataAreCopiedAndMissingSeriesNoted) {
  // The series data and name are changed after the calls to show the record kept copies.
  Floats x{1, 2, 3}, y{4, 5, 6};
  std::string name = "series";
  ZRPlot plot = zrPlotPoints(3, x.data(), y.data(), name.c_str());
  x[0] = y[0] = 99;
  name[0] = 'S';
  std::string first = "one", second = "two";
  // A null entry in a category list is kept as an empty name.
  char* categories[] = {first.data(), nullptr, second.data()};
  // Zero values add no series but still create the plot.
  ZRPlot bars = zrPlotBars(0, y.data(), "none");
  zrSetBarPlotXAxisCategories(bars, 3, categories);
  // Changing a category string after the call leaves the recorded one unchanged.
  first[0] = 'O';
  zrAddBarsToPlot(bars, 2, nullptr, "null values");
  zrAddBarsToPlot(bars, -1, y.data(), "negative count");
  zrAddPointsToPlot(plot, 3, nullptr, y.data(), "null x");
  // A null category list on a points plot is noted and sets no categories.
  zrSetBarPlotXAxisCategories(plot, 2, nullptr);

  ASSERT_NE(bars, nullptr);  // a creating call without a series still returns its plot
  EXPECT_NE(bars, plot);
  const auto plots = zrsim::plots();
  ASSERT_EQ(plots.size(), 2u);
  ASSERT_EQ(plots[0].series.size(), 1u);
  EXPECT_EQ(plots[0].series[0].x, (Floats{1, 2, 3}));
  EXPECT_EQ(plots[0].series[0].y, (Floats{4, 5, 6}));
  EXPECT_EQ(plots[0].series[0].name, "series");
  // Every series call on the bar plot was refused, so it has none.
  EXPECT_TRUE(plots[1].series.empty());
  EXPECT_EQ(plots[1].categories, (std::vector<std::string>{"one", "", "two"}));

  // The plot, the index of the call in that plot's record, the export's name and the note it must
  // carry.
  const struct {
    std::size_t plot, call;
    const char* name;
    const char* note;
  } noted[] = {
      {1, 0, "zrPlotBars", "no series added: 0 values"},
      {1, 2, "zrAddBarsToPlot", "no series added: a null array"},
      {1, 3, "zrAddBarsToPlot", "no series added: -1 values"},
      {0, 1, "zrAddPointsToPlot", "no series added: a null array"},
      {0, 2, "zrSetBarPlotXAxisCategories", "no categories: a null list"},
  };
  for (const auto& n : noted) {
    SCOPED_TRACE(n.note);
    const auto& call = plots[n.plot].calls[n.call];
    EXPECT_EQ(call.call, n.name);
    EXPECT_EQ(call.note, n.note);
  }
  // The null array is recorded as null, the other one as passed.
  const auto& nullX = plots[0].calls[1].arguments;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(nullX[1]));
  // The array holds 99 at its start because y[0] was changed before this call.
  EXPECT_EQ(std::get<Floats>(nullX[2]), (Floats{99, 5, 6}));

  // A series of another kind is kept in the record but not drawn.
  zrAddPointsToPlot(bars, 3, x.data(), y.data(), "points on bars");
  const auto mixed = zrsim::plots()[1];
  EXPECT_EQ(mixed.calls.back().note, "a points series on a bars plot is not drawn");
  // Holds only the points series, since the bar plot had none before.
  ASSERT_EQ(mixed.series.size(), 1u);
  const std::string svg = zrsim::plotSvg(mixed);
  EXPECT_EQ(count(svg, "class=\"marker\""), 0u);
  EXPECT_EQ(svg.find("points on bars"), std::string::npos);
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(StandInHost, UnknownPlotHandlesAreSetupErrors) {
  // A pointer to a local int is no plot handle, nor is a null handle.
  Floats values{1, 2};
  ZRPlot plot = zrPlotBars(2, values.data(), "kept");
  int marker = 0;
  ZRPlot unknown = &marker;
  const std::vector<std::pair<const char*, std::function<int()>>> calls{
      {"zrAddBarsToPlot", [&] { return zrAddBarsToPlot(unknown, 2, values.data(), "x"); }},
      {"zrAddPointsToPlot",
       [&] { return zrAddPointsToPlot(unknown, 2, values.data(), values.data(), "x"); }},
      {"zrSetPlotTitle", [&] { return zrSetPlotTitle(unknown, "t"); }},
      {"zrSetPlotYAxisRange", [&] { return zrSetPlotYAxisRange(unknown, 0, 1); }},
      {"zrSetPlotBarColors", [&] { return zrSetPlotBarColors(unknown, 0, 1, 2, 3, 4, 5, 6); }},
      {"zrShowPlotLegend", [&] { return zrShowPlotLegend(nullptr, 1, 3); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const auto before = zrsim::errors().size();
    // Each call returns 0 and adds exactly one setup error naming its export.
    EXPECT_EQ(call(), 0);
    ASSERT_EQ(zrsim::errors().size(), before + 1);
    EXPECT_NE(zrsim::errors().back().find(std::string(name) + ": unknown plot handle"),
              std::string::npos)
        << zrsim::errors().back();
  }
  EXPECT_EQ(zrsim::plots()[0].calls.size(), 1u);  // nothing recorded on the real plot

  // A handle from before a reset is not given out again.
  zrsim::reset();
  EXPECT_EQ(zrSetPlotTitle(plot, "after reset"), 0);
  EXPECT_EQ(zrsim::errors().size(), 1u);
  ZRPlot again = zrPlotBars(2, values.data(), "new");
  // The new plot's handle differs from the one before the reset.
  EXPECT_NE(again, plot);
}

TEST_F(StandInHost, EmptyRangesAreRecordedAndTheDataRangeDrawn) {
  Floats x{0, 1}, y{0, 1};
  ZRPlot plot = zrPlotPoints(2, x.data(), y.data(), "corners");
  // An x range of 2 to 2, a y range running backwards and a width of 0 are each noted and not
  // applied.
  zrSetPlotXAxisRange(plot, 2, 2);
  zrSetPlotYAxisRange(plot, 5, -5);
  zrResizePlot(plot, 0, 300);
  const auto recorded = zrsim::plots()[0];
  for (std::size_t i = 1; i <= 3; ++i) EXPECT_FALSE(recorded.calls[i].note.empty()) << i;
  // The record keeps the arguments as passed, 5 first for the y range.
  EXPECT_EQ(std::get<double>(recorded.calls[2].arguments[0]), 5.0);
  EXPECT_FALSE(recorded.xRange.has_value());
  // The zero width is not applied, so the plot keeps the width of 640.
  EXPECT_EQ(recorded.width, 640);

  // The data's range spans the axes: the corners of the data are the corners of the frame.
  const std::string svg = zrsim::plotSvg(recorded);
  // The frame's position and size come from the axes element's attributes.
  const double left = attributes(svg, "axes", "x")[0], top = attributes(svg, "axes", "y")[0];
  const double width = attributes(svg, "axes", "width")[0];
  const double height = attributes(svg, "axes", "height")[0];
  // SVG y grows downward, so the data point (0, 0) lies at the frame's left bottom and (1, 1) at
  // its right top.
  EXPECT_EQ(attributes(svg, "marker", "cx"), (std::vector<double>{left, left + width}));
  EXPECT_EQ(attributes(svg, "marker", "cy"), (std::vector<double>{top + height, top}));
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(StandInHost, SvgDrawsFiniteValuesOnlyWithTitlesAndNames) {
  // Only y values 1, 2, 3 and 4 at x 0, 2, 3 and 5 are finite.
  Floats x{0, 1, 2, 3, 4, 5, 6}, y{1, kNaN, 2, 3, kInf, 4, -kInf};
  // The series name holds each character that needs escaping in XML.
  ZRPlot line = zrPlotLine(7, x.data(), y.data(), "GCV <fold> & \"1\"");
  // The byte 0xff must come out as the replacement character U+FFFD.
  zrSetPlotTitle(line, "Ridge \xff title");  // not UTF-8
  ZRPlot points = zrPlotPoints(7, x.data(), y.data(), "points");
  Floats x2{kNaN, 0.5f};
  // The first point of the second series has x NaN, so only (0.5, 1) is drawn.
  zrAddPointsToPlot(points, 2, x2.data(), x.data(), "second");
  Floats values{0.5f, kNaN, -0.25f};
  // The first series draws 0.5 and -0.25 and the second, starting at the NaN, draws only -0.25.
  ZRPlot bars = zrPlotBars(3, values.data(), "Fold 1");
  zrAddBarsToPlot(bars, 2, values.data() + 1, "Fold 2");
  zrResizePlot(bars, 400, 300);
  (void)line;
  (void)points;

  const auto plots = zrsim::plots();
  const std::string lineSvg = zrsim::plotSvg(plots[0]);
  const std::string pointSvg = zrsim::plotSvg(plots[1]);
  const std::string barSvg = zrsim::plotSvg(plots[2]);
  // The line breaks at every non-finite value: (0,1) | (2,2) (3,3) | (5,4).
  EXPECT_EQ(count(lineSvg, "class=\"line\""), 1u);
  // The run of two points is one line and each single point between breaks is a line point of its
  // own.
  EXPECT_EQ(count(lineSvg, "class=\"line-point\""), 2u);
  EXPECT_NE(lineSvg.find("GCV &lt;fold&gt; &amp; &quot;1&quot;"), std::string::npos);
  EXPECT_NE(lineSvg.find("Ridge \xef\xbf\xbd title"), std::string::npos);
  EXPECT_EQ(lineSvg.find('\xff'), std::string::npos);
  // One marker per finite point: 4 of the first series, 1 of the second.
  EXPECT_EQ(count(pointSvg, "class=\"marker\""), 5u);
  EXPECT_NE(pointSvg.find(">second</text>"), std::string::npos);
  // One bar per finite value: 2 of the first series, 1 of the second; 3 categories.
  EXPECT_EQ(count(barSvg, "class=\"bar\""), 3u);
  // No categories were set, yet three category labels are drawn, as many as the longest series has
  // values.
  EXPECT_EQ(count(barSvg, "class=\"category\""), 3u);
  EXPECT_NE(barSvg.find("width=\"400\" height=\"300\""), std::string::npos);
  // Non-finite values do not stretch the ranges: the ticks span the finite points' x, 0 to 5,
  // and y, 1 to 4.
  std::vector<double> ticks;
  // Each tick label's text follows the '>' of its element and is parsed as a number.
  for (const auto& element : elements(lineSvg, "tick-label"))
    ticks.push_back(std::stod(element.substr(element.find('>') + 1)));
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(*std::min_element(ticks.begin(), ticks.end()), 0.0);
  // The largest tick is 5, the largest finite x, since the finite y values stay within 1 to 4.
  EXPECT_EQ(*std::max_element(ticks.begin(), ticks.end()), 5.0);
  EXPECT_EQ(lineSvg.find("inf"), std::string::npos);
  EXPECT_EQ(lineSvg.find("nan"), std::string::npos);

  // One file per plot, named plot_1.svg onward in the order the plots were created.
  const auto written = zrsim::writePlotsSvg(folder_ / "svg");
  ASSERT_TRUE(written.has_value());
  ASSERT_EQ(written->size(), 3u);
  EXPECT_EQ((*written)[2], folder_ / "svg/plot_3.svg");
  // The written file is the same text plotSvg gives for that plot.
  EXPECT_EQ(zrtest::ReadFileText((*written)[2]), barSvg);
  EXPECT_TRUE(zrsim::errors().empty());
}

// A drawing the system refuses leaves no part under its name and the drawing that was there as
// it was; the error names the file and the system's reason. A full disk takes a drawing whose
// bytes fit in the room of the one before it, as a plain write would.
TEST_F(StandInHost, SvgFilesAreWrittenWholeOrNotLeft) {
  Floats x{0, 1, 2}, y{1, 3, 2};
  zrPlotLine(3, x.data(), y.data(), "line");
  const std::string before = "<svg>an earlier run's plot</svg>\n";
  // A folder with room gives the bytes of the drawing as written without limits.
  zrtest::TempDir roomy("plots");
  ASSERT_TRUE(zrsim::writePlotsSvg(roomy.path().string()).has_value());
  const std::string drawing = zrtest::ReadFileText(roomy / "plot_1.svg");
  struct Case {
    const char* title;
    bool readOnly;  // else full
    bool fileBefore;
    const char* reason;  // null: written
  };
  const Case cases[] = {
      {"full, a new drawing", false, false, "No space left on device"},
      {"full, a drawing before that holds room for the new one", false, true, nullptr},
      {"read-only, a drawing before", true, true, "Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A folder of 64 KiB that can be filled or made read-only; where the system cannot make one,
    // the test is skipped.
    zrtest::LimitedFolder disk(64 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    if (c.fileBefore) zrtest::WriteFileText(disk / "plot_1.svg", before);
    if (c.readOnly)
      disk.MakeReadOnly();
    else
      disk.Fill(0);
    const auto errors = zrsim::errors().size();
    // A value comes back exactly when the case expects the drawing written.
    EXPECT_EQ(zrsim::writePlotsSvg(disk.path().string()).has_value(), c.reason == nullptr);
    if (!c.reason) {
      EXPECT_EQ(zrsim::errors().size(), errors);
      // The new drawing replaces the earlier one whole and leaves no other file beside it.
      EXPECT_EQ(zrtest::ReadFileText(disk / "plot_1.svg"), drawing);
      EXPECT_EQ(disk.Names(), std::set<std::string>{"plot_1.svg"});
      continue;
    }
    ASSERT_EQ(zrsim::errors().size(), errors + 1);
    // The one error names the file and the reason the system gave.
    EXPECT_EQ(zrsim::errors().back(),
              "plots: cannot write " + disk / "plot_1.svg" + ": " + c.reason);
    if (c.fileBefore) {
      // A refused write leaves the earlier drawing's bytes and adds no file.
      EXPECT_EQ(zrtest::ReadFileText(disk / "plot_1.svg"), before);
      EXPECT_EQ(disk.Names(), std::set<std::string>{"plot_1.svg"});
    } else {
      // With no drawing before, the refused write leaves the folder empty.
      EXPECT_EQ(disk.Names(), std::set<std::string>{});
    }
  }
}

}  // namespace
