// The regression mapping run: assembly of the data, then the cross-validation fold by fold.
#include "MLRRun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <utility>

#include "MLRFold.h"
#include "MLRResults.h"
#include "MLRSdmFile.h"
#include "numerics/arrays.h"
#include "numerics/error.h"
#include "numerics/files.h"
#include "zr/file_problem.h"
#include "zr/host_api.h"
#include "zr/host_records.h"
#include "zr/host_report.h"
#include "zr/log.h"
#include "zr/parameters.h"

namespace mlr {
namespace {

// A limit shared by the whole process, not set per run. checkCount reads it, and setMaxVoxels
// changes it for every later run.
std::int64_t voxelCap = kDefaultMaxVoxels;
// Voxel courses fetched before they are written into the data matrix's rows.
constexpr std::int64_t kFillBand = 256;

std::string stringParameter(const std::string& name) {
  return zr::getStringParameter(name.c_str());
}

// The run's log lines carry their own prompts.
const zr::Log kLog;

int intParameter(const std::string& name) {
  return zrGetIntParameter(name.c_str());
}

// Formats into a 64-byte buffer, so the generated names are cut off past 63 characters.
std::string indexed(const char* pattern, int i) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, i);
  return text;
}

// Why the host did not load an SDM file: the file system's reason, else the first thing in
// its text that is not a design matrix.
std::string sdmLoadProblem(const std::string& name) {
  if (std::string problem = zr::fileReadProblem(name); !problem.empty()) return problem;
  std::ifstream in(name, std::ios::binary);
  if (std::string problem = sdmProblem(in); !problem.empty()) return name + ": " + problem;
  return name + ": the host does not read it as a design matrix";
}

bool getVTCHeader(VTC_Header& h) {
  // Status is preset to -1 before the call; if it is still -1 afterwards, the call counts as
  // failed.
  h = VTC_Header{};
  h.Status = -1;
  zrGetHeaderOfVTCOfCurrentVMR(&h);
  return h.Status != -1;
}

// Publishes the linked VTC's protocol to the GUI as "NrOfConditions" plus "Cond0" to "Cond<n-1>",
// which are zero-based. It returns true only when the VTC, its header, and the protocol all load
// and at least one condition exists.
bool getConditions() {
  zrClearProtocol();
  zrLogText("// Plugin > Getting the protocol condition from the added VTC file ...");
  const std::string vtc = stringParameter("VTCFile");
  if (!zrLinkVTCToCurrentVMR(vtc.c_str(), 1)) {
    zrMessageBox("Could not link the VTC! Exiting plugin.");
    zrLogText("// Plugin > Could not link the VTC! Exiting plugin.");
    return false;
  }
  VTC_Header h;
  if (!getVTCHeader(h)) {
    zrLogText("// Plugin>  Could not get VTC! Exiting plugin.");
    return false;
  }
  // Forces a terminator, so a name that fills the buffer is still read as a C string.
  h.ProtocolFileName[sizeof h.ProtocolFileName - 1] = '\0';
  if (!zrLoadProtocol(h.ProtocolFileName)) {
    zrMessageBox("Could not link the PRT! Exiting plugin.");
    zrLogText("// Plugin > Could not link the PRT! Exiting plugin.");
    return false;
  }
  Protocol_Header p{};
  zrGetProtocol(&p);
  // The count is published before it is checked, so the GUI also sees a count of 0.
  zrSetIntParameter("NrOfConditions", p.NrOfConditions);
  if (p.NrOfConditions < 1) {
    zrLogText("Plugin>  No valid conditions definition in linked PRT! Exiting plugin.");
    return false;
  }
  zrLogText("Plugin> List of protocol conditions:");
  for (int i = 0; i < p.NrOfConditions; ++i) {
    ProtocolCondition_Header c{};
    zrGetProtocolCondition(i, &c);
    c.Name[sizeof c.Name - 1] = '\0';
    kLog.f("Plugin>>>>> Condition n.%i : %s", i + 1, c.Name);
    zrSetStringParameter(indexed("Cond%i", i).c_str(), c.Name);
  }
  zrLogText("// Plugin > PRT correctly read. Exiting plugin.");
  return true;
}

// Ends the run with a message box and a log line; the busy cursor stops first.
bool refuse(zr::BusyCursor& busy, const char* message, const char* line, bool result) {
  busy.stop();
  zrMessageBox(message);
  zrLogText(line);
  return result;
}

