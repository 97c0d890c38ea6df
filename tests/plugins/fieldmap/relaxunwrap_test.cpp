// Relaxation unwrapping, the field and pixel-shift maps and the undistortion, through the
// stand-in host: updates against the formula worked by hand, maps against the test's own
// arithmetic, the undistortion against closed forms on ramps, and refused or failed saves.
#include "relaxunwrap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "datahandler.h"
#include "fieldmapparams.h"
#include "io_fixture.h"
#include "redblackrow.h"
#include "step_fixture.h"
#include "zrsim/series.h"

namespace {

using fieldmap_test::AddFloatDocument;
using fieldmap_test::FieldmapIO;
using fieldmap_test::Logged;
using morvane::datahandler;
using morvane::fieldmapparams;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A container of the given shape owning the values, named `name`.
void Fill(datahandler<double>& image, int nx, int ny, int nz, int nt,
          const std::vector<double>& values, const std::string& name) {
  image.nx = nx;
  image.ny = ny;
  image.nz = nz;
  image.nt = nt;
  image.nvox = std::int64_t(nx) * ny * nz * nt;
  ASSERT_EQ(values.size(), std::size_t(image.nvox));
  image.allocatedata(image.nvox);
  std::copy(values.begin(), values.end(), image.data);
  image.voxelsize[0] = image.voxelsize[1] = image.voxelsize[2] = 2.5f;
  image.name.assign(name);
  image.status = 89;
}

// The run logged the container's own summary of the input, then that of the result.
void ExpectUndistortionSummaries(const std::vector<std::string>& log,
                                 const datahandler<double>& original,
                                 const datahandler<double>& epi) {
  const std::string distorted = original.displayintensityvalues("distorted data");
  const std::string undistorted = epi.displayintensityvalues("undistorted data");
  const auto first = std::find(log.begin(), log.end(), distorted);
  const auto second = std::find(log.begin(), log.end(), undistorted);
  ASSERT_NE(first, log.end()) << distorted;
  ASSERT_NE(second, log.end()) << undistorted;
  EXPECT_LT(first, second);
}

std::vector<std::vector<std::string>> SavedNames() {
  std::vector<std::vector<std::string>> names;
  for (const auto& call : zrsim::documentCallLog())
    if (call.call == "zrSaveFMRAndSTC") names.push_back(call.texts);
  return names;
}

// ---- relax_unwrap -------------------------------------------------------------------------

TEST(RelaxUnwrap, LeavesZeroWhereNothingDrivesIt) {
  const int dims[3] = {5, 4, 3};
  const std::size_t n = 60;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> cycles(-0.5, 0.5);
  struct Case {
    const char* label;
    std::vector<double> phase, magnitude;
  };
  std::vector<double> randomPhase(n);
  for (double& v : randomPhase) v = cycles(rng);
  const Case cases[] = {
      {"zero magnitude", randomPhase, std::vector<double>(n, 0.0)},
      {"constant 0.3 cycles", std::vector<double>(n, 0.3), std::vector<double>(n, 1.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<double> u(n, 0.0);
    EXPECT_EQ(morvane::relax_unwrap(dims, c.phase.data(), c.magnitude.data(), u.data(), 7, 0.0),
              14);
    for (double v : u) ASSERT_EQ(v, 0.0);
  }
}

// The update of one voxel as written out: neighbours x-1, x+1, y-1, y+1, z-1, z+1 (periodic).
long double HandUpdate(const std::vector<double>& p, const std::vector<double>& m,
                       const std::vector<double>& u, int x, int y, int z, double lambda) {
  auto at = [](int x, int y, int z) {
    x = (x + 4) % 4;
    y = (y + 4) % 4;
    z = (z + 4) % 4;
    return std::size_t((z * 4 + y) * 4 + x);
  };
  const std::size_t c = at(x, y, z);
  const std::size_t nb[6] = {at(x - 1, y, z), at(x + 1, y, z), at(x, y - 1, z),
                             at(x, y + 1, z), at(x, y, z - 1), at(x, y, z + 1)};
  long double W = 1e-6L, sumU = 0, sumWD = 0;
  for (std::size_t n : nb) {
    const long double w = (long double)m[n] * m[c];
    long double d = (long double)p[c] - u[c] - p[n] + u[n] + 0.5L;
    d = d - std::floor(d) - 0.5L;
    W += w;
    sumU += u[n];
    sumWD += w * d;
  }
  return (lambda * sumU + u[c] * W + sumWD) / (W + 6.0L * lambda);
}

TEST(RelaxUnwrap, OneIterationUpdatesRedThenBlackVoxelsByTheFormula) {
  const int dims[3] = {4, 4, 4};
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> any(-1.3, 1.3), positive(0.2, 2.0);
  std::vector<double> p(64), m(64), u0(64);
  for (int i = 0; i < 64; ++i) {
    p[i] = any(rng);
    m[i] = positive(rng);
    u0[i] = any(rng);  // a start other than 0, so every term of the update counts
  }
  for (double lambda : {0.0, 0.35}) {
    SCOPED_TRACE(lambda);
    std::vector<double> u = u0;
    ASSERT_EQ(morvane::relax_unwrap(dims, p.data(), m.data(), u.data(), 1, lambda), 2);
    // (0,0,0) is red: the first half-sweep updates it from the start values.
    EXPECT_NEAR(u[0], (double)HandUpdate(p, m, u0, 0, 0, 0, lambda), 1e-12);
    EXPECT_NE(u[0], u0[0]);
    // (1,0,0) and (3,3,3) (whose neighbours wrap around) are black: updated second, from
    // their own start values and their red neighbours' new values.
    for (const auto& [x, y, z] : {std::array<int, 3>{1, 0, 0}, std::array<int, 3>{3, 3, 3}}) {
      const std::size_t v = std::size_t((z * 4 + y) * 4 + x);
      std::vector<double> before = u;
      before[v] = u0[v];
      EXPECT_NEAR(u[v], (double)HandUpdate(p, m, before, x, y, z, lambda), 1e-12) << v;
    }
  }
}

// The sweeps written the plain way: every voxel of a colour in the order z, y, x, its six
// periodic neighbours by index, the sums in the order the update defines them.
void PlainRelaxUnwrap(const int d[3], const std::vector<double>& p, const std::vector<double>& m,
                      std::vector<double>& u, int iterations, double lambda) {
  const int nx = d[0], ny = d[1], nz = d[2];
  auto at = [&](int x, int y, int z) {
    return (std::size_t(((z + nz) % nz) * ny + (y + ny) % ny)) * nx + (x + nx) % nx;
  };
  for (int h = 0; h < 2 * iterations; ++h)
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = ((h % 2 == z % 2) == (y % 2)) ? 1 : 0; x < nx; x += 2) {
          const std::size_t c = at(x, y, z);
          const std::size_t n[6] = {at(x - 1, y, z), at(x + 1, y, z), at(x, y - 1, z),
                                    at(x, y + 1, z), at(x, y, z - 1), at(x, y, z + 1)};
          const double residual = p[c] - u[c];
          double weights = 0.0, neighbours = 0.0, correction = 0.0;
          for (int k = 0; k < 6; ++k) {
            const double w = m[n[k]] * m[c];
            if (k == 1) weights += 1e-6;
            weights += w;
            neighbours += u[n[k]];
            const double shifted = residual - p[n[k]] + u[n[k]] + 0.5;
            correction += w * (shifted - std::floor(shifted) - 0.5);
          }
          u[c] = (lambda * neighbours + u[c] * weights + correction) / (weights + 6.0 * lambda);
        }
}

TEST(RelaxUnwrap, SweepsEqualThePlainLoopBitForBit) {
  // Rows long enough for several four-voxel groups and a remainder, odd and even along every
  // axis (odd sizes put both seam columns in one colour), and axes of one or two voxels whose
  // neighbour rows are the row itself or each other.
  for (const auto& d :
       {std::array<int, 3>{19, 5, 3}, std::array<int, 3>{20, 4, 4}, std::array<int, 3>{21, 1, 1},
        std::array<int, 3>{22, 2, 3}, std::array<int, 3>{37, 3, 2}, std::array<int, 3>{16, 6, 2},
        std::array<int, 3>{9, 2, 1}, std::array<int, 3>{11, 7, 5}}) {
    SCOPED_TRACE(std::to_string(d[0]) + "x" + std::to_string(d[1]) + "x" + std::to_string(d[2]));
    const std::size_t n = std::size_t(d[0]) * d[1] * d[2];
    std::mt19937 rng(d[0] * 131 + d[1] * 7 + d[2]);
    std::uniform_real_distribution<double> cycles(-2.0, 2.0), level(0.0, 1.5);
    std::vector<double> p(n), m(n), u0(n);
    for (std::size_t i = 0; i < n; ++i) {
      p[i] = cycles(rng);
      m[i] = i % 5 == 0 ? 0.0 : level(rng);  // zero magnitudes as outside an object
      u0[i] = cycles(rng);
    }
    for (double lambda : {0.0, 0.1}) {
      std::vector<double> u = u0, expected = u0;
      ASSERT_EQ(morvane::relax_unwrap(d.data(), p.data(), m.data(), u.data(), 3, lambda), 6);
      PlainRelaxUnwrap(d.data(), p, m, expected, 3, lambda);
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(u[i]), std::bit_cast<std::uint64_t>(expected[i]))
            << "lambda " << lambda << ", voxel " << i << ": " << u[i] << " vs " << expected[i];
    }
  }
}

TEST(RelaxUnwrap, WholeRowsAndEveryKernelWidthEqualThePlainLoop) {
  // Rows whose length is a multiple of eight go whole, seam columns included; the plain loops
  // (width 1) and the four-wide kernels must give the same bits. Axes of one or two voxels
  // make a row its own or its partner's neighbour along y and z. Over many iterations, rows of
  // a multiple of sixteen are relaxed in copies with their colours apart.
  struct RestoreWidest {
    ~RestoreWidest() { morvane::redblack::setkernelwidth(morvane::redblack::widestkernels()); }
  } restore;
  for (const auto& d :
       {std::array<int, 3>{8, 4, 2}, std::array<int, 3>{16, 3, 3}, std::array<int, 3>{24, 1, 1},
        std::array<int, 3>{32, 2, 1}, std::array<int, 3>{40, 5, 4}, std::array<int, 3>{8, 1, 3},
        std::array<int, 3>{32, 4, 4}, std::array<int, 3>{16, 1, 2}, std::array<int, 3>{48, 3, 5}}) {
    const std::size_t n = std::size_t(d[0]) * d[1] * d[2];
    std::mt19937 rng(d[0] * 31 + d[1] * 5 + d[2]);
    std::uniform_real_distribution<double> cycles(-2.0, 2.0), level(0.0, 1.5);
    std::vector<double> p(n), m(n), u0(n);
    for (std::size_t i = 0; i < n; ++i) {
      p[i] = cycles(rng);
      m[i] = i % 7 == 0 ? 0.0 : level(rng);
      u0[i] = cycles(rng);
    }
    for (int width : {8, 4, 1}) {
      if (width > morvane::redblack::widestkernels()) continue;
      ASSERT_EQ(morvane::redblack::setkernelwidth(width), width);
      for (double lambda : {0.0, 0.1})
        for (int iterations : {3, 9}) {
          SCOPED_TRACE(std::to_string(d[0]) + "x" + std::to_string(d[1]) + "x" +
                       std::to_string(d[2]) + ", width " + std::to_string(width) + ", lambda " +
                       std::to_string(lambda) + ", iterations " + std::to_string(iterations));
          std::vector<double> u = u0, expected = u0;
          ASSERT_EQ(
              morvane::relax_unwrap(d.data(), p.data(), m.data(), u.data(), iterations, lambda),
              2 * iterations);
          PlainRelaxUnwrap(d.data(), p, m, expected, iterations, lambda);
          for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(u[i]),
                      std::bit_cast<std::uint64_t>(expected[i]))
                << "voxel " << i << ": " << u[i] << " vs " << expected[i];
        }
    }
  }
}

