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

// Logs the line and stops the busy cursor; returning false lets a caller end the command with
// `return Fail(...)`.
bool Fail(const char* line) {
  Log(line);
  zrStopBusyCursor();
  return false;
}

// Used when the table's row count or the ICTC file's channel count disagrees with the K components
// of the ICTP file; unlike Fail it also shows a message box.
bool InconsistentTable() {
  Log("// Druvel> Inconsistent table. Please check consistency of CTC and ICTP files.");
  zrStopBusyCursor();
  zrMessageBox("Inconsistent table. Please check consistency of CTC and ICTP files.");
  return false;
}

void LogSlashes() {
  for (int i = 0; i < 3; ++i) Log(kSlashes);
}

// Fills every row of `m` from the channels of the data set (m.cols() samples each); false
// when a channel does not deliver them all.
bool LoadRows(FloatMatrix& m, CTCDataSet& data) {
  for (long row = 0; row < m.rows(); ++row)
    if (GetChannelSamples(m[row], data.get(), unsigned(row), 0, unsigned(m.cols())) !=
        unsigned(m.cols()))
      return false;
  return true;
}

// The weight of each component from its "IC_%i" table entry; logs the choice of each.
std::vector<float> ReadComponentWeights(int K) {
  std::vector<float> weights(std::size_t(K), 0.0f);
  LogSlashes();
  int retained = 0;
  for (int i = 1; i <= K; ++i) {
    const std::string name = "IC_" + std::to_string(i);
    // The integer table entry becomes the component's weight: a positive value keeps it, zero or a
    // negative value discards it, and the diagonal product below scales the component's time
    // course by that value.
    weights[std::size_t(i - 1)] = float(zrGetIntParameter(name.c_str()));
    const bool kept = weights[std::size_t(i - 1)] > 0.0f;
    LogF(kept ? "// Druvel>>>>>>>>>>>>> Component %i / %i retained ..."
              : "// Druvel>>>>>>>>>>>>> Component %i / %i discarded ...",
         i, K);
    if (kept) ++retained;
  }
  LogSlashes();
  const std::string total = "Total number of components retained : " + std::to_string(retained);
  Log(total);
  zrMessageBox(total.c_str());
  LogSlashes();
  return weights;
}

}  // namespace

// No extension check: "data.ctc" gives "data", and "x.ct" (four characters) gives an empty base,
// so the output would be "_selICA.ctc".
std::string OutputBase(const std::string& ctcInputFileName) {
  return ctcInputFileName.size() > 4 ? ctcInputFileName.substr(0, ctcInputFileName.size() - 4)
                                     : std::string();
}