// The map file is written at the end of the run: one that names an input would replace it
// (the host holds only the last study's design matrix open), so it is refused before any
// work. Studies are listed up to the first without a VTC, where the run would stop.
bool mapFileClear() {
  // An empty output name is never compared, so it always passes.
  const std::string output = stringParameter("MLKRFileName");
  if (output.empty()) return true;
  std::vector<std::pair<std::string, std::string>> inputs = {
      {stringParameter("MSKFileName"), "the mask file"},
      {stringParameter("VOIFileName"), "the VOI file"}};
  const int studies = intParameter("NrOfVTCs");
  for (int i = 0; i < studies; ++i) {
    const std::string vtc = stringParameter(indexed("VTCFile%iName", i));
    if (vtc.empty()) break;
    const std::string study = " of study " + std::to_string(i + 1);
    inputs.emplace_back(vtc, "the VTC file" + study);
    inputs.emplace_back(stringParameter(indexed("SDMFile%iName", i)), "the SDM file" + study);
  }
  for (const auto& [input, what] : inputs) {
    // Empty input names are skipped; zr::sameFile decides whether two names denote the same file.
    if (input.empty() || !zr::sameFile(output, input)) continue;
    zrMessageBox("The map file is one of the input files!\nExiting plugin.");
    kLog.f(
        "// Plugin> The map file \"%s\" (MLKRFileName) is %s, an input of this run. Exiting "
        "plugin.",
        output.c_str(), what.c_str());
    return false;
  }
  return true;
}

// Refuses a count of 0, a count of 1, or more than voxelCap; only 2 to voxelCap passes.
bool checkCount(zr::BusyCursor& busy, std::int64_t used) {
  if (used == 0)
    return refuse(busy, "No voxels selected in the current VTC!",
                  "// Plugin> No voxels selected in the current VTC!", false);
  if (used == 1)
    return refuse(busy, "Less than two voxels selected in the current VTC!",
                  "// Plugin> Less than two voxels selected in the current VTC! Exiting plugin.",
                  false);
  if (used > voxelCap)
    return refuse(busy, "Too many voxels selected in the current VTC!",
                  "// Plugin> Too many voxels selected in the current VTC. Exiting plugin.", false);
  return true;
}

// Box index of a VMR coordinate: nearest integer in single precision, halves upward.
int boxIndex(int coordinate, int start, int res) {
  // For example, start 100 and resolution 2: coordinate 101 gives v = 0.5 and r = 1, while
  // coordinate 98 gives v = -1 and r = -1, which the caller skips because it is below 0.
  const float v = static_cast<float>(coordinate - start) / static_cast<float>(res);
  const float r = std::floor(v + 0.5f);
  // Keeps the float-to-int conversion defined: NaN and values of 2e9 or more return -1.
  if (!(r > -2.0f && r < 2.0e9f)) return -1;
  return static_cast<int>(r);
}

bool noPredictors(zr::BusyCursor& busy) {
  return refuse(busy, "No predictors usable in SDM file!",
                "// Plugin >  No predictors usable in SDM file! Exiting plugin.", false);
}

bool incompatiblePredictors(zr::BusyCursor& busy) {
  return refuse(busy, "No predictors usable in SDM file!",
                "// Plugin >  Incompatible number of predictors in one SDM file! Exiting plugin.",
                false);
}

// A one-based matrix of V + 1 rows. Row 1 holds V followed by two zeros. Rows 2 to V + 1 hold x, y
// and z for each voxel, in the data matrix's column order. It is written to "ICA.vox" in the
// working directory. A failure is only logged; the run continues.
void writeVoxelList(const RunData& d) {
  const int V = static_cast<int>(d.V);
  int** m = numerics::imatrix(1, V + 1, 1, 3);
  m[1][1] = V;
  m[1][2] = m[1][3] = 0;
  for (int v = 0; v < V; ++v) {
    m[v + 2][1] = d.voxelX[v];
    m[v + 2][2] = d.voxelY[v];
    m[v + 2][3] = d.voxelZ[v];
  }
  char name[] = "ICA.vox";
  std::string problem;
  const bool written = numerics::WriteVoxMatrix2File(name, m, V + 1, 3, &problem);
  // The matrix is freed before anything is logged, whether or not it was written.
  numerics::free_imatrix(m, 1, V + 1, 1, 3);
  if (written) return;
  zrLogText("// Plugin> Could not write ICA.vox.");
  zrLogText(("// Plugin> " + problem + ".").c_str());
}