// ---- field and pixel-shift maps ----------------------------------------------------------

TEST_F(FieldmapIO, FieldMapIsPhaseOverEchoTimeDifferenceSavedAsB0) {
  AddFloatDocument(3, 2, 1, 1);
  datahandler<double> phase;
  const std::vector<double> cycles = {0.25, -0.5, 0.0, 0.123, 1.75, -0.01};
  Fill(phase, 3, 2, 1, 1, cycles, Path("run1_phase.nii"));
  fieldmapparams params;
  params.echotimediff = 0.00246;
  auto map = morvane::computefieldinhomogeneity(&phase, &params);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->status, 89);
  ASSERT_NE(map->data, nullptr);
  for (std::size_t i = 0; i < cycles.size(); ++i)
    EXPECT_DOUBLE_EQ(map->data[i], cycles[i] * (1.0 / 0.00246)) << i;
  EXPECT_EQ(map->voxelsize[0], 2.5f);
  const auto saves = SavedNames();
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0][0], Path("run1_phase_b0.fmr"));  // the full path
  EXPECT_TRUE(zrtest::FileExists(Path("run1_phase_b0.amr")));
  const auto run = Finish();
  EXPECT_EQ(run.log.front(), "Compute field inhomogeneity...");
  EXPECT_TRUE(Logged(run.log, Path("run1_phase_b0.fmr")));

  // No current FMR document: the map is not a result.
  Fill(phase, 3, 2, 1, 1, cycles, Path("run1_phase.nii"));
  map = morvane::computefieldinhomogeneity(&phase, &params);
  EXPECT_EQ(map->status, 94);
  EXPECT_EQ(Finish().boxes, std::vector<std::string>{"No FMR available in current workspace"});
}

