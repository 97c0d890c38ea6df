// Plots, weight maps and text writers of the regression run.
#include "MLRResults.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>

#include "MLRFold.h"
#include "MLRGcv.h"
#include "zr/host_api.h"
#include "zr/host_records.h"
#include "zr/parameters.h"
#include "zr/whole_file.h"

namespace mlr {
namespace {

// Formats into a 160-byte buffer, so longer text is cut off. Four ints are always passed, and a
// pattern with fewer conversions ignores the extra ones. For example, format("Fold %i", 2, 0)
// gives "Fold 2".
std::string format(const char* pattern, int a, int b, int c = 0, int d = 0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

// The busy cursor stops before the message box is shown. Returning false lets callers write
// `return refuse(...)`.
bool refuse(zr::BusyCursor& busy, const char* message, const char* line) {
  busy.stop();
  zrMessageBox(message);
  zrLogText(line);
  return false;
}

// `table` is row-major F x P: row f becomes one series named "Fold f+1" or "Study f+1". For
// example, with F = 3 and P = 2, the second series starts at offset 2. Only row 0 creates the
// plot; later rows are added only if it exists. When F is 0, or the host returns no plot, nothing
// is drawn.
void barPlot(const std::vector<float>& table, int F, int P, CrossValidation method,
             std::vector<char*>& categories, float low, float high, const char* title, int x,
             int y) {
  const char* series = method == CrossValidation::folds ? "Fold %i" : "Study %i";
  // A mutable copy, because the rows are handed to the host as float*.
  std::vector<float> values(table);
  ZRPlot plot = nullptr;
  for (int f = 0; f < F; ++f) {
    float* row = values.data() + static_cast<std::size_t>(f) * P;
    const std::string name = format(series, f + 1, 0);
    if (f == 0)
      plot = zrPlotBars(P, row, name.c_str());
    else if (plot)
      zrAddBarsToPlot(plot, P, row, name.c_str());
  }
  if (!plot) return;
  zrSetBarPlotXAxisCategories(plot, P, categories.data());
  zrSetPlotColorTheme(plot, 1);
  // The caller passes the y range: -1..1 for correlations, 0..10 for errors.
  zrSetPlotYAxisRange(plot, low, high);
  for (int f = 0; f < F; ++f) zrSetPlotBarColors(plot, f, -1, -1, -1, 0, 0, 0);
  zrShowPlotLegend(plot, 1, 3);
  zrSetPlotTitle(plot, title);
  zrSetPlotFontSizes(plot, 22, 15, 12);
  zrShowPlotAtPosition(plot, x, y);
  zrResizePlot(plot, 400, 300);
}

// Fills map k: weights into the used voxels, the study's stretch of the predicted course, the
// error and correlation. The host's map holds `voxels` values.
void fillMap(const ResultMaps& r, int k, std::int64_t voxels, float* data, NR_VMP_Header& map) {
  // Every voxel is cleared first, because only the used voxels receive a weight. The rest of the
  // box stays 0.
  std::fill(data, data + voxels, 0.0f);
  const float* weights = r.weights[k];
  // usedVoxels[j] is the box index of weight j, in the same order as the data matrix's columns.
  for (std::size_t j = 0; j < r.usedVoxels.size(); ++j) data[r.usedVoxels[j]] = weights[j];
  // Map k belongs to fold k / P. The study is f·studies/F, so with 4 studies and F = 2, fold 1
  // shows study 2: volumesPerStudy values starting at 2·volumesPerStudy. With one fold per study,
  // the study index equals f.
  const int f = k / r.P;
  // The time course and the extra values are written only when the host supplied buffers for them.
  if (map.TimeCourseValues) {
    const std::int64_t study = static_cast<std::int64_t>(f) * r.studies / r.F;
    std::copy_n(r.courses[k] + study * r.volumesPerStudy, r.volumesPerStudy, map.TimeCourseValues);
  }
  if (map.ExtraValues) {
    // Index 0 is the error and index 1 the correlation, matching the order of ExtraMapNames set in
    // saveResultMaps.
    map.ExtraValues[0] = r.err[k];
    map.ExtraValues[1] = r.corr[k];
  }
}

// The text goes whole under the file's name or not at all (a file that stood there stays as it
// was); a failure is logged with the file and the system's reason.
bool writeText(const char* file, const std::string& text) {
  // A null name is passed on as an empty name, so the failure is reported through the problem text
  // rather than a null dereference.
  const std::string problem = zr::writeWholeFile(file != nullptr ? file : "", text);
  if (problem.empty()) return true;
  zrLogText(("// Plugin>  Could not write " + problem + ".").c_str());
  return false;
}

// The whole table is built in memory first, so writeText can write the file in one piece.
// `value(i, j)` supplies each cell; every cell is followed by a blank and every row by a newline.
template <typename Value>
bool writeTable(const char* file, int rows, int cols, int width, Value value) {
  std::ostringstream out;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) out << std::setw(width) << value(i, j) << " ";
    out << "\n";
  }
  return writeText(file, out.str());
}

std::string stringParameter(const std::string& name) {
  return zr::getStringParameter(name.c_str());
}

// Only 2 selects one fold per study; every other value, including unset ones, means k folds.
CrossValidation methodOf(int method) {
  return method == 2 ? CrossValidation::studies : CrossValidation::folds;
}

// Algorithm 3: one decomposition of the fold's G, then the grid search per predictor.
class GcvSolver final : public FoldSolver {
 public:
  // The GcvSearch is built once per fold from Phi[0], n and G[0] (null when there is no G). Each
  // solve call for a predictor then reuses it. The context is copied into the solver.
  GcvSolver(zr::BusyCursor& busy, const KernelSystem& system, const FoldContext& context)
      : busy_(busy),
        search_(system.Phi[0], system.n, system.G ? system.G[0] : nullptr),
        context_(context) {}

