// FFT signal processor: power-of-two complex and real transforms and frequency-domain filtering.
//
// Conventions, stated once:
// - A complex signal of n points is 2n interleaved doubles (re of point p at 2p, im at 2p+1),
//   transformed in place. Forward transforms use e^(-2*pi*i*jk/n), inverse ones e^(+2*pi*i*jk/n);
//   neither scales, so a forward transform followed by the inverse multiplies by n.
// - A packed real spectrum of n = 2^log2n doubles holds DC in element 0, Nyquist in element 1 and
//   bin k (1 <= k < n/2) in elements 2k, 2k+1. irFFTn after rFFTn multiplies by n/2.
// - Cut-off frequencies are fractions of the Nyquist frequency (2 * f * sampling period).
//
// The class is never instantiated. Its tables (and the transforms' contiguous copy of the
// twiddles they read most) are built on demand, in either direction, and live for the process;
// nothing else carries over between calls. It is not re-entrant: table growth and the kernels'
// scratch buffers are shared, so only one operation may run at a time in the process.
// Initialize must run before any transform.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

// 2^k for k = 0..31.
inline constexpr std::array<std::uint32_t, 32> Powers2 = [] {
  std::array<std::uint32_t, 32> table{};
  for (int k = 0; k < 32; ++k) table[k] = std::uint32_t{1} << k;
  return table;
}();

// floor(2^k / 3) for k = 0..30, and 0 for k = 31: at a split-radix level of stride s, the number
// of classes with a positive (and with a negative) residue.
inline constexpr std::array<std::uint32_t, 32> FFTSplitsBR = [] {
  std::array<std::uint32_t, 32> table{};
  for (int k = 0; k < 31; ++k) table[k] = (std::uint32_t{1} << k) / 3;
  return table;
}();

// One filter of the list: a Butterworth-like magnitude response 1 / ((f / cutoff)^(2 order) + 1)
// for a low-pass, its complement for a high-pass.
struct FilterSpec {
  bool lowPass = true;
  double cutoff = 1.0;  // fraction of the Nyquist frequency
  double order = 1.0;
  int tag = 0;                 // kept for the caller, not used here
  double* userData = nullptr;  // kept for the caller, not used here
};

class FFTSignalProcessor {
 public:
  FFTSignalProcessor() = delete;

  // --- Tables ---------------------------------------------------------------------------------
  static inline bool Initialized = false;
  // Slot log2n: 2^log2n entries, entry i = 2 * bitrev(i), the offset in doubles of point bitrev(i).
  // The transforms above 2^17 points build no slot of their own length (they compose the reversal
  // from the slot of their middle bits).
  static inline std::unique_ptr<std::uint32_t[]> BitReversalTables[32];
  // Twiddles of the fixed-size kernels: cos(2 pi m / n) for n = 8, 16, 32, 64 and odd m < n/4.
  static inline double FFTCos[16] = {};
  // Quarter-wave cosine table of the large transforms: entry k = cos(2 pi k / nFFTTable).
  static inline std::unique_ptr<double[]> FFTCosL;
  static inline int nFFTTable = 0;
  static inline int NCos = 0;
  // Scratch of the 8- to 64-point kernels (64 complex points each).
  static inline std::unique_ptr<double[]> Buffer1;
  static inline std::unique_ptr<double[]> Buffer2;

  // --- Filter list ----------------------------------------------------------------------------
  // Ascending cut-off; entries 0..NFilters-1 are in use. Callers may clear the list by setting
  // NFilters to 0; the records beyond it are released by the next AppendFilter or ClearFilters.
  static inline std::vector<FilterSpec> Filters;
  static inline int NFilters = 0;

  // --- Set-up and tables ----------------------------------------------------------------------
  static void Initialize() {
    if (Initialized) return;
    nFFTTable = 0;
    NCos = 0;
    FFTCosL.reset();
    for (auto& table : BitReversalTables) table.reset();
    int entry = 0;
    for (int n = 8; n <= 64; n *= 2)
      for (int m = 1; m < n / 4; m += 2) FFTCos[entry++] = std::cos(2.0 * std::numbers::pi * m / n);
    Buffer1 = std::make_unique<double[]>(128);
    Buffer2 = std::make_unique<double[]>(128);
    Initialized = true;
  }

