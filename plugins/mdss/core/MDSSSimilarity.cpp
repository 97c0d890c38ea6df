// Similarities, the false-discovery-rate threshold, the text files and the dissimilarity
// transform.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "MDSSCore.h"
#include "MDSSKernels.h"
#include "numerics/conversions.h"
#include "zr/host_service_binders.h"
#include "zr/text_format.h"

namespace mdss {
namespace {

// Values held at a time over all maps while the cross products are formed (8 MB of doubles;
// larger pieces leave the caches and run slower), and the maps of one block of columns in a
// product through the host's matrix service.
constexpr std::size_t kPieceValues = std::size_t{1} << 20;
constexpr std::size_t kShortestPiece = 256;
constexpr int kBlockRows = 64;

bool readMap(const MapSource& maps, int m, std::size_t first, std::size_t count, double* out,
             zr::Report& report) {
  if (maps.readRange(m, first, count, out)) return true;
  report.information(zr::formatText("%sMap %i could not be read. Exiting plugin.", kTag, m + 1));
  return false;
}

// P[i][j] += row(i) . row(j) for i in [i0, i1), j in [max(i, j0), j1), 0-based rows, P 1-based.
void addRowProducts(const double* rows, std::size_t count, int i0, int i1, int j0, int j1,
                    numerics::Matrix<double>& P) {
  auto row = [&](int m) { return rows + static_cast<std::size_t>(m) * count; };
  for (int i = i0; i < i1; ++i) {
    double* sums = P[i + 1] + 1;  // sums[j] accumulates the pair (i, j)
    int j = std::max(i, j0);
    for (; j + 4 <= j1; j += 4) {
      const double* b[4] = {row(j), row(j + 1), row(j + 2), row(j + 3)};
      double piece[4];
      kernels::dots<4>(row(i), b, count, piece);
      for (int s = 0; s < 4; ++s) sums[j + s] += piece[s];
    }
    for (; j < j1; ++j) {
      const double* b[1] = {row(j)};
      double piece;
      kernels::dots<1>(row(i), b, count, &piece);
      sums[j] += piece;
    }
  }
}

// The products of every pair of rows of one piece (N rows of count values), added to the upper
// triangle of P. With the host's matrix service bound, every block of kBlockRows rows is
// multiplied there with itself and all rows above it (the rows lie one after the other, so
// that is one product, a little more than the triangle needs); a product the service refuses
// is summed here instead.
void addPieceProducts(double* rows, int N, std::size_t count, numerics::Matrix<double>& P,
                      std::vector<double>& scratch) {
  const auto product = static_intf::zr_intel_matrix_matrix_mult_d;
  if (product == nullptr) {
    addRowProducts(rows, count, 0, N, 0, N, P);
    return;
  }
  const int K = static_cast<int>(count);
  for (int j0 = 0; j0 < N; j0 += kBlockRows) {
    const int j1 = std::min(N, j0 + kBlockRows), width = j1 - j0;
    if (product(rows, rows + static_cast<std::size_t>(j0) * count, scratch.data(), j1, width, K,
                0, 1) != 0) {
      addRowProducts(rows, count, 0, j1, j0, j1, P);
      continue;
    }
    for (int i = 0; i < j1; ++i) {
      const double* piece = scratch.data() + static_cast<std::size_t>(i) * width;
      double* sums = P[i + 1] + 1;
      for (int j = std::max(i, j0); j < j1; ++j) sums[j] += piece[j - j0];
    }
  }
}

struct ShiftedSums {
  std::vector<double> shift;  // the value taken off every value of map m
  std::vector<double> sum;    // the sum of map m's shifted values
};

// One pass over the maps: P = the products of every pair of shifted maps (upper triangle),
// with shift[m] given, or, where it is NaN, the mean of map m's first piece.
bool accumulateProducts(const MapSource& maps, const std::vector<double>& meanMap,
                        ShiftedSums& s, numerics::Matrix<double>& P, zr::Report& report) {
  const int N = maps.mapCount();
  const std::size_t nsel = maps.valueCount();
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j) P[i][j] = 0.0;
  std::fill(s.sum.begin(), s.sum.end(), 0.0);
  const std::size_t length =
      std::min(nsel, std::max(kShortestPiece, kPieceValues / static_cast<std::size_t>(N)));
  std::vector<double> block(static_cast<std::size_t>(N) * length);
  std::vector<double> scratch(static_cast<std::size_t>(N) * kBlockRows);
  for (std::size_t first = 0; first < nsel; first += length) {
    const std::size_t count = std::min(length, nsel - first);
    for (int m = 0; m < N; ++m) {
      double* v = block.data() + static_cast<std::size_t>(m) * count;
      if (!readMap(maps, m, first, count, v, report)) return false;
      if (!meanMap.empty())
        for (std::size_t k = 0; k < count; ++k) v[k] -= meanMap[first + k];
      if (std::isnan(s.shift[m])) s.shift[m] = kernels::sum(v, count) / static_cast<double>(count);
      const double c = s.shift[m];
      for (std::size_t k = 0; k < count; ++k) v[k] -= c;
      s.sum[m] += kernels::sum(v, count);
    }
    addPieceProducts(block.data(), N, count, P, scratch);
  }
  return true;
}

}  // namespace

