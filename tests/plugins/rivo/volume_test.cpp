/*
 * Checks the Volume and MRVolume templates: element access with a zero or a mirrored continuation
 * past the borders, storage order and 64-byte block alignment, trilinear sampling against a long
 * double reference, centred resizing, transposition, statistics, element-wise arithmetic with the
 * element type's wrap and truncation, copy and move rules, stream printout and the element-count
 * cap of checkedElementCount. Most inputs come from numbered, whose values spell out each
 * element's coordinates, or from randomVolume with a fixed seed, so any failure repeats on the
 * next run. Table-driven loops name the failing case through SCOPED_TRACE.
 */
#include "volume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "rivo_test_support.h"
#include "sizes.h"

namespace {

// A volume whose element (x, y, z) is x + 10 y + 100 z.
Volume<float> numbered(int nx, int ny, int nz) {
  // With every axis at most 10 long, each value names exactly one position: 123 can only be
  // element (3, 2, 1).
  Volume<float> volume(nx, ny, nz);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) volume.at(x, y, z) = float(x + 10 * y + 100 * z);
  return volume;
}

// Both the vector and the three-int overloads of get and mirror are checked against the same
// expected values.
TEST(VolumeAccess, GetIsZeroOutsideAndMirrorReflectsAtBothEnds) {
  const Volume<float> volume = numbered(4, 3, 2);
  struct Case {
    glm::ivec3 position;
    float get;
    float mirror;
  };
  // Mirroring reflects about the edge voxel without repeating it, with period 2 (n − 1). On x (n =
  // 4) −1 maps to 1 and 4 maps to 2. For (7, 5, 3): 7 mod 6 = 1 on x, 5 mod 4 = 1 on y (n = 3), 3
  // mod 2 = 1 on z (n = 2), so the value is 1 + 10 + 100 = 111.
  const Case cases[] = {
      {glm::ivec3(0, 0, 0), 0.0f, 0.0f},    {glm::ivec3(3, 2, 1), 123.0f, 123.0f},
      {glm::ivec3(-1, 0, 0), 0.0f, 1.0f},   {glm::ivec3(4, 0, 0), 0.0f, 2.0f},
      {glm::ivec3(0, -1, 0), 0.0f, 10.0f},  {glm::ivec3(0, 3, 0), 0.0f, 10.0f},
      {glm::ivec3(0, 0, -1), 0.0f, 100.0f}, {glm::ivec3(0, 0, 2), 0.0f, 0.0f},
      {glm::ivec3(-2, -2, 0), 0.0f, 22.0f}, {glm::ivec3(7, 5, 3), 0.0f, 111.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printed(c.position.x) + "," + printed(c.position.y) + "," + printed(c.position.z));
    EXPECT_EQ(volume.get(c.position), c.get);
    EXPECT_EQ(volume.get(c.position.x, c.position.y, c.position.z), c.get);
    EXPECT_EQ(volume.mirror(c.position), c.mirror);
    EXPECT_EQ(volume.mirror(c.position.x, c.position.y, c.position.z), c.mirror);
  }
  // With n = 1 the period 2 (n − 1) is 0, so mirrorIndex has to map every index to 0 without
  // dividing by that period.
  const Volume<float> single(1, 1, 1, 7.5f);
  for (int i = -3; i <= 3; ++i) EXPECT_EQ(single.mirror(i, -i, 2 * i), 7.5f);
}

// Compares the closed-form mirrorIndex with reflectByWalking over three periods each way, for
// lengths 1 to 6.
TEST(VolumeAccess, MirrorIndexMatchesReflectionByWalking) {
  for (int n = 1; n <= 6; ++n)
    for (int i = -3 * n; i <= 3 * n; ++i) {
      SCOPED_TRACE("n " + printed(n) + " i " + printed(i));
      EXPECT_EQ(Volume<float>::mirrorIndex(i, n), reflectByWalking(i, n));
    }
  // For n = 4 the period is 6: −3 maps to 3, 4 maps back to 2 and 6 lands on 0 again.
  std::vector<int> fromMinus3To6;
  for (int i = -3; i <= 6; ++i) fromMinus3To6.push_back(Volume<double>::mirrorIndex(i, 4));
  EXPECT_EQ(fromMinus3To6, (std::vector<int>{3, 2, 1, 0, 1, 2, 3, 2, 1, 0}));
}

