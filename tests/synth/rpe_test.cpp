// The reversed phase-encoding pair: undone by its own truth field with a plain interpolation
// written here, intensity conserved along each line with the Jacobian on, the field's shape, and
// the refusals of folding fields.
#include "synth/rpe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zrfiles/map.h"
#include "zrfiles/series.h"
#include "zrtest/support.h"

namespace {
using namespace zr::synth;

// Index of voxel (x, y, z) of the pair.
std::size_t At(const RpePair& p, int x, int y, int z) {
  return (std::size_t(z) * p.ny + y) * p.nx + x;
}

// The distorted image read back at the undistorted grid: image(q + sign * d(q)) along the
// phase-encoding axis by linear interpolation, times (1 + sign * d'(q)) with the Jacobian on
// (central difference of the truth field). Compared with the head over the voxels well inside
// it; returns the relative RMS error there.
long double UndoneError(const RpePair& p, const std::vector<float>& image, double sign,
                        bool jacobian, bool alongX) {
  long double error = 0, norm = 0;
  const int n = alongX ? p.nx : p.ny;
  for (int z = 0; z < p.nz; ++z)
    for (int y = 0; y < p.ny; ++y)
      for (int x = 0; x < p.nx; ++x) {
        const std::size_t i = At(p, x, y, z);
        const int q = alongX ? x : y;
        if (p.undistorted[i] < 500.0f || q < 2 || q > n - 3) continue;
        const auto sample = [&](int k) {
          return (long double)image[alongX ? At(p, k, y, z) : At(p, x, k, z)];
        };
        const auto field = [&](int k) {
          return (long double)p.field[alongX ? At(p, k, y, z) : At(p, x, k, z)];
        };
        const long double position = q + sign * field(q);
        const long double lower = std::floor(position);
        if (lower < 0 || lower + 1 > n - 1) continue;
        const long double f = position - lower;
        long double value = (1 - f) * sample(int(lower)) + f * sample(int(lower) + 1);
        if (jacobian) value *= 1 + sign * (field(q + 1) - field(q - 1)) / 2;
        error += (value - p.undistorted[i]) * (value - p.undistorted[i]);
        norm += (long double)p.undistorted[i] * p.undistorted[i];
      }
  return std::sqrt(error / norm);
}

// The relative RMS difference of an image and the head over the head's voxels.
long double PlainError(const RpePair& p, const std::vector<float>& image) {
  long double error = 0, norm = 0;
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (p.undistorted[i] < 500.0f) continue;
    error +=
        ((long double)image[i] - p.undistorted[i]) * ((long double)image[i] - p.undistorted[i]);
    norm += (long double)p.undistorted[i] * p.undistorted[i];
  }
  return std::sqrt(error / norm);
}

TEST(SynthRpe, ThePairIsUndoneByItsTruthField) {
  const struct {
    RpeField field;
    bool jacobian, alongX;
  } cases[] = {{RpeField::Affine, false, false}, {RpeField::Affine, true, false},
               {RpeField::Bump, false, false},   {RpeField::Bump, true, false},
               {RpeField::Affine, true, true},   {RpeField::Bump, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "bump " << (c.field == RpeField::Bump) << " jacobian "
                                    << c.jacobian << " along x " << c.alongX);
    RpeSettings s;
    s.nx = 28;
    s.ny = 36;
    s.nz = 6;
    s.field = c.field;
    s.shift = c.field == RpeField::Bump ? 3.0 : 2.0;
    s.jacobian = c.jacobian;
    s.alongX = c.alongX;
    const RpePair p = MakeRpePair(s);
    ASSERT_EQ(p.first.size(), std::size_t(28 * 36 * 6));
    // Distorted enough to matter, undone to within the interpolation of the texture.
    EXPECT_GT(PlainError(p, p.first), 0.05L);
    EXPECT_GT(PlainError(p, p.second), 0.05L);
    EXPECT_LT(UndoneError(p, p.first, +1, c.jacobian, c.alongX), 0.02L);
    EXPECT_LT(UndoneError(p, p.second, -1, c.jacobian, c.alongX), 0.02L);
    // Undone with the wrong sign it is worse than not at all.
    EXPECT_GT(UndoneError(p, p.first, -1, c.jacobian, c.alongX), PlainError(p, p.first) * 0.9L);
  }
}