TEST_F(FieldmapIO, PixelShiftMapIsFieldOverBandwidth) {
  struct Case {
    int applytwopi;
    double expected;  // pixels for 29.48 Hz
  };
  const Case cases[] = {{0, 1.0}, {1, 1.0 / 6.28318530717958}, {2, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.applytwopi);
    AddFloatDocument(2, 2, 1, 1);
    datahandler<double> field;
    const std::vector<double> hz = {29.48, -58.96, 0.0, 7.37};
    Fill(field, 2, 2, 1, 1, hz, Path("run1_phase_b0.fmr"));
    fieldmapparams params;
    params.bandwidth = 29.48;
    params.applytwopi = c.applytwopi;
    auto shifts = morvane::computepixelshiftmap(&field, &params);
    EXPECT_EQ(shifts->status, 89);
    EXPECT_NEAR(shifts->data[0], c.expected, 1e-15);
    const double divisor = c.applytwopi == 1 ? 29.48 * 6.28318530717958 : 29.48;
    for (std::size_t i = 0; i < hz.size(); ++i)
      EXPECT_DOUBLE_EQ(shifts->data[i], hz[i] / divisor) << i;
    // Saved under the base name; the map keeps the field map's name.
    const auto saves = SavedNames();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0][0], "run1_phase_b0_pixshift.fmr");
    EXPECT_EQ(shifts->name.str(), Path("run1_phase_b0.fmr"));
    EXPECT_TRUE(zrtest::FileExists(Path("run1_phase_b0_pixshift.amr")));
    const auto run = Finish();
    EXPECT_EQ(run.log.front(), "Compute pixel shift map...");
    EXPECT_TRUE(Logged(run.log, "run1_phase_b0_pixshift.fmr"));
  }
}