// Steps from the data matrix on; the numerics allocators throw on exhaustion.
bool assemble(RunData& d, const std::vector<int>& used, zr::BusyCursor& busy) {
  const std::int64_t T = d.T, V = d.V;
  const int Tv = d.volumesPerStudy;
  zrLogText("// Plugin > Filling the data matrix ...");
  // One row per time point and one column per used voxel, with T = studies·volumesPerStudy.
  d.data = zeroBased(T, V);
  d.voxelX.reserve(V);
  d.voxelY.reserve(V);
  d.voxelZ.reserve(V);
  // The courses of a band of voxels at a time, then written row by row: every row of the
  // matrix receives runs of consecutive columns instead of one value per course.
  const std::int64_t band = std::min<std::int64_t>(kFillBand, V);
  // Course b of the band starts at b·T, so held·T is where the next fetched course goes.
  std::vector<float> courses(static_cast<std::size_t>(band * T));
  const std::int64_t N = static_cast<std::int64_t>(d.nx) * d.ny * d.nz;
  std::int64_t column = 0, held = 0;
  // Copies the held courses into columns column to column + held - 1 of every row, then moves
  // `column` on. For example, with V = 600 and a band of 256, flushes happen at 256 and 512, and
  // the final one writes 88. A flush with held = 0 writes nothing.
  const auto flush = [&] {
    for (std::int64_t t = 0; t < T; ++t) {
      double* row = d.data[t] + column;
      for (std::int64_t b = 0; b < held; ++b) row[b] = courses[b * T + t];
    }
    column += held;
    held = 0;
  };
  // Box indices are scanned in ascending order, so column order, voxelX/Y/Z, and the usedVoxels
  // built in showResults all agree.
  for (std::int64_t i = 0; i < N; ++i) {
    if (!used[i]) continue;
    zrGetVoxelTimeCourseOfVTCs(static_cast<int>(i), &courses[held * T]);
    // This inverts i = x + nx·(y + ny·z).
    d.voxelX.push_back(static_cast<int>(i % d.nx));
    d.voxelY.push_back(static_cast<int>((i / d.nx) % d.ny));
    d.voxelZ.push_back(static_cast<int>(i / (static_cast<std::int64_t>(d.nx) * d.ny)));
    if (++held == band) flush();
  }
  flush();
  writeVoxelList(d);

  // Design matrices: the predictor count of every study that names one.
  zrLogText("// Plugin > Checking the selected SDM files ...");
  // ExcNPred is subtracted from every study's predictor count.
  const int excluded = intParameter("ExcNPred");
  d.P = 0;
  for (int i = 0; i < d.studies; ++i) {
    const std::string name = stringParameter(indexed("SDMFile%iName", i));
    // The design matrix is cleared before the empty-name check, so a study without an SDM never
    // sees the matrix of an earlier study.
    zrClearDesignMatrix();
    if (name.empty()) continue;
    if (!zrLoadSingleStudyGLMDesignMatrix(name.c_str())) {
      zrLogText("// Plugin>  SDM file not found!");
      zrLogText(("// Plugin>  " + sdmLoadProblem(name)).c_str());
      busy.stop();
      zrMessageBox("SDM file not found!\nExiting plugin.");
      return false;
    }
    const auto rows = sdmDataPoints(name);
    // An SDM must have at least Tv rows; only its first Tv rows are used.
    if (!rows || *rows < Tv)
      return refuse(busy, "The SDM file does not fit the VTC!",
                    "// Plugin> The SDM file does not fit the VTC! Exiting plugin.", false);
    int count = 0;
    while (count < std::numeric_limits<int>::max() && zrGetPredictor(count)) ++count;
    kLog.f("// Plugin > SDM File n. %i : %s correctly added.", i + 1, name.c_str());
    // The subtraction is done in long long so it cannot overflow, and the logged value is clamped
    // to INT_MIN. For example, a count of 5 with 2 excluded gives 3.
    const long long usable = static_cast<long long>(count) - excluded;
    const int shown =
        static_cast<int>(std::max<long long>(usable, std::numeric_limits<int>::min()));
    kLog.f("// Plugin>  Nr. of predictors found in SDM n. %i : %i", i + 1, shown);
    if (usable < 1) return noPredictors(busy);
    // The first study with an SDM fixes P; each later SDM must give the same number.
    if (d.P == 0) {
      d.P = static_cast<int>(usable);
      kLog.f("// Plugin>>>>>  Nr. of predictors in first SDM: %i", d.P);
    } else if (usable != d.P) {
      return incompatiblePredictors(busy);
    }
  }
  if (d.P < 1) return noPredictors(busy);

  const int tcNormType = intParameter("TCNormType");
  const int outMapNormType = intParameter("OutMapNormType");
  const int outPredNormType = intParameter("OutPredNormType");
  zrLogText("// Plugin > Filling the predictor matrix ...");
  d.predictors = zeroBased(T, d.P);
  // Rows stay zero for studies that name no SDM.
  for (std::int64_t t = 0; t < T; ++t)
    for (int p = 0; p < d.P; ++p) d.predictors[t][p] = 0.0;
  for (int i = 0; i < d.studies; ++i) {
    const std::string name = stringParameter(indexed("SDMFile%iName", i));
    zrClearDesignMatrix();
    if (name.empty()) continue;
    // The files are loaded a second time; a failure now is reported as incompatible predictors.
    if (!zrLoadSingleStudyGLMDesignMatrix(name.c_str())) return incompatiblePredictors(busy);
    for (int p = 0; p < d.P; ++p) {
      const float* values = zrGetPredictor(p);
      if (!values) return incompatiblePredictors(busy);
      for (int t = 0; t < Tv; ++t)
        d.predictors[static_cast<std::int64_t>(i) * Tv + t][p] = values[t];
    }
  }
  // Scaling runs over all T rows, including the zero rows of studies that have no SDM.
  scalePredictors(d.predictors.get(), T, d.P, intParameter("PredScaleType"));

  // Folds.
  const int method = intParameter("CrossValidationMethod");
  int F = 0;
  if (method == 1) {
    F = intParameter("NrOfFolds");
  } else if (method == 2) {
    F = d.studies;
  } else {
    zrLogText("// Plugin> Method not implemented yet. Exiting plugin.");
    // Unknown methods end the run with true and without maps, and without stopping the busy cursor
    // here.
    return true;
  }
  // L is the fold length T / F. There must be at least two test rows and at least two training
  // rows. For example, T = 200 and F = 5 give L = 40, which is accepted. T = 150 and F = 100 give
  // L = 1, which is refused.
  const std::int64_t L = F >= 2 ? T / F : 0;
  if (F < 2 || L < 2 || T - L < 2)
    return refuse(busy, "The number of folds does not fit the number of time points!",
                  "// Plugin> The number of folds does not fit the number of time points! "
                  "Exiting plugin.",
                  false);

  d.algorithm = intParameter("Algorithm");
  static const char* const kMethods[] = {
      "// Plugin> Selected method: Kernel Least Squeares.",
      "// Plugin> Selected method: Kernel Ridge Regression.",
      "// Plugin> Selected method: Kernel Ridge Regression (with generalized cross-validation).",
      "// Plugin> Selected method: Relevance Vector Machine."};
  if (d.algorithm < 1 || d.algorithm > 4) {
    busy.stop();
    zrLogText("// Plugin> Method not selected. Exiting plugin.");
    return true;
  }
  zrLogText(kMethods[d.algorithm - 1]);
  FoldSettings settings;
  settings.method = method;
  settings.algorithm = d.algorithm;
  const double logLambda = zrGetFloatParameter("LogLambda");
  // Algorithm 1 always uses λ = 0; any other algorithm uses 10^LogLambda.
  settings.lambda = d.algorithm == 1 ? 0.0 : std::pow(10.0, logLambda);
  const double logMinLambda = zrGetFloatParameter("LogMinLambda");
  const double logStepLambda = zrGetFloatParameter("LogStpLambda");
  const int points = intParameter("NrOfLambdaPoints");
  // The grid is geometric: λ_k = 10^(min + k·step). For example, min = -3, step = 1 and 4 points
  // give 0.001, 0.01, 0.1 and 1. A point count of 0 or less leaves the grid empty.
  for (int k = 0; k < points; ++k)
    settings.lambdaGrid.push_back(std::pow(10.0, logMinLambda + k * logStepLambda));
  // These parameters are integer exponents, so each setting is a power of ten.
  settings.rvmMinDeltaLogAlpha = std::pow(10.0, intParameter("eMIN_DELTA_LOGALPHA"));
  settings.rvmAlphaMax = std::pow(10.0, intParameter("eALPHA_MAX"));
  settings.rvmMaxIterations = intParameter("MaxNrOfIterations");
  settings.kernelScale = intParameter("KernelScale");
  settings.tcScaleFactor = intParameter("TCScaleFactor");
  settings.tcNormType = tcNormType;
  settings.outMapNormType = outMapNormType;
  settings.outPredNormType = outPredNormType;
  // Scale rule 1 is 1/log10(V/10): not positive and finite for ten voxels or fewer.
  if (settings.kernelScale == 1 && V <= 10)
    return refuse(busy, "Kernel scale 1 needs more than 10 voxels!",
                  "// Plugin> Kernel scale 1 needs more than 10 voxels! Exiting plugin.", false);
  if (d.algorithm == 3 && settings.lambdaGrid.empty())
    return refuse(busy, "The lambda grid needs at least one point!",
                  "// Plugin> The lambda grid needs at least one point! Exiting plugin.", false);
  zrLogText("// Plugin>  Preparing data folds ...");
  // makeFolds fills trainRows and testRows, which runFold reads for each fold.
  makeFolds(T, F, d.trainRows, d.testRows);
  FoldResults results(F, d.P, V, T);
  zr::HostReport report(busy);
  FoldWorkspace workspace;
  // Folds run in order, and the first failing fold ends the run with false before any map is
  // saved.
  for (int f = 0; f < F; ++f)
    if (!runFold(d, settings, f, results, report, workspace, gcvSolverMaker(busy))) return false;
  return showResults(busy, d, settings, results);
}

}  // namespace

