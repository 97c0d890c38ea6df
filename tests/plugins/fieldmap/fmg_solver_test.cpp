// The full-multigrid solver's parts against plain evaluations written here: the level list,
// the quadratic B-spline and the resampling through it, the red-black relaxation, the membrane
// operator; and the whole solver against an exact periodic solve by FFT.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "displayfuncs.h"
#include "fmgsolver.h"
#include "io_fixture.h"
#include "multigrid.h"
#include "periodic_fft_solve.h"
#include "redblackrow.h"
#include "zrsim/host.h"

namespace {

using namespace morvane;
using Dims = std::array<int, 3>;

std::int64_t Count(const Dims& d) {
  return std::int64_t(d[0]) * d[1] * d[2];
}
std::string Label(const Dims& d) {
  return std::to_string(d[0]) + "x" + std::to_string(d[1]) + "x" + std::to_string(d[2]);
}
int Wrap(int m, int n) {
  return ((m % n) + n) % n;
}
std::vector<double> Random(std::int64_t n, unsigned seed, double lo = -1.0, double hi = 1.0) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = uniform(generator);
  return v;
}

// The quadratic B-spline from its pieces, in long double.
long double Spline(long double d) {
  const long double ad = std::fabs(d);
  if (ad < 0.5L) return 0.75L - ad * ad;
  if (ad < 1.5L) return (1.5L - ad) * (1.5L - ad) / 2;
  return 0;
}

// Periodic B-spline resampling evaluated directly: every target voxel as the weighted sum over
// the 27 source voxels nearest its position.
std::vector<double> DirectResize(const Dims& from, const std::vector<double>& src, const Dims& to) {
  std::vector<double> dst(Count(to));
  auto position = [&](int t, int axis) { return (t + 0.5L) * from[axis] / to[axis] - 0.5L; };
  for (int tz = 0; tz < to[2]; ++tz)
    for (int ty = 0; ty < to[1]; ++ty)
      for (int tx = 0; tx < to[0]; ++tx) {
        const long double p[3] = {position(tx, 0), position(ty, 1), position(tz, 2)};
        long o[3];
        for (int a = 0; a < 3; ++a) o[a] = std::lround(std::floor(p[a] + 0.5L));
        long double sum = 0;
        for (long mz = o[2] - 1; mz <= o[2] + 1; ++mz)
          for (long my = o[1] - 1; my <= o[1] + 1; ++my)
            for (long mx = o[0] - 1; mx <= o[0] + 1; ++mx) {
              const long double w = Spline(mx - p[0]) * Spline(my - p[1]) * Spline(mz - p[2]);
              sum += w *
                     src[(std::int64_t(Wrap(mz, from[2])) * from[1] + Wrap(my, from[1])) * from[0] +
                         Wrap(mx, from[0])];
            }
        dst[(std::int64_t(tz) * to[1] + ty) * to[0] + tx] = double(sum);
      }
  return dst;
}

// The membrane operator with periodic neighbours, by index arithmetic in long double: the sum
// over voxels of ((a + reg) u - neighbours - b)^2 and L u + a u.
struct Stencil {
  Dims d;
  const double* s;
  long double At(const std::vector<double>& u, int i, int j, int k) const {
    return u[(std::int64_t(Wrap(k, d[2])) * d[1] + Wrap(j, d[1])) * d[0] + Wrap(i, d[0])];
  }
  // L u + a u at (i, j, k).
  long double Apply(const std::vector<double>& u, const std::vector<double>& a, int i, int j,
                    int k) const {
    const long double wx = (long double)s[0] * s[0] * s[3], wy = (long double)s[1] * s[1] * s[3],
                      wz = (long double)s[2] * s[2] * s[3];
    const long double reg = 2 * (wx + wy + wz) + s[4];
    const std::int64_t v = (std::int64_t(k) * d[1] + j) * d[0] + i;
    return (reg + a[v]) * At(u, i, j, k) - wx * (At(u, i - 1, j, k) + At(u, i + 1, j, k)) -
           wy * (At(u, i, j - 1, k) + At(u, i, j + 1, k)) -
           wz * (At(u, i, j, k - 1) + At(u, i, j, k + 1));
  }
};

TEST(FmgLevels, HalvedRoundingUpUntilOneVoxel) {
  struct Case {
    Dims dims;
    std::vector<Dims> levels;
  };
  const Case cases[] = {
      {{64, 64, 1},
       {{64, 64, 1}, {32, 32, 1}, {16, 16, 1}, {8, 8, 1}, {4, 4, 1}, {2, 2, 1}, {1, 1, 1}}},
      {{5, 3, 1}, {{5, 3, 1}, {3, 2, 1}, {2, 1, 1}, {1, 1, 1}}},
      {{7, 11, 13}, {{7, 11, 13}, {4, 6, 7}, {2, 3, 4}, {1, 2, 2}, {1, 1, 1}}},
      {{1, 1, 1}, {{1, 1, 1}}},
      {{0, 4, 4}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Label(c.dims));
    const fmglevels levels = fmg_levels(c.dims.data());
    ASSERT_EQ(levels.count, int(c.levels.size()));
    for (int j = 0; j < levels.count; ++j)
      EXPECT_EQ((Dims{levels.dims[j][0], levels.dims[j][1], levels.dims[j][2]}), c.levels[j])
          << "level " << j;
  }
  // The list stops at sixteen levels even when the grid is not down to one voxel by then.
  const Dims wide = {1 << 17, 1, 1};
  const fmglevels levels = fmg_levels(wide.data());
  EXPECT_EQ(levels.count, fmglevels::kMaxLevels);
  EXPECT_EQ(levels.dims[15][0], 4);
}

TEST(FmgScratch, ResidualLevelsAndTheLargestResampling) {
  // Square planes: the resampling buffer is the prolongation onto level 0, 3 nx ny + nx
  // ceil(ny / 2). 64 x 64 x 1: coarser levels hold 32^2 + ... + 1 = 1365 voxels.
  const Dims square = {64, 64, 1};
  EXPECT_EQ(fmg_scratchsize(square.data()), 4096 + 4 * 1365 + 3 * 4096 + 64 * 32);
  // 3 x 5 x 1 (levels 3x5, 2x3, 1x2, 1x1): the prolongation 2x3 -> 3x5 needs three 3 x 5
  // planes and 5 rows of 2, 55 values, more than 3 nx ny + nx ceil(ny / 2) = 54.
  const Dims tall = {3, 5, 1};
  EXPECT_EQ(fmg_scratchsize(tall.data()), 15 + 4 * (6 + 2 + 1) + 55);
  const Dims from = {2, 3, 1}, to = {3, 5, 1};
  EXPECT_EQ(resize_buffersize(from.data(), to.data()), 55);
  const Dims empty = {4, 0, 2};
  EXPECT_EQ(fmg_scratchsize(empty.data()), 0);
}

TEST(FmgSpline, PiecesAndPartitionOfUnity) {
  const std::pair<double, double> values[] = {
      {0.0, 0.75},     {0.25, 0.6875}, {-0.25, 0.6875}, {0.5, 0.5},      {-0.5, 0.5},
      {0.75, 0.28125}, {1.0, 0.125},   {-1.0, 0.125},   {1.25, 0.03125}, {1.5, 0.0},
      {-1.5, 0.0},     {2.0, 0.0},     {-7.0, 0.0}};
  for (const auto& [d, expected] : values) EXPECT_DOUBLE_EQ(wt2(d), expected) << d;
  for (double x : {-0.49, -0.2, 0.0, 0.3, 0.4999}) {
    EXPECT_NEAR(wt2(-1 - x) + wt2(-x) + wt2(1 - x), 1.0, 1e-15) << x;
  }
  const std::vector<double> v = {3, -4, 12};
  EXPECT_DOUBLE_EQ(norm(3, v.data()), 13.0);
  EXPECT_EQ(norm(0, v.data()), 0.0);
}