TEST(SynthRpe, WithTheJacobianEachLineKeepsItsIntensity) {
  for (const RpeField field : {RpeField::Affine, RpeField::Bump}) {
    for (const bool jacobian : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "bump " << (field == RpeField::Bump) << " jacobian " << jacobian);
      RpeSettings s;
      s.nx = 40;
      s.ny = 48;
      s.nz = 4;
      s.field = field;
      s.shift = 2.0;
      s.stretch = 0.1;
      s.bumpWidth = 4.0;
      s.jacobian = jacobian;
      const RpePair p = MakeRpePair(s);
      long double worst = 0, worstStretched = 0;
      for (int z = 0; z < p.nz; ++z)
        for (int x = 0; x < p.nx; ++x) {
          long double head = 0, first = 0, second = 0, stretch = 0;
          for (int y = 0; y < p.ny; ++y) {
            head += p.undistorted[At(p, x, y, z)];
            first += p.first[At(p, x, y, z)];
            second += p.second[At(p, x, y, z)];
            if (y > 0 && y + 1 < p.ny)
              stretch = std::max(stretch, std::fabs((long double)p.field[At(p, x, y + 1, z)] -
                                                    p.field[At(p, x, y - 1, z)]) /
                                              2);
          }
          if (head < 15000) continue;  // columns that only graze the head
          const long double d = std::max(std::fabs(first - head), std::fabs(second - head)) / head;
          worst = std::max(worst, d);
          if (stretch > 0.05) worstStretched = std::max(worstStretched, d);
        }
      if (jacobian) {
        EXPECT_LT(worst, 0.002L);
      } else if (field == RpeField::Affine) {
        // Without it the stretched lines change intensity (a bump's stretch and squeeze cancel
        // along a line).
        EXPECT_GT(worstStretched, 0.02L);
      }
    }
  }
}

TEST(SynthRpe, FieldShapes) {
  RpeSettings s;
  s.nx = 24;
  s.ny = 30;
  s.nz = 5;
  s.shift = 2.5;
  s.stretch = 0.1;
  const RpePair affine = MakeRpePair(s);
  long double curvature = 0, slope = 0, largest = 0;
  for (int z = 0; z < s.nz; ++z)
    for (int x = 0; x < s.nx; ++x)
      for (int y = 1; y + 1 < s.ny; ++y) {
        const long double a = affine.field[At(affine, x, y - 1, z)];
        const long double b = affine.field[At(affine, x, y, z)];
        const long double c = affine.field[At(affine, x, y + 1, z)];
        curvature = std::max(curvature, std::fabs(a - 2 * b + c));
        slope = std::max(slope, std::fabs(c - a) / 2);
        largest = std::max(largest, std::fabs(b));
      }
  EXPECT_LT(curvature, 1e-5L);
  EXPECT_LE(slope, 0.1L + 1e-6L);
  EXPECT_GT(slope, 0.02L);
  EXPECT_GT(largest, 1.0L);

  s.field = RpeField::Bump;
  s.bumpWidth = 5.0;
  const RpePair bump = MakeRpePair(s);
  float peak = 0;
  for (float d : bump.field) peak = std::max(peak, d);
  EXPECT_LE(peak, 2.5f);
  EXPECT_GT(peak, 2.3f);
  EXPECT_GE(*std::min_element(bump.field.begin(), bump.field.end()), 0.0f);
  // Bright head, dark corners.
  EXPECT_GT(*std::max_element(bump.undistorted.begin(), bump.undistorted.end()), 500.0f);
  EXPECT_LT(bump.first[0], 1.0f);
}

TEST(SynthRpe, SeedsAndRefusals) {
  RpeSettings s;
  s.nx = 12;
  s.ny = 16;
  s.nz = 3;
  s.noise = 5.0;
  EXPECT_EQ(MakeRpePair(s).first, MakeRpePair(s).first);
  RpeSettings other = s;
  other.seed = 2;
  EXPECT_NE(MakeRpePair(s).first, MakeRpePair(other).first);
  EXPECT_NE(MakeRpePair(s).field, MakeRpePair(other).field);

  RpeSettings folding = s;
  folding.stretch = 1.0;
  EXPECT_THROW(MakeRpePair(folding), std::invalid_argument);
  folding = s;
  folding.field = RpeField::Bump;
  folding.shift = 5.0;
  folding.bumpWidth = 2.0;  // slope 5 / 2 * exp(-1/2) > 1
  EXPECT_THROW(MakeRpePair(folding), std::invalid_argument);
  folding.bumpWidth = 0.0;
  EXPECT_THROW(MakeRpePair(folding), std::invalid_argument);
  RpeSettings tiny = s;
  tiny.ny = 3;
  EXPECT_THROW(MakeRpePair(tiny), std::invalid_argument);
  tiny = s;
  tiny.oversampling = 0;
  EXPECT_THROW(MakeRpePair(tiny), std::invalid_argument);
}

}  // namespace