std::int64_t maxVoxels() {
  return voxelCap;
}

void setMaxVoxels(std::int64_t cap) {
  // Takes effect only for runs started afterwards; a run in progress keeps the cap it has already
  // checked against.
  voxelCap = cap;
}

std::optional<std::int64_t> sdmDataPoints(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return sdmDataPoints(in);
}

// Reads at most 64 lines and keeps the first 4096 characters of each. The first line starting with
// the key decides the result. After optional blanks there must be 1 to 11 digits, then only
// blanks, tabs or CR. For example, "NrOfDataPoints: 240\r" gives 240, while "NrOfDataPoints: 240
// x" gives nothing.
std::optional<std::int64_t> sdmDataPoints(std::istream& in) {
  const std::string key = "NrOfDataPoints:";
  std::string line;
  for (int n = 0; n < 64; ++n) {
    line.clear();
    char c;
    while (in.get(c) && c != '\n')
      if (line.size() < 4096) line.push_back(c);
    if (line.compare(0, key.size(), key) == 0) {
      std::size_t at = key.size();
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      std::int64_t value = 0;
      std::size_t digits = 0;
      while (at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 12) {
        value = value * 10 + (line[at] - '0');
        ++at;
        ++digits;
      }
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
      if (digits == 0 || digits >= 12 || at != line.size()) return std::nullopt;
      return value;
    }
    // At the end of the stream the search stops; a key not found within 64 lines also gives
    // nothing.
    if (!in) break;
  }
  return std::nullopt;
}