TEST(FmgResize, SameSizeSmoothsWithQuarterWeightsAlongEachAxis) {
  // Along an axis of the same size: 0.75 v(o) + 0.125 (v(o - 1) + v(o + 1)), periodic; an axis
  // of one voxel keeps its value.
  for (const Dims& d : {Dims{7, 1, 1}, Dims{1, 5, 1}, Dims{1, 1, 6}}) {
    SCOPED_TRACE(Label(d));
    const int axis = d[0] > 1 ? 0 : (d[1] > 1 ? 1 : 2);
    const int n = d[axis];
    const std::vector<double> v = Random(n, 7);
    std::vector<double> out(n), buffer(resize_buffersize(d.data(), d.data()));
    resize(d.data(), v.data(), d.data(), out.data(), buffer.data());
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(out[i], 0.75 * v[i] + 0.125 * (v[Wrap(i - 1, n)] + v[Wrap(i + 1, n)]), 1e-15)
          << i;
  }
}

TEST(FmgResize, UpAndDownMatchTheDirectSplineSum) {
  const std::pair<Dims, Dims> cases[] = {
      {{8, 6, 4}, {4, 3, 2}}, {{4, 3, 2}, {8, 6, 4}},   {{5, 7, 3}, {3, 4, 2}},
      {{3, 4, 2}, {5, 7, 3}}, {{5, 3, 1}, {3, 2, 1}},   {{3, 2, 1}, {5, 3, 1}},
      {{2, 1, 1}, {1, 1, 1}}, {{1, 1, 1}, {2, 1, 1}},   {{6, 6, 9}, {3, 3, 5}},
      {{3, 3, 5}, {6, 6, 9}}, {{7, 11, 13}, {4, 6, 7}}, {{4, 6, 7}, {7, 11, 13}},
      {{2, 3, 1}, {3, 5, 1}}, {{4, 4, 16}, {4, 4, 7}},  {{5, 4, 3}, {5, 4, 3}},
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(Label(from) + " -> " + Label(to));
    const std::vector<double> src = Random(Count(from), 11);
    // The buffer on its own, of exactly the size asked for: a write past it is caught.
    std::vector<double> dst(Count(to)), buffer(resize_buffersize(from.data(), to.data()));
    resize(from.data(), src.data(), to.data(), dst.data(), buffer.data());
    const std::vector<double> expected = DirectResize(from, src, to);
    for (std::int64_t v = 0; v < Count(to); ++v) EXPECT_NEAR(dst[v], expected[v], 1e-14) << v;
  }
}

TEST(FmgRelax, RedBlackOrderOfPlainGaussSeidel) {
  const double s[5] = {1.3, 0.7, 2.1, 0.9, 0.05};
  // Even grids, whose colours alternate across the seams, and grids that break the colouring.
  for (const Dims& d : {Dims{4, 3, 2}, Dims{5, 3, 1}, Dims{1, 2, 3}, Dims{3, 1, 1}, Dims{6, 4, 2},
                        Dims{4, 4, 6}, Dims{2, 2, 2}}) {
    SCOPED_TRACE(Label(d));
    const std::int64_t n = Count(d);
    const std::vector<double> a = Random(n, 1, 0.0, 0.5), b = Random(n, 2);
    std::vector<double> u = Random(n, 3);
    std::vector<double> expected = u;
    for (int sweeps : {1, 2}) {
      relax_me(d.data(), a.data(), b.data(), s, sweeps, u.data());
      // Half-sweep h: x of parity ((h mod 2 == z mod 2) == y mod 2), in the order z, y, x.
      const long double wx = s[0] * s[0] * s[3], wy = s[1] * s[1] * s[3], wz = s[2] * s[2] * s[3];
      const long double reg = 2 * (wx + wy + wz) + s[4];
      auto at = [&](int i, int j, int k) -> double& {
        return expected[(std::int64_t(Wrap(k, d[2])) * d[1] + Wrap(j, d[1])) * d[0] +
                        Wrap(i, d[0])];
      };
      for (int h = 0; h < 2 * sweeps; ++h)
        for (int k = 0; k < d[2]; ++k)
          for (int j = 0; j < d[1]; ++j)
            for (int i = ((h % 2 == k % 2) == (j % 2)) ? 1 : 0; i < d[0]; i += 2) {
              const std::int64_t v = (std::int64_t(k) * d[1] + j) * d[0] + i;
              at(i, j, k) = double((b[v] + wx * (at(i - 1, j, k) + at(i + 1, j, k)) +
                                    wy * (at(i, j - 1, k) + at(i, j + 1, k)) +
                                    wz * (at(i, j, k - 1) + at(i, j, k + 1))) /
                                   (a[v] + reg));
            }
      for (std::int64_t v = 0; v < n; ++v)
        EXPECT_NEAR(u[v], expected[v], 1e-14 * (1 + std::fabs(expected[v])))
            << "sweeps " << sweeps << ", voxel " << v;
    }
  }
}

// The red-black sweeps one voxel at a time in the defined order, in double.
void PlainRedBlack(const Dims& d, const std::vector<double>& a, const std::vector<double>& b,
                   const double* s, int sweeps, std::vector<double>& u) {
  const double wx = s[0] * s[0] * s[3], wy = s[1] * s[1] * s[3], wz = s[2] * s[2] * s[3];
  const double reg = 2.0 * (wx + wy + wz) + s[4];
  auto at = [&](int i, int j, int k) -> double& {
    return u[(std::int64_t(Wrap(k, d[2])) * d[1] + Wrap(j, d[1])) * d[0] + Wrap(i, d[0])];
  };
  for (int h = 0; h < 2 * sweeps; ++h)
    for (int k = 0; k < d[2]; ++k)
      for (int j = 0; j < d[1]; ++j)
        for (int i = ((h % 2 == k % 2) == (j % 2)) ? 1 : 0; i < d[0]; i += 2) {
          const std::int64_t v = (std::int64_t(k) * d[1] + j) * d[0] + i;
          at(i, j, k) = (b[v] + wx * (at(i - 1, j, k) + at(i + 1, j, k)) +
                         wy * (at(i, j - 1, k) + at(i, j + 1, k)) +
                         wz * (at(i, j, k - 1) + at(i, j, k + 1))) /
                        (a[v] + reg);
        }
}

