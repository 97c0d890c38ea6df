/*
 * Computes features over row- or column-per-component float matrices. These include distribution
 * shape (skew, kurtosis, entropy), rescaling to [0, 1] and lag-one autocorrelation. They also
 * include band power spectra averaged over overlapping windowed segments, histograms, and
 * clustering of thresholded maps into 26-connected components. Most routines copy a row or column
 * into a 1-based WorkVector so the 1-based statistics, sorting and FFT routines can read it, then
 * write one value per row or column into caller-sized outputs. List-returning helpers hand back
 * malloc'd int arrays together with a count.
 */
#include "numerics/features.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <vector>

#include "numerics/fourier.h"
#include "numerics/sorting.h"
#include "numerics/statistics.h"
#include "work_arrays.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace {

using detail::WorkVector;

constexpr double kTwoPi = 6.2831853071794;

// A list of count ints on the C heap, as the receivers release it with free.
int* heap_list(const std::vector<int>& values) {
  // An empty result is malloc(0), which may be null, so the count, not the pointer, tells whether
  // there are entries.
  if (values.empty()) return static_cast<int*>(std::malloc(0));
  int* list = static_cast<int*>(std::malloc(values.size() * sizeof(int)));
  if (list != nullptr) std::memcpy(list, values.data(), values.size() * sizeof(int));
  return list;
}

template <class T>
int* compare_to_constant(int mode, const T* v, int n, float c, int& count) {
  std::vector<int> hits;
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(v[i]);
    if (mode == 0 ? x < c : (mode == 1 ? x == c : x > c)) hits.push_back(i);
  }
  count = static_cast<int>(hits.size());
  return heap_list(hits);
}

// Column c of the 0-based M (n rows) as a 1-based work vector.
void load_column(float** M, int n, int c, WorkVector<float>& v) {
  for (int i = 0; i < n; ++i) v[i + 1] = M[i][c];
}

// out[0..n-1] -= its minimum, then /= its maximum.
void rescale_to_unit(float* out, int n) {
  if (n < 1) return;
  float lo = out[0];
  for (int i = 1; i < n; ++i)
    if (out[i] < lo) lo = out[i];
  for (int i = 0; i < n; ++i) out[i] -= lo;
  float hi = out[0];
  for (int i = 1; i < n; ++i)
    if (out[i] > hi) hi = out[i];
  for (int i = 0; i < n; ++i) out[i] /= hi;
}

// Disjoint sets over 0..n-1 with path halving.
class Components {
 public:
  explicit Components(int n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }
  int find(int i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  // The smaller root becomes the parent, so each set's root is its smallest index. nclu3D relies
  // on this when it counts each set once by checking find(k) == k.
  void join(int a, int b) {
    a = find(a), b = find(b);
    if (a != b) parent_[a < b ? b : a] = a < b ? a : b;
  }

 private:
  std::vector<int> parent_;
};

}  // namespace

// When n >= nout the input is truncated to nout samples, and the zero-fill loop does nothing.
void zeropad(float* in, int n, float* out, int nout) {
  const int copied = n < nout ? n : nout;
  for (int i = 0; i < copied; ++i) out[i] = in[i];
  for (int i = n < 0 ? 0 : n; i < nout; ++i) out[i] = 0;
}

// Finds the first v[i] above value and stores at idx[pos] whichever of v[i] and v[i-1] is nearer,
// with the lower one winning a tie. If no sample exceeds value, idx[pos] keeps its old value.
// Example: v = {0, 1, 2} and value 1.4 give i = 2 and store 1.
void search_val(float* v, float value, int n, int pos, int* idx) {
  int i = 0;
  while (i < n && !(v[i] > value)) ++i;
  if (i == n) return;
  if (i == 0) {  // no sample at or below the value: the first is the nearest
    idx[pos] = 0;
    return;
  }
  idx[pos] = std::fabs(v[i] - value) < std::fabs(v[i - 1] - value) ? i : i - 1;
}

// Requires n >= 1. The first index wins on ties.
int FindMinimum(int* a, int n, int& idx) {
  idx = 0;
  for (int i = 1; i < n; ++i)
    if (a[i] < a[idx]) idx = i;
  return a[idx];
}