  // The second pointer argument is not used. `c` must have room for search_.rows() + 1 values,
  // which is the length of the block ridgeByGcv returns. A false result means no GCV point was
  // finite, and the message box has already been shown.
  bool solve(int p, const double* y, const double*, double* c) override {
    const auto coefficients =
        ridgeByGcv(busy_, search_, y, context_.settings->lambdaGrid, methodOf(context_.method),
                   context_.fold, context_.folds, p, context_.predictors);
    if (!coefficients) return false;
    std::copy(coefficients->begin(), coefficients->end(), c);
    return true;
  }

 private:
  // Held by reference: the cursor must outlive the solver.
  zr::BusyCursor& busy_;
  GcvSearch search_;
  FoldContext context_;
};

}  // namespace

// Every solver this maker creates captures `busy` by reference, so the cursor must outlive the
// whole fold loop.
FoldSolverMaker gcvSolverMaker(zr::BusyCursor& busy) {
  return [&busy](const KernelSystem& system, const FoldContext& context) {
    return std::unique_ptr<FoldSolver>(std::make_unique<GcvSolver>(busy, system, context));
  };
}

bool showResults(zr::BusyCursor& busy, const RunData& data, const FoldSettings& settings,
                 const FoldResults& results) {
  // Values are gathered fold-major, so entry k = f·P + p. saveResultMaps reads k the same way:
  // fold k / P, predictor k % P.
  ResultMaps maps;
  maps.method = methodOf(settings.method);
  maps.F = results.folds();
  maps.P = results.predictors();
  for (int f = 0; f < maps.F; ++f)
    for (int p = 0; p < maps.P; ++p) {
      maps.corr.push_back(results.corr(f, p));
      maps.err.push_back(results.err(f, p));
      maps.weights.push_back(results.weightMap(f, p));
      maps.courses.push_back(results.predictedCourse(f, p));
    }
  // The bar plots are drawn before the maps are written, so they appear even if saving fails
  // later.
  plotPredictionBars(maps.corr, maps.err, maps.F, maps.P, maps.method);

  maps.studies = data.studies;
  maps.volumesPerStudy = data.volumesPerStudy;
  std::copy(std::begin(data.box), std::end(data.box), maps.box);
  maps.resolution = data.resolution;
  // Each voxel's box index is x + nx·(y + ny·z). For example, with nx = 10 and ny = 8, voxel (3,
  // 2, 1) maps to 3 + 10·(2 + 8) = 103. This matches the scan order in assemble.
  for (std::size_t v = 0; v < data.voxelX.size(); ++v)
    maps.usedVoxels.push_back(data.voxelX[v] +
                              static_cast<std::int64_t>(data.nx) *
                                  (data.voxelY[v] + std::int64_t{data.ny} * data.voxelZ[v]));
  char name[64];
  // The map set names the VTC of the last study, read from "VTCFile<studies-1>Name".
  std::snprintf(name, sizeof name, "VTCFile%iName", data.studies - 1);
  maps.vtcName = stringParameter(name);
  maps.protocolName = data.protocolName;
  maps.voiName = stringParameter("VOIFileName");
  maps.fileName = stringParameter("MLKRFileName");
  return saveResultMaps(busy, maps);
}