TEST(FmgRelax, EqualsThePlainRedBlackLoopBitForBit) {
  const double s[5] = {1.3, 0.7, 2.1, 0.9, 0.05};
  // Rows long enough for several four-voxel groups and a remainder; odd sizes (both seam columns
  // of one colour), even ones (the second half-sweep follows one plane behind, deep and shallow
  // along z, for several sweep counts), and axes of one or two voxels whose neighbour rows are
  // the row itself or each other.
  for (const Dims& d : {Dims{19, 5, 3}, Dims{20, 4, 4}, Dims{21, 1, 1}, Dims{22, 2, 3},
                        Dims{37, 3, 2}, Dims{16, 6, 2}, Dims{24, 2, 2}, Dims{11, 7, 5},
                        Dims{18, 4, 14}, Dims{10, 6, 8}, Dims{13, 5, 11}, Dims{12, 4, 9}}) {
    for (int sweeps : {1, 2, 3, 5}) {
      SCOPED_TRACE(Label(d) + ", sweeps " + std::to_string(sweeps));
      const std::int64_t n = Count(d);
      const std::vector<double> a = Random(n, 4, 0.0, 0.5), b = Random(n, 5);
      std::vector<double> u = Random(n, 6), expected = u;
      relax_me(d.data(), a.data(), b.data(), s, sweeps, u.data());
      PlainRedBlack(d, a, b, s, sweeps, expected);
      for (std::int64_t v = 0; v < n; ++v)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(u[v]), std::bit_cast<std::uint64_t>(expected[v]))
            << "voxel " << v << ": " << u[v] << " vs " << expected[v];
    }
  }
}

// The vector widths this processor runs, widest first (1 = the plain loops). The width is a
// process-wide setting: RestoreWidestKernels puts the widest back when a test ends.
std::vector<int> KernelWidths() {
  std::vector<int> widths;
  for (int width : {8, 4, 1})
    if (width <= redblack::widestkernels()) widths.push_back(width);
  return widths;
}
struct RestoreWidestKernels {
  ~RestoreWidestKernels() { redblack::setkernelwidth(redblack::widestkernels()); }
};

// Equal bits, or both not a number (which of two payloads an operation passes on may depend
// on the order in which a compiler puts its operands).
bool SameValue(double x, double y) {
  return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y) ||
         (std::isnan(x) && std::isnan(y));
}

TEST(FmgRelax, HalfSweepsInFlightForEveryPlaneSizeEqualThePlainLoop) {
  RestoreWidestKernels restore;
  // On even grids several half-sweeps run at once, one plane apart along z, each starting
  // further on and taking its first planes last; how many depends on the plane's size and the
  // sweeps: all of them on small planes (ten half-sweeps: a group of eight, then two), fewer on
  // planes of 128 x 128 (more with a constant a than with an array), two on 256 x 256. Planes
  // along z fewer than the half-sweeps in flight wrap many times.
  const double s[5] = {1.3, 0.7, 2.1, 0.9, 0.05};
  for (const Dims& d : {Dims{16, 8, 6}, Dims{32, 6, 2}, Dims{128, 128, 4}, Dims{256, 256, 2}})
    for (const bool perVoxel : {false, true})
      for (int sweeps : {3, 5})
        for (int width : KernelWidths()) {
          ASSERT_EQ(redblack::setkernelwidth(width), width);
          SCOPED_TRACE(Label(d) + (perVoxel ? ", a per voxel" : ", a = 0.37") + ", sweeps " +
                       std::to_string(sweeps) + ", width " + std::to_string(width));
          const std::int64_t n = Count(d);
          const std::vector<double> a =
              perVoxel ? Random(n, 7, 0.0, 0.5) : std::vector<double>(n, 0.37);
          const std::vector<double> b = Random(n, 8);
          std::vector<double> u = Random(n, 9), expected = u;
          relax_me(d.data(), a.data(), b.data(), s, sweeps, u.data());
          PlainRedBlack(d, a, b, s, sweeps, expected);
          for (std::int64_t v = 0; v < n; ++v)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(u[v]), std::bit_cast<std::uint64_t>(expected[v]))
                << "voxel " << v << ": " << u[v] << " vs " << expected[v];
        }
}

TEST(FmgRelax, EveryKernelWidthAndCoefficientKindEqualsThePlainLoop) {
  RestoreWidestKernels restore;
  // Rows of whole and partial sixteen-value groups (the partial group of every length from 2
  // to 14 values), even rows of a few values, odd rows (the plain seams), and axes of one or
  // two voxels; rows of eight (two rows to a group) or four (four rows), as many as fill
  // whole groups (the first and last group reaching across the seam along y, one group being
  // all of a plane; one plane its own neighbour along z) and not.
  const Dims sizes[] = {Dims{32, 4, 4}, Dims{48, 3, 2}, Dims{18, 5, 3}, Dims{10, 1, 1},
                        Dims{2, 3, 2},  Dims{16, 1, 2}, Dims{6, 2, 1},  Dims{17, 4, 2},
                        Dims{20, 6, 8}, Dims{4, 2, 4},  Dims{8, 3, 2},  Dims{12, 1, 3},
                        Dims{14, 2, 2}, Dims{30, 2, 4}, Dims{44, 3, 1}, Dims{8, 6, 4},
                        Dims{8, 2, 2},  Dims{8, 4, 1},  Dims{8, 8, 3},  Dims{4, 8, 2},
                        Dims{4, 4, 1},  Dims{4, 12, 3}, Dims{4, 6, 2}};
  const double unit[5] = {1, 1, 1, 1, 0};
  const double weighted[5] = {1.3, 0.7, 2.1, 0.9, 0.05};
  struct Coefficient {
    const char* label;
    const double* s;
    double uniform;  // the one value of a, or NaN for a different value at every voxel
    bool lastdiffers = false;  // the last voxel's a is another value
  };
  // a as the solver has it, another constant, one whose a + reg is too large for the quotient
  // from the reciprocal, one that differs from voxel to voxel, and a constant but for the last
  // voxel (which the check for one constant must not miss).
  const Coefficient kinds[] = {{"a = 1e-4, unit weights", unit, 1e-4},
                               {"a = 0.37, weighted", weighted, 0.37},
                               {"a = 1e200", weighted, 1e200},
                               {"a per voxel", weighted, std::nan("")},
                               {"a = 0.37 but the last voxel's", weighted, 0.37, true}};
  // Values the quotient must not round differently, among random ones: the smallest and
  // largest sizes, and in a set of their own infinity and not-a-number (which spread).
  const double extremes[] = {4.9e-324,
                             -2.5e-310,
                             1e-300,
                             3e-250,
                             1e300,
                             -1e300,
                             std::numeric_limits<double>::infinity(),
                             std::nan("")};
  for (const Dims& d : sizes)
    for (const Coefficient& kind : kinds)
      for (const char* values : {"finite", "negative zero", "infinite and NaN"})
        for (int width : KernelWidths()) {
          ASSERT_EQ(redblack::setkernelwidth(width), width);
          SCOPED_TRACE(Label(d) + ", " + kind.label + ", " + values + " values, width " +
                       std::to_string(width));
          const bool extreme = values[0] == 'i';
          const std::int64_t n = Count(d);
          std::vector<double> a = std::isnan(kind.uniform) ? Random(n, 4, 0.0, 0.5)
                                                           : std::vector<double>(n, kind.uniform);
          if (kind.lastdiffers && n > 0) a[n - 1] = 2.5;
          std::vector<double> b = Random(n, 5), u = Random(n, 6);
          // -0 everywhere: every numerator is -0 and so is every quotient.
          if (values[0] == 'n') b = u = std::vector<double>(n, -0.0);
          const std::size_t count = extreme ? std::size(extremes) : 6;  // no infinity or NaN
          for (std::size_t e = 0; e < count && 3 * (e + 3) < std::size_t(n) && values[0] != 'n';
               ++e) {
            b[3 * (e + 3)] = extremes[e];
            u[(5 * e + 17) % n] = extremes[(e + 3) % count];
          }
          std::vector<double> expected = u;
          relax_me(d.data(), a.data(), b.data(), kind.s, 3, u.data());
          PlainRedBlack(d, a, b, kind.s, 3, expected);
          for (std::int64_t v = 0; v < n; ++v)
            ASSERT_TRUE(extreme ? SameValue(u[v], expected[v])
                                : std::bit_cast<std::uint64_t>(u[v]) ==
                                      std::bit_cast<std::uint64_t>(expected[v]))
                << "voxel " << v << ": " << std::hexfloat << u[v] << " vs " << expected[v];
        }
  // Rows of no voxels, planes of no rows, no planes: nothing is written, and nothing around
  // the block read (the address sanitizer watches the bytes before and after it).
  for (int width : KernelWidths())
    for (const Dims& empty : {Dims{0, 3, 2}, Dims{4, 0, 2}, Dims{4, 2, 0}}) {
      SCOPED_TRACE(Label(empty) + ", width " + std::to_string(width));
      redblack::setkernelwidth(width);
      std::vector<double> u = {7.0}, a = {0.1}, b = {0.2};
      relax_me(empty.data(), a.data(), b.data(), unit, 2, u.data());
      EXPECT_EQ(u[0], 7.0);
    }
}

