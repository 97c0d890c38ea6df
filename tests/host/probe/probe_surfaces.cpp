// The probe's commands on surfaces and plots (name set C): what the similarity plot reads of
// POIs and surface maps, and the plots the regression and similarity plug-ins show.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "probe_commands.h"
#include "zr/host_records.h"

namespace probe {
namespace {
void log(const std::string& text) {
  zrLogText(("// Probe> " + text).c_str());
}

std::string parameter(const char* name) {
  std::vector<char> value(ZR_MAX_TEXT);
  zrGetStringParameter(name, value.data());
  return value.data();
}
}  // namespace

// Loads the POIs and surface maps the parameters name onto the current mesh and logs what the
// host then holds: counts, names, the first vertex and value of each.
bool surfaces() {
  if (!zrLoadPOIs(parameter("POIFile").c_str())) return false;
  zrDeleteSMPsOfCurrentSRF();
  if (!zrLoadSMPsToCurrentSRF(parameter("SMPFile").c_str())) return false;
  POIs_Header pois;
  SMPs_Header maps;
  if (!zrGetPOIs(&pois) || !zrGetSMPsOfCurrentSRF(&maps)) return false;
  log("POIs " + std::to_string(pois.NrOfPOIs) + " from " + pois.POIFileName);
  for (int i = 0; i < pois.NrOfPOIs; ++i) {
    POI_Header poi;
    const int* vertices = zrGetPOI(i, &poi);
    log("POI " + std::string(poi.Name) + ": " + std::to_string(poi.NrOfVertices) + " vertices" +
        (poi.NrOfVertices > 0 ? ", first " + std::to_string(vertices[0]) : ""));
  }
  log("maps " + std::to_string(maps.NrOfMaps) + " of " + std::to_string(maps.NrOfVertices) +
      " vertices from " + maps.SMPFileName);
  for (int m = 0; m < maps.NrOfMaps; ++m) {
    SMP_Header map;
    const float* values = zrGetSMPOfCurrentSRF(m, &map);
    log("map " + std::string(map.MapName) +
        (maps.NrOfVertices > 0 ? ": first " + std::to_string(values[0]) : ""));
  }
  return true;
}

// A line plot as the regression plug-in draws its GCV curve (with values a plot must skip),
// its two bar plots of three folds, and the similarity plug-in's two point plots.
bool plots() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> lambdas{-3, -2, -1, 0, 1, 2, 3};
  std::vector<float> gcv{2.5f, 1.5f, nan, 0.75f, inf, 1.25f, -inf};
  ZRPlot line = zrPlotLine(7, lambdas.data(), gcv.data(), "Data fold n.1/3 - Predictor n.1/2");
  zrSetPlotColorTheme(line, 2);
  zrSetPlotXAxisRange(line, -4, 4);
  zrSetPlotYAxisRange(line, -1, 3);
  zrSetPlotLineSizeAndColor(line, 0, 4, -1, -1, -1, 1);
  zrShowPlotLegend(line, 1, 3);
  zrSetPlotTitle(line, "Ridge Regression - GCV Regularization");
  zrSetPlotFontSizes(line, 22, 15, 12);
  zrShowPlotAtPosition(line, 170, 80);

  std::string category1 = "Prediction 1", category2 = "Prediction 2";
  char* categories[] = {category1.data(), category2.data()};
  const float correlations[3][2] = {{0.5f, -0.25f}, {0.75f, 0.125f}, {nan, 0.375f}};
  const float errors[3][2] = {{1.5f, 2.5f}, {3.5f, 0.5f}, {2.0f, 4.0f}};
  const struct {
    const float (*values)[2];
    float top;
    const char* title;
    int x, y;
  } barPlots[] = {{correlations, 1, "Prediction correlations", 0, 0},
                  {errors, 10, "Prediction error (MSE)", 850, 400}};
  for (const auto& bars : barPlots) {
    float first[2] = {bars.values[0][0], bars.values[0][1]};
    ZRPlot plot = zrPlotBars(2, first, "Fold 1");
    for (int f = 1; f < 3; ++f) {
      float values[2] = {bars.values[f][0], bars.values[f][1]};
      zrAddBarsToPlot(plot, 2, values, ("Fold " + std::to_string(f + 1)).c_str());
    }
    zrSetBarPlotXAxisCategories(plot, 2, categories);
    zrSetPlotColorTheme(plot, 1);
    zrSetPlotYAxisRange(plot, bars.top == 1 ? -1 : 0, bars.top);
    for (int f = 0; f < 3; ++f) zrSetPlotBarColors(plot, f, -1, -1, -1, 0, 0, 0);
    zrShowPlotLegend(plot, 1, 3);
    zrSetPlotTitle(plot, bars.title);
    zrSetPlotFontSizes(plot, 22, 15, 12);
    zrShowPlotAtPosition(plot, bars.x, bars.y);
    zrResizePlot(plot, 400, 300);
  }

  std::vector<float> x{0.1f, 0.4f, -0.3f, 0.2f}, y{0.3f, -0.2f, 0.5f, 0.0f};
  ZRPlot all = zrPlotPoints(4, x.data(), y.data(), "Unclassified");
  ZRPlot classes = zrPlotPoints(2, x.data(), y.data(), "A");
  // A name that is not UTF-8, as a plug-in may pass one.
  zrAddPointsToPlot(classes, 2, x.data() + 2, y.data() + 2, "B & <C> \xff");
  for (ZRPlot plot : {all, classes}) {
    zrSetPlotXAxisRange(plot, -0.475f, 0.575f);
    zrSetPlotYAxisRange(plot, -0.375f, 0.675f);
    zrSetPlotColorTheme(plot, 2);
    for (int series = plot == all ? 0 : 1; series <= (plot == all ? 0 : 2); ++series)
      zrSetPlotMarkerSizeAndColor(plot, series, 1, 0, -1, -1, -1, -1, -1, -1);
    zrShowPlotLegend(plot, 1, 3);
    zrSetPlotTitle(plot, "Similarity plot [whole cortex mesh]");
    zrSetPlotFontSizes(plot, 22, 15, 12);
    zrShowPlotAtPosition(plot, 10, 30);
  }
  return true;
}

}  // namespace probe