int FindMaximum(int* a, int n, int& idx) {
  idx = 0;
  for (int i = 1; i < n; ++i)
    if (a[i] > a[idx]) idx = i;
  return a[idx];
}

int* CompareVec2Const(int mode, float* v, int n, float c, int& count) {
  return compare_to_constant(mode, v, n, c, count);
}

int* CompareiVec2Const(int mode, int* v, int n, float c, int& count) {
  return compare_to_constant(mode, v, n, c, count);
}

// Negative counts are treated as zero.
int* ConcatenateVector(int* a, int na, int* b, int nb, int* c, int nc) {
  std::vector<int> all;
  all.insert(all.end(), a, a + (na > 0 ? na : 0));
  all.insert(all.end(), b, b + (nb > 0 ? nb : 0));
  all.insert(all.end(), c, c + (nc > 0 ? nc : 0));
  return heap_list(all);
}

void ICA_tscale(float** M, int n, int m) {
  std::vector<float> column(n > 0 ? n : 0);
  for (int c = 0; c < m; ++c) {
    for (int i = 0; i < n; ++i) column[i] = M[i][c];
    rescale_to_unit(column.data(), n);
    for (int i = 0; i < n; ++i) M[i][c] = column[i];
  }
}

// For each column of Y, picks the X column with the largest |r| from pearsn2. Only a strictly
// larger value replaces the current best, so the first such column wins. It stores that |r| in
// rmax, its 1-based column number in best, and the square root of avevar's var for the Y column in
// sd. If no |r| exceeds 0, rmax is 0 and best is 1.
void ICA_rank_tc(float** X, float** Y, int nx, int n, int ny, float* rmax, float* best, float* sd) {
  WorkVector<float> y(1, n), x(1, n);
  for (int c = 0; c < ny; ++c) {
    load_column(Y, n, c, y);
    float top = 0, which = 1;
    for (int k = 0; k < nx; ++k) {
      load_column(X, n, k, x);
      float r = 0;
      pearsn2(y.get(), x.get(), static_cast<unsigned long>(n), &r);
      if (std::fabs(r) > top) {
        top = std::fabs(r);
        which = static_cast<float>(k + 1);
      }
    }
    float ave = 0, var = 0;
    avevar(y.get(), static_cast<unsigned long>(n), &ave, &var);
    rmax[c] = top;
    best[c] = which;
    sd[c] = std::sqrt(var);
  }
}

void norm_log1(float* in, int n, float* out) {
  for (int i = 0; i < n; ++i) out[i] = std::fabs(std::log(in[i]));
  rescale_to_unit(out, n);
}

void norm_exp(float* in, int n, float* out) {
  for (int i = 0; i < n; ++i) out[i] = std::fabs(std::exp(in[i]));
  rescale_to_unit(out, n);
}

// Example: {1, 10, 100} becomes {0, ln 10, ln 100} and then {0, 0.5, 1}, since each log is taken
// relative to the smallest magnitude.
void norm_log2(float* in, int n, float* out) {
  if (n < 1) return;
  for (int i = 0; i < n; ++i) out[i] = std::fabs(in[i]);
  float lo = out[0];
  for (int i = 1; i < n; ++i)
    if (out[i] < lo) lo = out[i];
  const double log_lo = std::log(static_cast<double>(lo));
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<float>(std::log(static_cast<double>(out[i])) - log_lo);
  float hi = out[0];
  for (int i = 1; i < n; ++i)
    if (out[i] > hi) hi = out[i];
  for (int i = 0; i < n; ++i) out[i] /= hi;
}

// Computes the third central moment over the m values of each row, divided by the cube of the
// square root of avevar's var.
void skew(float** M, int R, int m, float* out) {
  WorkVector<float> v(1, m);
  for (int r = 0; r < R; ++r) {
    for (int j = 0; j < m; ++j) v[j + 1] = M[r][j];
    float ave = 0, var = 0;
    avevar(v.get(), static_cast<unsigned long>(m), &ave, &var);
    const float sd = std::sqrt(var);
    float sum = 0;
    for (int j = 1; j <= m; ++j) {
      const float d = v[j] - ave;
      sum += d * d * d;
    }
    out[r] = sum / static_cast<float>(m) / (sd * sd * sd);
  }
}