// b - ((a + reg) u - neighbour sum) voxel by voxel with periodic neighbours, the products and
// sums in the solver's order, so the bits are comparable.
std::vector<double> PlainResidual(const Dims& d, const std::vector<double>& u,
                                  const std::vector<double>& a, const std::vector<double>& b,
                                  const double s[5]) {
  const double wx = s[0] * s[0] * s[3], wy = s[1] * s[1] * s[3], wz = s[2] * s[2] * s[3];
  const double reg = 2.0 * (wx + wy + wz) + s[4];
  auto at = [&](int i, int j, int k) {
    return u[(std::int64_t(Wrap(k, d[2])) * d[1] + Wrap(j, d[1])) * d[0] + Wrap(i, d[0])];
  };
  std::vector<double> r(Count(d));
  for (int k = 0; k < d[2]; ++k)
    for (int j = 0; j < d[1]; ++j)
      for (int i = 0; i < d[0]; ++i) {
        const std::int64_t v = (std::int64_t(k) * d[1] + j) * d[0] + i;
        const double neighbours = wx * (at(i - 1, j, k) + at(i + 1, j, k)) +
                                  wy * (at(i, j - 1, k) + at(i, j + 1, k)) +
                                  wz * (at(i, j, k - 1) + at(i, j, k + 1));
        r[v] = b[v] - ((a[v] + reg) * u[v] - neighbours);
      }
  return r;
}

TEST(FmgResize, ResidualRestrictedPlaneByPlaneEqualsTheWholeResidualResized) {
  RestoreWidestKernels restore;
  // Halvings of even and odd sizes (with whole and partial groups of eight along x), prime
  // sizes, tiny grids, one voxel, the same size and an enlargement.
  const std::pair<Dims, Dims> cases[] = {
      {{16, 8, 6}, {8, 4, 3}},  {{36, 20, 6}, {18, 10, 3}}, {{7, 5, 3}, {4, 3, 2}},
      {{13, 11, 7}, {7, 6, 4}}, {{2, 3, 1}, {1, 2, 1}},     {{2, 1, 1}, {1, 1, 1}},
      {{1, 1, 1}, {1, 1, 1}},   {{5, 4, 3}, {5, 4, 3}},     {{4, 3, 2}, {8, 6, 4}},
  };
  const double weighted[5] = {1.3, 0.7, 2.1, 0.9, 0.05};
  for (const auto& [from, to] : cases) {
    const std::int64_t n = Count(from);
    const std::vector<double> u = Random(n, 21), b = Random(n, 22);
    for (const bool perVoxel : {false, true}) {
      const std::vector<double> a =
          perVoxel ? Random(n, 23, 1e-4, 1e-2) : std::vector<double>(n, 1e-4);
      // The whole residual resized by the plain loops.
      ASSERT_EQ(redblack::setkernelwidth(1), 1);
      std::vector<double> expected(Count(to)),
          resizeBuffer(resize_buffersize(from.data(), to.data()));
      resize(from.data(), PlainResidual(from, u, a, b, weighted).data(), to.data(), expected.data(),
             resizeBuffer.data());
      for (int width : KernelWidths()) {
        SCOPED_TRACE(Label(from) + " -> " + Label(to) + (perVoxel ? ", a per voxel" : "") +
                     ", width " + std::to_string(width));
        ASSERT_EQ(redblack::setkernelwidth(width), width);
        // A buffer of exactly the size asked for: a write past it is caught.
        std::vector<double> dst(Count(to)),
            buffer(restrictresidual_buffersize(from.data(), to.data()));
        restrictresidual(from.data(), u.data(), a.data(), b.data(), weighted, to.data(), dst.data(),
                         buffer.data());
        for (std::int64_t v = 0; v < Count(to); ++v)
          ASSERT_EQ(std::bit_cast<std::uint64_t>(dst[v]), std::bit_cast<std::uint64_t>(expected[v]))
              << v << ": " << dst[v] << " vs " << expected[v];
      }
    }
  }
}

TEST(FmgResize, HalvingAndDoublingAlongXGiveTheGeneralLoopsBits) {
  RestoreWidestKernels restore;
  // Rows of two values to several groups of eight with partial ones, both ways; the y and z
  // axes keep or halve their size.
  const std::pair<Dims, Dims> cases[] = {
      {{2, 3, 2}, {1, 3, 2}},  {{4, 3, 2}, {2, 2, 1}},  {{14, 2, 3}, {7, 1, 2}},
      {{16, 3, 2}, {8, 3, 2}}, {{18, 2, 2}, {9, 2, 1}}, {{34, 3, 1}, {17, 2, 1}},
      {{1, 3, 2}, {2, 3, 2}},  {{2, 2, 1}, {4, 3, 2}},  {{7, 1, 2}, {14, 2, 3}},
      {{8, 3, 2}, {16, 3, 2}}, {{9, 2, 1}, {18, 2, 2}}, {{17, 2, 1}, {34, 3, 1}},
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(Label(from) + " -> " + Label(to));
    const std::vector<double> src = Random(Count(from), 31);
    std::vector<double> general(Count(to)), buffer(resize_buffersize(from.data(), to.data()));
    ASSERT_EQ(redblack::setkernelwidth(1), 1);
    resize(from.data(), src.data(), to.data(), general.data(), buffer.data());
    const std::vector<double> direct = DirectResize(from, src, to);
    for (std::int64_t v = 0; v < Count(to); ++v) ASSERT_NEAR(general[v], direct[v], 1e-14) << v;
    for (int width : KernelWidths()) {
      ASSERT_EQ(redblack::setkernelwidth(width), width);
      std::vector<double> dst(Count(to));
      resize(from.data(), src.data(), to.data(), dst.data(), buffer.data());
      for (std::int64_t v = 0; v < Count(to); ++v)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(dst[v]), std::bit_cast<std::uint64_t>(general[v]))
            << "width " << width << ", value " << v;
    }
  }
}