bool SelectICAComponents() {
  // Both result names are checked before the data set is read, so a missing name costs no reading;
  // they are fetched again where they are used.
  if (GetStringParameter("ICTPOutputFileName").empty()) {
    Log("// Druvel> ICA Component Topoplot data file not selected correctly.");
    return false;
  }
  if (GetStringParameter("ICTCOutputFileName").empty()) {
    Log("// Druvel> ICA Component Time-course data file not selected correctly.");
    return false;
  }
  DataMatrix data;
  if (!ReadDataMatrix(data)) return false;
  const int nCh = data.nCh, T = data.T;
  // Only X and the channel means are used below, so D is freed before A and S are allocated.
  data.D.reset();
  // The cursor is off while the table is read and its total shown in a box, and back on at the
  // zrShowBusyCursor call after the weights are read.
  zrStopBusyCursor();
  Log("// Druvel> Selecting ICA components to retain ...");

  // The mixing matrix A: one row per channel, one column per component.
  const std::string weightPath = GetStringParameter("ICTPOutputFileName");
  if (weightPath.empty())
    return Fail("// Druvel> ICA Component Topoplot data file not selected correctly.");
  CTCDataSet ctc;
  // The file must have one channel per data channel, and its sample count, taken as K, must lie in
  // 1..INT_MAX so that the int K is positive.
  if (!ctc.Read(weightPath) || ctc->NrOfChannels != unsigned(nCh) || ctc->NrOfSamples < 1 ||
      ctc->NrOfSamples > unsigned(INT_MAX))
    return Fail("// Druvel> Error selecting or reading ICTP file.");
  const int K = int(ctc->NrOfSamples);
  Log("// Druvel> Reading OK.");
  FloatMatrix A(nCh, K);
  if (!LoadRows(A, ctc)) return Fail("// Druvel> Error selecting or reading ICTP file.");
  // Frees the samples so the same data set can read the time courses; the header of the last file
  // read is reused for the output.
  ctc.Release();

  const int tableRows = zrGetIntParameter("NrOfICTableRows");
  // The table must list exactly K components before any weight is read.
  if (tableRows != K) return InconsistentTable();
  std::vector<float> weights = ReadComponentWeights(K);
  zrShowBusyCursor();

  // The component time courses S: one row per component.
  const std::string timeCoursePath = GetStringParameter("ICTCOutputFileName");
  if (timeCoursePath.empty())
    return Fail("// Druvel> ICA Component Time-course data file not selected correctly.");
  if (!ctc.Read(timeCoursePath)) return Fail("// Druvel> Error selecting or reading (I)CTC file.");
  if (ctc->NrOfChannels != unsigned(tableRows)) return InconsistentTable();
  if (ctc->NrOfSamples != unsigned(T))
    return Fail("// Druvel> Error selecting or reading ICTC file.");
  Log("// Druvel> Loading the component time-courses from the ICA data set ...");
  FloatMatrix S(K, T);
  if (!LoadRows(S, ctc)) return Fail("// Druvel> Error selecting or reading ICTC file.");
  ctc.Release();

  Log("// Druvel> Reconstructing the data from the retained ICA components ...");
  float** X = data.X->get();
  // Scales row k of S in place by weights[k]: with weights {1, 0, 1}, the second time course
  // becomes all zeros and drops out of the product.
  numerics::diagmatrix_matrix_mult(weights.data(), S.get(), K, T);
  // X (nCh x T) = A (nCh x K) times S (K x T), overwriting the data matrix read above.
  numerics::matrix_matrix_mult(A.get(), S.get(), X, nCh, K, T);
  Log("// Druvel> Adding the mean back to the reconstructed data  ...");
  // The components describe centred data, so each channel's mean is added back to every sample.
  for (int c = 0; c < nCh; ++c) {
    const float mean = float(data.mean[std::size_t(c)]);
    for (int t = 0; t < T; ++t) X[c][t] += mean;
  }

  const std::string input = GetStringParameter("CTCInputFileName");
  if (input.empty())
    return Fail("// Druvel> Channel time-course data file not selected correctly.");
  const std::string outputName = OutputBase(input) + "_selICA.ctc";
  // The name is refused rather than cut: a shortened name would be another file.
  if (outputName.size() >= sizeof(ctc->FileName)) {
    LogF("// Druvel> Output file name too long: %s", outputName.c_str());
    zrStopBusyCursor();
    return false;
  }
  // Plain float samples in the header of the last file read (its arrays are released).
  std::memset(ctc->FileName, 0, sizeof(ctc->FileName));
  std::memcpy(ctc->FileName, outputName.data(), outputName.size());
  ctc->NrOfChannels = unsigned(nCh);
  ctc->NrOfSamples = unsigned(T);
  ctc->DataType = CTC_FLOAT32;
  ctc->CompressionType = 0;
  ctc->NrOfCompressionParams = 0;
  ctc->NrOfConditions = 0;
  // Zeroed storage of nCh x T floats, handed to the header and then filled channel by channel
  // below.
  ctc->FloatData = ZeroedBlock<float>(std::size_t(nCh) * std::size_t(T)).release();

  Log("// Druvel>>>> Preparing reconstructed data ...");
  for (int c = 0; c < nCh; ++c) {
    zrUpdateActiveWindow();
    if (SetChannelSamples(X[c], ctc.get(), unsigned(c), 0, unsigned(T)) != unsigned(T)) {
      zrStopBusyCursor();
      Log("// Druvel>> Error reading data.");
      zrUpdateActiveWindow();
      zrStopBusyCursor();
      return false;
    }
  }
  Log("// Druvel>>>> Writing the new channel time-course data to CTC file ....");
  // A result other than 1 counts as a failed write.
  if (WriteEntireCTC(ctc.get(), outputName.c_str(), 0) != 1)
    return Fail("// Druvel> Error writing the new channel time-course data to CTC file.");
  ctc.Release();
  Log("// Druvel>  EMEG Temporal ICA Plugin (selection & reconstruction) completed!");
  Log(" ");
  zrStopBusyCursor();
  return true;
}

}  // namespace emeg_ica
