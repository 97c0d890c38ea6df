// Similarities, the false-discovery-rate threshold, the text files and the dissimilarity
// transform.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>

#include "MDSSCore.h"
#include "MDSSKernels.h"
#include "numerics/conversions.h"
#include "zr/text_format.h"

namespace mdss {
namespace {

// Values per map taken at a time when the cross products are formed: a block of N such
// pieces stays in cache while every pair is accumulated over it.
constexpr std::size_t kPiece = 1024;

bool readMap(const MapSource& maps, int m, std::size_t first, std::size_t count, double* out,
             zr::Report& report) {
  if (maps.readRange(m, first, count, out)) return true;
  report.information(zr::formatText("%sMap %i could not be read. Exiting plugin.", kTag, m + 1));
  return false;
}

}  // namespace

bool computeSimilarities(const MapSource& maps, bool removeMeanMap, numerics::Matrix<double>& C,
                         numerics::Matrix<double>& D, zr::Report& report) {
  const int N = maps.mapCount();
  const std::size_t nsel = maps.valueCount();
  std::vector<double> meanMap(nsel, 0.0), values(nsel);
  for (int m = 0; m < N; ++m) {
    if (!readMap(maps, m, 0, nsel, values.data(), report)) return false;
    for (std::size_t k = 0; k < nsel; ++k) meanMap[k] += values[k];
  }
  for (double& v : meanMap) v /= N;
  report.information(" ");
  report.information("// Plugin>>>> Computing (dis)similarities ...");

  // r of maps i and j is pearsndd's formula: the sum of products of their centred values over
  // the root of the two centred sums of squares. The centres come first, one pass per map;
  // the sums of products are then gathered piece by piece for all pairs at once, the sums of
  // squares being the products of a map with itself.
  std::vector<double> centres(N, 0.0);
  for (int m = 0; m < N && nsel > 0; ++m) {
    if (!readMap(maps, m, 0, nsel, values.data(), report)) return false;
    if (removeMeanMap)
      for (std::size_t k = 0; k < nsel; ++k) values[k] -= meanMap[k];
    centres[m] = kernels::sum(values.data(), nsel) / static_cast<double>(nsel);
  }
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j) C[i][j] = 0.0;

  std::vector<double> block(static_cast<std::size_t>(N) * kPiece);
  auto row = [&](int m) { return block.data() + static_cast<std::size_t>(m) * kPiece; };
  for (std::size_t first = 0; first < nsel; first += kPiece) {
    const std::size_t count = std::min(kPiece, nsel - first);
    for (int m = 0; m < N; ++m) {
      double* v = row(m);
      if (!readMap(maps, m, first, count, v, report)) return false;
      const double c = centres[m];
      if (removeMeanMap)
        for (std::size_t k = 0; k < count; ++k) v[k] = (v[k] - meanMap[first + k]) - c;
      else
        for (std::size_t k = 0; k < count; ++k) v[k] -= c;
    }
    for (int i = 0; i < N; ++i) {
      double* sums = C[i + 1] + 1;  // sums[j] accumulates the pair (i, j), j >= i
      int j = i;
      for (; j + 4 <= N; j += 4) {
        const double* b[4] = {row(j), row(j + 1), row(j + 2), row(j + 3)};
        double piece[4];
        kernels::dots<4>(row(i), b, count, piece);
        for (int s = 0; s < 4; ++s) sums[j + s] += piece[s];
      }
      for (; j < N; ++j) {
        const double* b[1] = {row(j)};
        double piece;
        kernels::dots<1>(row(i), b, count, &piece);
        sums[j] += piece;
      }
    }
  }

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

double thresholdSimilarities(numerics::Matrix<double>& C, numerics::Matrix<double>& D,
                             std::size_t nsel, const Settings& settings,
                             const std::filesystem::path& folder, zr::Report& report) {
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
  const std::string ccFile = (folder / "CCValues.txt").string();
  if (!WriteDoubleVector2Txt(ccFile.c_str(), similarity.data(), static_cast<int>(M)))
    report.information(zr::formatText("%sCould not write %s.", kTag, ccFile.c_str()));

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

bool writeClasses(const std::filesystem::path& file, int nClasses, int nStudies) {
  std::ofstream out(file, std::ios::trunc);
  for (int c = 1; c <= nClasses; ++c) {
    out << "// // Class n. " << c << " // //\n";
    for (int s = 1; s <= nStudies; ++s) out << "Study " << s << " : IC n. " << c << "\n";
  }
  out.close();
  return static_cast<bool>(out);
}

void similarityToDissimilarity(const numerics::Matrix<double>& C, numerics::Matrix<double>& D,
                               int p) {
  const int N = order(C);
  for (int i = 1; i <= N; ++i)
    for (int j = i; j <= N; ++j) D[i][j] = D[j][i] = std::sqrt(1.0 - std::pow(C[i][j], p));
}

}  // namespace mdss