TEST(FmgOperator, MembraneResidualAndProductAgainstTheStencil) {
  const double s[5] = {0.8, 1.1, 1.7, 1.2, 0.3};
  for (const Dims& d : {Dims{4, 3, 2}, Dims{1, 1, 1}, Dims{2, 5, 1}, Dims{6, 4, 3}}) {
    SCOPED_TRACE(Label(d));
    const std::int64_t n = Count(d);
    const std::vector<double> u = Random(n, 4), a = Random(n, 5, 0.0, 1.0), b = Random(n, 6);
    const std::vector<double> zero(n, 0.0);
    const Stencil stencil{d, s};
    std::vector<double> lu(n), au(n);
    LtLf_me(d.data(), u.data(), s, lu.data());
    Atimesp_me(d.data(), a.data(), s, u.data(), au.data());
    long double sumsq = 0;
    for (int k = 0; k < d[2]; ++k)
      for (int j = 0; j < d[1]; ++j)
        for (int i = 0; i < d[0]; ++i) {
          const std::int64_t v = (std::int64_t(k) * d[1] + j) * d[0] + i;
          const long double l = stencil.Apply(u, zero, i, j, k);
          const long double al = stencil.Apply(u, a, i, j, k);
          EXPECT_NEAR(lu[v], double(l), 1e-13) << v;
          EXPECT_NEAR(au[v], double(al), 1e-13) << v;
          sumsq += (al - b[v]) * (al - b[v]);
        }
    EXPECT_NEAR(sumsq_me(d.data(), a.data(), b.data(), s, u.data()), double(sumsq),
                1e-12 * double(sumsq));
  }
  // Atimesp1 adds a p to what is there.
  const Dims d = {3, 1, 1};
  const std::vector<double> a = {1, 2, 3}, p = {4, 5, 6};
  std::vector<double> out = {1, 1, 1};
  Atimesp1(d.data(), a.data(), p.data(), out.data());
  EXPECT_EQ(out, (std::vector<double>{5, 11, 19}));
}

// The solver as the pipeline calls it: unit weights and a = 1e-4, a scratch block of exactly
// fmg_scratchsize values followed by a guard that must stay untouched.
struct FmgRun {
  std::vector<double> u;
  bool guardIntact = true;
};
FmgRun RunFmg(const Dims& d, const std::vector<double>& b, int cycles, int sweeps) {
  static constexpr double kMembrane[6] = {1, 1, 1, 1, 0, 0};
  constexpr int kGuard = 64;
  constexpr double kSentinel = -12345.678;
  const int dims[4] = {d[0], d[1], d[2], 1};
  const std::int64_t n = Count(d);
  const std::vector<double> a(n, 1e-4);
  FmgRun run;
  run.u.assign(n, 0.0);
  std::vector<double> scratch(fmg_scratchsize(dims) + kGuard, kSentinel);
  fmg(dims, a.data(), b.data(), 2, kMembrane, cycles, sweeps, run.u.data(), scratch.data());
  run.guardIntact =
      std::all_of(scratch.end() - kGuard, scratch.end(), [](double x) { return x == kSentinel; });
  // And once in a block of exactly the size, for the address sanitizer, with the solution and
  // the scratch starting as NaN: the solver reads neither before writing it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> exact(fmg_scratchsize(dims), nan), u(n, nan);
  fmg(dims, a.data(), b.data(), 2, kMembrane, cycles, sweeps, u.data(), exact.data());
  EXPECT_EQ(u, run.u);
  return run;
}

// A right-hand side of zero mean: the membrane operator applied to a smooth periodic field of
// unit scale, plus a rough random part.
std::vector<double> RightHandSide(const Dims& d, unsigned seed) {
  const std::int64_t n = Count(d);
  std::vector<double> phi(n);
  constexpr double kTwoPi = 2 * 3.141592653589793;
  for (int k = 0; k < d[2]; ++k)
    for (int j = 0; j < d[1]; ++j)
      for (int i = 0; i < d[0]; ++i)
        phi[(std::int64_t(k) * d[1] + j) * d[0] + i] =
            std::sin(kTwoPi * i / d[0]) * std::cos(kTwoPi * j / d[1]) +
            0.5 * std::cos(kTwoPi * (2 * k) / d[2] + 0.3) + 0.3 * std::sin(kTwoPi * (i + j) / d[0]);
  const std::vector<double> noise = Random(n, seed, -0.05, 0.05);
  const double unit[5] = {1, 1, 1, 1, 0};
  const Stencil stencil{d, unit};
  const std::vector<double> zero(n, 0.0);
  std::vector<double> b(n);
  long double mean = 0;
  for (int k = 0; k < d[2]; ++k)
    for (int j = 0; j < d[1]; ++j)
      for (int i = 0; i < d[0]; ++i) {
        const std::int64_t v = (std::int64_t(k) * d[1] + j) * d[0] + i;
        b[v] = double(stencil.Apply(phi, zero, i, j, k)) + noise[v];
        mean += b[v];
      }
  mean /= n;
  for (double& x : b) x = double(x - mean);
  return b;
}

struct Errors {
  double maximum;    // largest |u - exact|
  double shapeOnly;  // the same after removing the mean difference
};
Errors Compare(const std::vector<double>& u, const std::vector<double>& exact) {
  long double meanDiff = 0;
  for (std::size_t v = 0; v < u.size(); ++v) meanDiff += u[v] - exact[v];
  meanDiff /= u.size();
  Errors e{0, 0};
  for (std::size_t v = 0; v < u.size(); ++v) {
    e.maximum = std::max(e.maximum, std::fabs(u[v] - exact[v]));
    e.shapeOnly = std::max(e.shapeOnly, double(std::fabs(u[v] - exact[v] - meanDiff)));
  }
  return e;
}

// The solver logs through the host.
using FmgSolve = fieldmap_test::FieldmapIO;

TEST_F(FmgSolve, ApproachesTheExactPeriodicSolveWithMoreCyclesAndSweeps) {
  // Measured at 3 x 3 against a solution of scale 1.8: 4.7e-5 on 32 x 32 x 8 and 3.1e-4 on
  // 30 x 30 x 15, whose halvings do not keep the mean exactly, so its constant part (the
  // 1e-4 term's mode) lags; without it 7.8e-5. At 1 x 1 the errors are 0.13 and 0.64.
  struct Case {
    Dims dims;
    double bound33;  // largest error allowed at 3 x 3, relative to the solution's scale
  };
  for (const Case& c : {Case{{32, 32, 8}, 1e-4}, Case{{30, 30, 15}, 7e-4}}) {
    SCOPED_TRACE(Label(c.dims));
    const std::vector<double> b = RightHandSide(c.dims, 21);
    fieldmap_test::PeriodicMembraneSolve exact(c.dims[0], c.dims[1], c.dims[2], 1e-4);
    const std::vector<double> reference = exact.solve(b);
    double scale = 0;
    for (double x : reference) scale = std::max(scale, std::fabs(x));
    ASSERT_GT(scale, 1.0);
    const FmgRun one = RunFmg(c.dims, b, 1, 1), three = RunFmg(c.dims, b, 3, 3);
    EXPECT_TRUE(one.guardIntact);
    EXPECT_TRUE(three.guardIntact);
    const Errors e11 = Compare(one.u, reference), e33 = Compare(three.u, reference);
    EXPECT_LT(e33.maximum, c.bound33 * scale);
    EXPECT_LT(e33.shapeOnly, 1e-4 * scale);
    EXPECT_GT(e11.maximum, 100 * e33.maximum);
    EXPECT_GT(e11.shapeOnly, 100 * e33.shapeOnly);
  }
}