// Computes the mean fourth power of standardized values minus 3. For m <= 1 the sum stays 0.
void kurt(float** M, int R, int m, float* out) {
  WorkVector<float> v(1, m);
  for (int r = 0; r < R; ++r) {
    float sum = 0;
    if (m > 1) {
      for (int j = 0; j < m; ++j) v[j + 1] = M[r][j];
      float ave = 0, var = 0;
      avevar(v.get(), static_cast<unsigned long>(m), &ave, &var);
      const float sd = std::sqrt(var);
      for (int j = 1; j <= m; ++j) {
        const float z = (v[j] - ave) / sd;
        sum += z * z * z * z;
      }
    }
    out[r] = sum / static_cast<float>(m) - 3;
  }
}

// Sums -x log2 x over the row's positive entries without normalizing them; for example, {0.5, 0.5}
// gives 1.
void entropy(float** M, int R, int m, float* out) {
  for (int r = 0; r < R; ++r) {
    float h = 0;
    for (int j = 0; j < m; ++j) {
      const float x = M[r][j];
      if (x > 0) h += x * static_cast<float>(std::log(x) * 1.4426950408889634);
    }
    out[r] = -h;
  }
}

// Each column is standardized first. The denominator sums v[i]^2 only for i < n, matching the n -
// 1 products in the numerator.
void IC_autocorr(float** M, int n, int m, float* ac, float* absac) {
  WorkVector<float> v(1, n);
  for (int c = 0; c < m; ++c) {
    load_column(M, n, c, v);
    float ave = 0, var = 0;
    avevar(v.get(), static_cast<unsigned long>(n), &ave, &var);
    const float sd = std::sqrt(var);
    for (int i = 1; i <= n; ++i) v[i] = (v[i] - ave) / sd;
    float num = 0, den = 0;
    for (int i = 1; i < n; ++i) {
      num += v[i] * v[i + 1];
      den += v[i] * v[i];
    }
    ac[c] = num / den;
    absac[c] = std::fabs(ac[c]);
  }
}

// Two passes over the five bands. The first divides each row of P in place by that row's largest
// band. The second divides each band by its largest value across rows and writes the result to
// out.
void norm_bands(float** P, int R, float** out) {
  for (int r = 0; r < R; ++r) {
    float top = P[r][0];
    for (int k = 1; k < 5; ++k)
      if (P[r][k] > top) top = P[r][k];
    for (int k = 0; k < 5; ++k) P[r][k] /= top;
  }
  for (int k = 0; k < 5; ++k) {
    float top = P[0][k];
    for (int r = 1; r < R; ++r)
      if (P[r][k] > top) top = P[r][k];
    for (int r = 0; r < R; ++r) out[r][k] = P[r][k] / top;
  }
}

// Band edges are 0.032, 0.08, 0.2 and 0.4 times f/2. If the last frequency is above 0.1, all five
// bands are used. If it is at least 0.05, four bands are used; otherwise three. out holds each
// band's share of the row's total power, and unused bands get 0.
void pow_contrib(float** P, int R, int nf, float* freq, float** out, float f) {
  const float half = f / 2;
  const float edges[4] = {0.032f * half, 0.08f * half, 0.2f * half, 0.4f * half};
  const float last = freq[nf - 1];
  const int bands = last > 0.1f ? 5 : (last >= 0.05f ? 4 : 3);
  // Start of each band; an edge above every frequency starts an empty band at nf.
  int start[6] = {0, nf, nf, nf, nf, nf};
  for (int k = 1; k < bands; ++k) search_val(freq, edges[k - 1], nf, k, start);
  start[bands] = nf;
  for (int r = 0; r < R; ++r) {
    float total = 0;
    for (int i = 0; i < nf; ++i) total += P[r][i];
    for (int b = 0; b < 5; ++b) {
      float sum = 0;
      if (b < bands)
        for (int i = start[b]; i < start[b + 1]; ++i) sum += P[r][i];
      out[r][b] = b < bands ? sum / total : 0;
    }
  }
}