TEST_F(FieldmapIO, FailedHostSavesMarkTheMapsFailed) {
  // The host refuses the k-th save of a chain of field map and shift map: the step whose save
  // was refused gives 94, the other 89.
  for (int k : {0, 1}) {
    SCOPED_TRACE(k);
    AddFloatDocument(2, 2, 1, 1);
    ASSERT_TRUE(zrsim::failHostFunction("zrSaveFMRAndSTC", k));
    datahandler<double> phase;
    Fill(phase, 2, 2, 1, 1, {0.1, 0.2, 0.3, 0.4}, Path("p.fmr"));
    fieldmapparams params;
    params.echotimediff = 0.002;
    params.bandwidth = 30;
    auto field = morvane::computefieldinhomogeneity(&phase, &params);
    auto shifts = morvane::computepixelshiftmap(field.get(), &params);
    EXPECT_EQ(field->status, k == 0 ? 94 : 89);
    EXPECT_EQ(shifts->status, k == 1 ? 94 : 89);
    ASSERT_EQ(zrsim::failedCalls().size(), 1u);
    EXPECT_EQ(zrsim::failedCalls()[0].callNumber, k + 1);
    Finish();
  }
}

// ---- undistort1d --------------------------------------------------------------------------

constexpr int kNx = 5, kNy = 4, kNz = 3, kNt = 2;