TEST_F(FmgSolve, OddAndPrimeSizesConvergeInTheirScratch) {
  // More cycles reach the exact solve to rounding (measured below 1e-12 after 30 cycles), so
  // nothing a level's resampling wrote past its buffer went into the levels' arrays.
  for (const Dims& d : {Dims{2, 1, 1}, Dims{5, 3, 1}, Dims{3, 5, 1}, Dims{7, 11, 13}}) {
    SCOPED_TRACE(Label(d));
    const std::vector<double> b = RightHandSide(d, 5);
    fieldmap_test::PeriodicMembraneSolve exact(d[0], d[1], d[2], 1e-4);
    const std::vector<double> reference = exact.solve(b);
    double previous = std::numeric_limits<double>::infinity();
    for (int cycles : {3, 10, 30}) {
      SCOPED_TRACE(cycles);
      const FmgRun run = RunFmg(d, b, cycles, 3);
      EXPECT_TRUE(run.guardIntact);
      const double error = Compare(run.u, reference).maximum;
      EXPECT_LE(error, previous);
      previous = std::max(error, 1e-12);
    }
    EXPECT_LT(previous, 1e-10);
  }
}

TEST_F(FmgSolve, NoCyclesLeavesTheCoarsestSolutionProlonged) {
  // Even halvings average pairs, so the coarsest right-hand side is b's mean, and prolongation
  // keeps a constant: u = mean(b) / a everywhere, relaxation or not.
  const Dims d = {8, 4, 2};
  const std::vector<double> b = Random(Count(d), 9, 0.0, 1.0);
  long double mean = 0;
  for (double x : b) mean += x;
  mean /= b.size();
  for (int sweeps : {0, 5}) {
    const FmgRun run = RunFmg(d, b, 0, sweeps);
    for (double x : run.u) EXPECT_NEAR(x, double(mean / 1e-4L), 1e-9 * double(mean / 1e-4L));
  }
  // One voxel is its own coarsest level: u = b / a whatever the cycles.
  for (int cycles : {0, 3}) EXPECT_DOUBLE_EQ(RunFmg({1, 1, 1}, {0.37}, cycles, 3).u[0], 3700.0);
}

// The solver's right-hand side, coefficient and scratch as the pipeline has them, or with a
// coefficient that differs from voxel to voxel.
std::vector<double> SolveAtWidth(const Dims& d, const std::vector<double>& a,
                                 const std::vector<double>& b, int width) {
  static constexpr double kMembrane[6] = {1, 1, 1, 1, 0, 0};
  EXPECT_EQ(redblack::setkernelwidth(width), width);
  const int dims[4] = {d[0], d[1], d[2], 1};
  std::vector<double> u(b.size(), 0.0), scratch(fmg_scratchsize(dims));
  fmg(dims, a.data(), b.data(), 2, kMembrane, 3, 3, u.data(), scratch.data());
  return u;
}

// Every wider kernel solves to the plain loops' bits.
void ExpectEveryWidthGivesThePlainBits(const Dims& d, const std::vector<double>& a,
                                       const std::vector<double>& b) {
  const std::vector<double> plain = SolveAtWidth(d, a, b, 1);
  for (int width : KernelWidths()) {
    if (width == 1) continue;
    const std::vector<double> u = SolveAtWidth(d, a, b, width);
    for (size_t v = 0; v < u.size(); ++v)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(u[v]), std::bit_cast<std::uint64_t>(plain[v]))
          << "width " << width << ", voxel " << v << ": " << u[v] << " vs " << plain[v];
  }
}

TEST_F(FmgSolve, EveryKernelWidthGivesThePlainLoopsBits) {
  RestoreWidestKernels restore;
  // Powers of two (every level even, a stays one constant), even sizes whose halvings turn
  // odd, odd and prime sizes, rows of one voxel; rows of a multiple of 16 values (solved with
  // each row's colours apart on the finest level and on the coarser ones whose rows are still
  // such) with odd, prime, one- and two-voxel sides.
  for (const Dims& d : {Dims{32, 16, 8}, Dims{36, 20, 6}, Dims{7, 11, 13}, Dims{1, 16, 4},
                        Dims{16, 1, 1}, Dims{16, 2, 1}, Dims{16, 3, 5}, Dims{32, 7, 2},
                        Dims{48, 5, 3}, Dims{64, 1, 2}, Dims{32, 3, 5}}) {
    for (const bool perVoxel : {false, true}) {
      SCOPED_TRACE(Label(d) + (perVoxel ? ", a per voxel" : ", a = 1e-4"));
      const std::int64_t n = Count(d);
      const std::vector<double> b = RightHandSide(d, 13);
      const std::vector<double> a =
          perVoxel ? Random(n, 14, 1e-4, 1e-2) : std::vector<double>(n, 1e-4);
      ExpectEveryWidthGivesThePlainBits(d, a, b);
    }
  }
}

TEST_F(FmgSolve, ExtremeValuesGiveThePlainLoopsBits) {
  RestoreWidestKernels restore;
  // Right-hand sides so small that the relaxation's sums leave the range where the quotient by
  // a stored reciprocal is exact, so rows go by the division: near the smallest normal number
  // (2^-1018, 2^-1024: there the reciprocal's quotient is wrong in many lanes, so a row not
  // formed again whole shows), down to subnormal numbers; sums past its top; signed zeros.
  // Rows of 16 to 64 values, solved with each row's colours apart, on grids with every side
  // even (planes relaxed in pairs) and with sides of one voxel (rows their own neighbours).
  struct Case {
    const char* name;
    double scale;
  };
  for (const Case& c : {Case{"2^-1000", 0x1p-1000}, Case{"2^-1018", 0x1p-1018},
                        Case{"2^-1024", 0x1p-1024}, Case{"2^-1050", 0x1p-1050},
                        Case{"2^-1070", 0x1p-1070}, Case{"-2^-1040", -0x1p-1040},
                        Case{"2^900", 0x1p900}, Case{"-0", -0.0}}) {
    for (const Dims& d : {Dims{32, 16, 8}, Dims{64, 4, 2}, Dims{32, 1, 4}, Dims{16, 6, 1}}) {
      SCOPED_TRACE(Label(d) + ", right-hand side times " + c.name);
      const std::int64_t n = Count(d);
      std::vector<double> b = RightHandSide(d, 21);
      for (double& v : b) v *= c.scale;
      const std::vector<double> a(n, 1e-4);
      ExpectEveryWidthGivesThePlainBits(d, a, b);
    }
  }
}