// x varies fastest, then y, then z; index, operator[], data() and the ivec3 overloads all have to
// agree on that order.
TEST(VolumeAccess, StorageOrderIsXFastestThenYThenZ) {
  Volume<float> volume = numbered(4, 3, 2);
  // (z · ny + y) · nx + x = (1 · 3 + 2) · 4 + 1 = 21.
  EXPECT_EQ(volume.index(1, 2, 1), (1 * 3 + 2) * 4 + 1);
  // index(3, 1, 1) = (3 + 1) · 4 + 3 = 19, which holds 3 + 10 + 100 = 113.
  EXPECT_EQ(volume[volume.index(glm::ivec3(3, 1, 1))], 113.0f);
  EXPECT_EQ(volume[glm::ivec3(2, 2, 0)], 22.0f);
  // Flat index 5 is x = 1, y = 1 in rows of 4, so the value is 11.
  EXPECT_EQ(volume.data()[5], 11.0f);
  EXPECT_EQ(volume.dimensions(), glm::ivec3(4, 3, 2));
  EXPECT_EQ(volume.size(), 24);
  // 24 floats of 4 bytes each.
  EXPECT_EQ(volume.sizeInBytes(), 96);
}

// Odd dimensions, a one-byte element type and a copy-constructed volume must all still start on a
// 64-byte boundary.
TEST(VolumeAccess, BlocksStartOn64ByteBoundaries) {
  // The FFT service picks its widest vector code only for aligned arrays.
  const Volume<float> odd(3, 5, 7, 1.0f);
  const Volume<unsigned char> bytes(1, 1, 3, 1);
  const Volume<float> copy = odd;
  for (const void* block :
       {static_cast<const void*>(odd.data()), static_cast<const void*>(bytes.data()),
        static_cast<const void*>(copy.data())})
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
}

