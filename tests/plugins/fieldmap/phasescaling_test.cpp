// Phase scalings, the complex merge and the threshold mask builders, against naive long-double
// formulas written here.
#include "phasescaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "displayfuncs.h"
#include "thresholdmasks.h"
#include "zr/host_api.h"
#include "zrsim/host.h"

namespace {

using namespace morvane;

// The routines' own digits of pi.
constexpr long double kPi = 3.14159265358979L;
constexpr long double kTwoPi = 6.28318530717958L;

template <typename T>
void fill(datahandler<T>& image, std::int64_t nx, std::int64_t ny, std::int64_t nz, std::int64_t nt,
          const std::vector<double>& values) {
  image.nx = nx;
  image.ny = ny;
  image.nz = nz;
  image.nt = nt;
  image.nvox = nx * ny * nz * nt;
  ASSERT_EQ(values.size(), std::size_t(image.nvox));
  image.allocatedata(image.nvox);
  for (std::size_t i = 0; i < values.size(); ++i) image.data[i] = static_cast<T>(values[i]);
}

// [min0, max0] (0 included) onto [lo, hi], in long double.
long double linear(long double v, long double min0, long double max0, long double lo,
                   long double hi) {
  return lo + (v - min0) * (hi - lo) / (max0 - min0);
}

class FieldmapPhaseScaling : public ::testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
  }
};

TEST_F(FieldmapPhaseScaling, LinearScalingToRadians) {
  const struct {
    const char* title;
    std::vector<double> values;
    double min0, max0;
  } cases[] = {
      // 12-bit scanner phase: 0 and 4095 become the ends.
      {"0..4095", {0, 1, 2047, 2048, 4094, 4095}, 0, 4095},
      // Already radians, both signs: the smallest and largest become -pi and pi.
      {"both signs", {-1.5, 0.2, 2.9, -0.7, 1.0, 0.0}, -1.5, 2.9},
      // All positive: measured from 0, so 0 (not 10) maps to -pi.
      {"positive", {10, 20, 30, 40, 50, 60}, 0, 60},
      {"negative", {-10, -20, -30, -40, -50, -60}, -60, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    datahandler<double> image;
    fill(image, 3, 2, 1, 1, c.values);
    data2radians(&image);
    datahandler<float> single;
    fill(single, 3, 2, 1, 1, c.values);
    float2radians(&single);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      const long double expected = linear(c.values[i], c.min0, c.max0, -kPi, kPi);
      EXPECT_NEAR(image.data[i], double(expected), 4e-15) << i;
      EXPECT_NEAR(single.data[i], double(expected), 4e-7) << i;
    }
  }
  datahandler<double> ends;
  fill(ends, 2, 1, 1, 1, {0, 4095});
  data2radians(&ends);
  EXPECT_EQ(ends.data[0], -3.14159265358979);
  EXPECT_NEAR(ends.data[1], 3.14159265358979, 1e-15);

  // An empty image passes through.
  datahandler<double> empty;
  data2radians(&empty);
  data2hertz(&empty);
  EXPECT_EQ(empty.data, nullptr);
}

TEST_F(FieldmapPhaseScaling, HertzDividesByTheRoutinesTwoPi) {
  datahandler<double> image;
  fill(image, 4, 1, 1, 1, {3.14159265358979, -3.14159265358979, 1.0, 0.0});
  data2hertz(&image);
  EXPECT_EQ(image.data[0], 0.5);
  EXPECT_EQ(image.data[1], -0.5);
  EXPECT_NEAR(image.data[2], double(1.0L / kTwoPi), 1e-16);
  EXPECT_EQ(image.data[3], 0.0);
  const auto log = zrsim::logLines();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "Convert to Hertz representation...");
  EXPECT_EQ(log[1].rfind("Values of data before scaling to Hertz:\n\tMaximum: 3.141593\n", 0), 0u)
      << log[1];
  EXPECT_EQ(log[2].rfind("Values of data after scaling to Hertz:\n\tMaximum: 0.500000\n", 0), 0u)
      << log[2];
}

