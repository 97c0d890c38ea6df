// The common reading of the run and of the selection: the data set named by
// "CTCInputFileName" becomes the channel-by-time matrix X and its centred, time-major double
// copy D.
#include <algorithm>
#include <climits>
#include <cmath>

#include "EMEGTemporalICA.h"

namespace emeg_ica {
namespace {

bool CTCReadingFailed() {
  kLog("// Druvel> Error selecting or reading CTC file.");
  return false;
}

}  // namespace

bool ReadDataMatrix(zr::BusyCursor& busy, DataMatrix& data) {
  kLog("// Druvel> Running (temporal) ICA plugin...");
  kLog("// Druvel> Accessing channel data ...");
  const std::string path = zr::getStringParameter("CTCInputFileName");
  if (path.empty()) {
    kLog("// Druvel> Channel time-course data file not selected correctly.");
    return false;
  }
  busy.resume();
  CTCDataSet ctc;
  if (!ReadRecording(ctc, path, "// Druvel> Error selecting or reading CTC file.")) return false;
  ReportHeader(ctc);
  // A data set without channels or samples has no matrix (and no means) to build.
  if (ctc->NrOfChannels < 1 || ctc->NrOfSamples < 1 || ctc->NrOfChannels > INT_MAX ||
      ctc->NrOfSamples > INT_MAX)
    return CTCReadingFailed();
  const int nCh = int(ctc->NrOfChannels), T = int(ctc->NrOfSamples);

  kLog("// Druvel> Filling the Data Matrix ...");
  kLog("// Druvel>>>> Accessing channel time-course data ...");
  if (!ContinuousSamples(ctc.get())) return CTCReadingFailed();
  numerics::Matrix<float> X = FloatRows(nCh, T);
  for (int c = 0; c < nCh; ++c) {
    zrUpdateActiveWindow();
    // Epoched or damaged data sets deliver nothing; X must not keep its uninitialised rows.
    if (GetChannelSamples(X[c], ctc.get(), unsigned(c), 0, unsigned(T)) != unsigned(T))
      return CTCReadingFailed();
    // One NaN or infinity makes the covariance, and with it every component, meaningless.
    const float* row = X[c];
    if (const float* bad = std::find_if_not(row, row + T, [](float v) { return std::isfinite(v); });
        bad != row + T) {
      kLog.f(
          "// Druvel> Channel %i of %s holds the value %g at sample %i (from 0): ICA needs "
          "finite samples.",
          c + 1, path.c_str(), double(*bad), int(bad - row));
      return CTCReadingFailed();
    }
  }
  ctc.Release();

  kLog("// Druvel>  Removing the means from data matrix...");
  // Every element is written below.
  numerics::Vector<double> D(0, long(std::size_t(T) * std::size_t(nCh)) - 1);
  numerics::Vector<double> mean = ZeroedDoubles(std::size_t(nCh));
  for (int c = 0; c < nCh; ++c) {
    const float* row = X[c];
    double sum = 0.0;
    for (int t = 0; t < T; ++t) sum += double(row[t]);
    mean[c] = sum / T;
  }
  // D is time-major: written a tile of time points at a time, so that the lines of D the
  // channels fill one after the other stay in the cache until the tile is complete.
  constexpr int kTile = 64;
  for (int t0 = 0; t0 < T; t0 += kTile) {
    const int t1 = std::min(T, t0 + kTile);
    for (int c = 0; c < nCh; ++c) {
      const float* row = X[c];
      const double m = mean[c];
      double* column = D.get() + std::size_t(c);
      for (int t = t0; t < t1; ++t) column[std::size_t(t) * std::size_t(nCh)] = double(row[t]) - m;
    }
  }
  data.path = path;
  data.fileVersion = ctc->FileVersion;
  data.sampleOrdering = ctc->SampleOrdering;
  data.samplingFrequency = ctc->SamplingFrequency;
  data.nCh = nCh;
  data.T = T;
  data.X = std::move(X);
  data.D = std::move(D);
  data.mean = std::move(mean);
  return true;
}

}  // namespace emeg_ica
