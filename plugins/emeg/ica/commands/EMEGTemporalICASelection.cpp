// Selection and reconstruction: the recording rebuilt from the components the script's table
// keeps, X = A diag(w) S plus the channel means, written as "<base>_selICA.ctc".
#include <climits>
#include <cstring>
#include <vector>

#include "EMEGTemporalICA.h"
#include "numerics/products.h"

namespace emeg_ica {
namespace {

const char* const kSlashes = "/////////////////////////////////////////////";

// Logs the given line and returns false, so each error path ends in a single return statement.
bool Fail(const char* line) {
  kLog(line);
  return false;
}

// The busy cursor is stopped before the message box appears, and the false result lets callers
// return this call directly.
bool InconsistentTable(zr::BusyCursor& busy) {
  kLog("// Druvel> Inconsistent table. Please check consistency of CTC and ICTP files.");
  busy.stop();
  zrMessageBox("Inconsistent table. Please check consistency of CTC and ICTP files.");
  return false;
}

void LogSlashes() {
  for (int i = 0; i < 3; ++i) kLog(kSlashes);
}

// The weight of each component from its "IC_%i" table entry; logs the choice of each.
std::vector<float> ReadComponentWeights(int K) {
  // One weight per component, with entry "IC_i" stored at index i-1. All weights start at zero.
  std::vector<float> weights(std::size_t(K), 0.0f);
  LogSlashes();
  int retained = 0;
  for (int i = 1; i <= K; ++i) {
    const std::string name = "IC_" + std::to_string(i);
    // The integer entry becomes the component's factor in diag(w) as it stands: IC_3 = 1 keeps row
    // 3 of S at full scale, and IC_3 = 0 zeroes it. Only a value above zero counts as retained.
    weights[std::size_t(i - 1)] = float(zrGetIntParameter(name.c_str()));
    const bool kept = weights[std::size_t(i - 1)] > 0.0f;
    kLog.f(kept ? "// Druvel>>>>>>>>>>>>> Component %i / %i retained ..."
                : "// Druvel>>>>>>>>>>>>> Component %i / %i discarded ...",
           i, K);
    if (kept) ++retained;
  }
  LogSlashes();
  const std::string total = "Total number of components retained : " + std::to_string(retained);
  kLog(total);
  // The caller stops the busy cursor before this call and resumes it afterwards, so this box
  // appears without it.
  zrMessageBox(total.c_str());
  LogSlashes();
  return weights;
}

}  // namespace

// Reads a result file into a rows x samples float matrix. m is assigned only after every row has
// been read, so on any failure it keeps its previous contents.
ResultFileFit ReadResultMatrix(CTCDataSet& data, const std::string& path, int rows, int columns,
                               numerics::Matrix<float>& m) {
  // Release runs on every return, success included, so afterwards only the header fields of data
  // are used.
  struct ReleaseOnReturn {
    CTCDataSet& data;
    ~ReleaseOnReturn() { data.Release(); }
  } release{data};
  if (!data.Read(path)) return ResultFileFit::kUnreadable;
  // A rows value below one is refused before the unsigned cast, which would turn a negative count
  // into a huge one.
  if (rows < 1 || data->NrOfChannels != unsigned(rows)) return ResultFileFit::kOtherRows;
  const unsigned samples = data->NrOfSamples;
  // With columns > 0, exactly that sample count is required (S must have T). With columns == 0,
  // any count from 1 to INT_MAX is accepted, which lets the mixing file's sample count define K.
  if (columns > 0 ? samples != unsigned(columns) : samples < 1 || samples > unsigned(INT_MAX))
    return ResultFileFit::kOtherColumns;
  if (!ContinuousSamples(data.get())) return ResultFileFit::kSamplesUnreadable;
  numerics::Matrix<float> matrix = FloatRows(rows, long(samples));
  for (int row = 0; row < rows; ++row)
    if (GetChannelSamples(matrix[row], data.get(), unsigned(row), 0, samples) != samples)
      return ResultFileFit::kSamplesUnreadable;
  m = std::move(matrix);
  return ResultFileFit::kRead;
}

// Drops a four-character extension: "sub1.ctc" gives "sub1". A name of four characters or fewer
// gives an empty base.
std::string OutputBase(const std::string& ctcInputFileName) {
  return ctcInputFileName.size() > 4 ? ctcInputFileName.substr(0, ctcInputFileName.size() - 4)
                                     : std::string();
}

// Both result files are read through one data set, and the header of the last file read is then
// reused for the output. The time-course file must therefore be read last.
bool SelectICAComponents() {
  if (zr::getStringParameter("ICTPOutputFileName").empty()) {
    kLog("// Druvel> ICA Component Topoplot data file not selected correctly.");
    return false;
  }
  if (zr::getStringParameter("ICTCOutputFileName").empty()) {
    kLog("// Druvel> ICA Component Time-course data file not selected correctly.");
    return false;
  }
  zr::BusyCursor busy(zr::BusyCursor::hidden);  // shown by the reading, off when the call ends
  DataMatrix data;
  if (!ReadDataMatrix(busy, data)) return false;
  const int nCh = data.nCh, T = data.T;
  // Only nCh, T, the means and X are needed here, so the centred samples are freed before the
  // result files are read.
  data.D.reset();
  busy.stop();
  kLog("// Druvel> Selecting ICA components to retain ...");

  // The mixing matrix A: one row per channel, one column per component.
  const std::string weightPath = zr::getStringParameter("ICTPOutputFileName");
  if (weightPath.empty())
    return Fail("// Druvel> ICA Component Topoplot data file not selected correctly.");
  CTCDataSet ctc;
  numerics::Matrix<float> A;
  if (const ResultFileFit fit = ReadResultMatrix(ctc, weightPath, nCh, 0, A);
      fit != ResultFileFit::kRead) {
    if (fit == ResultFileFit::kUnreadable) LogUnreadable(ctc, weightPath);
    return Fail("// Druvel> Error selecting or reading ICTP file.");
  }
  const int K = int(A.cols());
  kLog("// Druvel> Reading OK.");

  const int tableRows = zrGetIntParameter("NrOfICTableRows");
  // The script's table must list exactly one row per component in the mixing file.
  if (tableRows != K) return InconsistentTable(busy);
  std::vector<float> weights = ReadComponentWeights(K);
  busy.resume();

  // The component time courses S: one row per component.
  const std::string timeCoursePath = zr::getStringParameter("ICTCOutputFileName");
  if (timeCoursePath.empty())
    return Fail("// Druvel> ICA Component Time-course data file not selected correctly.");
  numerics::Matrix<float> S;
  // S must have K rows (tableRows equals K here) and exactly T samples. A row mismatch is reported
  // as an inconsistent table.
  switch (ReadResultMatrix(ctc, timeCoursePath, tableRows, T, S)) {
    case ResultFileFit::kRead:
      break;
    case ResultFileFit::kUnreadable:
      LogUnreadable(ctc, timeCoursePath);
      return Fail("// Druvel> Error selecting or reading (I)CTC file.");
    case ResultFileFit::kOtherRows:
      return InconsistentTable(busy);
    case ResultFileFit::kOtherColumns:
    case ResultFileFit::kSamplesUnreadable:
      return Fail("// Druvel> Error selecting or reading ICTC file.");
  }
  kLog("// Druvel> Loading the component time-courses from the ICA data set ...");

  kLog("// Druvel> Reconstructing the data from the retained ICA components ...");
  float** X = data.X.get();
  // S is scaled in place, row k by weights[k], so discarded components become zero rows.
  numerics::diagmatrix_matrix_mult(weights.data(), S.get(), K, T);
  // X (nCh x T) is overwritten with A (nCh x K) times the weighted S (K x T).
  numerics::matrix_matrix_mult(A.get(), S.get(), X, nCh, K, T);
  kLog("// Druvel> Adding the mean back to the reconstructed data  ...");
  // The components describe centred data, so each channel's mean is added back.
  for (int c = 0; c < nCh; ++c) {
    const float mean = float(data.mean[std::size_t(c)]);
    for (int t = 0; t < T; ++t) X[c][t] += mean;
  }

  const std::string input = zr::getStringParameter("CTCInputFileName");
  if (input.empty())
    return Fail("// Druvel> Channel time-course data file not selected correctly.");
  const std::string outputName = OutputBase(input) + "_selICA.ctc";
  // The name is refused rather than cut: a shortened name would be another file.
  if (outputName.size() >= sizeof(ctc->FileName)) {
    kLog.f("// Druvel> Output file name too long: %s", outputName.c_str());
    return false;
  }
  // Plain float samples in the header of the last file read (its arrays are released).
  std::memset(ctc->FileName, 0, sizeof(ctc->FileName));
  std::memcpy(ctc->FileName, outputName.data(), outputName.size());
  ctc->NrOfChannels = unsigned(nCh);
  ctc->NrOfSamples = unsigned(T);
  // The header inherited from the time-course file gets the new sizes and uncompressed float
  // samples.
  ctc->DataType = CTC_FLOAT32;
  ctc->CompressionType = 0;
  ctc->NrOfCompressionParams = 0;
  ctc->NrOfConditions = 0;
  AllocateSamples(ctc, std::size_t(nCh) * std::size_t(T));

  kLog("// Druvel>>>> Preparing reconstructed data ...");
  for (int c = 0; c < nCh; ++c) {
    zrUpdateActiveWindow();
    // A short count from SetChannelSamples means the channel was not stored.
    if (SetChannelSamples(X[c], ctc.get(), unsigned(c), 0, unsigned(T)) != unsigned(T)) {
      busy.stop();
      kLog("// Druvel>> Error reading data.");
      zrUpdateActiveWindow();
      return false;
    }
  }
  kLog("// Druvel>>>> Writing the new channel time-course data to CTC file ....");
  if (!ctc.Write(outputName)) {
    if (!ctc.problem().empty()) kLog.f("// Druvel> %s.", ctc.problem().c_str());
    return Fail("// Druvel> Error writing the new channel time-course data to CTC file.");
  }
  // Frees the written samples before the success message.
  ctc.Release();
  kLog("// Druvel>  EMEG Temporal ICA Plugin (selection & reconstruction) completed!");
  kLog(" ");
  return true;
}

}  // namespace emeg_ica
