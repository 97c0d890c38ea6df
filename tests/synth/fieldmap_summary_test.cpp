// The fieldmap example's score: mean absolute errors inside the object, computed here by hand
// from the generated truth, and the refusals of series that do not fit it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "synth/fieldmap.h"
#include "zrfiles/series.h"
#include "zrtest/support.h"

namespace {

using namespace zr::synth;

// The values as an FMR with its STC: `volumes` volumes of the field map's grid.
void WriteFmr(const std::string& path, const SynthFieldmap& m, int volumes,
              const std::vector<float>& values) {
  zrfiles::SliceSeries s;
  s.volumes = volumes;
  s.dimX = m.settings.dims[0];
  s.dimY = m.settings.dims[1];
  s.slices = m.settings.dims[2];
  s.floatData = true;
  zrfiles::describeSeries(s, std::filesystem::path(path).stem().string());
  const std::size_t n = s.valuesPerVolume();
  for (int t = 0; t < volumes; ++t)
    s.floats.emplace_back(values.begin() + t * n, values.begin() + (t + 1) * n);
  std::string error;
  ASSERT_TRUE(zrfiles::writeSeries(path, s, error)) << error;
}

TEST(FieldmapScore, MeanErrorsInsideTheObjectBeforeAndAfter) {
  zrtest::TempDir dir("fieldmap-score");
  FieldmapSettings settings;
  settings.dims[0] = 20;
  settings.dims[1] = 16;
  settings.dims[2] = 4;
  settings.sigma = 2.0;
  const SynthFieldmap m = MakeFieldmap(settings);
  EpiSettings e;
  e.volumes = 2;
  e.bandwidthHz = 200.0;
  const SynthEpi epi = MakeDistortedEpi(m, e);
  const std::string base = dir / "fm";
  WriteDistortedEpi(m, epi, base);
  WriteFieldmap(m, base);

  // A "corrected" series: the truth, off by 3 in the first volume and by -1 in the second.
  std::vector<float> corrected = epi.undistorted;
  const std::size_t n = m.mask.size();
  for (std::size_t v = 0; v < n; ++v) {
    corrected[v] += 3.0f;
    corrected[n + v] -= 1.0f;
  }
  WriteFmr(dir / "corrected.fmr", m, 2, corrected);
  long double distorted = 0;
  std::size_t inside = 0;
  for (std::size_t i = 0; i < epi.undistorted.size(); ++i)
    if (m.mask[i % n]) distorted += std::fabs((long double)epi.distorted[i] - epi.undistorted[i]);
  for (std::size_t v = 0; v < n; ++v) inside += m.mask[v] != 0;
  ASSERT_GT(inside, 0u);

  const FieldmapScore score = ScoreFieldmapCorrection(base, dir / "corrected.fmr");
  EXPECT_EQ(score.dims[0], 20);
  EXPECT_EQ(score.dims[1], 16);
  EXPECT_EQ(score.dims[2], 4);
  EXPECT_EQ(score.volumes, 2);
  EXPECT_EQ(score.inside, inside);
  EXPECT_NEAR(score.correctedError, 2.0, 1e-4);  // (3 + 1) / 2 over both volumes
  EXPECT_NEAR(score.distortedError, double(distorted / (2 * inside)), 1e-9);
  EXPECT_GT(score.distortedError, 0.1);  // the EPI is distorted inside the object

  // A series of another shape, or no series, does not fit the truth.
  WriteFmr(dir / "one.fmr", m, 1, corrected);
  EXPECT_THROW(ScoreFieldmapCorrection(base, dir / "one.fmr"), std::runtime_error);
  EXPECT_THROW(ScoreFieldmapCorrection(base, dir / "missing.fmr"), std::runtime_error);
  EXPECT_THROW(ScoreFieldmapCorrection(dir / "other", dir / "corrected.fmr"), std::runtime_error);
}

}  // namespace
