// What the regression run shows and saves: the GCV curve of a fold and predictor, the bar plots
// of prediction correlations and errors, the NR-VMP weight maps, and four text writers offered
// as library routines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MLRFold.h"
#include "zr/busy_cursor.h"

namespace mlr {

// Cross-validation by k folds (texts "fold") or one fold per study (texts "study").
enum class CrossValidation { folds = 1, studies = 2 };

// Line plot of log10 GCV over log10 λ for fold `f` of `F` and predictor `p` of `P`.
// Non-finite points stay in the series but not in the axis ranges.
void plotGcvCurve(const std::vector<float>& logLambda, const std::vector<float>& logGcv,
                  CrossValidation method, int f, int F, int p, int P);

class GcvSearch;

// Algorithm 3's solver: the generalised-cross-validation search over settings->lambdaGrid,
// with its curve plotted per predictor (ridgeByGcv).
// Its message box comes after `busy` stops.
FoldSolverMaker gcvSolverMaker(zr::BusyCursor& busy);

// After the last fold: the bar plots and the saved map set. Returns the run's result.
// `busy` stops before a message box and before the closing line.
bool showResults(zr::BusyCursor& busy, const RunData& data, const FoldSettings& settings,
                 const FoldResults& results);

// Algorithm 3 for predictor `p` of fold `f`: the GCV curve of `y` over `grid` (λ values),
// plotted; the ridge value of its smallest finite point, logged; and the coefficients for it.
// Nothing, after a message box and a log line with the busy cursor stopped, when no point of
// the curve is finite.
std::optional<std::vector<double>> ridgeByGcv(zr::BusyCursor& busy, const GcvSearch& search,
                                              const double* y, const std::vector<double>& grid,
                                              CrossValidation method, int f, int F, int p, int P);

// The two bar plots of the run: `corr` and `err` hold F x P values, row f = fold f.
void plotPredictionBars(const std::vector<float>& corr, const std::vector<float>& err, int F, int P,
                        CrossValidation method);

// Everything the map set is made from.
struct ResultMaps {
  CrossValidation method = CrossValidation::folds;
  int F = 0, P = 0;
  int studies = 0, volumesPerStudy = 0;
  int box[6] = {};  // XStart, XEnd, YStart, YEnd, ZStart, ZEnd of the first VTC
  int resolution = 1;
  std::vector<std::int64_t> usedVoxels;        // box index of each weight, in order
  std::vector<float> corr, err;                // F x P
  std::vector<const float*> weights;           // F·P rows of usedVoxels.size() values
  std::vector<const float*> courses;           // F·P rows of studies·volumesPerStudy values
  std::string vtcName, protocolName, voiName;  // the set's source names
  std::string fileName;                        // where the set is saved
};

// Replaces the VMR's maps by one map per fold and predictor and saves the set. False, after a
// message box and a log line with the busy cursor stopped, when the host gives no set or a
// map without data.
bool saveResultMaps(zr::BusyCursor& busy, const ResultMaps& maps);

// Text writers: true when the file was written. Every value is written with the stream's
// default formatting (6 significant digits). A file is written whole or not at all: after a
// failure no part of it is left and a file that stood under its name stays as it was, and the
// log says "// Plugin>  Could not write <file>: <the system's reason>.".
// Row-major rows x cols, each value right-aligned in 10 columns and a blank; a line per row.
bool WriteFloatMatrix2Txt_d2(char* file, double* m, int rows, int cols);
// m[0..rows-1][0..cols-1], as above.
bool WriteFloatMatrix2Txt_d0(char* file, double** m, int rows, int cols);
// m[1..rows][1..cols], each value in 5 columns and a blank; a line per row.
bool WriteFloatMatrix2Txt(char* file, float** m, int rows, int cols);
// v[1..n], one value in 5 columns per line.
bool WriteFloatVector2Txt(char* file, float* v, int n);

}  // namespace mlr