// Works column by column. Type 1 gives z-scores using the T - 1 standard deviation. Type 2 maps
// min..max onto 0..1, so {2, 4, 6} becomes {0, 0.5, 1}. Type 3 divides by the largest absolute
// value. Other types leave the matrix unchanged. A column with no spread, or all zeros under type
// 3, becomes all zeros.
void scalePredictors(double** m, std::int64_t T, int P, int type) {
  if (T < 1) return;
  for (int p = 0; p < P; ++p) {
    double lo = m[0][p], hi = m[0][p], sum = 0.0;
    for (std::int64_t t = 0; t < T; ++t) {
      lo = std::min(lo, m[t][p]);
      hi = std::max(hi, m[t][p]);
      sum += m[t][p];
    }
    const double mean = sum / static_cast<double>(T);
    if (type == 1) {
      double ss = 0.0;
      for (std::int64_t t = 0; t < T; ++t) ss += (m[t][p] - mean) * (m[t][p] - mean);
      const double sd = T > 1 ? std::sqrt(ss / static_cast<double>(T - 1)) : 0.0;
      for (std::int64_t t = 0; t < T; ++t) m[t][p] = sd > 0.0 ? (m[t][p] - mean) / sd : 0.0;
    } else if (type == 2) {
      const double range = hi - lo;
      for (std::int64_t t = 0; t < T; ++t) m[t][p] = range > 0.0 ? (m[t][p] - lo) / range : 0.0;
    } else if (type == 3) {
      const double top = std::max(std::fabs(hi), std::fabs(lo));
      for (std::int64_t t = 0; t < T; ++t) m[t][p] = top > 0.0 ? m[t][p] / top : 0.0;
    }
  }
}