namespace {

// The datasets through the host's reader: every value as generated (16-bit ones rounded), the
// second volume 2 % brighter; the score of a map holding the true field is 0.
TEST(SynthRpe, WrittenPairsReadBackAndMapsAreScoredAgainstTheTruth) {
  zrtest::TempDir dir("synth_rpe");
  RpeSettings s;
  s.nx = 12;
  s.ny = 16;
  s.nz = 3;
  s.field = RpeField::Bump;
  s.bumpWidth = 4.0;
  const RpePair pair = MakeRpePair(s);
  for (const bool fmr : {true, false}) {
    SCOPED_TRACE(fmr ? "FMR" : "DMR");
    const RpeFiles files = WriteRpe(s, dir / (fmr ? "p.fmr" : "q.dmr"), 2);
    EXPECT_EQ(files.first, dir / (fmr ? "p_ap.fmr" : "q_ap.dmr"));
    for (const auto& [path, image] :
         {std::pair{files.first, &pair.first}, std::pair{files.second, &pair.second}}) {
      zrfiles::SliceSeries series;
      std::string error;
      ASSERT_TRUE(zrfiles::readSeries(
          path, fmr ? zrfiles::SeriesKind::Fmr : zrfiles::SeriesKind::Dmr, series, error))
          << error;
      ASSERT_EQ(series.volumes, 2);
      ASSERT_EQ(series.dimX, s.nx);
      ASSERT_EQ(series.dimY, s.ny);
      ASSERT_EQ(series.slices, s.nz);
      EXPECT_EQ(series.header.number("InplaneResolutionY"), 2.0f);
      for (std::size_t i = 0; i < image->size(); ++i) {
        if (fmr) {
          ASSERT_EQ(series.floats[0][i], (*image)[i]) << i;
          ASSERT_EQ(series.floats[1][i], (*image)[i] * 1.02f) << i;
        } else {
          ASSERT_EQ(series.words[0][i], std::lround((*image)[i])) << i;
        }
      }
    }
  }

  // Maps: the true field scores 0, the zero map its own size, the negated field for the
  // second dataset.
  const std::string truth = dir / "p_truth.json";
  const auto writeMap = [&](const std::string& path, float sign, int dimX) {
    zrfiles::MapRecord map;
    map.slices = s.nz;
    map.dimY = s.ny;
    map.dimX = dimX;
    for (float d : pair.field) map.values.push_back(sign * d);
    map.values.resize(std::size_t(dimX) * s.ny * s.nz, 0.0f);
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(zrfiles::encodeMap(map, bytes, error)) << error;
    zrtest::WriteFileBytes(path, bytes);
  };
  writeMap(dir / "true.map", 1.0f, s.nx);
  writeMap(dir / "negated.map", -1.0f, s.nx);
  writeMap(dir / "zero.map", 0.0f, s.nx);
  writeMap(dir / "wide.map", 1.0f, s.nx + 1);
  // The scored voxels: inside the head (above half its tissue level), three rows from either
  // end of the phase-encoding axis (y here).
  long double field2 = 0;
  long inside = 0;
  for (int z = 0; z < s.nz; ++z)
    for (int y = 3; y < s.ny - 3; ++y)
      for (int x = 0; x < s.nx; ++x) {
        const std::size_t i = (std::size_t(z) * s.ny + y) * s.nx + x;
        if (!(pair.undistorted[i] > 400.0f)) continue;
        field2 += (long double)pair.field[i] * pair.field[i];
        ++inside;
      }
  ASSERT_GT(inside, 0);
  const RpeMapScore exact = ScoreRpeMap(truth, dir / "true.map");
  EXPECT_EQ(exact.error, 0.0);
  EXPECT_EQ(exact.voxels, inside);
  EXPECT_NEAR(exact.uncorrected, double(std::sqrt(field2 / inside)), 1e-12);
  EXPECT_GT(exact.uncorrected, 0.1);
  EXPECT_EQ(ScoreRpeMap(truth, dir / "negated.map", true).error, 0.0);
  // The first dataset's map scored as the second's is off by twice the field.
  EXPECT_NEAR(ScoreRpeMap(truth, dir / "true.map", true).error, 2 * exact.uncorrected, 1e-9);
  const RpeMapScore none = ScoreRpeMap(truth, dir / "zero.map");
  EXPECT_EQ(none.error, none.uncorrected);
  EXPECT_EQ(none.uncorrected, exact.uncorrected);
  EXPECT_EQ(none.voxels, exact.voxels);
  EXPECT_THROW(ScoreRpeMap(truth, dir / "wide.map"), std::runtime_error);
  EXPECT_THROW(ScoreRpeMap(dir / "absent.json", dir / "true.map"), std::runtime_error);
}

}  // namespace