void plotGcvCurve(const std::vector<float>& logLambda, const std::vector<float>& logGcv,
                  CrossValidation method, int f, int F, int p, int P) {
  const char* pattern = method == CrossValidation::folds ? "Data fold n.%i/%i - Predictor n.%i/%i"
                                                         : "Study n.%i/%i - Predictor n.%i/%i";
  const std::string name = format(pattern, f + 1, F, p + 1, P);
  std::vector<float> x(logLambda), y(logGcv);
  // If the host returns no plot, nothing is styled or shown.
  ZRPlot plot = zrPlotLine(static_cast<int>(x.size()), x.data(), y.data(), name.c_str());
  if (!plot) return;
  zrSetPlotColorTheme(plot, 2);
  // A range from the finite values only: truncating an infinity or NaN is undefined.
  if (const auto range = plotAxisRange(x)) zrSetPlotXAxisRange(plot, range->first, range->second);
  if (const auto range = plotAxisRange(y)) zrSetPlotYAxisRange(plot, range->first, range->second);
  zrSetPlotLineSizeAndColor(plot, 0, 4, -1, -1, -1, 1);
  zrShowPlotLegend(plot, 1, 3);
  zrSetPlotTitle(plot, "Ridge Regression - GCV Regularization");
  zrSetPlotFontSizes(plot, 22, 15, 12);
  zrShowPlotAtPosition(plot, 170, 80);
}

// search.curve must return one GCV value per grid point. It must also fill `coefficients` with
// grid.size() blocks of rows() + 1 values each, one block per λ.
std::optional<std::vector<double>> ridgeByGcv(zr::BusyCursor& busy, const GcvSearch& search,
                                              const double* y, const std::vector<double>& grid,
                                              CrossValidation method, int f, int F, int p, int P) {
  std::vector<double> coefficients;
  const std::vector<double> gcv = search.curve(y, grid, &coefficients);
  std::vector<float> logLambda, logGcv;
  for (std::size_t k = 0; k < grid.size(); ++k) {
    // log10 of a zero GCV gives -inf and of a negative one NaN. Such points stay in the plotted
    // series, but plotGcvCurve leaves them out of the axis ranges.
    logLambda.push_back(static_cast<float>(std::log10(grid[k])));
    logGcv.push_back(static_cast<float>(std::log10(gcv[k])));
  }
  plotGcvCurve(logLambda, logGcv, method, f, F, p, P);
  // A kernel system that interpolates its targets leaves I − H zero to rounding: such points
  // come out as 0/0 or x/0 and cannot be compared.
  const std::optional<int> best = smallestFinite(gcv);
  if (!best) {
    // The busy cursor is stopped inside refuse. Its false result is not needed, because nullopt
    // already tells the caller that the fold failed.
    refuse(busy, "No finite GCV value for the ridge parameter! Exiting plugin.",
           "// Plugin> No finite GCV value for the ridge parameter! Exiting plugin.");
    return std::nullopt;
  }
  const double lambda = grid[*best];
  // Blank lines before and after make the λ line stand out in the log.
  for (int i = 0; i < 3; ++i) zrLogText("");
  char line[512];
  std::snprintf(line, sizeof line,
                method == CrossValidation::folds
                    ? "// Plugin>  Training on data (fold n.%i/%i)>>>>>>>>> Predictor n.%i/%i ... "
                      "LAMBDA=%f"
                    : "// Plugin>  Training on data (study n.%i/%i)>>>>>>>>> Predictor n.%i/%i ... "
                      "LAMBDA=%f",
                f + 1, F, p + 1, P, lambda);
  zrLogText(line);
  for (int i = 0; i < 3; ++i) zrLogText("");
  // Blocks are m = rows() + 1 long. For example, with rows() = 4 and best = 2, elements 10 to 14
  // are returned.
  const std::size_t m = static_cast<std::size_t>(search.rows()) + 1;
  return std::vector<double>(coefficients.begin() + *best * m,
                             coefficients.begin() + (*best + 1) * m);
}

void plotPredictionBars(const std::vector<float>& corr, const std::vector<float>& err, int F, int P,
                        CrossValidation method) {
  // `names` owns the strings, and `categories` points into them. Both must stay alive until
  // barPlot has handed the categories to the host.
  std::vector<std::string> names;
  for (int p = 0; p < P; ++p) names.push_back(format("Prediction %i", p + 1, 0));
  std::vector<char*> categories;
  // std::string::data() is non-const since C++17, which gives the char* the host call takes.
  for (auto& name : names) categories.push_back(name.data());
  barPlot(corr, F, P, method, categories, -1.0f, 1.0f, "Prediction correlations", 0, 0);
  barPlot(err, F, P, method, categories, 0.0f, 10.0f, "Prediction error (MSE)", 850, 400);
}