// A ramp with its own slope on every axis and volume: linear interpolation is exact on it, so
// the corrected value is the ramp at the clamped position.
double Ramp(double x, double y, double z, int t) {
  return 1.0 + 2.0 * x + 3.5 * y - 5.25 * z + 11.0 * t;
}

std::vector<double> RampValues() {
  std::vector<double> v;
  for (int t = 0; t < kNt; ++t)
    for (int z = 0; z < kNz; ++z)
      for (int y = 0; y < kNy; ++y)
        for (int x = 0; x < kNx; ++x) v.push_back(Ramp(x, y, z, t));
  return v;
}

double ClampTo(double position, int n) {
  return std::min(std::max(position, 0.0), double(n - 1));
}

TEST_F(FieldmapIO, UndistortionMovesEveryVolumeAlongEachDirection) {
  struct Shift {
    const char* label;
    double (*at)(int x, int y, int z);
  };
  const Shift shiftMaps[] = {
      {"constant 0.3", [](int, int, int) { return 0.3; }},
      {"constant -1.7", [](int, int, int) { return -1.7; }},
      {"varying, reaching outside",
       [](int x, int y, int z) { return 0.37 * x - 0.61 * y + 0.9 * z - 1.2; }},
  };
  for (int pedir = 1; pedir <= 6; ++pedir) {
    for (const auto& shift : shiftMaps) {
      SCOPED_TRACE(std::string(shift.label) + ", pedir " + std::to_string(pedir));
      AddFloatDocument(kNx, kNy, kNz, kNt);
      datahandler<double> epi, shifts;
      Fill(epi, kNx, kNy, kNz, kNt, RampValues(), Path("epi.fmr"));
      std::vector<double> s;
      for (int z = 0; z < kNz; ++z)
        for (int y = 0; y < kNy; ++y)
          for (int x = 0; x < kNx; ++x) s.push_back(shift.at(x, y, z));
      Fill(shifts, kNx, kNy, kNz, 1, s, Path("pixshift.fmr"));
      fieldmapparams params;
      params.pedir = pedir;
      ASSERT_TRUE(morvane::undistort1d(&epi, &shifts, &params));
      const double sign = pedir % 2 == 1 ? 1.0 : -1.0;
      std::size_t i = 0;
      for (int t = 0; t < kNt; ++t)
        for (int z = 0; z < kNz; ++z)
          for (int y = 0; y < kNy; ++y)
            for (int x = 0; x < kNx; ++x, ++i) {
              double p[3] = {double(x), double(y), double(z)};
              const int axis = (pedir - 1) / 2;
              const int n[3] = {kNx, kNy, kNz};
              p[axis] = ClampTo(p[axis] + sign * shift.at(x, y, z), n[axis]);
              ASSERT_NEAR(epi.data[i], Ramp(p[0], p[1], p[2], t), 1e-12)
                  << x << "," << y << "," << z << "," << t;
            }
      EXPECT_EQ(SavedNames().at(0).at(0), "epi_undistort.fmr");
      EXPECT_EQ(zrsim::stringParameter("NameUndistortedFile"), "epi_undistort.fmr");
      const char* directions[] = {"+x (right to left)",         "-x (left to right)",
                                  "+y (anterior to posterior)", "-y (posterior to anterior)",
                                  "+z (inferior to superior)",  "-z (superior to inferior)"};
      const auto run = Finish();
      EXPECT_EQ(run.log.front(), std::string("Undistort in direction: ") + directions[pedir - 1]);
    }
  }
}

