// The heart-pulse path: the low-passed, decimated copies of every channel, the beats found in
// them and the model of the pulse that is subtracted from each channel.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "GradientModel.h"

// Tables shared by the models of all channels of one run.
struct PulseModelTables {
  bool usable = false;
  std::vector<double> durations;
  double dmin = 0.0, dmax = 0.0, smax = 0.0;
  int overlap = 0, modelLength = 0, margin = 0;
  std::vector<double> heartPulse, averagePulse;
  std::vector<std::vector<double>> models;  // one row per inner beat
  const char* refusal = nullptr;            // why there is no model (a log line), or null
};

struct PulseModel {
  // The copies: 35 Hz low-passed, one value per PulseDecimation samples, one per channel.
  float PulseLowPassFrequency = 35.0f;
  int PulseDecimation = 1;
  float PulseSamplingFrequency = 0.0f, PulseSamplingPeriod = 0.0f;
  int64_t NrOfPulseSamples = 0;
  std::vector<std::vector<double>> PulseCopies;
  // Heart beats found in the copies; positions and periods in copy samples.
  int HeartPeriod = 0, MinHeartPeriod = 0, MaxHeartPeriod = 0;
  std::vector<double> ChannelScratch;
  std::vector<float> PulseIndicator;
  int NrOfCandidates = 0;
  std::vector<int> CandidatePositions;
  std::vector<signed char> CandidateLevels;  // 0, or -7 (most dominant) .. -1
  double LowerStepFactor = 1.0, UpperStepFactor = 1.0;
  double PathLevelSum = 0.0, PathLength = 0.0;
  std::vector<double> PulsePositions;
  int NrOfPulses = 0;
  double PulseTimeScale = 0.0;
  // Interval statistics, the common pulse shape and its time warp.
  double MedianPulseDuration = 0.0;
  int PulseLength = 0;
  double PulseStep = 0.0, MinInflexion = 0.0;
  std::vector<double> WarpScale, WarpOffset, InflexionParameters;
  // Held between the calls of ModelHeartPulses(channel): built for channel 0, released after
  // the last one.
  std::unique_ptr<PulseModelTables> PulseModelState;
};

namespace artifact {

// The gains of a single low-pass filter for transforms of 2^log2n samples, one per bin (0 .. 2^
// (log2n - 1), DC to Nyquist): ComputeFilter's, which repeats each inner bin's gain for its two
// elements. Replaces the processor's filter list by this filter, as ComputeFilter's caller
// does; null when the list refuses it.
std::unique_ptr<float[]> LowPassBinGains(double cutoff, int order, int log2n);
// Every step-th sample (k step < nValid) of x[0..nValid) filtered as FFTSignalProcessor::rFilter
// filters it with the bin gains `gains` (LowPassBinGains), into out.
// x (2^log2n doubles) is used as work space. Where step has a factor 2^f, only the samples
// kept are transformed back: the spectrum folded onto 2^(log2n - f) bins gives the signal at
// every 2^f-th sample, which equals the full filter up to rounding.
void EveryNthLowPassed(double* x, int log2n, int64_t nValid, const float* gains, int step,
                       float* out);

// Work arrays of WindowMatchPeriod, kept between its calls.
struct WindowPeriodScratch {
  std::vector<double> wt, squares, weighted, cross, approx, radius, exact;
  std::vector<unsigned char> state;
};
// The period of one channel after the beat at `last`: for L = minPeriod .. maxPeriod the window
// of 2P + 1 samples of x (n samples, 0 outside them) from last + L - P scores
// sum over k of w[k] (x_k / e + tmpl[k])^2, e the window's norm (x_k / e read as 0 where e is 0),
// and the L of the highest interior peak of the scores (higher than both neighbours; the first
// of equal ones) is returned; `period` without one. The scores are first estimated from the
// windows' moments with a bound on their rounding; a comparison the bounds leave open is made
// on the scores themselves, so the choice is the one the scores give.
int WindowMatchPeriod(const double* x, int64_t n, int64_t last, int P, int minPeriod,
                      int maxPeriod, const double* w, const double* tmpl, int period,
                      WindowPeriodScratch& scratch);

// Work arrays of LowestCostShift, kept between its calls. `checked` counts the costs the last
// call summed in double precision.
struct ShiftCostScratch {
  std::vector<float> term, w, estimate;
  std::vector<double> cost;
  int checked = 0;
};
// The first s (0 .. shifts - 1) of lowest cost[s] = sum over k < width of w[k] term[s + k], the
// sum taken in the order of k as ShiftCosts takes it. Where weights and terms are finite, not
// negative and of moderate size, every cost is first estimated in single precision with a bound
// on its rounding, and only the costs the bounds cannot rule out are summed in double; the
// choice is the one the double sums give.
int LowestCostShift(const double* term, const double* w, int width, int shifts,
                    ShiftCostScratch& scratch);

// The central heart period of the copies (the median over channels of the lag of largest
// autocorrelation, between 35 and 140 beats a minute) and the accepted range around it.
void CentralHeartPeriod(PulseModel& pulse, int channels);
// The pulse indicator: beats tracked across channels, then the median of the channels' own
// indicators, made blockLength windows at a time (any length gives the same values).
void HeartPulseIndicator(PulseModel& pulse, int channels, int64_t blockLength = 8192);
// The heart beats of the copies: the period, the indicator, its minima as candidates, and the
// chain of candidates chosen as beats (indices into CandidatePositions, ascending).
std::vector<int> FindHeartBeats(PulseModel& pulse, int channels);

// Interval statistics, the size of the common pulse shape and the shared arrays, from the beats
// in PulsePositions; NrOfPulses becomes the number of intervals. Not usable (with its refusal)
// for fewer than three beats or intervals that do not vary.
std::unique_ptr<PulseModelTables> PrepareHeartPulseModel(PulseModel& pulse, int channels);
// The model of one channel replaces its copy in PulseCopies[channel]: zero without one.
bool ModelChannelHeartPulses(PulseModel& pulse, PulseModelTables& tables, int channel);
// The time warp of the common pulse shape with inflexion d into WarpScale and WarpOffset.
bool NonLinearTimeWarping(PulseModel& pulse, double d);
// The k leading principal components of the m rows of n values of X moved into R (X keeps the
// rest), by power iteration; an empty remainder ends early.
bool RemovePrincipalComponents(int k, double** rows, double** removed, int m, int n);
// The same components, the rows replaced by them (what RemovePrincipalComponents moves into R,
// to the bit) without a table for the remainder.
bool KeepPrincipalComponents(int k, double** rows, int m, int n);

}  // namespace artifact