TEST_F(FieldmapPhaseScaling, FourScalingMethodsOnTheFirstVolume) {
  // Two volumes of four values; the second must stay as it is for methods 2 to 4.
  const std::vector<double> values = {-0.5, 2048, 100, 0, 7, -3, 4000, 1};
  float lowest = 0, highest = 0;  // over all values, 0 included, single precision
  for (double v : values) {
    lowest = std::min(lowest, float(v));
    highest = std::max(highest, float(v));
  }
  auto method2 = [](long double v) {
    const long double a = std::asin(std::sin(v));
    return a < 0 ? a + kTwoPi : a;
  };
  auto method3 = [&](long double v) {
    return kTwoPi * (v - lowest) / ((long double)highest - lowest) - kPi;
  };
  auto method4 = [](long double v) { return v * kPi / 2048; };
  for (int method : {1, 2, 3, 4, 0, 5}) {
    SCOPED_TRACE(method);
    datahandler<double> image;
    fill(image, 2, 2, 1, 2, values);
    data2radians(&image, method);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const long double v = values[i];
      long double expected = v;
      if (method == 1) expected = linear(v, lowest, highest, -kPi, kPi);
      if (i < 4 && method == 2) expected = method2(v);
      if (i < 4 && method == 3) expected = method3(v);
      if (i < 4 && method == 4) expected = method4(v);
      EXPECT_NEAR(image.data[i], double(expected), 1e-14) << i;
    }
    const auto log = zrsim::logLines();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "Scale to radians between -pi and pi...");
    EXPECT_EQ(log[1].rfind("Values of data:", 0), 0u);
    EXPECT_EQ(log[2], displayFuncs::getScale2RadString(method));
    EXPECT_EQ(log[3].rfind("Values of data:", 0), 0u);
    zrsim::reset();
  }
  // The edge values: method 4 maps 2048 to pi, method 2 maps -0.5 to 2 pi - 0.5.
  datahandler<double> image;
  fill(image, 2, 1, 1, 1, {2048, -0.5});
  data2radians(&image, 4);
  EXPECT_EQ(image.data[0], 3.14159265358979);
  datahandler<double> folded;
  fill(folded, 1, 1, 1, 1, {-0.5});
  data2radians(&folded, 2);
  EXPECT_NEAR(folded.data[0], 6.28318530717958 - 0.5, 1e-15);
  // Method 3 on an all-zero image: no range, the zeros stay.
  datahandler<double> zeros;
  fill(zeros, 2, 1, 1, 1, {0, 0});
  data2radians(&zeros, 3);
  EXPECT_EQ(zeros.data[0], 0.0);
  EXPECT_EQ(zeros.data[1], 0.0);
}

TEST_F(FieldmapPhaseScaling, MergeToComplex) {
  const std::vector<double> magnitude = {1, 2, 3, 4}, phase = {0, 1000, 2000, 4000};
  datahandler<double> first, second;
  fill(first, 2, 2, 1, 1, magnitude);
  fill(second, 2, 2, 1, 1, phase);
  auto rectangular = merge2complex(&first, &second, '0');
  ASSERT_TRUE(rectangular);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rectangular[i].real(), magnitude[i]);
    EXPECT_EQ(rectangular[i].imag(), phase[i]);
  }
  // Polar: the phase is first brought to radians.
  auto polar = merge2complex(&first, &second, '1');
  ASSERT_TRUE(polar);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(polar[i].real(), magnitude[i]);
    EXPECT_NEAR(polar[i].imag(), double(linear(phase[i], 0, 4000, -kPi, kPi)), 4e-15);
  }
  EXPECT_EQ(second.data[3], polar[3].imag());
  // A second image with fewer values than the first gives nothing, and reads nothing past it.
  datahandler<double> shorter;
  fill(shorter, 3, 1, 1, 1, {1, 2, 3});
  EXPECT_FALSE(merge2complex(&first, &shorter, '1'));
  EXPECT_EQ(shorter.data[2], 3.0);
}

TEST_F(FieldmapPhaseScaling, MaskBuilders) {
  // Two volumes; the mask is made from the first.
  const std::vector<double> magnitude = {199.9, 200.0, 200.1, 4000, -5,  299.9, 300.0, 300.1,
                                         999,   999,   999,   999,  999, 999,   999,   999};
  const struct {
    double threshold, onvalue;
    std::vector<double> mask;
  } cases[] = {
      {200.0, 4000.0, {0, 0, 4000, 4000, 0, 4000, 4000, 4000}},
      {20.0, 255.0, {255, 255, 255, 255, 0, 255, 255, 255}},
      // Far below any 16-bit value: 300 is used instead.
      {-40000.0, 1.0, {0, 0, 0, 1, 0, 0, 0, 1}},
      {-32768.0, 1.0, {1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    datahandler<double> source;
    fill(source, 4, 2, 1, 2, magnitude);
    source.voxelsize[0] = 2.5f;
    source.name.assign("/d/magn.fmr");
    const auto mask = segmentdatahandlerobject(&source, c.threshold, c.onvalue);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->nx, 4);
    EXPECT_EQ(mask->ny, 2);
    EXPECT_EQ(mask->nz, 1);
    EXPECT_EQ(mask->nt, 1);
    EXPECT_EQ(mask->nvox, 8);
    EXPECT_EQ(mask->voxelsize[0], 2.5f);
    EXPECT_EQ(mask->name.str(), "/d/magn.fmr");
    EXPECT_EQ(mask->status, 89);
    EXPECT_EQ(std::vector<double>(mask->data, mask->data + 8), c.mask);
    EXPECT_EQ(source.data[1], 200.0);  // the source is not changed
    EXPECT_EQ(zrsim::logLines().back().rfind("Values of mask:", 0), 0u);
  }
  // In place: values above the threshold become the threshold, on every volume.
  datahandler<double> image;
  fill(image, 4, 2, 1, 2, magnitude);
  EXPECT_EQ(segmentdatahandlerobject(&image, -40000.0), &image);
  const std::vector<double> expected = {0,   0,   0,   300, 0,   0,   0,   300,
                                        300, 300, 300, 300, 300, 300, 300, 300};
  EXPECT_EQ(std::vector<double>(image.data, image.data + 16), expected);
  EXPECT_EQ(zrsim::logLines().back().rfind("Values of Data:", 0), 0u);
}

}  // namespace