TEST_F(FieldmapIO, UndistortionSummariesAreTheContainersOwnBitForBit) {
  // Values spread over many magnitudes, so that a sum in any other order than storage order
  // rounds differently; some volumes carry values past the last whole volume, one a NaN.
  constexpr int nx = 6, ny = 5, nz = 4, nt = 3;
  constexpr std::int64_t volumes = std::int64_t(nx) * ny * nz * nt;
  std::mt19937 generator(17);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-8, 17);
  struct Case {
    int pedir;
    int extra;
    bool nan;
  };
  for (const Case& c : {Case{1, 0, false}, Case{4, 3, false}, Case{5, 0, false}, Case{6, 5, false},
                        Case{2, 0, true}}) {
    SCOPED_TRACE("pedir " + std::to_string(c.pedir) + ", extra " + std::to_string(c.extra));
    std::vector<double> values(std::size_t(volumes + c.extra));
    for (double& v : values) v = mantissa(generator) * std::pow(10.0, exponent(generator));
    if (c.nan) values[37] = kNaN;
    double forward = 0.0, backward = 0.0;
    for (double v : values) forward += v;
    for (auto v = values.rbegin(); v != values.rend(); ++v) backward += *v;
    if (!c.nan) {
      ASSERT_NE(forward, backward) << "the fixture does not tell the orders apart";
    }

    AddFloatDocument(nx, ny, nz, nt);
    datahandler<double> epi, original, shifts;
    for (datahandler<double>* image : {&epi, &original}) {
      Fill(*image, nx, ny, nz, nt, std::vector<double>(values.begin(), values.begin() + volumes),
           Path("epi.fmr"));
      if (c.extra > 0) {
        image->freedata();
        image->nvox = volumes + c.extra;
        image->allocatedata(image->nvox);
        std::copy(values.begin(), values.end(), image->data);
      }
    }
    std::vector<double> s(std::size_t(nx) * ny * nz);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.37 * double(i % 7) - 1.1;
    Fill(shifts, nx, ny, nz, 1, s, Path("s.fmr"));
    fieldmapparams params;
    params.pedir = c.pedir;
    morvane::undistort1d(&epi, &shifts, &params);
    const auto run = Finish();
    ExpectUndistortionSummaries(run.log, original, epi);
    // The values past the whole volumes are left as they were.
    for (int i = 0; i < c.extra; ++i) EXPECT_EQ(epi.data[volumes + i], values[volumes + i]);
  }
}

// The correction of every voxel as the interpolation is defined, worked out here one voxel at
// a time: the shift from the map's first volume (by the map's own dimensions; not finite
// counts as 0), floor and ceil clamped to the axis, the upper voxel weighted by the fraction.
std::vector<double> PlainUndistortion(const std::vector<double>& epi, const int n[4],
                                      const std::vector<double>& map, const int mapn[3],
                                      int pedir) {
  std::vector<double> out = epi;
  const int axis = (pedir - 1) / 2;
  const double sign = pedir % 2 == 1 ? 1.0 : -1.0;
  const std::size_t volume = std::size_t(n[0]) * n[1] * n[2];
  for (int t = 0; t < n[3]; ++t)
    for (int z = 0; z < n[2]; ++z)
      for (int y = 0; y < n[1]; ++y)
        for (int x = 0; x < n[0]; ++x) {
          double s = map[(std::size_t(z) * mapn[1] + y) * mapn[0] + x];
          if (!std::isfinite(s)) s = 0.0;
          int at[3] = {x, y, z};
          const double position = at[axis] + sign * s;
          const double last = n[axis] - 1;
          const double lo = std::min(std::max(std::floor(position), 0.0), last);
          const double hi = std::min(std::max(std::ceil(position), 0.0), last);
          const double w = position - std::floor(position);
          auto value = [&](double along) {
            at[axis] = int(along);
            return epi[t * volume + (std::size_t(at[2]) * n[1] + at[1]) * n[0] + at[0]];
          };
          const double low = value(lo), high = value(hi);
          out[t * volume + (std::size_t(z) * n[1] + y) * n[0] + x] =
              w == 0.0 ? low : w * high + (1.0 - w) * low;
        }
  return out;
}