  // Builds the table by the mirror recurrence: the second half of every block of m entries is
  // the first half reflected about T[m-1].
  static void InitializeBitReversalTable(unsigned int log2n) {
    const std::uint32_t n = Powers2[log2n];
    auto table = std::make_unique<std::uint32_t[]>(n);
    std::uint32_t* T = table.get();
    T[0] = 0;
    if (n >= 2) T[1] = n / 2;
    if (n >= 4) {
      T[2] = n / 4;
      T[3] = 3 * (n / 4);
    }
    for (std::uint32_t m = 8; m <= n; m *= 2) {
      T[m - 1] = n / m + T[m / 2 - 1];
      for (std::uint32_t k = 1; k < m / 2; ++k) T[m - 1 - k] = T[m - 1] - T[k];
    }
    for (std::uint32_t k = 0; k < n; ++k) T[k] *= 2;
    BitReversalTables[log2n] = std::move(table);
  }

  // The cosine table only grows: one built for more points serves every smaller size.
  static void UpdateCosTable(int log2n) {
    const int n = static_cast<int>(Powers2[log2n]);
    if (nFFTTable >= n) return;
    auto table = std::make_unique<double[]>(n / 4);
    for (int k = 0; k < n / 4; ++k) table[k] = std::cos(2.0 * std::numbers::pi * k / n);
    FFTCosL = std::move(table);
    nFFTTable = n;
    NCos = n / 4;
  }

  static void UpdateTables(int log2n) {
    InitializeBitReversalTable(static_cast<unsigned>(log2n));
    UpdateCosTable(log2n);
  }

  // --- Fixed-size kernels (natural order in and out) ------------------------------------------
  static void FFT4(double* data);
  static void FFT8(double* data);
  static void FFT16(double* data);
  static void FFT32(double* data);
  static void FFT64(double* data);
  static void iFFT4(double* data);
  static void iFFT8(double* data);
  static void iFFT16(double* data);
  static void iFFT32(double* data);
  static void iFFT64(double* data);

  // --- Split-radix blocks on bit-reversed data (input y[bitrev(q)], or y[bitrev(q)+1] for BRN) -
  static void FFT8SplitRadixBR(double* block);
  static void FFT16SplitRadixBR(double* block);
  static void FFT32SplitRadixBR(double* block);
  static void FFT64SplitRadixBR(double* block);
  static void FFT8SplitRadixBRN(double* block);
  static void FFT16SplitRadixBRN(double* block);
  static void FFT32SplitRadixBRN(double* block);
  static void FFT64SplitRadixBRN(double* block);
  static void iFFT8SplitRadixBR(double* block);
  static void iFFT16SplitRadixBR(double* block);
  static void iFFT32SplitRadixBR(double* block);
  static void iFFT64SplitRadixBR(double* block);
  static void iFFT8SplitRadixBRN(double* block);
  static void iFFT16SplitRadixBRN(double* block);
  static void iFFT32SplitRadixBRN(double* block);
  static void iFFT64SplitRadixBRN(double* block);

  // --- Complex transforms of 2^log2n points, 0 <= log2n <= 30 ---------------------------------
  static void FFTn(double* data, int log2n);
  static void iFFTn(double* data, int log2n);
  static void FFT128(double* data);
  static void FFT256(double* data);
  static void FFT512(double* data);
  static void iFFT128(double* data);
  static void iFFT256(double* data);
  static void iFFT512(double* data);

  // --- Real transforms of 2^log2n samples, 0 <= log2n <= 30 -----------------------------------
  static void rFFTn(double* data, int log2n);
  static void irFFTn(double* data, int log2n);

  // --- Frequency-domain filtering -------------------------------------------------------------
  // Inserts a filter after those with a cut-off not above its own. Refuses (returns false) a
  // cut-off that is not a positive finite number or an order that is not finite: the response
  // has no value there.
  static bool AppendFilter(bool lowPass, double cutoff, double order, int tag, double* userData) {
    if (!(cutoff > 0.0) || !std::isfinite(cutoff) || !std::isfinite(order)) return false;
    DropClearedFilters();
    auto place = std::upper_bound(Filters.begin(), Filters.end(), cutoff,
                                  [](double c, const FilterSpec& f) { return c < f.cutoff; });
    Filters.insert(place, FilterSpec{lowPass, cutoff, order, tag, userData});
    NFilters = static_cast<int>(Filters.size());
    return true;
  }

  static void ClearFilters() {
    NFilters = 0;
    DropClearedFilters();
  }