// Fills the 1-based w[1..n]: the first half is computed and then mirrored. Example: n = 4 gives
// w[1] = 0.08 and w[2] = 0.77, and these are mirrored into w[4] and w[3].
void hamming(int n, float* w) {
  if (n == 1) {
    w[1] = 1;
    return;
  }
  const int half = n % 2 == 0 ? n / 2 : (n + 1) / 2;
  for (int i = 1; i <= half; ++i) {
    const float t = static_cast<float>(static_cast<double>(i - 1) / (n - 1));
    w[i] = static_cast<float>(0.54 - 0.46 * std::cos(kTwoPi * t));
  }
  if (n % 2 == 0)
    for (int k = 1; k <= half; ++k) w[half + k] = w[half + 1 - k];
  else
    for (int k = 1; k <= half - 1; ++k) w[half + k] = w[half - k];
}

// Windowed samples fill the real slots of a zeroed complex array of nfft points, so n must not
// exceed nfft, and any samples beyond n are zero padding. After four1 with sign 1, P[k] is the
// squared magnitude divided by the window's sum of squares.
void period(float* x, float* w, int n, int nfft, float* P) {
  WorkVector<float> data(1, 2L * nfft);
  for (long i = 1; i <= 2L * nfft; ++i) data[i] = 0;
  float power_of_window = 0;
  for (int i = 1; i <= n; ++i) {
    data[2 * i - 1] = x[i] * w[i];
    power_of_window += w[i] * w[i];
  }
  four1(data.get(), static_cast<unsigned long>(nfft), 1);
  for (int k = 1; k <= nfft; ++k) {
    const float re = data[2 * k - 1], im = data[2 * k];
    P[k] = (re * re + im * im) / power_of_window;
  }
}

// For each row, the data is standardized, the period spectra of nseg windowed segments are
// averaged, and the result is folded into a one-sided spectrum of nh bins scaled by 1/fs. Every
// bin except the first and last is doubled. Example: nfft = 8 gives nh = 5 and freq = {0, fs/8,
// ..., fs/2}.
void power(float** X, int R, int n, int seglen, int overlap, int nseg, int nfft, float* freq,
           float fs, float** out) {
  WorkVector<float> window(1, seglen), row(1, n), acc(1, nfft), spectrum(1, nfft);
  hamming(seglen, window.get());
  const int nh = nfft % 2 == 0 ? nfft / 2 + 1 : (nfft + 1) / 2;
  for (int r = 0; r < R; ++r) {
    for (int i = 0; i < n; ++i) row[i + 1] = X[r][i];
    float ave = 0, var = 0;
    avevar(row.get(), static_cast<unsigned long>(n), &ave, &var);
    const float sd = std::sqrt(var);
    for (int i = 1; i <= n; ++i) row[i] = (row[i] - ave) / sd;
    for (int k = 1; k <= nfft; ++k) acc[k] = 0;
    // Segments start seglen - overlap samples apart, so (nseg - 1) * (seglen - overlap) + seglen
    // must not exceed n.
    for (int s = 0; s < nseg; ++s) {
      // 1-based view of the segment: element i is row[start + i].
      float* segment = row.get() + static_cast<long>(s) * (seglen - overlap);
      period(segment, window.get(), seglen, nfft, spectrum.get());
      for (int k = 1; k <= nfft; ++k) acc[k] += spectrum[k];
    }
    for (int k = 1; k <= nfft; ++k) acc[k] /= static_cast<float>(nseg);
    out[r][0] = acc[1] / fs;
    for (int k = 1; k <= nh - 2; ++k) out[r][k] = 2 * acc[k + 1] / fs;
    out[r][nh - 1] = acc[nh] / fs;
  }
  for (int k = 0; k < nh; ++k) {
    const float omega = static_cast<float>(k * kTwoPi / nfft);
    freq[k] = static_cast<float>(omega * fs / kTwoPi);
  }
}