TEST_F(FieldmapIO, UndistortionEqualsThePlainInterpolationBitForBitAtEveryKernelWidth) {
  // Rows of 19 (two groups of eight and a remainder), planes and volumes whose sizes are no
  // multiple of eight, a map larger than the EPI, shifts that are whole pixels (weight 0
  // beside an infinite value), not finite, huge or reaching outside, values over many
  // magnitudes (so only storage order gives the summaries' sums), and values past the last
  // whole volume.
  struct RestoreWidths {
    ~RestoreWidths() { morvane::redblack::setkernelwidth(morvane::redblack::widestkernels()); }
  } restore;
  const int n[4] = {19, 6, 5, 3}, mapn[3] = {21, 7, 5};
  const std::size_t volumes = std::size_t(n[0]) * n[1] * n[2] * n[3], extra = 4;
  std::mt19937 generator(29);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0), spread(-4.0, 4.0);
  std::uniform_int_distribution<int> exponent(-8, 17);
  std::vector<double> values(volumes + extra);
  for (double& v : values) v = mantissa(generator) * std::pow(10.0, exponent(generator));
  std::vector<double> map(std::size_t(mapn[0]) * mapn[1] * mapn[2]);
  for (double& s : map) s = spread(generator);
  const double specials[] = {kNaN, kInf, -kInf, 1e30, -1e30, 2.0, -3.0, 0.0, 0.5};
  for (std::size_t i = 0; i < map.size(); i += 5) map[i] = specials[(i / 5) % 9];
  double forward = 0.0, backward = 0.0;
  for (double v : values) forward += v;
  for (auto v = values.rbegin(); v != values.rend(); ++v) backward += *v;
  ASSERT_NE(forward, backward) << "the fixture does not tell the orders apart";
  // Whole-pixel shifts read their lower voxel alone: an infinite upper one must not enter
  // (the infinities make the sums infinite, so they come second).
  std::vector<double> withInfinities = values;
  for (std::size_t i = 7; i < volumes; i += 11) withInfinities[i] = kInf;
  for (int round = 0; round < 2; ++round) {
    for (int pedir = 1; pedir <= 6; ++pedir) {
      if (round == 1) values = withInfinities;
      const std::vector<double> expected =
          PlainUndistortion(std::vector<double>(values.begin(), values.begin() + volumes), n, map,
                            mapn, pedir);
      for (int width : {8, 4, 1}) {
        if (width > morvane::redblack::widestkernels()) continue;
        morvane::redblack::setkernelwidth(width);
        SCOPED_TRACE("pedir " + std::to_string(pedir) + ", width " + std::to_string(width) +
                     (round == 1 ? ", infinities" : ""));
        AddFloatDocument(n[0], n[1], n[2], n[3]);
        datahandler<double> epi, original, shifts;
        for (datahandler<double>* image : {&epi, &original}) {
          Fill(*image, n[0], n[1], n[2], n[3],
               std::vector<double>(values.begin(), values.begin() + volumes), Path("epi.fmr"));
          image->freedata();
          image->nvox = std::int64_t(values.size());
          image->allocatedata(image->nvox);
          std::copy(values.begin(), values.end(), image->data);
        }
        Fill(shifts, mapn[0], mapn[1], mapn[2], 1, map, Path("s.fmr"));
        fieldmapparams params;
        params.pedir = pedir;
        ASSERT_TRUE(morvane::undistort1d(&epi, &shifts, &params));
        for (std::size_t i = 0; i < volumes; ++i)
          ASSERT_EQ(std::bit_cast<std::uint64_t>(epi.data[i]),
                    std::bit_cast<std::uint64_t>(expected[i]))
              << "value " << i << ": " << epi.data[i] << " vs " << expected[i];
        for (std::size_t i = volumes; i < values.size(); ++i) EXPECT_EQ(epi.data[i], values[i]);
        const auto run = Finish();
        ExpectUndistortionSummaries(run.log, original, epi);
      }
    }
  }
}

TEST_F(FieldmapIO, UndistortionOfNonlinearDataInterpolatesBetweenNeighbours) {
  // Along +y with a shift of 0.25: the value a quarter of the way to the next row.
  AddFloatDocument(2, 3, 1, 1);
  datahandler<double> epi, shifts;
  Fill(epi, 2, 3, 1, 1, {1, 10, 4, 1000, 16, -7}, Path("epi.fmr"));
  Fill(shifts, 2, 3, 1, 1, {0.25, 0.25, 0.25, 0.25, 0.25, 0.25}, Path("s.fmr"));
  fieldmapparams params;
  params.pedir = 3;
  ASSERT_TRUE(morvane::undistort1d(&epi, &shifts, &params));
  const std::vector<double> expected = {0.75 * 1 + 0.25 * 4,
                                        0.75 * 10 + 0.25 * 1000,
                                        0.75 * 4 + 0.25 * 16,
                                        0.75 * 1000 + 0.25 * -7,
                                        16,
                                        -7};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(epi.data[i], expected[i]);
}