// The order matters. The map-file clash check runs first, then the first VTC sets the box and
// resolution, then the mask and VOI select voxels. The studies are added and checked, constant
// voxels are pruned, and assemble runs the folds.
bool runAnalysis(RunData& d) {
  if (!mapFileClear()) return false;
  const int useMask = intParameter("UseMask");
  const int useVOIs = intParameter("UseVOIs");
  zrLogText("");
  zrLogText("");
  zrLogText(
      "// Plugin > Linking the first VTC to determine the resolution and the bounding box ...");
  const std::string firstName = stringParameter("VTCFile0Name");
  if (!zrLinkVTCToCurrentVMR(firstName.c_str(), 1)) {
    zrMessageBox("Could not link the VTC! Exiting plugin.");
    zrLogText("// Plugin > Could not link the VTC! Exiting plugin.");
    return true;
  }
  const unsigned char* mask = nullptr;
  const std::string maskName = stringParameter("MSKFileName");
  if (useMask && !maskName.empty()) {
    zrLogText("// Plugin > Accessing the mask ...");
    // `mask` stays null when loading fails, which the next check refuses.
    if (zrLoadMaskToCurrentVMR(maskName.c_str())) mask = zrGetMaskOfCurrentVMR();
  }
  if (useMask && !mask) {
    zrMessageBox("Mask not specified, not found or incorrect!");
    zrLogText("// Plugin> No or wrong mask provided. Exiting plugin.");
    return false;
  }
  VTC_Header first;
  if (!getVTCHeader(first)) {
    zrLogText("// Plugin>  Could not get VTC!");
    return false;
  }
  // Every refuse below stops this cursor before its message box.
  zr::BusyCursor busy;  // from here to the end of the run, however it ends
  const int res = first.Resolution;
  // A resolution below 1 is refused here, before the box divisions below.
  if (res < 1)
    return refuse(busy, "Incompatible VTC file!", "// Plugin> Could not get VTC!", false);
  const int box[6] = {first.XStart, first.XEnd, first.YStart, first.YEnd, first.ZStart, first.ZEnd};
  std::copy(std::begin(box), std::end(box), d.box);
  d.resolution = res;
  d.nx = std::max(0, (first.XEnd - first.XStart) / res);
  d.ny = std::max(0, (first.YEnd - first.YStart) / res);
  d.nz = std::max(0, (first.ZEnd - first.ZStart) / res);
  const std::int64_t N = static_cast<std::int64_t>(d.nx) * d.ny * d.nz;
  std::int64_t masked = N;
  if (useMask) {
    masked = 0;
    // The mask is read as N bytes, one per box voxel, in the same index order as `used`.
    for (std::int64_t i = 0; i < N; ++i) masked += mask[i] != 0;
  }
  kLog.f("// Plugin>  Total number of (masked) VTC voxels: %i", static_cast<int>(masked));

  // VOI marks.
  std::vector<char> mark;
  if (!useVOIs) {
    zrLogText("// Plugin>  No VOI definition currently available.");
  } else {
    mark.assign(N, 0);
    VOIs_Header set{};
    // Without a VOI set the count is 0, so no index is in range.
    const int count = zrGetVOIs(&set) ? set.NrOfVOIs : 0;
    kLog.f("// Plugin>  Number of VOIs currently defined : %i", count);
    const int s = intParameter("SelectedVOIIndex");
    VOI_Header voi{};
    const int* voxels = nullptr;
    // An index outside 0..count-1 yields no voxels and an empty header, so `marked` stays 0 and
    // the run is refused below.
    if (s >= 0 && s < count) voxels = zrGetVOI(s, &voi);
    if (!voxels) voi = VOI_Header{};
    voi.Name[sizeof voi.Name - 1] = '\0';
    kLog.f("// Plugin>>>>> Selected VOI n. %lld : %s (%i VMR voxels)", s + 1LL, voi.Name,
           voi.NrOfVoxels);
    std::int64_t marked = 0;
    for (int k = 0; voxels && k < voi.NrOfVoxels; ++k) {
      const int a = voxels[3 * k], b = voxels[3 * k + 1], c = voxels[3 * k + 2];
      int x = a, y = b, z = c;
      // In reference space 3 the VOI coordinates are permuted and mirrored as shown before they
      // are mapped into the box.
      if (set.ReferenceSpace == 3) {
        x = 128 - b;
        y = 128 - c;
        z = 128 - a;
      }
      const int ix = boxIndex(x, first.XStart, res), iy = boxIndex(y, first.YStart, res),
                iz = boxIndex(z, first.ZStart, res);
      // VOI voxels that fall outside the VTC box are dropped.
      if (ix < 0 || ix >= d.nx || iy < 0 || iy >= d.ny || iz < 0 || iz >= d.nz) continue;
      const std::int64_t i =
          ix + static_cast<std::int64_t>(d.nx) * (iy + static_cast<std::int64_t>(d.ny) * iz);
      // Several VMR voxels can round to the same box voxel; each box voxel is counted once.
      if (!mark[i]) ++marked;
      mark[i] = 1;
    }
    kLog.f("// Plugin>>>>> Number of VTC voxels in the selected VOI (%s) : %i", voi.Name,
           static_cast<int>(marked));
    if (marked < 2)
      return refuse(busy, "Less than two VTC voxels taken from the selected VOI!",
                    "// Plugin> Less than two VTC voxels taken from the selected VOI! Exiting "
                    "plugin.",
                    false);
  }

  std::vector<int> used(N, 1);
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < N; ++i) {
    // A voxel is used only when it is in both the mask and the VOI, for whichever of the two are
    // enabled.
    if (useMask) used[i] = mask[i] != 0;
    if (useVOIs) used[i] = used[i] && mark[i];
    sum += used[i];
  }
  kLog.f("// Plugin>  Number of used VTC voxels: %i",
         static_cast<int>(std::min<std::int64_t>(sum, std::numeric_limits<int>::max())));
  if (!checkCount(busy, sum)) return false;

  // Studies.
  zrClearMultiVTCAnalysis();
  d.studies = intParameter("NrOfVTCs");
  zrLogText("// Plugin > Adding all selected VTC files ...");
  // A study that cannot be added ends the run with true.
  for (int i = 0; i < d.studies; ++i)
    if (!zrAddVTCRefForMultiVTCAnalysis(stringParameter(indexed("VTCFile%iName", i)).c_str()))
      return refuse(busy, "Could not link one of VTC files selected! Exiting plugin.",
                    "// Plugin > Could not link one of the VTC files selected! Exiting plugin.",
                    true);
  zrLogText("// Plugin > Linking (and checking for compatibility) the selected VTC files ...");
  for (int i = 0; i < d.studies; ++i) {
    const std::string name = stringParameter(indexed("VTCFile%iName", i));
    // Each study is linked in turn, and its header is compared with the first VTC's box and
    // resolution and with study 0's volume count.
    zrLinkVTCToCurrentVMR(name.c_str(), i);
    VTC_Header h;
    if (!getVTCHeader(h)) {
      busy.stop();
      zrLogText("// Plugin >>>>>>>>>>>>  Could not get one VTC! Exiting plugin.");
      return true;
    }
    const bool sameBox = h.XStart == first.XStart && h.XEnd == first.XEnd &&
                         h.YStart == first.YStart && h.YEnd == first.YEnd &&
                         h.ZStart == first.ZStart && h.ZEnd == first.ZEnd && h.Resolution == res;
    if (i == 0) {
      d.volumesPerStudy = h.NrOfVolumes;
      kLog.f("// Plugin >>>>>>>> Number of time points in the first VTC : %i.", h.NrOfVolumes);
    }
    if (!sameBox || h.NrOfVolumes != d.volumesPerStudy || h.NrOfVolumes < 1) {
      busy.stop();
      zrLogText("// Plugin >>>>>>>>>>>> Incompatible VTC file! Exiting plugin.");
      return true;
    }
    kLog.f("// Plugin >>>> VTC File n. %i : %s correctly linked.", i + 1, name.c_str());
    h.ProtocolFileName[sizeof h.ProtocolFileName - 1] = '\0';
    // Overwritten on every pass, so the map set names the protocol of the last study.
    d.protocolName = h.ProtocolFileName;
  }
  if (d.studies < 1) {
    busy.stop();
    zrLogText("// Plugin >>>>>>>>>>>>  Could not get one VTC! Exiting plugin.");
    return true;
  }
  // Studies are stacked in time: study i occupies rows i·volumesPerStudy onwards.
  d.T = static_cast<std::int64_t>(d.studies) * d.volumesPerStudy;
  kLog.f("// Plugin> Total number of time points : %i.", static_cast<int>(d.T));

  // Pruning.
  zrLogText("// Plugin> Pruning the mask for zero-mean or zero-variance voxels ...");
  std::int64_t V = 0;
  // Running out of memory while pruning or assembling ends the run with a message and true, not
  // with an exception.
  try {
    std::vector<float> course(d.T);
    const float T = static_cast<float>(d.T);
    for (std::int64_t i = 0; i < N; ++i) {
      if (!used[i]) continue;
      zrGetVoxelTimeCourseOfVTCs(static_cast<int>(i), course.data());
      float s = 0.0f;
      for (float v : course) s += v;
      const float mean = s / T;
      float ss = 0.0f;
      for (float v : course) ss += (v - mean) * (v - mean);
      // A voxel is kept only when its mean is positive and its float variance is above zero. For
      // example, a constant course of 5 is pruned, and so is any course with a negative mean.
      used[i] = mean > 0.0f && ss / T > 0.0f;
      V += used[i];
    }
    d.V = V;
    kLog.f("// Plugin> Total number of non-zero voxels (after pruning): %i.", static_cast<int>(V));
    if (!checkCount(busy, V)) return false;
    return assemble(d, used, busy);
  } catch (const std::bad_alloc&) {
  } catch (const numerics::NumericsError&) {
  }
  return refuse(busy, "Working memory full. Exiting plugin.",
                "// Plugin > Working memory full. Exiting plugin.", true);
}