bool computeSimilarities(const MapSource& maps, bool removeMeanMap, numerics::Matrix<double>& C,
                         numerics::Matrix<double>& D, zr::Report& report) {
  const int N = maps.mapCount();
  const std::size_t nsel = maps.valueCount();
  // The mean map matters only when it is taken off the maps.
  std::vector<double> meanMap;
  if (removeMeanMap) {
    meanMap.assign(nsel, 0.0);
    std::vector<double> values(nsel);
    for (int m = 0; m < N; ++m) {
      if (!readMap(maps, m, 0, nsel, values.data(), report)) return false;
      for (std::size_t k = 0; k < nsel; ++k) meanMap[k] += values[k];
    }
    for (double& v : meanMap) v /= N;
  }
  report.information(" ");
  report.information("// Plugin>>>> Computing (dis)similarities ...");

  // r of maps i and j is pearsndd's formula: the sum of products of their centred values over
  // the root of the two centred sums of squares. The maps are read once, each shifted by the
  // mean of its first piece; with d_m the mean of map m's shifted values, the centred sums
  // follow as P_ij - n d_i d_j. That correction is small beside the sums of squares unless a
  // map's first piece is far off its whole mean; then a second pass shifts every map by its
  // mean, which leaves the correction at rounding level.
  ShiftedSums s{std::vector<double>(N, std::nan("")), std::vector<double>(N, 0.0)};
  const double n = static_cast<double>(nsel);
  for (int pass = 0; pass < 2 && nsel > 0; ++pass) {
    if (!accumulateProducts(maps, meanMap, s, C, report)) return false;
    bool close = true;
    for (int m = 0; m < N; ++m)
      if (s.sum[m] * s.sum[m] / n > 0.5 * C[m + 1][m + 1]) close = false;
    if (close) break;
    for (int m = 0; m < N; ++m) s.shift[m] += s.sum[m] / n;
  }
  if (nsel == 0)
    for (int i = 1; i <= N; ++i)
      for (int j = 1; j <= N; ++j) C[i][j] = 0.0;
  else
    for (int i = 1; i <= N; ++i)
      for (int j = i; j <= N; ++j) C[i][j] -= (s.sum[i - 1] / n) * s.sum[j - 1];

  for (int i = 1; i <= N; ++i)
    for (int j = i + 1; j <= N; ++j) {
      const double r = std::fabs(kernels::correlation(C[i][j], C[i][i], C[j][j]));
      C[i][j] = C[j][i] = r;
      D[i][j] = D[j][i] = 1.0 - r;
    }
  for (int i = 1; i <= N; ++i) {
    C[i][i] = 1.0;
    D[i][i] = 0.0;
  }
  return true;
}