TEST_F(FieldmapIO, UndistortionWithoutShiftOrWithShiftsThatAreNoNumbers) {
  const std::vector<double> values = {0.1, -3e300, 7, 1e-310, -0.0, 5, 2, 9, 4, 8, 3, 6};
  struct Case {
    const char* label;
    double shift;
    bool unchanged;
  };
  const Case cases[] = {{"zero", 0.0, true},
                        {"NaN", kNaN, true},
                        {"+inf", kInf, true},
                        {"-inf", -kInf, true},
                        {"1e30: the edge", 1e30, false},
                        {"-1e30: the edge", -1e30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    AddFloatDocument(3, 2, 1, 2);
    datahandler<double> epi, shifts;
    Fill(epi, 3, 2, 1, 2, values, Path("epi.fmr"));
    Fill(shifts, 3, 2, 1, 1, std::vector<double>(6, c.shift), Path("s.fmr"));
    fieldmapparams params;
    params.pedir = 1;
    ASSERT_TRUE(morvane::undistort1d(&epi, &shifts, &params));
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::size_t rowStart = i - i % 3;
      const double expected = c.unchanged ? values[i] : values[rowStart + (c.shift > 0 ? 2 : 0)];
      // Bit for bit, the sign of zero included.
      EXPECT_EQ(std::signbit(epi.data[i]), std::signbit(expected)) << i;
      EXPECT_EQ(epi.data[i], expected) << i;
    }
    Finish();
  }
}

TEST_F(FieldmapIO, UndistortionRefusesUnknownDirectionsAndMapsSmallerThanTheEpi) {
  const std::vector<double> values = RampValues();
  for (int pedir : {0, 7, -3, 100}) {
    SCOPED_TRACE(pedir);
    AddFloatDocument(kNx, kNy, kNz, kNt);
    datahandler<double> epi, shifts;
    Fill(epi, kNx, kNy, kNz, kNt, values, Path("epi.fmr"));
    Fill(shifts, kNx, kNy, kNz, 1, std::vector<double>(kNx * kNy * kNz, 0.5), Path("s.fmr"));
    fieldmapparams params;
    params.pedir = pedir;
    EXPECT_FALSE(morvane::undistort1d(&epi, &shifts, &params));
    EXPECT_EQ(std::vector<double>(epi.data, epi.data + epi.nvox), values);
    EXPECT_TRUE(SavedNames().empty());
    EXPECT_FALSE(zrsim::stringParameter("NameUndistortedFile").has_value());
    EXPECT_FALSE(zrtest::FileExists(Path("epi_undistort.amr")));
    const auto run = Finish();
    EXPECT_EQ(run.log.back(), "Unknown phase encoding direction " + std::to_string(pedir) +
                                  ": the EPI is not undistorted.");
  }
  // A map of fewer slices than the EPI would be read past its end.
  AddFloatDocument(kNx, kNy, kNz, kNt);
  datahandler<double> epi, shifts;
  Fill(epi, kNx, kNy, kNz, kNt, values, Path("epi.fmr"));
  Fill(shifts, kNx, kNy, kNz - 1, 1, std::vector<double>(kNx * kNy * (kNz - 1), 0.5),
       Path("s.fmr"));
  fieldmapparams params;
  params.pedir = 5;
  EXPECT_FALSE(morvane::undistort1d(&epi, &shifts, &params));
  EXPECT_EQ(std::vector<double>(epi.data, epi.data + epi.nvox), values);
  EXPECT_TRUE(SavedNames().empty());
}

TEST_F(FieldmapIO, UndistortionReportsASaveTheHostRefused) {
  for (const char* refusal : {"host save fails", "no current FMR"}) {
    SCOPED_TRACE(refusal);
    if (std::string(refusal) == "host save fails") {
      AddFloatDocument(kNx, kNy, kNz, kNt);
      ASSERT_TRUE(zrsim::failHostFunction("zrSaveFMRAndSTC"));
    }
    datahandler<double> epi, shifts;
    Fill(epi, kNx, kNy, kNz, kNt, RampValues(), Path("epi.fmr"));
    Fill(shifts, kNx, kNy, kNz, 1, std::vector<double>(kNx * kNy * kNz, 0.5), Path("s.fmr"));
    fieldmapparams params;
    params.pedir = 4;
    EXPECT_FALSE(morvane::undistort1d(&epi, &shifts, &params));
    EXPECT_FALSE(zrsim::stringParameter("NameUndistortedFile").has_value());
    EXPECT_FALSE(zrtest::FileExists(Path("epi_undistort.fmr")));
    Finish();
  }
}

}  // namespace