  // Gains for real transforms of 2^log2n samples (1 <= log2n <= 30), one per element of the
  // packed spectrum, including the round trip's 1/N (N = 2^(log2n-1)). The caller owns the
  // array and releases it with delete[].
  static float* ComputeFilter(int log2n) {
    const int N = static_cast<int>(Powers2[log2n - 1]);
    auto* gains = new float[2 * static_cast<std::size_t>(N)];
    std::fill(gains, gains + 2 * static_cast<std::size_t>(N), static_cast<float>(1.0 / N));
    for (const FilterStage& stage : FilterStages()) ApplyStage(stage, gains, N);
    return gains;
  }

  // Filters 2^log2n doubles in place: the first nValid are the signal, the rest is padding that
  // is filled here. gains must come from ComputeFilter for the same log2n.
  static void rFilter(double* data, int log2n, int nValid, const float* gains);

  // The padding of rFilter alone: fills data[nValid .. 2^log2n) from the signal data[0 .. nValid).
  static void PadFilterTail(double* data, int log2n, std::int64_t nValid);

  // rFilter with the gain array given as its first `count` gains (head) and the one value all
  // later elements share (tail): the same numbers as rFilter with the whole array, without an
  // array of the transform's size. Unlike rFilter it does not consult the filter list: the gains
  // say everything. count may be 0 (every gain is tail) or up to 2^log2n.
  static void rFilterHeadTail(double* data, int log2n, std::int64_t nValid, const float* head,
                              std::int64_t count, float tail);

 private:
  // One factor of the gain product: a single filter, or a stop band between a lower low-pass
  // and an upper high-pass edge.
  struct FilterStage {
    int lower;
    int upper;  // -1 for a single-filter stage
  };

  static void DropClearedFilters() {
    NFilters = std::clamp(NFilters, 0, static_cast<int>(Filters.size()));
    Filters.resize(static_cast<std::size_t>(NFilters));
  }

  // Pairs every high-pass with the nearest unpaired low-pass below it (a stop band, as a notch
  // is appended); filters left unpaired act alone. Two unpaired low-passes at the top of the list
  // give a stop band between them and the upper low-pass. Stages run in list order.
  static std::vector<FilterStage> FilterStages() {
    const int count = std::clamp(NFilters, 0, static_cast<int>(Filters.size()));
    std::vector<FilterStage> stages;
    std::vector<int> openLowPasses;
    for (int i = 0; i < count; ++i) {
      if (Filters[i].lowPass) {
        openLowPasses.push_back(i);
      } else if (!openLowPasses.empty()) {
        stages.push_back({openLowPasses.back(), i});
        openLowPasses.pop_back();
      } else {
        stages.push_back({i, -1});
      }
    }
    const std::size_t open = openLowPasses.size();
    if (open >= 2 && openLowPasses[open - 1] == count - 1 && openLowPasses[open - 2] == count - 2) {
      stages.push_back({count - 2, count - 1});
      openLowPasses.erase(openLowPasses.end() - 2);
    }
    for (int i : openLowPasses) stages.push_back({i, -1});
    std::stable_sort(stages.begin(), stages.end(),
                     [](const FilterStage& a, const FilterStage& b) { return a.lower < b.lower; });
    return stages;
  }

  // Low-pass response 1 / ((k / (N c))^(2 order) + 1) at bin k = 1..N.
  static double LowPassResponse(const FilterSpec& f, int k, int N) {
    const double twoOrder = 2.0 * f.order;
    if (k == N) return 1.0 / (std::exp(-twoOrder * std::log(f.cutoff)) + 1.0);
    return 1.0 / (std::exp(twoOrder * std::log(static_cast<double>(k)) -
                           twoOrder * std::log(N * f.cutoff)) +
                  1.0);
  }

  static double StageResponse(const FilterStage& stage, int k, int N) {
    const FilterSpec& first = Filters[stage.lower];
    if (stage.upper >= 0) {
      const double lowerPass = k == 0 ? 1.0 : LowPassResponse(first, k, N);
      const double upperPass = k == 0 ? 1.0 : LowPassResponse(Filters[stage.upper], k, N);
      return 1.0 - (1.0 - lowerPass) * upperPass;
    }
    const double pass = k == 0 ? 1.0 : LowPassResponse(first, k, N);
    return first.lowPass ? pass : 1.0 - pass;
  }

  static void ApplyStage(const FilterStage& stage, float* gains, int N) {
    auto scale = [](float& g, double m) { g = static_cast<float>(static_cast<double>(g) * m); };
    scale(gains[0], StageResponse(stage, 0, N));
    scale(gains[1], StageResponse(stage, N, N));
    for (int k = 1; k < N; ++k) {
      const double m = StageResponse(stage, k, N);
      scale(gains[2 * k], m);
      scale(gains[2 * k + 1], m);
    }
  }
};
