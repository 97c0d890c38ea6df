// Similarities, the false-discovery-rate threshold, the text files and the dissimilarity
// transform.
#include <cmath>
#include <fstream>
#include <numeric>

#include "MDSSCore.h"
#include "MDSSKernels.h"
#include "MDSSLog.h"
#include "numerics/conversions.h"

namespace mdss {
namespace {

bool readMap(const MapSource& maps, int m, std::vector<double>& out) {
  if (maps.read(m, out.data())) return true;
  logText(formatted("%sMap %i could not be read. Exiting plugin.", kTag, m + 1));
  return false;
}

void subtract(std::vector<double>& v, const std::vector<double>& w) {
  for (std::size_t k = 0; k < v.size(); ++k) v[k] -= w[k];
}

// Map m's values as r sees them: the mean map taken off when asked, then centred on their own
// mean. Every read of a map centres it by the same operations, so a map met twice gives the
// same values twice (identical maps give r = 1 exactly).
struct Centring {
  const MapSource& maps;
  const std::vector<double>* meanMap;  // null: the mean map stays
  std::vector<double> centres;         // per map, found by the first read

  bool read(int m, std::vector<double>& out) const {
    if (!readMap(maps, m, out)) return false;
    const double c = centres[m];
    if (meanMap) {
      const std::vector<double>& mean = *meanMap;
      for (std::size_t k = 0; k < out.size(); ++k) out[k] = (out[k] - mean[k]) - c;
    } else {
      for (double& v : out) v -= c;
    }
    return true;
  }

  // Finds map m's centre, then reads it centred.
  bool first(int m, std::vector<double>& out) {
    if (!readMap(maps, m, out)) return false;
    if (meanMap) subtract(out, *meanMap);
    const std::size_t n = out.size();
    centres[m] = n > 0 ? kernels::sum(out.data(), n) / static_cast<double>(n) : 0.0;
    return read(m, out);
  }
};

}  // namespace

bool computeSimilarities(const MapSource& maps, bool removeMeanMap, SquareMatrix& C,
                         SquareMatrix& D) {
  const int N = maps.mapCount();
  const std::size_t nsel = maps.valueCount();
  std::vector<double> meanMap(nsel, 0.0), x(nsel), y(nsel);
  for (int m = 0; m < N; ++m) {
    if (!readMap(maps, m, y)) return false;
    for (std::size_t k = 0; k < nsel; ++k) meanMap[k] += y[k];
  }
  for (double& v : meanMap) v /= N;
  logText(" ");
  logText("// Plugin>>>> Computing (dis)similarities ...");

  // r of maps i and j is the dot product of their centred values over the root of the two
  // centred sums of squares (pearsndd's formula). Each map is centred once per row i; the
  // sums of squares are kept per map, so one pass over map j gives r of the pair.
  Centring centring{maps, removeMeanMap ? &meanMap : nullptr, std::vector<double>(N, 0.0)};
  std::vector<double> squares(N);
  for (int m = 0; m < N; ++m) {
    if (!centring.first(m, y)) return false;
    squares[m] = kernels::dot(y.data(), y.data(), nsel);
  }
  for (int i = 1; i <= N; ++i) {
    C[i][i] = 1.0;
    D[i][i] = 0.0;
  }
  for (int i = 0; i < N; ++i) {
    if (!centring.read(i, x)) return false;
    for (int j = i + 1; j < N; ++j) {
      if (!centring.read(j, y)) return false;
      const double r =
          kernels::correlation(kernels::dot(x.data(), y.data(), nsel), squares[i], squares[j]);
      C[i + 1][j + 1] = C[j + 1][i + 1] = std::fabs(r);
      D[i + 1][j + 1] = D[j + 1][i + 1] = 1.0 - std::fabs(r);
    }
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

double thresholdSimilarities(SquareMatrix& C, SquareMatrix& D, std::size_t nsel,
                             const Settings& settings, const std::filesystem::path& folder) {
  const int N = C.size();
  logText(" ");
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
    logText(formatted("%sCould not write %s.", kTag, ccFile.c_str()));

  std::vector<double> ascending = p;
  std::vector<int> index(M);
  bubbleSortIndD(ascending.data(), index.data(), static_cast<int>(M));
  const FdrWalk walk = walkFDR(ascending, settings.qFDR);
  const double rTh = numerics::p_to_r(static_cast<float>(walk.pThreshold), nsel);

  bool useFDR = settings.UseFDR != 0;
  if (rTh >= 1.0) {
    logText(std::string(kTag) + "FDR not applicable.");
    useFDR = false;
  }
  if (useFDR) {
    logText(std::string(kTag) + "Applying FDR threshold to the similarity matrix:");
    logText(formatted("// Plugin>>>> q(FDR) = %f >>>>> cc(th) = %f",
                      static_cast<double>(settings.qFDR), rTh));
  } else {
    logText(std::string(kTag) + "No FDR threshold applied to the similarity matrix ...");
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

void similarityToDissimilarity(const SquareMatrix& C, SquareMatrix& D, int p) {
  const int N = C.size();
  for (int i = 1; i <= N; ++i)
    for (int j = i; j <= N; ++j) D[i][j] = D[j][i] = std::sqrt(1.0 - std::pow(C[i][j], p));
}

}  // namespace mdss