// linear treats voxel centres as integer coordinates and continues the data with zeros outside, so
// half a voxel beyond the border still yields half of the border value.
TEST(VolumeLinear, EdgeCasesOnCentresHalfAVoxelOutsideAndTheLastVoxel) {
  Volume<float> pair(2, 1, 1);
  pair.at(0, 0, 0) = 2.0f;
  pair.at(1, 0, 0) = 4.0f;
  struct Case {
    float x;
    float expected;
  };
  // −0.5 blends 0 and 2 equally into 1; 1.5 blends 4 and 0 into 2; 0.25 gives 2 + 0.25 · 2 = 2.5.
  // A whole voxel out (−1 or 2) gives 0.
  const Case cases[] = {{0.0f, 2.0f}, {1.0f, 4.0f},  {0.5f, 3.0f},  {-0.5f, 1.0f},
                        {1.5f, 2.0f}, {0.25f, 2.5f}, {-1.0f, 0.0f}, {2.0f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_FLOAT_EQ(pair.linear(c.x, 0.0f, 0.0f), c.expected);
    EXPECT_FLOAT_EQ(pair.linear(glm::vec3(c.x, 0.0f, 0.0f)), c.expected);
  }
  const Volume<float> volume = numbered(5, 4, 3);
  // On the integer grid linear returns the element itself: 2 + 30 + 100 = 132.
  EXPECT_EQ(volume.linear(2.0f, 3.0f, 1.0f), 132.0f);
  // Sampling exactly at the last centre must return that voxel's value (4 at x = 4), even though
  // its upper neighbour lies outside.
  EXPECT_EQ(volume.linear(float(volume.nx() - 1), 0.0f, 0.0f), 4.0f);
}

// Volumes of size 6 x 5 x 4 are sampled at 2000 random points from −2 to 8 on each axis; each
// result is compared with trilinearReference evaluated in long double.
template <class T>
void checkLinearAgainstTrilinearReference(long double tolerance) {
  // A fixed seed keeps the sample points identical from run to run.
  std::mt19937 random(51);
  const Volume<T> volume = randomVolume<T>(glm::ivec3(6, 5, 4), random);
  // Inside, across the border (down to a whole voxel out) and beyond.
  std::uniform_real_distribution<float> position(-2.0f, 8.0f);
  for (int trial = 0; trial < 2000; ++trial) {
    const glm::vec3 p(position(random), position(random), position(random));
    SCOPED_TRACE(printed(p.x) + " " + printed(p.y) + " " + printed(p.z));
    const long double expected = trilinearReference(volume, p.x, p.y, p.z);
    EXPECT_NEAR(static_cast<long double>(volume.linear(p)), expected, tolerance);
  }
}

TEST(VolumeLinear, FloatMatchesLongDoubleTrilinearFormula) {
  // The tolerance follows the precision of the element type: 1e-5 for float, 1e-12 for double.
  checkLinearAgainstTrilinearReference<float>(1e-5L);
}

TEST(VolumeLinear, DoubleMatchesLongDoubleTrilinearFormula) {
  checkLinearAgainstTrilinearReference<double>(1e-12L);
}

// NaN, infinities, huge values and positions a whole voxel outside a size-3 axis (3 and −1) must
// give 0 for floating and integer element types alike.
TEST(VolumeLinear, NonFiniteAndFarCoordinatesGiveZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Volume<float> floats(3, 3, 3, 5.0f);
  const Volume<double> doubles(3, 3, 3, 5.0);
  const Volume<unsigned short> shorts(3, 3, 3, 5);
  // Each bad coordinate is tried on x, y and z in turn, with the other two at the centre.
  for (float bad : {nan, inf, -inf, 1e30f, -1e30f, 3.0f, -1.0f}) {
    SCOPED_TRACE(bad);
    for (const glm::vec3 p : {glm::vec3(bad, 1, 1), glm::vec3(1, bad, 1), glm::vec3(1, 1, bad)}) {
      EXPECT_EQ(floats.linear(p), 0.0f);
      EXPECT_EQ(doubles.linear(p), 0.0);
      EXPECT_EQ(shorts.linear(p), 0);
    }
  }
  // Just inside the cut-off the zero continuation still gives a share of the border voxel.
  EXPECT_NEAR(floats.linear(-0.75f, 1.0f, 1.0f), 1.25f, 1e-6f);
  EXPECT_NEAR(floats.linear(1.0f, 2.75f, 1.0f), 1.25f, 1e-6f);
}

// Integer element types return the neighbour at the lower corner of the cell instead of
// interpolating.
TEST(VolumeLinear, IntegerTypesReturnTheLowerCornerNeighbour) {
  Volume<unsigned short> shorts(3, 3, 2);
  Volume<unsigned char> chars(3, 3, 2);
  for (int i = 0; i < 18; ++i) {
    shorts[i] = static_cast<unsigned short>(1000 + i);
    chars[i] = static_cast<unsigned char>(i);
  }
  // (1.9, 0.2, 0.99) lies in the cell whose lower corner is (1, 0, 0), whatever the fractions.
  EXPECT_EQ(shorts.linear(1.9f, 0.2f, 0.99f), shorts.at(1, 0, 0));
  EXPECT_EQ(shorts.linear(0.0f, 2.5f, 1.5f), shorts.at(0, 2, 1));
  EXPECT_EQ(chars.linear(2.7f, 1.1f, 0.5f), chars.at(2, 1, 0));
  // At x = −0.5 the lower corner is x = −1, outside the volume, so the result is 0 and not element
  // (0, 1, 0).
  EXPECT_EQ(chars.linear(-0.5f, 1.0f, 0.0f), 0);
}

// resize keeps the old content centred, with an offset of (new − old) / 2 per axis and zeros where
// no old voxel lands.
TEST(VolumeResize, CentredGrowShrinkAndReshape) {
  Volume<float> square(2, 2, 1);
  for (int i = 0; i < 4; ++i) square[i] = float(i + 1);
  // Growing 2 x 2 to 4 x 4 puts the old block at offset 1 on x and y.
  Volume<float> grown = square;
  grown.resize(4, 4, 1);
  ASSERT_EQ(grown.dimensions(), glm::ivec3(4, 4, 1));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool inner = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      EXPECT_EQ(grown.at(x, y, 0), inner ? square.at(x - 1, y - 1, 0) : 0.0f) << x << "," << y;
    }
  // Shrinking back with offset −1 restores exactly the original square.
  grown.resize(glm::ivec3(2, 2, 1));
  EXPECT_EQ(grown, square);

  struct Case {
    int oldCount;
    int newCount;
    std::vector<float> expected;
  };
  // Elements 1..old; offsets (new − old) / 2 truncated toward zero: −1 for 5 → 2, +2 for
  // 1 → 6, −2 for 6 → 1.
  const Case cases[] = {{5, 2, {2, 3}}, {1, 6, {0, 0, 1, 0, 0, 0}}, {6, 1, {3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(printed(c.oldCount) + " -> " + printed(c.newCount));
    Volume<float> row(c.oldCount, 1, 1);
    for (int i = 0; i < c.oldCount; ++i) row[i] = float(i + 1);
    row.resize(c.newCount, 1, 1);
    EXPECT_EQ(std::vector<float>(row.data(), row.data() + row.size()), c.expected);
  }

  // With an unchanged element count the block itself is kept and read as it stands, not recentred:
  // the stored 0 1 2 3 10 11 12 13 becomes four rows of two.
  Volume<float> flat = numbered(4, 2, 1);
  const float* block = flat.data();
  flat.resize(2, 4, 1);
  EXPECT_EQ(flat.data(), block);
  EXPECT_EQ(flat.dimensions(), glm::ivec3(2, 4, 1));
  const std::vector<float> expected = {0, 1, 2, 3, 10, 11, 12, 13};
  EXPECT_EQ(std::vector<float>(flat.data(), flat.data() + 8), expected);
}

TEST(VolumeResize, GrowingAcrossAllAxesPutsEveryVoxelAtItsOffset) {
  const Volume<float> volume = numbered(3, 2, 2);
  Volume<float> grown = volume;
  grown.resize(8, 5, 3);  // offsets 2, 1, 0
  // All values are small integers, so the double sums are exact and equal only if every other
  // voxel is 0.
  double sum = 0;
  for (std::int64_t i = 0; i < grown.size(); ++i) sum += grown[i];
  double expectedSum = 0;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(grown.at(x + 2, y + 1, z), volume.at(x, y, z));
        expectedSum += volume.at(x, y, z);
      }
  EXPECT_EQ(sum, expectedSum);  // zeros everywhere else
}

// transposeXY swaps the x and y axes slice by slice, leaving z alone, so applying it twice gives
// the original.
TEST(VolumeShape, TransposeXYSwapsRowsAndColumnsAndTwiceRestores) {
  const Volume<float> volume = numbered(3, 2, 2);
  const Volume<float> transposed = volume.transposeXY();
  ASSERT_EQ(transposed.dimensions(), glm::ivec3(2, 3, 2));
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(transposed.at(y, x, z), volume.at(x, y, z));
  EXPECT_EQ(transposed.transposeXY(), volume);
}

// Among equal candidates min and max keep the element met first in storage order.
TEST(VolumeStatistics, MinMaxKeepTheEarliestOfEqualCandidates) {
  Volume<float> values(3, 1, 1);
  values[0] = 3.0f;
  values[1] = 1.0f;
  values[2] = 1.0f;
  EXPECT_EQ(values.min(), 1.0f);
  EXPECT_EQ(values.max(), 3.0f);
  // Zeros of both signs compare equal: the earlier one is returned.
  Volume<float> zeros(2, 1, 1);
  zeros[0] = -0.0f;
  zeros[1] = 0.0f;
  EXPECT_TRUE(std::signbit(zeros.min()));
  EXPECT_TRUE(std::signbit(zeros.max()));
  // A single element is both the minimum and the maximum.
  EXPECT_EQ(Volume<double>(1, 1, 1, 4.0).min(), 4.0);
}

// The in-place min and max take the element-wise minimum or maximum with another volume of the
// same size; on a tie the volume's own element stays.
TEST(VolumeStatistics, InPlaceMinMaxKeepTheirOwnElementOnEquality) {
  Volume<float> own(2, 1, 1);
  own[0] = 1.0f;
  own[1] = 5.0f;
  Volume<float> other(2, 1, 1, 2.0f);
  Volume<float> smaller = own;
  smaller.min(other);
  EXPECT_EQ(smaller[0], 1.0f);
  EXPECT_EQ(smaller[1], 2.0f);
  Volume<float> larger = own;
  larger.max(other);
  EXPECT_EQ(larger[0], 2.0f);
  EXPECT_EQ(larger[1], 5.0f);

  // −0 and +0 compare equal, so both calls keep −0; the value returned by min(other) and
  // max(other) is indexed directly.
  Volume<float> negativeZero(1, 1, 1, -0.0f);
  const Volume<float> positiveZero(1, 1, 1, 0.0f);
  EXPECT_TRUE(std::signbit(negativeZero.min(positiveZero)[0]));
  EXPECT_TRUE(std::signbit(negativeZero.max(positiveZero)[0]));
}

// mean adds the elements in the element type itself and then divides, so float loses precision and
// integer types wrap.
TEST(VolumeStatistics, MeanAccumulatesInTheElementType) {
  std::mt19937 random(7);
  const Volume<double> doubles = randomVolume<double>(glm::ivec3(5, 4, 3), random);
  long double sum = 0;
  for (std::int64_t i = 0; i < doubles.size(); ++i) sum += doubles[i];
  // The double mean must match a long double sum to 1e-13.
  EXPECT_NEAR(doubles.mean(), double(sum / doubles.size()), 1e-13);

  // 2^24 + 1 is not a float: a float sum of 2^24 and 1 stays 2^24.
  Volume<float> floats(2, 1, 1);
  floats[0] = 16777216.0f;
  floats[1] = 1.0f;
  EXPECT_EQ(floats.mean(), 8388608.0f);

  // 200 + 100 wraps to 44 in 8 bits; 44 / 2 = 22.
  Volume<unsigned char> chars(2, 1, 1);
  chars[0] = 200;
  chars[1] = 100;
  EXPECT_EQ(chars.mean(), 22);
  Volume<unsigned short> shorts(3, 1, 1, 65535);  // 3 · 65535 wraps to 65533
  EXPECT_EQ(shorts.mean(), 65533 / 3);
}

// Each operator is checked element by element against its formula, using the same a, b and scalar
// s for all cases.
TEST(VolumeArithmetic, ElementWiseOperationsMatchPerElementFormulas) {
  std::mt19937 random(11);
  const Volume<double> a = randomVolume<double>(glm::ivec3(4, 3, 2), random);
  Volume<double> b = randomVolume<double>(glm::ivec3(4, 3, 2), random);
  for (std::int64_t i = 0; i < b.size(); ++i)
    if (std::fabs(b[i]) < 0.5) b[i] = 0.5;  // keep the divisions tame
  const double s = 1.75;
  struct Case {
    const char* name;
    Volume<double> result;
    double (*expected)(double, double, double);
  };
  // Applies a compound operator to a fresh copy of a, so every case starts from the same data.
  const auto compound = [&](auto operation) {
    Volume<double> copy = a;
    operation(copy);
    return copy;
  };
  const Case cases[] = {
      {"+v", +a, [](double x, double, double) { return x; }},
      {"-v", -a, [](double x, double, double) { return -x; }},
      {"v+s", a + s, [](double x, double, double k) { return x + k; }},
      {"v-s", a - s, [](double x, double, double k) { return x - k; }},
      {"v*s", a * s, [](double x, double, double k) { return x * k; }},
      {"v/s", a / s, [](double x, double, double k) { return x / k; }},
      {"v+=s", compound([&](Volume<double>& v) { v += s; }),
       [](double x, double, double k) { return x + k; }},
      {"v-=s", compound([&](Volume<double>& v) { v -= s; }),
       [](double x, double, double k) { return x - k; }},
      {"v*=s", compound([&](Volume<double>& v) { v *= s; }),
       [](double x, double, double k) { return x * k; }},
      {"v/=s", compound([&](Volume<double>& v) { v /= s; }),
       [](double x, double, double k) { return x / k; }},
      {"v+w", a + b, [](double x, double y, double) { return x + y; }},
      {"v-w", a - b, [](double x, double y, double) { return x - y; }},
      {"v*w", a * b, [](double x, double y, double) { return x * y; }},
      {"v/w", a / b, [](double x, double y, double) { return x / y; }},
      {"v+=w", compound([&](Volume<double>& v) { v += b; }),
       [](double x, double y, double) { return x + y; }},
      {"v-=w", compound([&](Volume<double>& v) { v -= b; }),
       [](double x, double y, double) { return x - y; }},
      {"v*=w", compound([&](Volume<double>& v) { v *= b; }),
       [](double x, double y, double) { return x * y; }},
      {"v/=w", compound([&](Volume<double>& v) { v /= b; }),
       [](double x, double y, double) { return x / y; }},
      {"square", a.square(), [](double x, double, double) { return x * x; }},
      {"sqrt", (a * a).sqrt(), [](double x, double, double) { return std::fabs(x); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.result.dimensions(), a.dimensions());
    // The tolerance is relative: 1e-14 times one plus the result's magnitude.
    for (std::int64_t i = 0; i < a.size(); ++i)
      EXPECT_NEAR(c.result[i], c.expected(a[i], b[i], s), 1e-14 * (1 + std::fabs(c.result[i])));
  }
}

// Unsigned element types keep their modular arithmetic, and division and sqrt truncate.
TEST(VolumeArithmetic, IntegerTypesWrapAndTruncate) {
  Volume<unsigned char> chars(3, 1, 1);
  chars[0] = 200;
  chars[1] = 16;
  chars[2] = 0;
  // 200 + 100 = 300, and 300 − 256 = 44.
  EXPECT_EQ((chars + static_cast<unsigned char>(100))[0], 44);
  EXPECT_EQ((chars * static_cast<unsigned char>(16))[1], 0);
  // Negation of 16 wraps to 256 − 16 = 240; 0 − 1 wraps to 255.
  EXPECT_EQ((-chars)[1], 240);
  EXPECT_EQ((chars - static_cast<unsigned char>(1))[2], 255);
  // 200 / 3 truncates to 66; sqrt(200) ≈ 14.14 truncates to 14.
  EXPECT_EQ((chars / static_cast<unsigned char>(3))[0], 66);
  EXPECT_EQ(chars.square()[1], 0);
  EXPECT_EQ(chars.sqrt()[0], 14);
  Volume<unsigned short> shorts(1, 1, 1, 65535);
  EXPECT_EQ(shorts.square()[0], 1);  // 65535² mod 65536, with no int overflow on the way
  EXPECT_EQ((shorts * shorts)[0], 1);
  // sqrt(99) ≈ 9.95 truncates to 9.
  EXPECT_EQ(Volume<unsigned short>(1, 1, 1, 99).sqrt()[0], 9);
}

// A copy owns its own block; a move hands the block over, leaves the source's data() null and
// keeps its dimensions.
TEST(VolumeLifecycle, CopiesAreDeepAndMovesLeaveTheDimensionsWithoutData) {
  Volume<float> original = numbered(3, 2, 1);
  Volume<float> copy = original;
  EXPECT_NE(copy.data(), original.data());
  copy.at(0, 0, 0) = -1.0f;
  EXPECT_EQ(original.at(0, 0, 0), 0.0f);

  const float* block = original.data();
  Volume<float> moved = std::move(original);
  EXPECT_EQ(moved.data(), block);
  EXPECT_EQ(original.data(), nullptr);  // NOLINT(bugprone-use-after-move): the rule under test
  EXPECT_EQ(original.dimensions(), glm::ivec3(3, 2, 1));

  // A moved-from volume may be assigned to, also with its old (block-less) size.
  original = copy;
  EXPECT_EQ(original, copy);
  Volume<float> other = std::move(original);
  original = Volume<float>(5, 1, 1, 2.0f);
  EXPECT_EQ(original, Volume<float>(5, 1, 1, 2.0f));

  // Copy-assigning into a larger volume and move-assigning one of another size must both take the
  // new dimensions.
  Volume<float> target(7, 7, 7, 1.0f);
  target = copy;
  EXPECT_EQ(target, copy);
  target = Volume<float>(2, 1, 1, 3.0f);
  EXPECT_EQ(target.dimensions(), glm::ivec3(2, 1, 1));
  EXPECT_EQ(target[1], 3.0f);
}

// copyData reads size() elements in storage order, so the last value, 8, lands at (1, 1, 1).
TEST(VolumeLifecycle, FillCopyAndCompare) {
  Volume<double> volume(2, 2, 2, 0.0);
  const double values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  volume.copyData(values);
  EXPECT_EQ(volume.at(1, 1, 1), 8.0);
  Volume<double> same(glm::ivec3(2, 2, 2));
  same.copyData(values);
  EXPECT_TRUE(volume == same);
  same.at(0, 1, 0) = 0;
  EXPECT_TRUE(volume != same);
  same.setAll(2.5);
  EXPECT_EQ(same, Volume<double>(glm::ivec3(2, 2, 2), 2.5));
  // Equal element counts are not enough: 2 x 4 and 4 x 2 volumes differ.
  EXPECT_NE(Volume<double>(2, 4, 1, 1.0), Volume<double>(4, 2, 1, 1.0));
  // Equality compares elements with ==, so a NaN element makes a volume unequal to itself.
  Volume<double> withNaN(1, 1, 1, std::nan(""));
  EXPECT_FALSE(withNaN == withNaN);
  EXPECT_EQ(Volume<float>(), Volume<float>(0, 0, 0));
}

// MRVolume adds a field of view to a Volume; copies carry the field of view and get their own
// data.
TEST(VolumeLifecycle, MRVolumeCarriesItsFieldOfView) {
  const MRVolume<float> mr(numbered(4, 2, 1), glm::vec3(8.0f, 3.0f, 2.5f));
  EXPECT_EQ(mr.fov, glm::vec3(8.0f, 3.0f, 2.5f));
  EXPECT_EQ(static_cast<const Volume<float>&>(mr), numbered(4, 2, 1));
  MRVolume<float> copy = mr;
  copy.at(0, 0, 0) = 9.0f;
  EXPECT_EQ(copy.fov, mr.fov);
  EXPECT_EQ(mr.at(0, 0, 0), 0.0f);
  EXPECT_EQ(MRVolume<float>().fov, glm::vec3(0.0f));
}

// Rows, slices and elements are printed in full up to a count of 3; the 5 elements, 4 rows and 4
// slices shown here are cut to the first two, an ellipsis and the last one.
TEST(VolumePrintout, WholeTexts) {
  Volume<float> five(5, 1, 1);
  for (int i = 0; i < 5; ++i) five[i] = float(i + 1) + 0.5f;
  EXPECT_EQ(printed(five), "volume (5x1x1):\n  slice 0:\n    [1.5 2.5 ... 5.5]");
  EXPECT_EQ(printed(numbered(3, 1, 1)), "volume (3x1x1):\n  slice 0:\n    [0 1 2]");
  EXPECT_EQ(printed(Volume<float>()), "empty volume");
  // A volume with any zero dimension prints as empty.
  EXPECT_EQ(printed(Volume<double>(0, 4, 2)), "empty volume");
  EXPECT_EQ(printed(numbered(2, 4, 4)),
            "volume (2x4x4):"
            "\n  slice 0:\n    [0 1]\n    [10 11]\n     ...\n    [30 31]"
            "\n  slice 1:\n    [100 101]\n    [110 111]\n     ...\n    [130 131]"
            "\n   ..."
            "\n  slice 3:\n    [300 301]\n    [310 311]\n     ...\n    [330 331]");
  EXPECT_EQ(printed(numbered(1, 3, 1)), "volume (1x3x1):\n  slice 0:\n    [0]\n    [10]\n    [20]");
}

// Elements go through the stream's own formatting: the default precision of 6 gives 3.14159, while
// fixed with precision 2 gives 3.14.
TEST(VolumePrintout, UsesTheStreamsFormattingAndRawCharacters) {
  const Volume<double> pi(1, 1, 1, 3.14159265358979);
  EXPECT_EQ(printed(pi), "volume (1x1x1):\n  slice 0:\n    [3.14159]");
  std::ostringstream fixed;
  fixed << std::fixed << std::setprecision(2) << pi;
  EXPECT_EQ(fixed.str(), "volume (1x1x1):\n  slice 0:\n    [3.14]");

  Volume<unsigned char> letters(3, 1, 1);
  letters[0] = 'A';
  letters[1] = 'b';
  letters[2] = '7';
  // unsigned char elements are written as characters, whereas unsigned short elements are written
  // as numbers.
  EXPECT_EQ(printed(letters), "volume (3x1x1):\n  slice 0:\n    [A b 7]");
  EXPECT_EQ(printed(Volume<unsigned short>(2, 1, 1, 65535)),
            "volume (2x1x1):\n  slice 0:\n    [65535 65535]");
}

// checkedElementCount accepts at most 2147483647 elements and throws std::length_error above that
// or for any negative dimension.
TEST(ElementCounts, CapIsTheLargestSigned32BitCount) {
  EXPECT_EQ(checkedElementCount(2147483647), 2147483647);
  EXPECT_EQ(checkedElementCount(2147483647, 1, 1), 2147483647);
  // 46340² = 2147395600 fits; 46341² = 2147488281 does not.
  EXPECT_EQ(checkedElementCount(46340, 46340, 1), 2147395600);
  // A zero dimension makes the product 0, so even two maximal dimensions are accepted.
  EXPECT_EQ(checkedElementCount(0, 2147483647, 2147483647), 0);
  EXPECT_EQ(checkedElementCount(512, 512, 512), 134217728);
  // 65536 · 32768 is exactly 2³¹, one above the cap; a single dimension of 2⁴⁰ is refused although
  // another dimension is 0.
  const std::int64_t refused[][3] = {
      {2147483648LL, 1, 1}, {65536, 32768, 1}, {46341, 46341, 1}, {65535, 65535, 65535},
      {-1, 1, 1},           {1, 1, -5},        {0, -1, 0},        {1LL << 40, 0, 1}};
  for (const auto& dims : refused) {
    SCOPED_TRACE(printed(dims[0]) + " " + printed(dims[1]) + " " + printed(dims[2]));
    EXPECT_THROW(checkedElementCount(dims[0], dims[1], dims[2]), std::length_error);
  }
}

// Every constructor, the MRVolume constructor and resize must throw before allocating; a failed
// resize leaves the volume unchanged.
TEST(ElementCounts, VolumesRefuseUnsafeSizesBeforeAllocating) {
  const glm::ivec3 refused[] = {glm::ivec3(-1, 2, 2), glm::ivec3(65536, 32768, 1),
                                glm::ivec3(65535, 65535, 65535), glm::ivec3(2, 2, -3)};
  for (const glm::ivec3& dims : refused) {
    SCOPED_TRACE(printed(dims.x) + " " + printed(dims.y) + " " + printed(dims.z));
    EXPECT_THROW(Volume<float>{dims}, std::length_error);
    EXPECT_THROW(Volume<float>(dims.x, dims.y, dims.z), std::length_error);
    EXPECT_THROW(Volume<double>(dims, 1.0), std::length_error);
    EXPECT_THROW(Volume<unsigned char>(dims.x, dims.y, dims.z, 1), std::length_error);
    EXPECT_THROW(MRVolume<float>(Volume<float>(dims), glm::vec3(1.0f)), std::length_error);
    Volume<unsigned short> kept(2, 1, 1, 9);
    EXPECT_THROW(kept.resize(dims), std::length_error);
    EXPECT_EQ(kept, Volume<unsigned short>(2, 1, 1, 9));
  }
  // The error text has to contain the refused dimensions in the form "nx x ny x nz".
  std::string message;
  try {
    Volume<float>(65536, 32768, 1);
  } catch (const std::length_error& error) {
    message = error.what();
  }
  EXPECT_NE(message.find("65536 x 32768 x 1"), std::string::npos) << message;
}

}  // namespace
