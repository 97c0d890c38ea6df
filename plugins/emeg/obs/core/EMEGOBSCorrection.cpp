// The optimal-basis-set correction: per channel and segment of E triggers, the E epochs around
// the triggers (mean removed), their covariance over time, its leading P eigenvectors, the P
// principal time courses they give, and for each of the segment's own epochs the least-squares
// fit of those time courses subtracted. Corrections are written at once, so an epoch read
// later sees what earlier segments wrote where windows overlap.
#include "EMEGOBSCorrection.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "EMEGSymmetricEigen.h"
#include "numerics/arrays.h"
#include "numerics/handles.h"
#include "numerics/products.h"
#include "numerics/statistics.h"
#include "numerics/svd.h"
#include "zr/host_service_binders.h"
#include "zr/text_format.h"

namespace emeg_obs {
namespace {

// Every work array of one segment, allocated once per run.
struct Workspace {
  Workspace(int E, int P, int L)
      : X(0, E - 1, 0, L - 1),
        covariance(1, E, 1, E),
        eigenvectors(1, E, 1, E),
        rows(0, P - 1, 0, E - 1),
        basis(0, P - 1, 0, L - 1),
        basisT(0, L - 1, 0, P - 1),
        gram(0, P - 1, 0, P - 1),
        gramInverse(0, P - 1, 0, P - 1),
        means(size_t(E)),
        epochsD(size_t(E) * size_t(L)),
        product(size_t(E) * size_t(E)),
        eigenvalues(size_t(E) + 1),
        projection(size_t(P)),
        coefficients(size_t(P)),
        epoch(size_t(L)) {}
  numerics::Matrix<float> X, covariance, eigenvectors, rows, basis, basisT, gram, gramInverse;
  std::vector<float> means;
  std::vector<double> epochsD, product;
  std::vector<float> eigenvalues;  // 1-based
  std::vector<float> projection, coefficients, epoch;
};

// The segment's basis from its epochs X: after it, basis holds the P principal time courses
// and gramInverse the pseudo-inverse of their Gram matrix.
void FitBasis(Workspace& w, int E, int P, int L) {
  for (int e = 0; e < E; ++e) {
    float variance;
    numerics::avevar(w.X[e] - 1, static_cast<unsigned long>(L), &w.means[size_t(e)], &variance);
    for (int t = 0; t < L; ++t) w.X[e][t] -= w.means[size_t(e)];
  }
  for (int e = 0; e < E; ++e)
    for (int t = 0; t < L; ++t) w.epochsD[size_t(e) * size_t(L) + size_t(t)] = w.X[e][t];
  static_intf::zr_intel_matrix_matrix_mult_d(w.epochsD.data(), w.epochsD.data(), w.product.data(),
                                             E, E, L, 0, 1);
  for (int i = 0; i < E; ++i)
    for (int j = 0; j < E; ++j)
      w.covariance[i + 1][j + 1] = float(w.product[size_t(i) * size_t(E) + size_t(j)] / L);

  // Only the leading P eigenvectors make the basis: they become the P rows of `rows`.
  emeg_eigen::LeadingEigenpairs(w.covariance.get(), E, P, w.eigenvalues.data(),
                                w.eigenvectors.get());
  for (int k = 0; k < P; ++k)
    for (int i = 0; i < E; ++i) w.rows[k][i] = w.eigenvectors[i + 1][k + 1];

  numerics::matrix_matrix_mult(w.rows.get(), w.X.get(), w.basis.get(), P, E, L);
  numerics::matrix_transpose(w.basis.get(), w.basisT.get(), P, L);
  numerics::matrix_matrix_mult(w.basis.get(), w.basisT.get(), w.gram.get(), P, L, P);
  numerics::getInverseMatrixUsingSVD(w.gram.get(), w.gramInverse.get(), P, true);
}

// Epoch e of the segment less its fit, its mean restored, into w.epoch.
void SubtractFit(Workspace& w, int e, int P, int L) {
  float* y = w.X[e];
  numerics::matrix_vector_mult(w.basis.get(), y, w.projection.data(), P, L);
  numerics::matrix_vector_mult(w.gramInverse.get(), w.projection.data(), w.coefficients.data(), P,
                               P);
  for (int t = 0; t < L; ++t) {
    float fit = 0.0f;
    for (int k = 0; k < P; ++k) fit += w.coefficients[size_t(k)] * w.basis[k][t];
    w.epoch[size_t(t)] = y[t] - fit + w.means[size_t(e)];
  }
}

std::string SegmentLine(int segment, int segments, int channel, int channels) {
  return zr::formatText("// Druvel>>>>>> Processing segment %i/%i of channel %i / %i  ...", segment,
                        segments, channel, channels);
}

std::string NonFiniteLine(int channel, int64_t sample, float value) {
  return zr::formatText(
      "// Druvel> Warning: channel %i holds the value %g at sample %lld (from 0); epochs with "
      "values that are not finite are left as they are and out of the artifact basis.",
      channel, double(value), static_cast<long long>(sample));
}

}  // namespace

int SegmentCount(int triggers, int epochsPerSegment) {
  return (triggers + epochsPerSegment - 1) / epochsPerSegment;
}

CorrectionResult RemoveArtifactTemplates(zr::Report& report, CTCStruct* ctc,
                                         const std::vector<int64_t>& triggers,
                                         const ObsSettings& settings) {
  const int N = static_cast<int>(triggers.size());
  const int E = settings.epochsPerSegment, P = settings.components;
  const int L = settings.EpochLength();
  const int channels = static_cast<int>(ctc->NrOfChannels);
  const int64_t lastSample = int64_t(ctc->NrOfSamples) - 1;
  const int segments = SegmentCount(N, E);
  const auto inside = [&](int64_t trigger) {
    return trigger - settings.pre >= 0 && trigger + settings.post <= lastSample;
  };
  Workspace w(E, P, L);
  // Epochs holding a NaN or an infinity would spread it through the segment's basis into every
  // epoch it corrects: they count as absent, like windows outside the recording.
  std::vector<bool> usable(size_t(E), false);
  bool warned = false;
  const auto firstNonFinite = [L](const float* epoch) {
    return std::find_if_not(epoch, epoch + L, [](float v) { return std::isfinite(v); });
  };

  for (int c = 0; c < channels; ++c) {
    report.information("");
    report.information("");
    for (int s = 1; s <= segments; ++s) {
      report.information(SegmentLine(s, segments, c + 1, channels));
      report.repaint();
      const int first = (s - 1) * E;
      // The last, incomplete segment takes the missing epochs from the segment before it
      // for its basis.
      for (int e = 0; e < E; ++e) {
        const int k = first + e < N ? first + e : first - E + e;
        const int64_t trigger = triggers[size_t(k)];
        usable[size_t(e)] = false;
        if (inside(trigger)) {
          if (GetChannelSamples(w.X[e], ctc, unsigned(c), unsigned(trigger - settings.pre),
                                unsigned(L)) != unsigned(L))
            return CorrectionResult::kReadFailed;
          const float* bad = firstNonFinite(w.X[e]);
          usable[size_t(e)] = bad == w.X[e] + L;
          if (!usable[size_t(e)] && !warned) {
            warned = true;
            report.information(NonFiniteLine(c + 1, trigger - settings.pre + (bad - w.X[e]), *bad));
          }
        }
        if (!usable[size_t(e)])
          for (int t = 0; t < L; ++t) w.X[e][t] = 0.0f;
      }
      FitBasis(w, E, P, L);
      for (int e = 0; e < E && first + e < N; ++e) {
        if (!usable[size_t(e)]) continue;
        const int64_t trigger = triggers[size_t(first + e)];
        SubtractFit(w, e, P, L);
        if (SetChannelSamples(w.epoch.data(), ctc, unsigned(c), unsigned(trigger - settings.pre),
                              unsigned(L)) != unsigned(L))
          return CorrectionResult::kWriteFailed;
      }
    }
  }
  return CorrectionResult::kDone;
}

}  // namespace emeg_obs
