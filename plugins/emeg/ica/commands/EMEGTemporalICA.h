// The temporal ICA plug-in's commands: one call of execute() runs the action named by the
// script's "Command" parameter. Nothing lives from one call to the next but the host's
// named parameters.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EMEGTemporalICADecomposition.h"
#include "emegfiles/ctc.h"
#include "emegfiles/ctc_data_set.h"
#include "numerics/arrays.h"
#include "numerics/handles.h"
#include "zr/busy_cursor.h"
#include "zr/host_api.h"
#include "zr/log.h"
#include "zr/parameters.h"

namespace emeg_ica {

// The whole of execute(): host check, log tab, current VMR, dispatch on "Command", all run
// inside zr::runGuarded with the reporter below.
bool Execute();

// The module's reporter of what a command throws, registered with zr::runGuarded: exhausted
// working memory gives the plug-in's "Working memory full" box and log line, any other failure
// one log line with its message. The busy cursor a command showed is stopped when the command
// unwinds, before either. It reports everything (true).
bool ReportException(std::exception_ptr error);

// Thrown where a work array cannot be had; the reporter shows it as full working memory.
class WorkingMemoryFull : public std::runtime_error {
 public:
  WorkingMemoryFull() : std::runtime_error("working memory full") {}
};

// --- Names -----------------------------------------------------------------------------

// Where a CTC named inside a CCD lies: an absolute name as given, a relative one in the
// CCD's folder (everything up to and including its last '/' or '\').
std::string ResolveLinkedCTC(const std::string& ccdPath, const std::string& ctcName);
// The input name less its last four characters (its ".ctc"); empty for four or fewer.
std::string OutputBase(const std::string& ctcInputFileName);
// The number of components that T samples support: floor(sqrt(T / 25)).
int StableComponentCount(unsigned int nrOfSamples);

// --- Owned storage ---------------------------------------------------------------------

// Zeroed float samples of the data set's own; WorkingMemoryFull when they cannot be had.
inline float* AllocateSamples(CTCDataSet& data, std::size_t count) {
  float* samples = data.AllocateFloatData(count);
  if (!samples) throw WorkingMemoryFull();
  return samples;
}

// Orderings 1 and 2: the only ones whose NrOfSamples sizes the data the reader checked
// against the file, and the only ones the sample access serves. A matrix is sized from the
// header only for them.
inline bool ContinuousSamples(const CTCStruct* ctc) {
  return ctc->SampleOrdering == CTC_CHANNEL_MAJOR || ctc->SampleOrdering == CTC_TIME_MAJOR;
}

// The common reading of the run and of the selection: reads "CTCInputFileName", fills X and
// D and logs as it goes, with `busy` shown from the reading on. False (after its log line)
// when the data set cannot be used; `busy` is left on when it succeeds.
bool ReadDataMatrix(zr::BusyCursor& busy, DataMatrix& data);

// The header report after a data set was read.
void ReportHeader(CTCDataSet& data);

// Whether a recording read from `path` (a data set whose samples are analysed, not a result
// file) can be used: its FileVersion and sampling frequency. Logs the reason when not.
bool RecordingUsable(CTCDataSet& data, const std::string& path);
// The line that says why a CTC file could not be read, when the library knows (a path longer
// than a data set holds); nothing otherwise.
void LogUnreadable(const CTCDataSet& data, const std::string& path);
// Reads a recording and checks it once. False after the reason's line (if any) and then
// `failureLine` when it cannot be read or used.
bool ReadRecording(CTCDataSet& data, const std::string& path, const char* failureLine);

// The decomposition's options, read from the script's parameters in their order.
FastICAOptions ReadFastICAOptions();

// --- Component features and result files ----------------------------------------------

// The spectral constants of a run: nb half-hertz bands of q FFT bins each of an N-point
// transform, the gradient averaged over bands kL..kH.
struct SpectralBands {
  int nb = 0, N = 2, q = 0, kL = 0, kH = 0;
};
SpectralBands SpectralBandsFor(double fs, int T);
// The heart-rate lag range of the autocorrelation table: half to twice the samples of a beat
// at 70 per minute.
struct LagRange {
  int Lmin = 0, Lmax = 0;
};
LagRange HeartRateLags(double fs);

// The kernels of LagProductSums: kBest is the widest the processor runs; the others exist so
// that each can be checked against the plain sum (false where the processor lacks it).
enum class LagSumKernel { kBest, kAvx512, kAvx2, kPortable };
// sums[L - Lmin] = s[0]*s[L] + ... + s[T-L-1]*s[T-1] for L = Lmin..Lmax (0 <= Lmin <= Lmax;
// 0 where L >= T): each product in float, each lag summed in double in increasing time, the
// same sums to the bit as one loop per lag. False (nothing written) when the kernel asked for
// is not available.
bool LagProductSums(const float* s, int T, int Lmin, int Lmax, double* sums,
                    LagSumKernel kernel = LagSumKernel::kBest);
// r[L] for L = 0..Lx (nothing for Lx < 0): Pearson's r of x[L..T-1] against y[0..T-1-L], the
// library's pearsn2 of those T - L pairs (means, then centred sums of squares and products,
// all in float and in increasing index) to the bit; 0 where no pair is left. False (nothing
// written) when the kernel asked for is not available.
bool LagCorrelations(const float* x, const float* y, int T, int Lx, float* r,
                     LagSumKernel kernel = LagSumKernel::kBest);

// Features 1, 3 and 4 of one component: spatial kurtosis of its weights a[0..nCh-1], lag-one
// autocorrelation and mean spectral gradient of its time course s[0..T-1].
float SpatialKurtosis(const float* a, int nCh);
float LagOneCorrelation(const float* s, int T);
float SpectralGradient(const float* s, int T, double fs, const SpectralBands& bands);
// The z-scores of one feature over the K components (divisor K - 1); the raw values when the
// variance is not positive (one component, a constant feature).
std::vector<float> ZScores(const std::vector<float>& values);

// The correlations of one component's time course s[0..T-1] with each of the reference
// channels (rows of `reference`): per channel the largest |r| over lags 0..Lx (reference
// shifted by the lag), and how many lag correlations of any channel reach `threshold`.
struct ReferenceMatch {
  std::vector<float> rmax;
  int hits = 0;
};
ReferenceMatch CorrelateWithReference(const float* s, const numerics::Matrix<float>& reference,
                                      int channels, int T, int Lx, float threshold);

// Writes the features, parameters and files of a run's K components beside the input, in
// their order, and ends the run (true when every file was written). A is changed (the
// combined planar weights). `busy` stops where the run's last lines say so.
bool WriteResults(zr::BusyCursor& busy, const DataMatrix& data, const std::string& base,
                  Decomposition& result);

// --- Result files read back -----------------------------------------------------------

// How a weight or time-course file of an earlier run fits the data it is to rebuild.
enum class ResultFileFit { kRead, kUnreadable, kOtherRows, kOtherColumns, kSamplesUnreadable };
// Reads a run's result file as a matrix of one row per channel of the file and one column per
// sample: a weight file (channels x components) or a time-course file (components x samples).
// Its channels must be `rows`; its samples `columns`, or, when `columns` is 0, any number from
// 1 to INT_MAX. Only then is `m` filled. `data` is left released, its header as read.
ResultFileFit ReadResultMatrix(CTCDataSet& data, const std::string& path, int rows, int columns,
                               numerics::Matrix<float>& m);

// --- Commands --------------------------------------------------------------------------

bool LoadCCD();
bool LoadCTC();
bool LoadRefCTC();
bool LoadICTP();
bool LoadICTC();
// "SelectICAComponents": rebuilds the data set from the components the table keeps.
bool SelectICAComponents();
// Any other command: the decomposition.
bool RunDecomposition();

// --- Host helpers ----------------------------------------------------------------------

// The plug-in's lines carry their own marks ("// Druvel> ", "// Druvel>> ", "// Plugin > "):
// the log adds none.
inline const zr::Log kLog;
// A run that cannot write an output ends with a line naming it: `busy` off, false. A known
// `problem` ("<path>: No space left on device") is logged on the line before.
bool OutputFailed(zr::BusyCursor& busy, const std::string& path, const std::string& problem = "");

}  // namespace emeg_ica