// Each row is sorted, then counted into nbins equal-width bins from its minimum to its maximum,
// and each count is reported as a fraction of n. Example: {1, 2, 3, 4} with 2 bins gives width
// 1.5, edges 2.5 and 4, and fractions 0.5 and 0.5.
void histogram(float** X, int R, int n, int nbins, float** out) {
  WorkVector<float> v(1, n);
  for (int r = 0; r < R; ++r) {
    if (n < 1) {  // no values: every fraction is 0/0
      for (int b = 0; b < nbins; ++b) out[r][b] = std::nanf("");
      continue;
    }
    for (int i = 0; i < n; ++i) v[i + 1] = X[r][i];
    hpsort(static_cast<unsigned long>(n), v.get());
    const float lo = v[1], hi = v[n];
    const float width = (hi - lo) / static_cast<float>(nbins);
    int j = 1;
    for (int b = 0; b < nbins; ++b) {
      // Edges from the bin number, not accumulated; the last ends exactly at the largest value.
      const float edge = b == nbins - 1 ? hi : lo + static_cast<float>(b + 1) * width;
      int count = 0;
      // Each bin includes its upper edge. Since the values are sorted, j carries over from bin to
      // bin.
      while (j <= n && v[j] <= edge) {
        ++count;
        ++j;
      }
      out[r][b] = static_cast<float>(static_cast<double>(count) / n);
    }
  }
}

// Voxels above thr are grouped by 26-neighbour adjacency of their integer coordinates. A voxel in
// a component of at least minsize is labelled with that component's size; every other voxel is
// labelled 0. The return value counts components that reach minsize. When no voxel is above thr,
// labels is left untouched.
int nclu3D(float* val, int** xyz, int n, float thr, int minsize, int* labels) {
  std::vector<int> selected;
  for (int i = 0; i < n; ++i)
    if (val[i] > thr) selected.push_back(i);
  if (selected.empty()) return 0;
  for (int i = 0; i < n; ++i) labels[i] = 0;
  const int s = static_cast<int>(selected.size());
  // Coordinates to the first selected voxel there; voxels sharing coordinates are one place.
  using Key = std::array<long long, 3>;
  std::map<Key, int> at;
  Components sets(s);
  for (int k = 0; k < s; ++k) {
    const int* p = xyz[selected[k]];
    const auto [it, inserted] = at.emplace(Key{p[0], p[1], p[2]}, k);
    if (!inserted) sets.join(it->second, k);
  }
  // Each distinct place is joined with whichever of its 26 neighbours, and itself, are also
  // selected.
  for (const auto& [key, k] : at)
    for (long long dx = -1; dx <= 1; ++dx)
      for (long long dy = -1; dy <= 1; ++dy)
        for (long long dz = -1; dz <= 1; ++dz) {
          const auto hit = at.find(Key{key[0] + dx, key[1] + dy, key[2] + dz});
          if (hit != at.end()) sets.join(k, hit->second);
        }
  std::vector<int> size(s, 0);
  for (int k = 0; k < s; ++k) ++size[sets.find(k)];
  int clusters = 0;
  for (int k = 0; k < s; ++k)
    if (sets.find(k) == k && size[k] >= minsize) ++clusters;
  for (int k = 0; k < s; ++k) {
    const int root_size = size[sets.find(k)];
    labels[selected[k]] = root_size >= minsize ? root_size : 0;
  }
  return clusters;
}

// The positive part and the negated negative part of each map are clustered separately. out[r] is
// the fraction of above-threshold voxels, summed over both signs, that lie in clusters of at least
// minsize. nclu3D is skipped when count is 0 because it would leave labels unchanged.
void clustering(float** maps, int** xyz, int R, int n, float thr, int minsize, float* out) {
  WorkVector<float> part(0, n - 1);
  WorkVector<int> labels(0, n - 1);
  for (int r = 0; r < R; ++r) {
    long in_clusters = 0, above = 0;
    for (int sign : {1, -1}) {
      int count = 0;
      for (int i = 0; i < n; ++i) {
        const float v = sign * maps[r][i];
        part[i] = v > 0 ? v : 0;
        if (part[i] > thr) ++count;
      }
      above += count;
      if (count == 0) continue;
      nclu3D(part.get(), xyz, n, thr, minsize, labels.get());
      for (int i = 0; i < n; ++i)
        if (labels[i] >= 1) ++in_clusters;
    }
    out[r] = static_cast<float>(static_cast<double>(in_clusters) / static_cast<double>(above));
  }
}

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
