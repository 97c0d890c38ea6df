// Plots drawn as SVG, so a person can see what a plug-in showed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "state.h"
#include "zr/whole_file.h"

namespace zrsim {
namespace {

// Colours are chosen by a series' index in the whole plot, so the legend and the drawing agree; a
// ninth series reuses the first colour.
constexpr const char* kPalette[] = {"#2b6cb0", "#c53030", "#2f855a", "#b7791f",
                                    "#6b46c1", "#2c7a7b", "#d53f8c", "#4a5568"};

const char* colour(std::size_t series) {
  return kPalette[series % (sizeof kPalette / sizeof kPalette[0])];
}

// Appends one UTF-8 sequence starting at `at` when it is well formed; its length, or 0.
std::size_t utf8Sequence(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // Leads 0x80 to 0xc1 (continuation bytes and overlong two-byte leads) and 0xf5 up start no
  // sequence.
  std::size_t length = lead < 0x80                   ? 1
                       : lead >= 0xc2 && lead < 0xe0 ? 2
                       : lead >= 0xe0 && lead < 0xf0 ? 3
                       : lead >= 0xf0 && lead < 0xf5 ? 4
                                                     : 0;
  // A sequence cut off by the end of the text counts as malformed.
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((lead == 0xe0 && byte(at + 1) < 0xa0) || (lead == 0xed && byte(at + 1) >= 0xa0) ||
      (lead == 0xf0 && byte(at + 1) < 0x90) || (lead == 0xf4 && byte(at + 1) >= 0x90))
    return 0;
  return length;
}

// A plug-in's text as XML character data: markup escaped, bytes that are not well-formed
// UTF-8 and control characters XML cannot hold replaced by U+FFFD.
std::string escaped(const std::string& text) {
  // A malformed lead costs one byte and one U+FFFD, so the bytes after it are examined afresh;
  // newline and carriage return are replaced too, while tab is kept.
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8Sequence(text, at);
    const char c = text[at];
    if (length == 0 || (length == 1 && static_cast<unsigned char>(c) < 0x20 && c != '\t')) {
      out += "\xef\xbf\xbd";
      at += length == 0 ? 1 : length;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // The whole sequence is copied, so multi-byte characters pass unchanged.
        out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

std::string number(double value) {
  char buffer[32];
  // Clamping keeps coordinates far outside the plot short enough for the buffer.
  std::snprintf(buffer, sizeof buffer, "%.2f", std::clamp(value, -1e6, 1e6));
  return buffer;
}

std::string label(double value) {
  char buffer[32];
  // Shortest form: 0.2 prints as 0.2, 1000000 as 1e+06.
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

// any stays false until the first take, so low and high start from the first value rather than
// from zero.
struct Range {
  double low = 0.0, high = 0.0;
  bool any = false;

  void take(double value) {
    low = any ? std::min(low, value) : value;
    high = any ? std::max(high, value) : value;
    any = true;
  }
  // The set range when the plug-in gave a usable one, else the data's, widened when it is a
  // single value.
  Range drawn(const std::optional<AxisRange>& set) const {
    if (set) return {set->minimum, set->maximum, true};
    // No data gives 0 to 1; a single value 100 is padded by 5 to 95 to 105, and 0 by the 0.5 floor
    // to -0.5 to 0.5.
    if (!any) return {0.0, 1.0, true};
    if (low < high) return *this;
    const double pad = std::max(std::fabs(low) * 0.05, 0.5);
    return {low - pad, high + pad, true};
  }
};

// Tick values at a step of 1, 2 or 5 times a power of ten, about five over the range.
std::vector<double> ticks(const Range& range) {
  // Example: 0 to 37 gives raw 7.4, scaled 7.4, step 10 and ticks 0, 10, 20, 30; 0 to 1 gives raw
  // 0.2, magnitude 0.1, step 0.2 and six ticks. An empty or non-finite span gives none.
  const double span = range.high - range.low;
  const double raw = span / 5.0;
  if (!(raw > 0.0) || !std::isfinite(raw)) return {};
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double scaled = raw / magnitude;
  const double step = (scaled < 1.5   ? 1.0
                       : scaled < 3.0 ? 2.0
                       : scaled < 7.0 ? 5.0
                                      : 10.0) *
                      magnitude;
  std::vector<double> result;
  // The small tolerance keeps the top tick despite rounding in the repeated additions, at most 20
  // ticks are made, and a value within rounding of zero is written as 0 so its label is not a tiny
  // exponent.
  for (double tick = std::ceil(range.low / step) * step;
       tick <= range.high + step * 1e-9 && result.size() < 20; tick += step)
    result.push_back(std::fabs(tick) < step * 1e-9 ? 0.0 : tick);
  return result;
}

class Canvas {
 public:
  // Margins are fixed at 72 left, 44 top and 56 bottom. The legend takes 6 pixels per byte of the
  // longest name plus 40: at width 600 with a 10-byte name it is 100, leaving 428 for the plot;
  // without a legend 20 is kept. Width and height never drop below 10.
  explicit Canvas(const Plot& plot) : plot_(plot) {
    // The legend's column is as wide as its longest name needs, up to half the plot.
    std::size_t longest = 0;
    for (const auto& series : plot.series) longest = std::max(longest, series.name.size());
    const int legend = plot.legend && !plot.series.empty()
                           ? std::min(static_cast<int>(longest) * 6 + 40, plot.width / 2)
                           : 20;
    left_ = 72;
    top_ = 44;
    width_ = std::max(plot.width - left_ - legend, 10);
    height_ = std::max(plot.height - top_ - 56, 10);
  }

  // Linear maps from data to pixels; y is flipped because SVG's y grows downward, so ys_.high
  // lands on top_.
  double x(double value) const { return left_ + (value - xs_.low) / (xs_.high - xs_.low) * width_; }
  double y(double value) const {
    return top_ + height_ - (value - ys_.low) / (ys_.high - ys_.low) * height_;
  }

  std::string draw() {
    // A bars plot draws only bar series and any other plot only the non-bar ones; the ranges come
    // from finite values of those series alone, and groups is the longest such series or the
    // category count if larger.
    const bool bars = plot_.kind == "bars";
    Range xData, yData;
    std::size_t groups = plot_.categories.size();
    for (const auto& series : plot_.series) {
      if ((series.kind == "bars") != bars) continue;
      for (std::size_t i = 0; i < series.y.size(); ++i) {
        if (bars && std::isfinite(series.y[i])) yData.take(series.y[i]);
        if (!bars && std::isfinite(series.x[i]) && std::isfinite(series.y[i])) {
          xData.take(series.x[i]);
          yData.take(series.y[i]);
        }
      }
      groups = std::max(groups, series.y.size());
    }
    // Taking zero keeps the bars' base inside the y range.
    if (bars && yData.any) yData.take(0.0);  // bars stand on zero
    // Bar groups sit on unit slots from 0 to groups, so any set x range is ignored for bars.
    xs_ = bars ? Range{0.0, double(std::max<std::size_t>(groups, 1)), true}
               : xData.drawn(plot_.xRange);
    ys_ = yData.drawn(plot_.yRange);

    out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(plot_.width) +
            "\" height=\"" + std::to_string(plot_.height) + "\" viewBox=\"0 0 " +
            std::to_string(plot_.width) + " " + std::to_string(plot_.height) +
            "\" font-family=\"sans-serif\">\n";
    out_ += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out_ += "<defs><clipPath id=\"area\"><rect x=\"" + number(left_) + "\" y=\"" + number(top_) +
            "\" width=\"" + number(width_) + "\" height=\"" + number(height_) +
            "\"/></clipPath></defs>\n";
    if (!plot_.title.empty())
      out_ += "<text class=\"title\" x=\"" + number(plot_.width / 2.0) +
              "\" y=\"28\" text-anchor=\"middle\" font-size=\"18\">" + escaped(plot_.title) +
              "</text>\n";
    axes(bars, groups);
    // Clipping to the plot area keeps data outside a set range from drawing over the axes and
    // margins.
    out_ += "<g clip-path=\"url(#area)\">\n";
    std::size_t drawn = 0;
    for (std::size_t s = 0; s < plot_.series.size(); ++s) {
      const auto& series = plot_.series[s];
      if ((series.kind == "bars") != bars) continue;
      out_ += "<g class=\"series\">\n";
      if (series.kind == "points") markers(series, colour(s));
      if (series.kind == "line") lines(series, colour(s));
      if (series.kind == "bars") barsOf(series, colour(s), drawn, groups);
      out_ += "</g>\n";
      // Counts only drawn series, so each bar series gets its own slot index.
      ++drawn;
    }
    out_ += "</g>\n";
    if (plot_.legend) legend(bars);
    out_ += "</svg>\n";
    return std::move(out_);
  }

 private:
  // Y ticks are always drawn; a bars plot labels each group centre with its category, or its
  // 1-based number past the categories given, instead of x ticks.
  void axes(bool bars, std::size_t groups) {
    out_ += "<rect class=\"axes\" x=\"" + number(left_) + "\" y=\"" + number(top_) + "\" width=\"" +
            number(width_) + "\" height=\"" + number(height_) +
            "\" fill=\"none\" stroke=\"black\"/>\n";
    const double bottom = top_ + height_;
    for (double tick : ticks(ys_)) {
      out_ += "<line class=\"tick\" x1=\"" + number(left_ - 5) + "\" y1=\"" + number(y(tick)) +
              "\" x2=\"" + number(left_) + "\" y2=\"" + number(y(tick)) + "\" stroke=\"black\"/>";
      out_ += "<text class=\"tick-label\" x=\"" + number(left_ - 8) + "\" y=\"" +
              number(y(tick) + 4) + "\" text-anchor=\"end\" font-size=\"11\">" + label(tick) +
              "</text>\n";
    }
    if (bars) {
      for (std::size_t g = 0; g < groups; ++g) {
        const std::string name =
            g < plot_.categories.size() ? plot_.categories[g] : std::to_string(g + 1);
        out_ += "<text class=\"category\" x=\"" + number(x(g + 0.5)) + "\" y=\"" +
                number(bottom + 18) + "\" text-anchor=\"middle\" font-size=\"11\">" +
                escaped(name) + "</text>\n";
      }
      return;
    }
    for (double tick : ticks(xs_)) {
      out_ += "<line class=\"tick\" x1=\"" + number(x(tick)) + "\" y1=\"" + number(bottom) +
              "\" x2=\"" + number(x(tick)) + "\" y2=\"" + number(bottom + 5) +
              "\" stroke=\"black\"/>";
      out_ += "<text class=\"tick-label\" x=\"" + number(x(tick)) + "\" y=\"" +
              number(bottom + 18) + "\" text-anchor=\"middle\" font-size=\"11\">" + label(tick) +
              "</text>\n";
    }
  }

  void markers(const PlotSeries& series, const char* fill) {
    for (std::size_t i = 0; i < series.y.size(); ++i)
      if (std::isfinite(series.x[i]) && std::isfinite(series.y[i]))
        out_ += "<circle class=\"marker\" cx=\"" + number(x(series.x[i])) + "\" cy=\"" +
                number(y(series.y[i])) + "\" r=\"4\" fill=\"" + fill + "\"/>\n";
  }

  // One polyline per run of finite points: a non-finite value breaks the line. A run of one
  // point, which a polyline would not show, is a dot.
  void lines(const PlotSeries& series, const char* stroke) {
    std::string points;
    std::size_t run = 0;
    // A run of one leaves points as a single "x,y", split at the comma into the dot's centre.
    const auto flush = [&] {
      if (run == 1) {
        const auto comma = points.find(',');
        out_ += "<circle class=\"line-point\" cx=\"" + points.substr(0, comma) + "\" cy=\"" +
                points.substr(comma + 1) + "\" r=\"2\" fill=\"" + stroke + "\"/>\n";
      } else if (run > 1) {
        out_ += "<polyline class=\"line\" fill=\"none\" stroke=\"" + std::string(stroke) +
                "\" stroke-width=\"2\" points=\"" + points + "\"/>\n";
      }
      points.clear();
      run = 0;
    };
    for (std::size_t i = 0; i < series.y.size(); ++i) {
      if (!std::isfinite(series.x[i]) || !std::isfinite(series.y[i])) {
        flush();
        continue;
      }
      if (run++ > 0) points += ' ';
      points += number(x(series.x[i])) + "," + number(y(series.y[i]));
    }
    flush();
  }

  void barsOf(const PlotSeries& series, const char* fill, std::size_t index, std::size_t groups) {
    std::size_t count = 0;
    // Every bar series in the plot counts, which matches the drawn ones since a bars plot draws
    // only those.
    for (const auto& other : plot_.series) count += other.kind == "bars";
    // Each group spends 0.8 of its unit on bars, starting 0.1 in: with two series, series 0 covers
    // g+0.1 to g+0.5 and series 1 g+0.5 to g+0.9.
    const double slot = 0.8 / static_cast<double>(std::max<std::size_t>(count, 1));
    // The base is zero, clamped into the y range so bars start at the axis edge when a set range
    // excludes zero; min and fabs let negative bars hang down with a positive height.
    const double base = y(std::clamp(0.0, ys_.low, ys_.high));
    for (std::size_t g = 0; g < series.y.size() && g < groups; ++g) {
      if (!std::isfinite(series.y[g])) continue;
      const double top = y(series.y[g]);
      const double from = x(g + 0.1 + slot * index);
      out_ += "<rect class=\"bar\" x=\"" + number(from) + "\" y=\"" + number(std::min(top, base)) +
              "\" width=\"" + number(x(g + 0.1 + slot * (index + 1)) - from) + "\" height=\"" +
              number(std::fabs(top - base)) + "\" fill=\"" + fill + "\"/>\n";
    }
  }

  // Entries run down a column just right of the plot area, 16 pixels apart, for the same series
  // draw() drew and in the same colours.
  void legend(bool bars) {
    double at = top_ + 10;
    out_ += "<g class=\"legend\">\n";
    for (std::size_t s = 0; s < plot_.series.size(); ++s) {
      const auto& series = plot_.series[s];
      if ((series.kind == "bars") != bars) continue;
      const double from = left_ + width_ + 14;
      out_ += "<rect x=\"" + number(from) + "\" y=\"" + number(at - 9) +
              "\" width=\"10\" height=\"10\" fill=\"" + colour(s) + "\"/>";
      out_ += "<text class=\"legend-name\" x=\"" + number(from + 16) + "\" y=\"" + number(at) +
              "\" font-size=\"11\">" + escaped(series.name) + "</text>\n";
      at += 16;
    }
    out_ += "</g>\n";
  }

  const Plot& plot_;
  int left_, top_, width_, height_;
  Range xs_, ys_;
  std::string out_;
};

}  // namespace

std::string plotSvg(const Plot& plot) {
  return Canvas(plot).draw();
}

// The folder may already exist. Plots are written as plot_1.svg, plot_2.svg and so on in state
// order; the first failure returns nullopt, leaving files already written in place.
std::optional<std::vector<std::string>> writePlotsSvg(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    detail::setupError("plots: cannot make the folder " + folder + ": " + error.message());
    return std::nullopt;
  }
  std::vector<std::string> written;
  const auto& all = detail::state().plots;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string path =
        (fs::path(folder) / ("plot_" + std::to_string(i + 1) + ".svg")).string();
    const std::string problem = zr::writeWholeFile(path, plotSvg(all[i]));
    if (!problem.empty()) {
      detail::setupError("plots: cannot write " + problem);
      return std::nullopt;
    }
    written.push_back(path);
  }
  return written;
}

}  // namespace zrsim