// The full multigrid put together here from the solver's public parts, one whole step after
// the other: each level's right-hand side and coefficient resized from the finer one, the
// coarsest level solved directly, then per level the prolonged solution and V-cycles of
// relaxation, restriction of the whole residual, and the prolonged correction added after the
// whole prolongation.
std::vector<double> ComposedFmg(const Dims& d, const std::vector<double>& a0,
                                const std::vector<double>& b0, const double s0[5], int cycles,
                                int sweeps) {
  const int dims[3] = {d[0], d[1], d[2]};
  const fmglevels levels = fmg_levels(dims);
  const int ng = levels.count;
  struct Level {
    const int* n;
    std::int64_t count;
    double s[5];
    std::vector<double> bo, b, a, u;
  };
  std::vector<Level> lv(ng);
  std::int64_t bufferSize = 0;
  for (int j = 0; j < ng; ++j) {
    Level& L = lv[j];
    L.n = levels.dims[j];
    L.count = std::int64_t(L.n[0]) * L.n[1] * L.n[2];
    for (int axis = 0; axis < 3; ++axis) L.s[axis] = s0[axis] * L.n[axis] / dims[axis];
    L.s[3] = s0[3];
    L.s[4] = s0[4];
    L.u.assign(L.count, 0.0);
    if (j > 0)
      bufferSize = std::max({bufferSize, restrictresidual_buffersize(lv[j - 1].n, L.n),
                             resize_buffersize(L.n, lv[j - 1].n)});
  }
  std::vector<double> buffer(bufferSize);
  lv[0].bo = b0;
  lv[0].a = a0;
  for (int j = 1; j < ng; ++j) {
    lv[j].bo.resize(lv[j].count);
    lv[j].a.resize(lv[j].count);
    resize(lv[j - 1].n, lv[j - 1].bo.data(), lv[j].n, lv[j].bo.data(), buffer.data());
    resize(lv[j - 1].n, lv[j - 1].a.data(), lv[j].n, lv[j].a.data(), buffer.data());
    lv[j].b.resize(lv[j].count);
  }
  Level& last = lv[ng - 1];
  last.u[0] = last.bo[0] / (last.a[0] + s0[4]);
  for (int j = ng - 2; j >= 0; --j) {
    resize(lv[j + 1].n, lv[j + 1].u.data(), lv[j].n, lv[j].u.data(), buffer.data());
    lv[j].b = lv[j].bo;
    for (int cycle = 0; cycle < cycles; ++cycle) {
      for (int jj = j; jj <= ng - 2; ++jj) {
        Level& L = lv[jj];
        relax_me(L.n, L.a.data(), L.b.data(), L.s, sweeps, L.u.data());
        restrictresidual(L.n, L.u.data(), L.a.data(), L.b.data(), L.s, lv[jj + 1].n,
                         lv[jj + 1].b.data(), buffer.data());
        std::fill(lv[jj + 1].u.begin(), lv[jj + 1].u.end(), 0.0);
      }
      last.u[0] = last.b[0] / (last.a[0] + s0[4]);
      for (int jj = ng - 2; jj >= j; --jj) {
        Level& L = lv[jj];
        std::vector<double> correction(L.count);
        resize(lv[jj + 1].n, lv[jj + 1].u.data(), L.n, correction.data(), buffer.data());
        for (std::int64_t v = 0; v < L.count; ++v) L.u[v] += correction[v];
        relax_me(L.n, L.a.data(), L.b.data(), L.s, sweeps, L.u.data());
      }
    }
  }
  return lv[0].u;
}

TEST_F(FmgSolve, EqualsTheStepsOneAfterTheOtherBitForBit) {
  // The solver relaxes each plane right after the prolonged correction reaches it and
  // restricts the residual as the relaxation leaves the planes it reads: the same values as
  // the whole steps in turn. Even grids (rows of 16 values and not), odd, prime and tiny
  // ones, thin planes along z; a uniform and a per-voxel coefficient; no, one and three
  // sweeps, and anisotropic weights.
  RestoreWidestKernels restore;
  static constexpr double kWeights[5] = {1.0, 0.7, 1.3, 1.0, 0.0};
  for (const Dims& d : {Dims{32, 16, 8}, Dims{32, 16, 14}, Dims{16, 3, 5}, Dims{48, 6, 10},
                        Dims{36, 20, 6}, Dims{7, 11, 13}, Dims{5, 3, 1}, Dims{2, 1, 1},
                        Dims{16, 2, 2}, Dims{1, 16, 4}, Dims{8, 8, 17}, Dims{32, 4, 3}}) {
    for (const bool perVoxel : {false, true}) {
      const std::int64_t n = Count(d);
      const std::vector<double> b = RightHandSide(d, 17);
      const std::vector<double> a =
          perVoxel ? Random(n, 18, 1e-4, 1e-2) : std::vector<double>(n, 1e-4);
      for (int width : KernelWidths()) {
        ASSERT_EQ(redblack::setkernelwidth(width), width);
        for (const int sweeps : {0, 1, 3}) {
          SCOPED_TRACE(Label(d) + (perVoxel ? ", a per voxel" : ", a = 1e-4") + ", width " +
                       std::to_string(width) + ", sweeps " + std::to_string(sweeps));
          const std::vector<double> expected = ComposedFmg(d, a, b, kWeights, 2, sweeps);
          const int dims[4] = {d[0], d[1], d[2], 1};
          std::vector<double> u(n, 0.0), scratch(fmg_scratchsize(dims));
          fmg(dims, a.data(), b.data(), 2, kWeights, 2, sweeps, u.data(), scratch.data());
          for (std::int64_t v = 0; v < n; ++v)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(u[v]), std::bit_cast<std::uint64_t>(expected[v]))
                << "voxel " << v << ": " << u[v] << " vs " << expected[v];
        }
      }
    }
  }
}

TEST_F(FmgSolve, LargePlanesAndManySweepsGiveTheStepsBits) {
  // Fewer half-sweeps in flight on the finest level (planes of 128 x 128, rows solved with
  // their colours apart) than on the coarser ones, and ten half-sweeps in two groups: the
  // restriction trails the last half-sweep, which starts further on along z, and the
  // prolonged correction leads the first.
  RestoreWidestKernels restore;
  static constexpr double kWeights[5] = {1.0, 0.7, 1.3, 1.0, 0.0};
  for (const Dims& d : {Dims{128, 128, 2}, Dims{32, 16, 8}, Dims{48, 6, 10}}) {
    const std::int64_t n = Count(d);
    const std::vector<double> b = RightHandSide(d, 19);
    const std::vector<double> a(n, 1e-4);
    for (const int sweeps : {3, 5}) {
      if (d[0] == 128 && sweeps == 5) continue;  // the large plane needs only one count
      SCOPED_TRACE(Label(d) + ", sweeps " + std::to_string(sweeps));
      const std::vector<double> expected = ComposedFmg(d, a, b, kWeights, 1, sweeps);
      const int dims[4] = {d[0], d[1], d[2], 1};
      std::vector<double> u(n, 0.0), scratch(fmg_scratchsize(dims));
      fmg(dims, a.data(), b.data(), 2, kWeights, 1, sweeps, u.data(), scratch.data());
      for (std::int64_t v = 0; v < n; ++v)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(u[v]), std::bit_cast<std::uint64_t>(expected[v]))
            << "voxel " << v << ": " << u[v] << " vs " << expected[v];
    }
  }
}

TEST_F(FmgSolve, WhereTheArraysLieChangesNoBit) {
  // The pipeline's call (its arrays on 64-byte boundaries) against the solver on arrays at
  // every offset of eight bytes from such a boundary, the right-hand side moved as well: rows
  // of whole and partial groups, on every level.
  static constexpr double kMembrane[6] = {1, 1, 1, 1, 0, 0};
  for (const Dims& d : {Dims{32, 16, 8}, Dims{20, 12, 6}}) {
    SCOPED_TRACE(Label(d));
    const std::int64_t n = Count(d);
    const std::vector<double> b = RightHandSide(d, 21);
    datahandler<double> rhs;
    rhs.nx = d[0];
    rhs.ny = d[1];
    rhs.nz = d[2];
    rhs.nt = 1;
    rhs.nvox = n;
    rhs.allocatedata(n);
    std::copy(b.begin(), b.end(), rhs.data);
    rhs.status = STATUS_VALID;
    const auto solved = fullmultigrid(&rhs, false, 3, 3);
    ASSERT_EQ(solved->status, STATUS_VALID);
    const int dims[4] = {d[0], d[1], d[2], 1};
    const std::int64_t scratchsize = fmg_scratchsize(dims);
    const std::vector<double> a(n, 1e-4);
    for (int offset = 0; offset < 8; ++offset) {
      std::vector<double> block(3 * n + scratchsize + 16, 0.0);
      double* base = block.data() +
                     (64 - reinterpret_cast<std::uintptr_t>(block.data()) % 64) % 64 / 8 + offset;
      double *u = base, *moved = base + n, *scratch = base + 2 * n;
      std::copy(b.begin(), b.end(), moved);
      fmg(dims, a.data(), moved, 2, kMembrane, 3, 3, u, scratch);
      for (std::int64_t v = 0; v < n; ++v)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(u[v]), std::bit_cast<std::uint64_t>(solved->data[v]))
            << "offset " << offset << ", voxel " << v;
    }
  }
}

