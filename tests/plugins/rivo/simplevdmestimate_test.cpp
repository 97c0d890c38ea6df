// The column-wise VDM estimate and its 1-D helpers: preconditions, the closed-form pieces
// against plain formulas, the degenerate inputs, and recovery of generated affine fields.
#include "simplevdmestimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "estimate_fixture.h"
#include "rivo_test_support.h"

namespace {

using SimpleVdm = EstimateTest;

const glm::dvec3 kWidths(0.5, 2.0, 0.5);

TEST(SimpleVdmHelpers, PreconditionsNameTheirChecks) {
  Volume<float> volume(4, 5, 3, 0.0f);
  const Vector<float> column(5, 1.0f);
  const struct {
    const char* text;
    std::function<void()> action;
  } cases[] = {
      {"assertion failure (src/simplevdmestimate:30): row < vol.nx() && slice < vol.nz()",
       [&] { getColumnFromVolume(volume, 4, 0); }},
      {"assertion failure (src/simplevdmestimate:30): row < vol.nx() && slice < vol.nz()",
       [&] { getColumnFromVolume(volume, 0, 3); }},
      {"assertion failure (src/simplevdmestimate:30): row < vol.nx() && slice < vol.nz()",
       [&] { getColumnFromVolume(volume, -1, 0); }},
      {"assertion failure (src/simplevdmestimate:41): vec.size() == vol.ny()",
       [&] { putColumnInVolume(Vector<float>(4, 0.0f), volume, 0, 0); }},
      {"assertion failure (src/simplevdmestimate:42): row < vol.nx() && slice < vol.nz()",
       [&] { putColumnInVolume(column, volume, 0, -2); }},
      {"assertion failure (src/simplevdmestimate:42): row < vol.nx() && slice < vol.nz()",
       [&] { putColumnInVolume(column, volume, 4, 2); }},
      {"assertion failure (src/simplevdmestimate:50): mat.columns() == 2 && mat.rows() == 2",
       [&] { invert2x2Matrix(Matrix<float>(2, 3, 1.0f)); }},
      {"assertion failure (src/simplevdmestimate:50): mat.columns() == 2 && mat.rows() == 2",
       [&] { invert2x2Matrix(Matrix<double>(3, 2, 1.0)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(logicErrorText(c.action), c.text);
  }
}

TEST_F(SimpleVdm, DifferentSizesFailBeforeAnyLogLine) {
  EXPECT_EQ(logicErrorText([&] {
              simpleVDMestimate(Volume<float>(4, 5, 3, 1.0f), Volume<float>(4, 6, 3, 1.0f), kWidths,
                                log(), 0);
            }),
            "assertion failure (src/simplevdmestimate:71): vol_ap.dimensions() == "
            "vol_pa.dimensions()");
  EXPECT_TRUE(logLines().empty());
}

TEST(SimpleVdmHelpers, ColumnsCoordinatesAndInterpolation) {
  Volume<float> volume(3, 4, 2);
  for (std::int64_t i = 0; i < volume.size(); ++i) volume[i] = static_cast<float>(i);
  const Vector<float> column = getColumnFromVolume(volume, 2, 1);
  ASSERT_EQ(column.size(), 4);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(column[y], float((1 * 4 + y) * 3 + 2));
  putColumnInVolume(column * -1.0f, volume, 0, 0);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(volume.at(0, y, 0), -float((1 * 4 + y) * 3 + 2));
    EXPECT_EQ(volume.at(1, y, 0), float(y * 3 + 1));  // the neighbour column is untouched
  }

  const Vector<float> c = getCoordinateVector(5);
  const Vector<double> cd = getCoordinateVector<double>(6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c[i], i - 2.5f);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cd[i], i - 3.0);
  const Vector<float> moved = transformCoordinateVector(c, 1.5f, -0.25f);
  const Vector<double> movedD = transformCoordinateVector(cd, 0.5, 2.0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(moved[i], (i - 2.5f) * 1.5f - 0.25f);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(movedD[i], (i - 3.0) * 0.5 + 2.0);

  // Interpolation between samples, zero continuation outside, centred positions.
  const Vector<float> values(std::vector<float>{2.0f, 4.0f, 8.0f, 16.0f});
  const Vector<float> positions(std::vector<float>{-1.5f, -0.5f, 0.0f, 1.25f, 2.5f, 3.5f, 9.0f});
  const long double expected[] = {0, 1.0L, 2, 4 + 0.25L * 4, 12, 8, 0};
  const Vector<float> plain = linear(values, positions);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(plain[i], expected[i], 1e-6) << i;
  // linearCenter adds half the number of positions (3.5 for 7).
  const Vector<float> centred = linearCenter(values, positions - 3.5f);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(centred[i], expected[i], 1e-6) << i;
}

TEST(SimpleVdmHelpers, TwoByTwoInverseTimesTheMatrixIsTheIdentity) {
  const double cases[][4] = {{2, 1, 1, 3}, {0.5, -4, 1e-3, 7}, {1e4, 2, 3, 1e-4}, {0, 1, 1, 0}};
  for (const auto& m : cases) {
    Matrix<double> a(2, 2);
    a.at(0, 0) = m[0];
    a.at(0, 1) = m[1];
    a.at(1, 0) = m[2];
    a.at(1, 1) = m[3];
    const Matrix<double> inverse = invert2x2Matrix(a);
    for (int r = 0; r < 2; ++r)
      for (int col = 0; col < 2; ++col) {
        const long double product = (long double)a.at(r, 0) * inverse.at(0, col) +
                                    (long double)a.at(r, 1) * inverse.at(1, col);
        EXPECT_NEAR(product, r == col ? 1.0L : 0.0L, 1e-12L) << m[0] << " " << r << col;
      }
  }
  Matrix<float> f(2, 2);
  f.at(0, 0) = 4.0f;
  f.at(0, 1) = 2.0f;
  f.at(1, 0) = 1.0f;
  f.at(1, 1) = 3.0f;
  const Matrix<float> fi = invert2x2Matrix(f);
  EXPECT_FLOAT_EQ(fi.at(0, 0), 0.3f);
  EXPECT_FLOAT_EQ(fi.at(0, 1), -0.2f);
  EXPECT_FLOAT_EQ(fi.at(1, 0), -0.1f);
  EXPECT_FLOAT_EQ(fi.at(1, 1), 0.4f);
}

TEST_F(SimpleVdm, IdenticalVolumesGiveAZeroMap) {
  zr::synth::RpeSettings settings;
  settings.nx = 12;
  settings.ny = 20;
  settings.nz = 4;
  const RpeVolumes pair = makeRpeVolumes(settings);
  const Volume<float> vdm = simpleVDMestimate(pair.first, pair.first, kWidths, log(), 0);
  EXPECT_EQ(vdm, Volume<float>(pair.first.dimensions(), 0.0f));
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Column-wise optimisation, sigma: x: 0.5, y: 2, sigma.z: 0.5");
  EXPECT_EQ(lines[1], "SSD of original AP and PA volumes: 0");
  EXPECT_EQ(lines[2], "SSD after applying column wise VDM: 0");
}

TEST_F(SimpleVdm, DarkVolumesGiveAZeroMapAndTheSameDistanceTwice) {
  zr::synth::RpeSettings settings;
  settings.nx = 12;
  settings.ny = 20;
  settings.nz = 4;
  RpeVolumes pair = makeRpeVolumes(settings);
  // Scaled so that no smoothed column rises above the background level.
  const float scale = 90.0f / std::max(pair.first.max(), pair.second.max());
  const Volume<float> first = pair.first * scale, second = pair.second * scale;
  const Volume<float> vdm = simpleVDMestimate(first, second, glm::dvec3(1.0, 3.0, 0.7), log(), 0);
  EXPECT_EQ(vdm, Volume<float>(first.dimensions(), 0.0f));
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Column-wise optimisation, sigma: x: 1, y: 3, sigma.z: 0.7");
  const std::string prefix = "SSD of original AP and PA volumes: ";
  ASSERT_EQ(lines[1].rfind(prefix, 0), 0u);
  EXPECT_NE(lines[1], prefix + "0");
  EXPECT_EQ(lines[2], "SSD after applying column wise VDM: " + lines[1].substr(prefix.size()));
}

// A column shifted by t in each image (s = 1) has a constant VDM column t.
TEST_F(SimpleVdm, PureShiftsGiveConstantColumns) {
  zr::synth::RpeSettings settings;
  settings.nx = 16;
  settings.ny = 28;
  settings.nz = 4;
  settings.stretch = 0.0;
  settings.shift = 1.7;
  const RpeVolumes pair = makeRpeVolumes(settings);
  const Volume<float> vdm = simpleVDMestimate(pair.first, pair.second, kWidths, log(), 0);
  int fitted = 0;
  for (int z = 0; z < vdm.nz(); ++z)
    for (int x = 0; x < vdm.nx(); ++x) {
      if (getColumnFromVolume(pair.head, x, z).max() < 600.0f) continue;
      ++fitted;
      const Vector<float> column = getColumnFromVolume(vdm, x, z);
      SCOPED_TRACE(testing::Message() << "column " << x << ", " << z);
      // Measured: spreads up to 0.025 (the fitted scale ends near 1, not at it) and errors up
      // to 0.12 where the shift varies fastest across columns (the smoothing of the shifts).
      EXPECT_LT(column.max() - column.min(), 0.06f);
      EXPECT_NEAR(column[vdm.ny() / 2], pair.field.at(x, vdm.ny() / 2, z), 0.2);
    }
  EXPECT_GE(fitted, 15);
}

// A column bright in the first image and dark in the second is left alone: VDM 0.
TEST_F(SimpleVdm, ColumnsDarkInOneImageStayZero) {
  zr::synth::RpeSettings settings;
  settings.nx = 16;
  settings.ny = 28;
  settings.nz = 5;
  RpeVolumes pair = makeRpeVolumes(settings);
  const int darkX = 8, darkZ = 2;
  // Dark around the column too, so that the smoothing across x and z keeps it dark.
  for (int z = darkZ - 1; z <= darkZ + 1; ++z)
    for (int y = 0; y < pair.second.ny(); ++y)
      for (int x = darkX - 1; x <= darkX + 1; ++x) pair.second.at(x, y, z) = 0.0f;
  ASSERT_GT(getColumnFromVolume(pair.first, darkX, darkZ).max(), 500.0f);
  const Volume<float> vdm = simpleVDMestimate(pair.first, pair.second, kWidths, log(), 0);
  EXPECT_EQ(getColumnFromVolume(vdm, darkX, darkZ), Vector<float>(vdm.ny(), 0.0f));
  // Its bright neighbours further out are fitted.
  EXPECT_NE(getColumnFromVolume(vdm, darkX - 3, darkZ), Vector<float>(vdm.ny(), 0.0f));
  for (std::int64_t i = 0; i < vdm.size(); ++i) ASSERT_TRUE(std::isfinite(vdm[i])) << i;
}

// A bright column without any structure has no derivative, so the normal equations are
// singular: the fit stops there instead of writing infinities into the map.
TEST_F(SimpleVdm, AFlatBrightVolumeStaysFinite) {
  const Volume<float> flat(8, 12, 3, 500.0f);
  const Volume<float> vdm = simpleVDMestimate(flat, flat, kWidths, log(), 0);
  for (std::int64_t i = 0; i < vdm.size(); ++i) ASSERT_TRUE(std::isfinite(vdm[i])) << i;
  EXPECT_EQ(vdm, Volume<float>(flat.dimensions(), 0.0f));
  Volume<float> shifted = flat;
  for (int z = 0; z < 3; ++z)
    for (int x = 0; x < 8; ++x) shifted.at(x, 0, z) = 0.0f;
  const Volume<float> other = simpleVDMestimate(flat, shifted, kWidths, log(), 1);
  for (std::int64_t i = 0; i < other.size(); ++i) ASSERT_TRUE(std::isfinite(other[i])) << i;
}

// Per-column affine fields d = alpha (y − ny/2) + beta, which the column model holds exactly.
// Measured over eight generated heads: about 0.22-0.27 voxels without the intensity change of
// the stretch and 0.04-0.05 with it (the model's s and 1/s factors are that change).
TEST_F(SimpleVdm, RecoversPerColumnAffineFields) {
  const struct {
    bool jacobian;
    long double bound;
  } cases[] = {{false, 0.35L}, {true, 0.1L}};
  for (const auto& c : cases) {
    for (const uint64_t seed : {11u, 12u}) {
      SCOPED_TRACE(testing::Message() << "jacobian " << c.jacobian << " seed " << seed);
      zr::synth::RpeSettings settings;
      settings.nx = 24;
      settings.ny = 32;
      settings.nz = 6;
      settings.shift = 2.0;
      settings.stretch = 0.08;
      settings.jacobian = c.jacobian;
      settings.seed = seed;
      const RpeVolumes pair = makeRpeVolumes(settings);
      const Volume<float> vdm = simpleVDMestimate(pair.first, pair.second, kWidths, log(), 0);
      const long double before = rmsError(Volume<float>(vdm.dimensions(), 0.0f), pair);
      EXPECT_GT(before, 1.0L);
      EXPECT_LT(rmsError(vdm, pair), c.bound);
    }
  }
}

}  // namespace
