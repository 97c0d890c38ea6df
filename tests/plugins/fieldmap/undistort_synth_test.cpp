// The relaxation unwrapping and the undistortion on the generated data sets: the wrapped phase
// of a known field unwrapped to the truth up to a constant, and a generated EPI, loaded from
// its NIfTI files, corrected towards its undistorted truth.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fieldmapio.h"
#include "io_fixture.h"
#include "relaxunwrap.h"
#include "synth/fieldmap.h"
#include "zrsim/series.h"

namespace {

using fieldmap_test::FieldmapIO;
using namespace morvane;

TEST(RelaxUnwrapGenerated, UnwrapsTheGeneratedPhaseUpToAConstant) {
  zr::synth::FieldmapSettings s;
  s.dims[0] = 20;
  s.dims[1] = 16;
  s.dims[2] = 3;
  s.sigma = 3.0;
  s.peakHz = 400.0;  // about a turn at either lobe: the phase wraps
  const auto m = zr::synth::MakeFieldmap(s);
  const std::size_t n = m.wrappedPhase.size();
  std::vector<double> cycles(n), weights(n), u(n, 0.0);
  bool wrapped = false;
  for (std::size_t v = 0; v < n; ++v) {
    cycles[v] = m.wrappedPhase[v] / (2 * std::numbers::pi);
    weights[v] = m.magnitude[v] / s.objectIntensity;
    wrapped = wrapped || std::fabs(m.unwrappedPhase[v]) > std::numbers::pi;
  }
  ASSERT_TRUE(wrapped);
  const int dims[3] = {s.dims[0], s.dims[1], s.dims[2]};
  EXPECT_EQ(relax_unwrap(dims, cycles.data(), weights.data(), u.data(), 1500, 0.0), 3000);
  // Inside the object the result is the true phase in cycles less one constant.
  double offset = 0;
  std::size_t inside = 0;
  for (std::size_t v = 0; v < n; ++v)
    if (m.mask[v]) {
      offset += m.unwrappedPhase[v] / (2 * std::numbers::pi) - u[v];
      ++inside;
    }
  offset /= double(inside);
  double worst = 0;
  for (std::size_t v = 0; v < n; ++v)
    if (m.mask[v])
      worst =
          std::max(worst, std::fabs(m.unwrappedPhase[v] / (2 * std::numbers::pi) - u[v] - offset));
  EXPECT_LT(worst, 0.02) << "offset " << offset;
}

TEST_F(FieldmapIO, GeneratedEpiIsCorrectedTowardsItsTruth) {
  zr::synth::FieldmapSettings s;
  s.dims[0] = 24;
  s.dims[1] = 20;
  s.dims[2] = 4;
  const auto m = zr::synth::MakeFieldmap(s);
  for (int pedir : {3, 2}) {
    SCOPED_TRACE(pedir);
    zr::synth::EpiSettings e;
    e.volumes = 3;
    e.pedir = pedir;
    e.bandwidthHz = 160.0;
    const auto epiTruth = zr::synth::MakeDistortedEpi(m, e);
    zr::synth::WriteDistortedEpi(m, epiTruth, Path("fm"));

    datahandler<double> epi, shifts;
    ASSERT_TRUE(getdatafromfile(Path("fm_epi.nii"), 1, &epi, ""));
    ASSERT_TRUE(getdatafromfile(Path("fm_pixshift.nii"), 1, &shifts, ""));
    ASSERT_EQ(epi.nt, 3);
    zrsim::Series document;
    document.name = Path("fm_epi.fmr");
    ASSERT_TRUE(zrsim::readSeriesValues(Path("fm_epi.npy"), document));
    ASSERT_EQ(zrsim::addSeries(document), 0);

    const std::vector<double> distorted(epi.data, epi.data + epi.nvox);
    fieldmapparams params;
    params.pedir = pedir;
    ASSERT_TRUE(undistort1d(&epi, &shifts, &params));
    const std::size_t volume = m.mask.size();
    for (int t = 0; t < 3; ++t) {
      double before = 0, after = 0;
      for (std::size_t v = 0; v < volume; ++v) {
        if (!m.mask[v]) continue;
        const std::size_t i = t * volume + v;
        before += std::fabs(distorted[i] - epiTruth.undistorted[i]);
        after += std::fabs(epi.data[i] - epiTruth.undistorted[i]);
      }
      EXPECT_LT(after, 0.2 * before) << "volume " << t << ": " << before << " -> " << after;
    }
    EXPECT_EQ(zrsim::stringParameter("NameUndistortedFile"), "fm_epi_undistort.fmr");
    EXPECT_TRUE(zrtest::FileExists(Path("fm_epi_undistort.amr")));
    Finish();
  }
}

}  // namespace
