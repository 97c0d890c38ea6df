// The plot run: which voxels or vertices take part, the projection of the maps and the three
// plots (all maps, maps by class, maps by class and group of studies).
#include "MDSSPlotRun.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "MDSSCore.h"
#include "MDSSMaskFile.h"
#include "zr/file_problem.h"
#include "zr/host_records.h"
#include "zr/host_report.h"
#include "zr/host_service_binders.h"
#include "zr/log.h"
#include "zr/parameter_table.h"
#include "zr/parameters.h"
#include "zr/seed_clock.h"

namespace mdss {
namespace {

// Fewer selected values leave every correlation at 0 (one value) or +-1 (two), whatever the
// maps hold, and the p values at 1: such a plot would show nothing of the maps.
constexpr long long kLeastSelected = 3;

const zr::Log kLog(kTag);

// The options of the analysis core, read in this order.
// clang-format off
const zr::ParameterTable<Settings> kSettingsTable = {
    {"RemoveMeanMap", &Settings::RemoveMeanMap}, {"UseFDR", &Settings::UseFDR},
    {"qFDR", &Settings::qFDR},                   {"Sim2Dis", &Settings::Sim2Dis},
    {"p", &Settings::p},                         {"ProjectionMethod", &Settings::ProjectionMethod},
    {"Alpha", &Settings::Alpha},                 {"Radius", &Settings::Radius},
    {"Epochs", &Settings::Epochs},               {"dim1st", &Settings::dim1st},
    {"dim2nd", &Settings::dim2nd}};
// clang-format on

// The host's maps: the volume maps of the current VMR and the surface maps of the current mesh.
MapData hostVolumeMaps() {
  return [](int map) -> const float* {
    NR_VMP_Header header{};
    return zrGetNRVMPOfCurrentVMR(map, &header);
  };
}

MapData hostSurfaceMaps() {
  return [](int map) -> const float* {
    SMP_Header header{};
    return zrGetSMPOfCurrentSRF(map, &header);
  };
}

// Ends the run after a log line; the result is the run's.
bool stop(const std::string& text, bool result) {
  kLog(text);
  return result;
}

// The same once the busy cursor shows: it stops before the line.
bool stop(zr::BusyCursor& busy, const std::string& text, bool result) {
  busy.stop();
  return stop(text, result);
}

const char* const kUninterpretable =
    "The current maps cannot be interpreted for MDSS.\nPlease generate or load maps according "
    "to one of the following labelling schemes:\nGLM scheme: <<Study/Subject/Group>> : "
    "<<Class/Condition/Cluster>>\nMVP scheme: <<Class/Condition>>_<<TrialN>>.";
const char* const kInconsistent =
    "The current maps cannot be interpreted for MDSS.\nThe labelling scheme is correct but there "
    "are some inconsistencies, such as, e. g.:\n-Duplicate classes for one study.\n-Different "
    "number of studies in two classes.\nPlease correct these inconsistencies by editing the maps "
    "names or generate/load new maps.";

// ---- Selection --------------------------------------------------------------------------

// The voxels or vertices whose values the core compares, and what the title says of them.
struct Selection {
  std::unique_ptr<MapSource> maps;
  std::string roiName;
};

struct Grid {
  int nx = 0, ny = 0, nz = 0;
  int start[3] = {0, 0, 0};
  int resolution = 1;
  long long cells() const { return static_cast<long long>(nx) * ny * nz; }
};

Grid gridOf(const NR_VMPs_Header& set) {
  Grid g;
  g.resolution = set.Resolution;
  g.start[0] = set.XStart;
  g.start[1] = set.YStart;
  g.start[2] = set.ZStart;
  if (set.Resolution >= 1) {
    auto extent = [&](std::int32_t start, std::int32_t end) {
      return static_cast<int>((std::int64_t{end} - start) / set.Resolution);
    };
    g.nx = extent(set.XStart, set.XEnd);
    g.ny = extent(set.YStart, set.YEnd);
    g.nz = extent(set.ZStart, set.ZEnd);
  }
  return g;
}

bool sameGrid(const VTC_Header& vtc, const NR_VMPs_Header& set) {
  return vtc.XStart == set.XStart && vtc.XEnd == set.XEnd && vtc.YStart == set.YStart &&
         vtc.YEnd == set.YEnd && vtc.ZStart == set.ZStart && vtc.ZEnd == set.ZEnd &&
         vtc.Resolution == set.Resolution;
}

// Why the host did not load a mask file that can be read: the host fits masks to the linked
// VTC's grid, or to the maps' without one.
std::string maskLoadProblem(const std::string& file, const NR_VMPs_Header& set) {
  VTC_Header vtc{};
  const bool linked = zrGetHeaderOfVTCOfCurrentVMR(&vtc) != 0;
  MaskGrid grid;
  const std::int32_t box[6] = {linked ? vtc.XStart : set.XStart, linked ? vtc.XEnd : set.XEnd,
                               linked ? vtc.YStart : set.YStart, linked ? vtc.YEnd : set.YEnd,
                               linked ? vtc.ZStart : set.ZStart, linked ? vtc.ZEnd : set.ZEnd};
  std::copy(std::begin(box), std::end(box), grid.box);
  grid.resolution = linked ? vtc.Resolution : set.Resolution;
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  std::ifstream in(file, std::ios::binary);
  const std::string problem =
      error ? ""
            : maskFileProblem(in, size, grid, linked ? "the linked VTC's grid" : "the maps' grid");
  return file + ": " +
         (problem.empty() ? "the host does not take it as a mask of this VMR's grid" : problem);
}

// The grid cell of a VMR coordinate on one axis, clamped into the grid.
int cellOf(long long coordinate, int start, int resolution, int n) {
  const double cell = std::floor(double(coordinate - start) / resolution + 0.5);
  return static_cast<int>(std::clamp(cell, 0.0, double(n - 1)));
}

// The VOI's voxels marked on the grid; false when the VOI cannot be had.
bool markVOI(int index, const Grid& grid, std::vector<int>& marked, std::string& name) {
  VOIs_Header vois{};
  if (zrGetVOIs(&vois) == 0 || index < 0 || index >= vois.NrOfVOIs) return false;
  VOI_Header voi{};
  const int* voxels = zrGetVOI(index, &voi);
  if (voxels == nullptr) return false;
  name = fieldText(voi.Name);
  kLog.f("Selected ROI n: %i (%s)", index + 1, name.c_str());
  const bool talairach = vois.ReferenceSpace == 3;
  for (std::size_t v = 0; v < static_cast<std::size_t>(std::max(voi.NrOfVoxels, 0)); ++v) {
    const long long a = voxels[3 * v], b = voxels[3 * v + 1], c = voxels[3 * v + 2];
    const long long point[3] = {talairach ? 128 - b : a, talairach ? 128 - c : b,
                                talairach ? 128 - a : c};
    const int x = cellOf(point[0], grid.start[0], grid.resolution, grid.nx);
    const int y = cellOf(point[1], grid.start[1], grid.resolution, grid.ny);
    const int z = cellOf(point[2], grid.start[2], grid.resolution, grid.nz);
    marked[x + static_cast<std::size_t>(grid.nx) * (y + static_cast<std::size_t>(grid.ny) * z)] = 1;
  }
  return true;
}

long long countSelected(const std::vector<int>& selection) {
  return std::count_if(selection.begin(), selection.end(), [](int v) { return v != 0; });
}

// Volume mode: the whole grid, the mask's voxels, the VOI's cells or both. Null after a
// refusal, with `result` the run's result.
std::unique_ptr<Selection> selectVoxels(bool useMask, bool useROI, bool& result) {
  NR_VMPs_Header set{};
  zrGetNRVMPsOfCurrentVMR(&set);
  const Grid grid = gridOf(set);
  const int nMaps = set.NrOfMaps;
  result = false;
  if (grid.nx < 1 || grid.ny < 1 || grid.nz < 1) {
    stop("Not enough voxels in the map grid. Exiting plugin.", false);
    return nullptr;
  }
  const auto cells = static_cast<std::size_t>(grid.cells());

  std::vector<int> mask;
  if (useMask) {
    const std::string file = zr::getStringParameter("MaskFileName");
    std::string problem;
    const unsigned char* bytes = nullptr;
    if (zrLoadMaskToCurrentVMR(file.c_str()) == 0) {
      problem = zr::fileReadProblem(file);
      if (problem.empty()) problem = maskLoadProblem(file, set);
    } else if ((bytes = zrGetMaskOfCurrentVMR()) == nullptr) {
      problem = file + ": the host gives no mask after loading it";
    }
    // With a VTC linked the host fits the mask to the VTC's grid; read over the maps' grid it
    // must be that grid, or the reading would run past the mask.
    VTC_Header vtc{};
    if (bytes != nullptr && zrGetHeaderOfVTCOfCurrentVMR(&vtc) != 0 && !sameGrid(vtc, set)) {
      bytes = nullptr;
      problem = file + ": it fits the linked VTC, whose grid is not the maps' grid";
    }
    if (bytes == nullptr) {
      kLog("Mask not valid! Exiting plugin.");
      kLog(problem);
      zrMessageBox(
          "This mask does not fit the current volume space.\nPlease make sure the correct VTC is "
          "linked to this VMR and that the mask resolution fits the VMP resolution.\nThen, "
          "re-run this plugin.");
      // A plot asked for with a mask is not made without it: the run failed.
      result = false;
      return nullptr;
    }
    // Mask bytes are flags: any nonzero byte is inside.
    mask.resize(cells);
    for (std::size_t v = 0; v < cells; ++v) mask[v] = bytes[v] != 0 ? 1 : 0;
    const long long inside = countSelected(mask);
    kLog.f("Number of masked voxels : %lli", inside);
    if (inside < kLeastSelected) {
      stop("Not enough voxels in the selected mask. Exiting plugin.", false);
      return nullptr;
    }
  }

  kLog("Checking the selected mask and the selected ROI (if any) ...");
  auto selection = std::make_unique<Selection>();
  std::vector<int> roi;
  if (!useROI) {
    kLog("No ROI selection ...");
  } else {
    roi.assign(cells, 0);
    const bool found =
        markVOI(zrGetIntParameter("SelectedROIIndex"), grid, roi, selection->roiName);
    const long long marked = found ? countSelected(roi) : 0;
    if (found) kLog.f("Number of ROI-masked voxels : %lli", marked);
    if (marked < kLeastSelected) {
      stop("Not enough voxels in the selected ROI. Exiting plugin.", false);
      return nullptr;
    }
  }

  std::vector<int> chosen;
  if (!useMask && !useROI) {
    chosen.assign(cells, 1);
    if (static_cast<long long>(cells) < kLeastSelected) {
      stop("Not enough voxels in the map grid. Exiting plugin.", false);
      return nullptr;
    }
  } else if (!useROI) {
    kLog("Adapting the mask-based selection ...");
    chosen = std::move(mask);
  } else if (!useMask) {
    kLog("Adapting the ROI-based selection ...");
    chosen = std::move(roi);
  } else {
    kLog("Performing the intersection of the mask and ROI selection ...");
    chosen.resize(cells);
    for (std::size_t v = 0; v < cells; ++v) chosen[v] = mask[v] * roi[v];
    const long long both = countSelected(chosen);
    kLog.f("Number of masked voxels in the selected ROI: %lli", both);
    if (both < kLeastSelected) {
      stop("Not enough masked voxels in the selected ROI. Exiting plugin.", false);
      return nullptr;
    }
  }
  selection->maps = std::make_unique<SelectedVoxels>(nMaps, chosen, hostVolumeMaps());
  return selection;
}

// Surface mode: every vertex, or the vertices of one POI.
std::unique_ptr<Selection> selectVertices(bool useROI) {
  SMPs_Header set{};
  zrGetSMPsOfCurrentSRF(&set);
  const int nMaps = set.NrOfMaps;
  const int nVertices = std::max(set.NrOfVertices, 0);
  kLog("Checking the selected mask and the selected ROI (if any) ...");
  auto selection = std::make_unique<Selection>();
  if (!useROI) {
    kLog("No ROI selection ...");
    if (nVertices < kLeastSelected) {
      stop("Not enough vertices in the surface maps. Exiting plugin.", false);
      return nullptr;
    }
    selection->maps = std::make_unique<AllVertices>(nMaps, nVertices, hostSurfaceMaps());
    return selection;
  }
  const int index = zrGetIntParameter("SelectedROIIndex");
  POIs_Header pois{};
  POI_Header poi{};
  const int* vertices = zrGetPOIs(&pois) != 0 && index >= 0 && index < pois.NrOfPOIs
                            ? zrGetPOI(index, &poi)
                            : nullptr;
  if (vertices != nullptr) {
    selection->roiName = fieldText(poi.Name);
    kLog.f("Selected ROI n: %i (%s)", index + 1, selection->roiName.c_str());
  }
  if (vertices == nullptr || poi.NrOfVertices < kLeastSelected) {
    stop("Not enough vertices in the selected POI. Exiting plugin.", false);
    return nullptr;
  }
  std::vector<int> list(vertices, vertices + poi.NrOfVertices);
  for (int v : list)
    if (v < 0 || v >= nVertices) {
      stop(zr::formatText("POI vertex %i lies outside the %i vertices of the surface maps. Exiting "
                          "plugin.",
                          v, nVertices),
           false);
      return nullptr;
    }
  selection->maps = std::make_unique<POIVertices>(nMaps, nVertices, list, hostSurfaceMaps());
  return selection;
}

// ---- Plots ------------------------------------------------------------------------------

std::string titleOf(Mode mode, bool mask, bool roi, const std::string& roiName) {
  const std::string place = mode == Mode::Volume ? "volume" : "cortex";
  if (roi)
    return "Similarity plot [" + place + (mask ? " with mask" : "") + ": ROI " + roiName + "]";
  if (mask)
    return mode == Mode::Volume ? "Similarity plot [volume with brain mask]"
                                : "Similarity plot [cortex with mask]";
  return mode == Mode::Volume ? "Similarity plot [whole brain volume]"
                              : "Similarity plot [whole cortex mesh]";
}

struct Axes {
  float x[2], y[2];
};

// The settings every plot gets after its series; markers are set for series first..last.
void finishPlot(ZRPlot plot, const Axes& axes, int firstSeries, int lastSeries,
                const std::string& title) {
  zrSetPlotXAxisRange(plot, axes.x[0], axes.x[1]);
  zrSetPlotYAxisRange(plot, axes.y[0], axes.y[1]);
  zrSetPlotColorTheme(plot, 2);
  for (int i = firstSeries; i <= lastSeries; ++i)
    zrSetPlotMarkerSizeAndColor(plot, i, 1, 0, -1, -1, -1, -1, -1, -1);
  zrShowPlotLegend(plot, 1, 3);
  zrSetPlotTitle(plot, title.c_str());
  zrSetPlotFontSizes(plot, 22, 15, 12);
  zrShowPlotAtPosition(plot, 10, 30);
}

// Opens the plot with the first series and adds the others; the number of series.
class SeriesPlot {
 public:
  void add(std::vector<float> x, std::vector<float> y, const std::string& name) {
    const int n = static_cast<int>(x.size());
    if (plot_ == nullptr)
      plot_ = zrPlotPoints(n, x.data(), y.data(), name.c_str());
    else
      zrAddPointsToPlot(plot_, n, x.data(), y.data(), name.c_str());
    ++series_;
  }
  ZRPlot plot() const { return plot_; }
  int series() const { return series_; }