FdrWalk walkFDR(const std::vector<double>& ascendingP, double q) {
  const std::size_t M = ascendingP.size();
  if (M == 0) return {};
  const double c = std::log(static_cast<double>(M)) + 0.5772;
  std::size_t i = 0;
  while (i < M && !(ascendingP[i] > (static_cast<double>(i + 1) / M) * (q / c))) ++i;
  return {i, i == 0 ? ascendingP[0] : ascendingP[i - 1]};
}

std::optional<double> thresholdSimilarities(numerics::Matrix<double>& C,
                                            numerics::Matrix<double>& D, std::size_t nsel,
                                            const Settings& settings,
                                            const std::filesystem::path& folder,
                                            zr::Report& report) {
  const int N = order(C);
  report.information(" ");
  const std::size_t M = static_cast<std::size_t>(N) * (N - 1) / 2;
  std::vector<double> similarity(M + 1), p(M);
  std::size_t pair = 0;
  for (int i = 1; i <= N; ++i)
    for (int j = i + 1; j <= N; ++j, ++pair) {
      similarity[pair + 1] = C[i][j];
      p[pair] = numerics::r_to_p(static_cast<float>(C[i][j]), nsel);
    }
  const std::filesystem::path ccFile = folder / "CCValues.txt";
  std::string reason;
  if (!WriteDoubleVector2Txt(ccFile.c_str(), similarity.data(), static_cast<int>(M), &reason)) {
    reportUnwritten(ccFile, reason, report);
    return std::nullopt;
  }

  std::vector<double> ascending = p;
  std::vector<int> index(M);
  bubbleSortIndD(ascending.data(), index.data(), static_cast<int>(M));
  const FdrWalk walk = walkFDR(ascending, settings.qFDR);
  const double rTh = numerics::p_to_r(static_cast<float>(walk.pThreshold), nsel);

  bool useFDR = settings.UseFDR != 0;
  if (rTh >= 1.0) {
    report.information(std::string(kTag) + "FDR not applicable.");
    useFDR = false;
  }
  if (useFDR) {
    report.information(std::string(kTag) + "Applying FDR threshold to the similarity matrix:");
    report.information(zr::formatText("// Plugin>>>> q(FDR) = %f >>>>> cc(th) = %f",
                                      static_cast<double>(settings.qFDR), rTh));
  } else {
    report.information(std::string(kTag) + "No FDR threshold applied to the similarity matrix ...");
  }

  // A pair fails when its p value lies above the threshold p value, which is v < r_th read
  // back through the p values themselves: r_th comes from a 25-step search and can land an
  // ulp above the similarity it stands for, which would drop the very pair that set it.
  pair = 0;
  for (int i = 1; i <= N; ++i)
    for (int j = i + 1; j <= N; ++j, ++pair) {
      double v = C[i][j];
      if (useFDR && p[pair] > walk.pThreshold) v = 0.0;
      C[i][j] = C[j][i] = std::fabs(v);
      D[i][j] = D[j][i] = 1.0 - std::fabs(v);
    }
  return rTh;
}

bool writeClasses(const std::filesystem::path& file, int nClasses, int nStudies,
                  std::string* reason) {
  zr::WholeFile out(file.string());
  for (int c = 1; c <= nClasses && out.ok() && !std::ferror(out.stream()); ++c) {
    std::fprintf(out.stream(), "// // Class n. %d // //\n", c);
    for (int s = 1; s <= nStudies; ++s) std::fprintf(out.stream(), "Study %d : IC n. %d\n", s, c);
  }
  return finishTextFile(out, reason);
}

void reportUnwritten(const std::filesystem::path& file, const std::string& reason,
                     zr::Report& report) {
  report.progress(false);
  report.information(zr::formatText("%sCould not write %s: %s. Exiting plugin.", kTag,
                                    file.string().c_str(), reason.c_str()));
}

void similarityToDissimilarity(const numerics::Matrix<double>& C, numerics::Matrix<double>& D,
                               int p) {
  const int N = order(C);
  for (int i = 1; i <= N; ++i)
    for (int j = i; j <= N; ++j) D[i][j] = D[j][i] = std::sqrt(1.0 - std::pow(C[i][j], p));
}

}  // namespace mdss