// The order matters. The old maps are deleted, then the set is created for F·P maps with
// volumesPerStudy time points each. The header is read back to get the buffers, each map is
// filled, and the whole set is saved.
bool saveResultMaps(zr::BusyCursor& busy, const ResultMaps& r) {
  zrLogText("// Plugin>  Saving computed MKR maps ... ");
  zrUpdateActiveWindow();
  zrDeleteNRVMPsOfCurrentVMR();
  NR_VMPs_Header set{};
  set.XStart = r.box[0];
  set.XEnd = r.box[1];
  set.YStart = r.box[2];
  set.YEnd = r.box[3];
  set.ZStart = r.box[4];
  set.ZEnd = r.box[5];
  set.Resolution = r.resolution;
  const char* const notCreated = "Could not create the result maps! Exiting plugin.";
  const char* const notCreatedLine = "// Plugin> Could not create the result maps! Exiting plugin.";
  // The header is read back after creation so that the name buffers and ExtraMapNames point into
  // the host's set.
  if (!zrCreateNRVMPsForCurrentVMR(r.F * r.P, r.volumesPerStudy, 2, &set) ||
      !zrGetNRVMPsOfCurrentVMR(&set))
    return refuse(busy, notCreated, notCreatedLine);
  // A display range of 0..2, the same bounds as each map's thresholds below.
  set.DisplayRange1 = 0;
  set.DisplayRange2 = 2;
  zrSetNRVMPsParamsDisplayRange(&set);
  // The host's name buffers hold ZR_MAX_TEXT bytes, as the parameters and records the names
  // come from; a name that does not fit is left empty rather than cut.
  (void)zr::set_text(set.VTCFileName, ZR_MAX_TEXT, r.vtcName);
  (void)zr::set_text(set.ProtocolFileName, ZR_MAX_TEXT, r.protocolName);
  (void)zr::set_text(set.VOIFileName, ZR_MAX_TEXT, r.voiName);
  if (set.ExtraMapNames) {
    (void)zr::set_text(set.ExtraMapNames[0], ZR_MAX_TEXT, "Prediction Error (MSE)");
    (void)zr::set_text(set.ExtraMapNames[1], ZR_MAX_TEXT, "Prediciton Correlation");
  }

  const char* pattern =
      r.method == CrossValidation::folds ? "Fold %i : Prediction %i" : "Study %i : Prediction %i";
  // Voxel count per axis = (end - start) / resolution, clamped at 0, the same as RunData's nx, ny
  // and nz. For example, a box from 0 to 100 at resolution 3 gives 33.
  std::int64_t voxels = 1;
  for (int axis = 0; axis < 3; ++axis)
    voxels *= std::max(0, (r.box[2 * axis + 1] - r.box[2 * axis]) / r.resolution);
  // For example, with P = 2, map k = 5 is named "Fold 3 : Prediction 2".
  for (int k = 0; k < r.F * r.P; ++k) {
    NR_VMP_Header map{};
    float* data = zrGetNRVMPOfCurrentVMR(k, &map);
    if (!data)
      return refuse(busy, "Could not access one of the result maps! Exiting plugin.",
                    "// Plugin> Could not access one of the result maps! Exiting plugin.");
    map.MapType = 15;
    map.LowerThreshold = 0.0f;
    map.UpperThreshold = 2.0f;
    map.Flag = 1;
    (void)zr::set_text(map.MapName, ZR_MAX_TEXT, format(pattern, k / r.P + 1, k % r.P + 1));
    fillMap(r, k, voxels, data, map);
    // The parameters are written back only after fillMap, so the host receives the name and
    // thresholds together with the data.
    zrSetNRVMPParametersOfCurrentVMR(k, &map);
    zrUpdateActiveWindow();
  }
  if (!zrSaveNRVMPsOfCurrentVMR(r.fileName.c_str())) {
    // The maps stay in the host, but the file asked for is not there: the run failed.
    zrLogText(("// Plugin>  Could not save the maps to \"" + r.fileName + "\".").c_str());
    busy.stop();
    return false;
  }
  // The cursor stops before the closing line, as the header of these functions promises.
  busy.stop();
  zrLogText("// Plugin>  MLR Plugin terminated.");
  return true;
}

bool WriteFloatMatrix2Txt_d2(char* file, double* m, int rows, int cols) {
  // The index is computed in std::size_t, so i·cols cannot overflow int on large tables.
  return writeTable(file, rows, cols, 10,
                    [&](int i, int j) { return m[static_cast<std::size_t>(i) * cols + j]; });
}

bool WriteFloatMatrix2Txt_d0(char* file, double** m, int rows, int cols) {
  return writeTable(file, rows, cols, 10, [&](int i, int j) { return m[i][j]; });
}

bool WriteFloatMatrix2Txt(char* file, float** m, int rows, int cols) {
  // The matrix is one-based: indices run from 1 to rows and from 1 to cols.
  return writeTable(file, rows, cols, 5, [&](int i, int j) { return m[i + 1][j + 1]; });
}

bool WriteFloatVector2Txt(char* file, float* v, int n) {
  std::ostringstream out;
  // One-based; an n below 1 writes an empty file.
  for (int i = 1; i <= n; ++i) out << std::setw(5) << v[i] << "\n";
  return writeText(file, out.str());
}

}  // namespace mlr