TEST_F(FmgSolve, WhereTheSolutionGoesChangesNoBit) {
  // fmg_uniform writes its solution (solved in split rows) into u at every offset of eight
  // bytes from a 64-byte boundary: the same bits as fmg with the array, and the values just
  // before and after u untouched. One row of one group pair, and rows of several.
  const double unit[5] = {1, 1, 1, 1, 0};
  const double guard = -12345.5;
  for (const Dims& d : {Dims{16, 1, 1}, Dims{16, 3, 5}, Dims{32, 16, 8}, Dims{48, 2, 2}}) {
    SCOPED_TRACE(Label(d));
    const int dims[4] = {d[0], d[1], d[2], 1};
    const std::int64_t n = Count(d);
    const std::vector<double> b = Random(n, 57), a(n, 1e-4);
    std::vector<double> expected(n, 0.0), scratch(fmg_scratchsize(dims), 0.0);
    fmg(dims, a.data(), b.data(), 2, unit, 2, 2, expected.data(), scratch.data());
    std::vector<double> work(n + 8);
    double* aligned =
        work.data() + (64 - reinterpret_cast<std::uintptr_t>(work.data()) % 64) % 64 / 8;
    ASSERT_LE(aligned + n, work.data() + work.size());
    for (int offset = 0; offset < 8; ++offset) {
      std::vector<double> block(n + 32, guard);
      double* u = block.data() +
                  (64 - reinterpret_cast<std::uintptr_t>(block.data()) % 64) % 64 / 8 + 8 +
                  offset;
      fmg_uniform(dims, 1e-4, b.data(), unit, 2, 2, aligned, scratch.data(), u);
      for (std::int64_t v = 0; v < n; ++v)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(u[v]), std::bit_cast<std::uint64_t>(expected[v]))
            << "offset " << offset << ", voxel " << v;
      for (const double* g = block.data(); g < u; ++g) ASSERT_EQ(*g, guard) << "offset " << offset;
      for (const double* g = u + n; g < block.data() + block.size(); ++g)
        ASSERT_EQ(*g, guard) << "offset " << offset;
    }
  }
}

TEST_F(FmgSolve, OneValueOfAGivesTheArraysBits) {
  // fmg_uniform (a given as its one value, the solve in a block of its own, the solution
  // written out at the end) against fmg with the array of that value, bit for bit and with the
  // same progress lines. Grids whose finest rows take the split kernels (whole sixteen-value
  // groups; one or two rows, odd row and plane counts) and grids that take the array after all
  // (odd, prime, tiny, rows of partial groups); an a whose centre is too large for the quotient
  // from the reciprocal takes the array too. Several counts of cycles and sweeps, zero among
  // them.
  RestoreWidestKernels restore;
  const int runs[][2] = {{2, 2}, {1, 3}, {0, 2}, {2, 0}};
  const double unit[5] = {1, 1, 1, 1, 0};
  const double weighted[5] = {1.3, 0.7, 2.1, 0.9, 0.05};
  const Dims grids[] = {Dims{32, 16, 8}, Dims{16, 3, 5},  Dims{48, 6, 10}, Dims{64, 1, 2},
                        Dims{16, 1, 1},  Dims{32, 7, 2},  Dims{7, 11, 13}, Dims{5, 3, 1},
                        Dims{2, 1, 1},   Dims{20, 12, 6}, Dims{1, 16, 4},  Dims{17, 4, 2}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Dims& d : grids)
    for (const double* s : {unit, weighted})
      for (double value : {1e-4, 0.37, 1e200})
        for (int width : KernelWidths())
          for (const auto& [cycles, sweeps] : runs) {
            ASSERT_EQ(redblack::setkernelwidth(width), width);
            SCOPED_TRACE(Label(d) + (s == unit ? ", unit weights" : ", weighted") + ", a " +
                         std::to_string(value) + ", width " + std::to_string(width) + ", " +
                         std::to_string(cycles) + " x " + std::to_string(sweeps));
            const int dims[4] = {d[0], d[1], d[2], 1};
            const std::int64_t n = Count(d);
            const std::vector<double> b = Random(n, 31), a(n, value);
            std::vector<double> expected(n, 0.0), scratch(fmg_scratchsize(dims), nan);
            verboselevel = 3;
            fmg(dims, a.data(), b.data(), 2, s, cycles, sweeps, expected.data(), scratch.data());
            const std::vector<std::string> arraylog = Finish().log;
            // The block, the scratch and the result start as NaN: nothing is read before it is
            // written.
            std::vector<double> work(n, nan), u(n, nan);
            std::fill(scratch.begin(), scratch.end(), nan);
            fmg_uniform(dims, value, b.data(), s, cycles, sweeps, work.data(), scratch.data(),
                        u.data());
            const std::vector<std::string> valuelog = Finish().log;
            verboselevel = 1;
            EXPECT_EQ(valuelog, arraylog);
            for (std::int64_t v = 0; v < n; ++v)
              ASSERT_EQ(std::bit_cast<std::uint64_t>(u[v]),
                        std::bit_cast<std::uint64_t>(expected[v]))
                  << "voxel " << v << ": " << std::hexfloat << u[v] << " vs " << expected[v];
          }
  // An empty grid: nothing is written.
  const int empty[4] = {0, 3, 2, 1};
  double work = 5.0, u = 7.0, scratch = 9.0;
  fmg_uniform(empty, 1e-4, &work, unit, 3, 3, &work, &scratch, &u);
  EXPECT_EQ(u, 7.0);
  EXPECT_EQ(scratch, 9.0);
}

class FmgLog : public fieldmap_test::FieldmapIO {
 protected:
  void TearDown() override { verboselevel = 1; }
  std::vector<std::string> Run(int level) {
    verboselevel = level;
    const Dims d = {5, 3, 1};
    RunFmg(d, RightHandSide(d, 1), 1, 1);
    return Finish().log;
  }
  static bool Has(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
};

TEST_F(FmgLog, VerboseLevelGatesTheProgressLines) {
  const std::vector<std::string> one = Run(1);
  // The solver runs twice per RunFmg.
  EXPECT_EQ(one, (std::vector<std::string>{"Resize...", "Resize..."}));

  const std::vector<std::string> two = Run(2);
  for (const char* line :
       {"Loop 16x through n[j]...", "Resize...", "Resize: 5,3,1 -> 3,2,1", "Resize: 3,2,1 -> 2,1,1",
        "Resize: 2,1,1 -> 1,1,1", "Set last values...", "resize, loop tot nc[2]: 1",
        "Resize all...", "resized_plane...", "Ltlf_me..."})
    EXPECT_TRUE(Has(two, line)) << line;
  EXPECT_FALSE(Has(two, "Relax..."));

  const std::vector<std::string> three = Run(3);
  EXPECT_TRUE(Has(three, "Relax..."));
  EXPECT_TRUE(Has(three, "Resize: 5,3,1 -> 3,2,1"));
}

}  // namespace