 private:
  ZRPlot plot_ = nullptr;
  int series_ = 0;
};

// Reads the study groups; false after a refusal (the run then ends with true).
bool readGroups(zr::BusyCursor& busy, int nStudies, bool useGroups, std::vector<int>& group,
                int& nGroups) {
  group.assign(nStudies, 0);
  for (int s = 0; s < nStudies; ++s) {
    const int g =
        parseGroupNumber(zr::getStringParameter(("GPA-" + std::to_string(s + 1)).c_str()));
    if (g > 99 || g < 0) {
      busy.stop();
      zrMessageBox(
          "Wrong group assignment or too many groups assigned!\nDisabling group/pattern coding.");
      kLog.plain("// Wrong group assignment or too many groups assigned (>99). Exiting plugin");
      return false;
    }
    kLog.f("Study %i is assigned to Group %i ...", s + 1, g);
    group[s] = useGroups ? g : 1;
  }
  nGroups = nStudies > 0 ? *std::max_element(group.begin(), group.end()) : 0;
  kLog.f("Number of groups: %i", nGroups);
  for (int g = 0; g <= nGroups; ++g) {
    const auto members = std::count(group.begin(), group.end(), g);
    if (g == 0)
      kLog.plain(zr::formatText("// Plugin>>>>> Number of studies excluded: %i", int(members)));
    else
      kLog.plain(zr::formatText("// Plugin>>>>> Number of studies assigned to group %i: %i", g,
                                int(members)));
    if (g >= 1 && members == 0) {
      busy.stop();
      zrMessageBox(
          "Wrong group assignment or groups not assigned!\nDisabling group/pattern coding.");
      kLog.plain("// Wrong group assignment or too many groups assigned. Exiting plugin");
      return false;
    }
  }
  return true;
}

bool finishRun() {
  kLog("Multidimensional scaling similarity (MDSS) plot plugin completed!");
  kLog.plain(" ");
  zrUpdateActiveWindow();
  return true;
}

bool showPlots(zr::BusyCursor& busy, const LabelAnalysis& labels,
               const std::vector<Point>& projection, const std::string& title) {
  const int nMaps = static_cast<int>(projection.size());
  const int nStudies = labels.nStudies, nClasses = labels.nClasses;
  std::vector<float> allX(nMaps), allY(nMaps);
  for (int m = 0; m < nMaps; ++m) {
    allX[m] = static_cast<float>(projection[m][0]);
    allY[m] = static_cast<float>(projection[m][1]);
  }
  // The class tables: the point of study s and class c.
  auto pointX = [&](int s, int c) { return allX[labels.mapIndex(s, c)]; };
  auto pointY = [&](int s, int c) { return allY[labels.mapIndex(s, c)]; };

  // A projection gone non-finite has no extent: no point of it can be placed.
  for (int m = 0; m < nMaps; ++m)
    if (!std::isfinite(allX[m]) || !std::isfinite(allY[m]))
      return stop(busy, "Wrong axis scaling. Exiting plugin.", false);
  const auto [minX, maxX] = std::minmax_element(allX.begin(), allX.end());
  const auto [minY, maxY] = std::minmax_element(allY.begin(), allY.end());
  const float dx = (*maxX - *minX) / nMaps, dy = (*maxY - *minY) / nMaps;
  if (!(dx > 0) || !(dy > 0) || !std::isfinite(dx) || !std::isfinite(dy))
    return stop(busy, "Wrong axis scaling. Exiting plugin.", false);
  const Axes axes{{*minX - dx, *maxX + dx}, {*minY - dy, *maxY + dy}};

  ZRPlot all = zrPlotPoints(nMaps, allX.data(), allY.data(), "Unclassified");
  finishPlot(all, axes, 0, 0, title);

  if (zrGetIntParameter("NrOfClasses") != nClasses)
    return stop(busy, "Inconsistent class selection. Exiting plugin.", false);
  std::vector<bool> selected(nClasses);
  for (int c = 0; c < nClasses; ++c)
    selected[c] = zrGetIntParameter(("SelectionClass-" + std::to_string(c + 1)).c_str()) != 0;
  SeriesPlot byClass;
  for (int c = 0; c < nClasses; ++c) {
    if (!selected[c]) continue;
    std::vector<float> x(nStudies), y(nStudies);
    for (int s = 0; s < nStudies; ++s) x[s] = pointX(s, c), y[s] = pointY(s, c);
    byClass.add(std::move(x), std::move(y), labels.classNames[c]);
  }
  if (byClass.series() == 0) return stop(busy, "No classes selected. Exiting plugin.", false);
  finishPlot(byClass.plot(), axes, 1, byClass.series(), title);

  const bool useGroups = zrGetIntParameter("UseGroupAssignment") != 0;
  std::vector<int> group;
  int nGroups = 0;
  if (!readGroups(busy, nStudies, useGroups, group, nGroups)) return true;
  if (!useGroups) return finishRun();

  SeriesPlot byGroup;
  for (int c = 0; c < nClasses; ++c) {
    if (!selected[c]) continue;
    for (int g = 1; g <= nGroups; ++g) {
      std::vector<float> x, y;
      for (int s = 0; s < nStudies; ++s)
        if (group[s] == g) x.push_back(pointX(s, c)), y.push_back(pointY(s, c));
      byGroup.add(std::move(x), std::move(y),
                  labels.classNames[c] + " (Group " + std::to_string(g) + ")");
    }
  }
  // Every study excluded: the first two plots stand.
  if (byGroup.series() == 0) return stop(busy, "No groups specified. Exiting plugin.", true);
  finishPlot(byGroup.plot(), axes, 1, byGroup.series(), title);
  return finishRun();
}

}  // namespace

Settings readSettings() {
  return kSettingsTable.read();
}

bool modeMapsPresent(Mode mode) {
  if (mode == Mode::Volume) {
    NR_VMPs_Header set{};
    return zrGetNRVMPsOfCurrentVMR(&set) != nullptr;
  }
  SMPs_Header set{};
  return zrGetSMPsOfCurrentSRF(&set) != 0;
}

std::vector<std::string> hostMapNames(Mode mode) {
  std::vector<std::string> names;
  if (mode == Mode::Volume) {
    NR_VMPs_Header set{};
    if (zrGetNRVMPsOfCurrentVMR(&set) == nullptr) return names;
    for (int m = 0; m < set.NrOfMaps; ++m) {
      NR_VMP_Header map{};
      const bool found = zrGetNRVMPOfCurrentVMR(m, &map) != nullptr && map.MapName != nullptr;
      // The host's name buffers hold ZR_MAX_TEXT characters, a NUL not always among them.
      names.push_back(found ? std::string(map.MapName, strnlen(map.MapName, ZR_MAX_TEXT)) : "");
    }
  } else {
    SMPs_Header set{};
    if (zrGetSMPsOfCurrentSRF(&set) == 0) return names;
    for (int m = 0; m < set.NrOfMaps; ++m) {
      SMP_Header map{};
      const bool found = zrGetSMPOfCurrentSRF(m, &map) != nullptr && map.MapName != nullptr;
      names.push_back(found ? std::string(map.MapName, strnlen(map.MapName, ZR_MAX_TEXT)) : "");
    }
  }
  return names;
}

LabelAnalysis checkHostLabels(Mode mode, zr::BusyCursor& busy) {
  LabelAnalysis labels = analyseLabels(hostMapNames(mode));
  if (labels.result == LabelAnalysis::Result::Uninterpretable) {
    busy.stop();
    zrMessageBox(kUninterpretable);
    return labels;
  }
  if (labels.counted) {
    for (int i = 0; i < 3; ++i) kLog.plain("");
    kLog.f("Number of studies: %i", labels.nStudies);
    kLog.f("Number of classes: %i", labels.nClasses);
    for (int i = 0; i < 2; ++i) kLog.plain("");
  }
  if (labels.result == LabelAnalysis::Result::Inconsistent) {
    busy.stop();
    zrMessageBox(kInconsistent);
    kLog("Inconsistent study class assignment. Exiting plugin.");
  }
  return labels;
}

bool runPlot(Mode mode) {
  kLog.plain(" ");
  kLog(" Determining the number of studies and classes ...");
  kLog.plain(" ");
  if (!modeMapsPresent(mode)) return stop("No maps currently overlaid. Exiting plugin.", false);

  const bool useMask = zrGetIntParameter("UseMask") == 1;
  const bool useROI = zrGetIntParameter("UseROI") == 1;
  bool result = false;
  const std::unique_ptr<Selection> selection =
      mode == Mode::Volume ? selectVoxels(useMask, useROI, result) : selectVertices(useROI);
  if (!selection) return result;

  zr::BusyCursor busy;  // from here to the end of the run, however it ends
  const LabelAnalysis labels = checkHostLabels(mode, busy);
  if (labels.result != LabelAnalysis::Result::Consistent) return true;

  // The similarities take their products from the host's matrix service when it offers one;
  // without it the core sums them itself.
  InitMKLCBLASAccess();
  zr::HostReport report(busy);
  const Projection projection =
      computeProjection(*selection->maps, labels.nClasses, labels.nStudies, readSettings(),
                        zr::seedClock(), std::filesystem::path("."), report);
  if (projection.outcome != Outcome::Projected) return projection.outcome == Outcome::Stopped;
  return showPlots(busy, labels, projection.points,
                   titleOf(mode, useMask, useROI, selection->roiName));
}

}  // namespace mdss