// Needs a current VMR. "CheckAddedVTC" only logs two blank lines and reads "VTCFile".
// "GetCondsOfVTCProtocol" publishes the protocol conditions. Every other command first loads the
// VOI file and publishes "NrOfVOIsAvailable". "StartCheck" and "LoadVOIFile" stop after that; any
// other command runs the analysis.
bool execute() {
  int dims[3] = {0, 0, 0};
  if (!zrGetCurrentVMR(&dims[0], &dims[1], &dims[2])) {
    zrLogText("// Plugin>  Could not get VMR!");
    return false;
  }
  const std::string command = stringParameter("Command");
  if (command == "CheckAddedVTC") {
    zrLogText("");
    zrLogText("");
    stringParameter("VTCFile");
    return true;
  }
  if (command == "GetCondsOfVTCProtocol") return getConditions();
  for (const char* name : {"VTCFile0Name", "MSKFileName", "MLKRFileName"}) stringParameter(name);
  const std::string voiFile = stringParameter("VOIFileName");
  VOIs_Header set{};
  const bool loaded = zrLoadVOIs(voiFile.c_str()) && zrGetVOIs(&set);
  const int count = loaded ? set.NrOfVOIs : 0;
  kLog.f("// Plugin> Number of VOIs defined: %i", count);
  zrSetIntParameter("NrOfVOIsAvailable", count);
  if (command == "StartCheck" || command == "LoadVOIFile") {
    if (loaded && count > 0) {
      for (int i = 0; i < count; ++i) {
        VOI_Header voi{};
        zrGetVOI(i, &voi);
        voi.Name[sizeof voi.Name - 1] = '\0';
        // VOI names are one-based here ("NameOfVOI-1" and up), while the condition names in
        // getConditions are zero-based.
        zrSetStringParameter(indexed("NameOfVOI-%i", i + 1).c_str(), voi.Name);
        kLog.f("// Plugin>>>> VOI n. %i : %s (%i VMR voxels)", i + 1, voi.Name, voi.NrOfVoxels);
      }
      zrLogText("// Plugin> VOI correctly loaded. Exiting plugin.");
    } else {
      zrLogText("// Plugin> No VOI currently loaded. Exiting plugin.");
    }
    return true;
  }
  RunData data;
  return runAnalysis(data);
}

}  // namespace mlr
