// The image container: extremes measured from 0, the summary text, the linear scalings, the
// casts of every element type, the 16-bit store, the time-space split, volume and slice
// order, the position and the header copy. Expected values are typed or computed here in long
// double from the closed forms, never taken from the container.
#include "datahandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using morvane::datahandler;
using morvane::mat44d;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A container of the given shape owning a copy of the values.
template <typename T>
void Fill(datahandler<T>& c, const std::vector<T>& values, std::int64_t nx, std::int64_t ny = 1,
          std::int64_t nz = 1, std::int64_t nt = 1) {
  c.nx = nx;
  c.ny = ny;
  c.nz = nz;
  c.nt = nt;
  c.nvox = static_cast<std::int64_t>(values.size());
  auto array = std::make_unique<T[]>(values.size());
  std::copy(values.begin(), values.end(), array.get());
  c.adoptdata(std::move(array));
}

std::string Fixed(double v) {
  char text[512];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

TEST(Datahandler, CreatedEmpty) {
  datahandler<double> c;
  EXPECT_EQ(c.nx, 0);
  EXPECT_EQ(c.ny, 0);
  EXPECT_EQ(c.nz, 0);
  EXPECT_EQ(c.nt, 0);
  EXPECT_EQ(c.nvox, 0);
  EXPECT_EQ(c.bytespervalue, 2);
  for (float v : c.voxelsize) EXPECT_EQ(v, 0.0f);
  EXPECT_FALSE(c.hasposition);
  EXPECT_EQ(c.coordsys, 0);
  EXPECT_TRUE(c.nodata);
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(c.representation, 1);
  EXPECT_NE(c.status, morvane::STATUS_VALID);
  EXPECT_TRUE(c.name.empty());
}

TEST(Datahandler, OwnsOnlyWhatItAdopts) {
  // A viewed array is never freed (the sanitizers would report a delete of the stack array);
  // an adopted one is freed once (a leak or a double free would be reported too).
  double outside[3] = {1, 2, 3};
  {
    datahandler<double> view;
    view.viewdata(outside);
    EXPECT_TRUE(view.nodata);
    EXPECT_EQ(view.data, outside);
    view.allocatedata(4);
    EXPECT_FALSE(view.nodata);
    EXPECT_EQ(view.data[3], 0.0);
    view.viewdata(outside);  // releases the owned array first
    EXPECT_TRUE(view.nodata);
  }
  EXPECT_EQ(outside[2], 3.0);

  datahandler<double> owner;
  Fill(owner, {4.0, 5.0}, 2);
  datahandler<double> moved(std::move(owner));
  EXPECT_TRUE(owner.nodata);
  EXPECT_EQ(owner.data, nullptr);
  ASSERT_FALSE(moved.nodata);
  EXPECT_EQ(moved.data[1], 5.0);
  EXPECT_EQ(moved.nx, 2);
}

TEST(Datahandler, NameIsBoundedAndRefusedNotCut) {
  morvane::containername name;
  EXPECT_TRUE(name.assign(std::string(511, 'a')));
  EXPECT_EQ(name.str().size(), 511u);
  EXPECT_FALSE(name.assign(std::string(512, 'b')));
  EXPECT_EQ(name.str(), std::string(511, 'a'));  // unchanged, not cut
  EXPECT_TRUE(name.assign("/d/phase.nii"));
  EXPECT_STREQ(name.c_str(), "/d/phase.nii");
}

// Extremes from 0, range, sequential single-precision mean and the summary text.
struct SummaryCase {
  const char* label;
  std::vector<double> values;
  double max0, min0;
};

TEST(Datahandler, ExtremesRangeMeanAndSummary) {
  const SummaryCase cases[] = {
      {"all positive", {1, 2, 3, 4}, 4, 0},
      {"all negative", {-1, -5, -2}, 0, -5},
      {"mixed", {-2, 3, 0.5, 0}, 3, -2},
      {"one value", {7.25}, 7.25, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    datahandler<double> d;
    Fill(d, c.values, static_cast<std::int64_t>(c.values.size()));
    long double sum = 0;
    float floatSum = 0.0f;
    for (double v : c.values) {
      sum += v;
      floatSum = floatSum + static_cast<float>(v);
    }
    const double range = std::fabs(c.min0) + c.max0;
    EXPECT_EQ(d.getrange(), static_cast<float>(range));
    EXPECT_EQ(d.getmean(), floatSum / static_cast<float>(c.values.size()));
    const double mean = static_cast<double>(sum / c.values.size());
    EXPECT_EQ(d.displayintensityvalues("img"),
              "Values of img:\n\tMaximum: " + Fixed(c.max0) + "\n\tMinimum: " + Fixed(c.min0) +
                  "\n\tRange: " + Fixed(range) + "\n\tMean: " + Fixed(mean));

    datahandler<float> f;
    std::vector<float> floats(c.values.begin(), c.values.end());
    Fill(f, floats, static_cast<std::int64_t>(floats.size()));
    EXPECT_EQ(f.displayintensityvalues("img"), d.displayintensityvalues("img"));
  }
}

TEST(Datahandler, SummaryTextOfASmallCase) {
  datahandler<double> d;
  Fill(d, {1, 2, 3, 4}, 2, 2);
  EXPECT_EQ(d.displayintensityvalues("Values of current FMR"),
            "Values of Values of current FMR:\n\tMaximum: 4.000000\n\tMinimum: 0.000000\n\t"
            "Range: 4.000000\n\tMean: 2.500000");
}

TEST(Datahandler, EmptyImageHasNaNMean) {
  datahandler<double> d;
  const std::string text = d.displayintensityvalues("none");
  const std::string head =
      "Values of none:\n\tMaximum: 0.000000\n\tMinimum: 0.000000\n\tRange: 0.000000\n\tMean: ";
  ASSERT_EQ(text.substr(0, head.size()), head);
  EXPECT_TRUE(std::isnan(std::strtod(text.c_str() + head.size(), nullptr)))
      << text.substr(head.size());
  EXPECT_TRUE(std::isnan(d.getmean()));
  EXPECT_EQ(d.getrange(), 0.0f);
}

TEST(Datahandler, MeanAddsInSinglePrecisionOneValueAtATime) {
  // 2^24 + 1 rounds back to 2^24 in float: a sequential float sum loses every 1 after it,
  // a double or pairwise sum would not.
  datahandler<double> d;
  Fill(d, {16777216.0, 1.0, 1.0, 1.0}, 4);
  EXPECT_EQ(d.getmean(), 4194304.0f);
}

TEST(Datahandler, HugeAndNaNValuesInTheSummary) {
  // Each value prints with over 300 digits: the text must hold them all.
  datahandler<double> d;
  Fill(d, {1e308, -1e308, kNaN}, 3);
  const std::string text = d.displayintensityvalues("huge");
  EXPECT_EQ(text.substr(0, text.find("\n\tRange")),
            "Values of huge:\n\tMaximum: " + Fixed(1e308) + "\n\tMinimum: " + Fixed(-1e308));
  EXPECT_GT(text.size(), 600u);
  EXPECT_NE(text.find("\n\tRange: inf\n"), std::string::npos);
  const std::string meanText = text.substr(text.find("Mean: ") + 6);
  EXPECT_TRUE(meanText == "nan" || meanText == "-nan") << meanText;

  datahandler<float> f;
  Fill(f, {3.0e38f, -3.0e38f}, 2);
  EXPECT_NE(f.displayintensityvalues("f").find("Maximum: " + Fixed(double(3.0e38f))),
            std::string::npos);
}

// The linear map of [min0, max0] onto [lo, lo + |lo| + hi], expected values typed.
struct TormelCase {
  const char* label;
  std::vector<double> values;
  double lo, hi;
  std::vector<double> expected;
};

const double kPi = std::numbers::pi;

std::vector<TormelCase> TormelCases() {
  return {
      {"0..4095 onto +-pi", {0, 4095, 2047.5}, -kPi, kPi, {-kPi, kPi, 0}},
      {"both signs onto 0..100", {-10, 10, 0}, 0, 100, {0, 100, 50}},
      {"all positive: 0 is the minimum", {2, 4}, -1, 1, {0, 1}},
      {"all negative: 0 is the maximum", {-4, -2}, 0, 8, {0, 4}},
      {"all zero stays zero", {0, 0, 0}, -kPi, kPi, {0, 0, 0}},
  };
}

TEST(Datahandler, TormelScalingInPlace) {
  for (const auto& c : TormelCases()) {
    SCOPED_TRACE(c.label);
    datahandler<double> d;
    std::vector<double> values = c.values;
    d.scaleintensities_tormel(values.data(), std::ssize(values), c.lo, c.hi);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], c.expected[i], 1e-12);

    datahandler<float> f;
    std::vector<float> floats(c.values.begin(), c.values.end());
    f.scaleintensities_tormel(floats.data(), std::ssize(floats), c.lo, c.hi);
    for (size_t i = 0; i < floats.size(); ++i)
      EXPECT_NEAR(floats[i], c.expected[i], 4e-6 * (1 + std::fabs(c.expected[i])));

    // The 16-bit instance computes in single precision into a new array.
    datahandler<unsigned short> us;
    std::vector<float> input(c.values.begin(), c.values.end());
    const std::vector<float> out = us.scaleintensities_tormel(
        input.data(), std::ssize(input), static_cast<float>(c.lo), static_cast<float>(c.hi));
    ASSERT_EQ(out.size(), input.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(input[i], static_cast<float>(c.values[i]));
      EXPECT_NEAR(out[i], c.expected[i], 4e-5 * (1 + std::fabs(c.expected[i])));
      EXPECT_FALSE(std::isnan(out[i]));
    }
  }
}

TEST(Datahandler, TormelScalingOfNothingChangesNothing) {
  datahandler<double> d;
  std::vector<double> values = {5, 6};
  d.scaleintensities_tormel(values.data(), 0, 0, 1);
  d.scaleintensities_tormel(values.data(), -3, 0, 1);
  EXPECT_EQ(values, (std::vector<double>{5, 6}));
  datahandler<unsigned short> us;
  EXPECT_TRUE(us.scaleintensities_tormel(nullptr, 0, 0.0f, 1.0f).empty());
}

TEST(Datahandler, Tormel2WidensTheScaleBy1e12) {
  for (const auto& c : TormelCases()) {
    SCOPED_TRACE(c.label);
    datahandler<double> d;
    Fill(d, c.values, std::ssize(c.values));
    std::vector<double> out(c.values.size(), -99.0);
    ASSERT_TRUE(d.scaleintensities_tormel2(out.data(), c.lo, c.hi));
    long double max0 = 0, min0 = 0;
    for (double v : c.values) {
      max0 = std::max<long double>(max0, v);
      min0 = std::min<long double>(min0, v);
    }
    for (size_t i = 0; i < out.size(); ++i) {
      // With a range, lo + (v - min0) * (|lo| + hi + 1e-12) / (max0 - min0); without, v.
      const long double expected =
          max0 == min0 ? c.values[i]
                       : c.lo + (c.values[i] - min0) *
                                    (std::fabs((long double)c.lo) + c.hi + 1e-12L) / (max0 - min0);
      EXPECT_NEAR(out[i], static_cast<double>(expected), 1e-13 * (1 + std::fabs(c.expected[i])));
      EXPECT_EQ(d.data[i], c.values[i]);  // the container keeps its own values
    }
  }
  // The widening is visible at the top of 0..4095 onto +-pi.
  datahandler<double> d;
  Fill(d, {0, 4095}, 2);
  double out[2];
  ASSERT_TRUE(d.scaleintensities_tormel2(out, -kPi, kPi));
  EXPECT_GT(out[1] - kPi, 5e-13);
  EXPECT_LT(out[1] - kPi, 1.5e-12);

  datahandler<float> f;
  Fill(f, {0.0f, 4095.0f}, 2);
  float fout[2];
  ASSERT_TRUE(f.scaleintensities_tormel2(fout, -kPi, kPi));
  EXPECT_FLOAT_EQ(fout[0], static_cast<float>(-kPi));
  EXPECT_FLOAT_EQ(fout[1], static_cast<float>(kPi));
}

TEST(Datahandler, Tormel2NeedsData) {
  datahandler<double> none;
  double out[1] = {-1};
  EXPECT_FALSE(none.scaleintensities_tormel2(out, 0, 1));
  EXPECT_EQ(out[0], -1.0);
  // Data but no values: nothing to write, still true.
  datahandler<double> empty;
  empty.allocatedata(0);
  EXPECT_FALSE(empty.nodata);
  EXPECT_TRUE(empty.scaleintensities_tormel2(out, 0, 1));
  datahandler<float> f;
  float fout[1];
  EXPECT_FALSE(f.scaleintensities_tormel2(fout, 0, 1));
}

// cast2double and cast2float for every element type that has them.
template <typename T>
void CheckCasts(const std::vector<T>& values, const std::vector<double>& expected) {
  datahandler<T> c;
  Fill(c, values, std::ssize(values));
  const std::vector<double> asDouble = c.cast2double();
  ASSERT_EQ(asDouble.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(asDouble[i], expected[i]) << i;
  if constexpr (!std::is_same_v<T, float>) {
    const std::vector<float> asFloat = c.cast2float();
    ASSERT_EQ(asFloat.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(asFloat[i], static_cast<float>(expected[i])) << i;
  }
  // Without an array: nvox zeros.
  datahandler<T> none;
  none.nvox = 3;
  EXPECT_EQ(none.cast2double(), std::vector<double>(3, 0.0));
  if constexpr (!std::is_same_v<T, float>) {
    EXPECT_EQ(none.cast2float(), std::vector<float>(3));
  }
}

TEST(Datahandler, CastsOfEveryInstance) {
  CheckCasts<unsigned char>({0, 7, 255}, {0, 7, 255});
  CheckCasts<unsigned short>({0, 1234, 65535}, {0, 1234, 65535});
  CheckCasts<short>({-32768, -1, 32767}, {-32768, -1, 32767});
  CheckCasts<float>({-1.5f, 0.1f, 3e38f}, {-1.5, double(0.1f), double(3e38f)});
  CheckCasts<std::int32_t>({-5, 70000, -2147483647 - 1}, {-5, 70000, -2147483648.0});
  CheckCasts<unsigned int>({0u, 70000u, 4294967295u}, {0, 70000, 4294967295.0});
  CheckCasts<double>({-1e308, 0.1, 16777217.0}, {-1e308, 0.1, 16777217.0});
}

TEST(Datahandler, ViewedArraysAreReadByCast2DoubleButNotByCast2Float) {
  // The NIfTI loader views an image's voxels and converts them with cast2double; cast2float
  // gives zeros whenever the container does not own its array.
  std::int32_t voxels[2] = {-5, 70000};
  datahandler<std::int32_t> view;
  view.viewdata(voxels);
  view.nvox = 2;
  EXPECT_EQ(view.cast2double(), (std::vector<double>{-5, 70000}));
  EXPECT_EQ(view.cast2float(), (std::vector<float>{0, 0}));
  static_assert(sizeof(std::int32_t) == 4, "the NIfTI 32-bit instance reads 4-byte values");
}

TEST(Datahandler, Castfloat2nativeTruncatesAndSaturates) {
  struct Case {
    const char* label;
    std::vector<float> values;
    float lo, hi;
    std::vector<unsigned short> expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      // 1 -> 10/3 -> 3, 2 -> 20/3 -> 6: truncated toward zero, not rounded.
      {"truncated", {0, 1, 2, 3}, 0, 10, {0, 3, 6, 10}},
      // [-1, 1] onto [-100, 70000]: below 0 and above 65535 saturate.
      {"saturated", {-1, 1, 0}, -100, 70000, {0, 65535, 34950}},
      {"NaN stores 0", {nan, 4, 2}, 0, 100, {0, 100, 50}},
      {"all zero stays zero", {0, 0}, 0, 65535, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    datahandler<unsigned short> us;
    us.nx = std::ssize(c.values);
    us.ny = us.nz = us.nt = 1;
    us.nvox = us.nx;
    us.allocatedata(us.nvox);
    unsigned short* stored = us.castfloat2native(c.values.data(), c.lo, c.hi);
    ASSERT_EQ(stored, us.data);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(stored[i], c.expected[i]) << i;
  }
  // Without values nothing is stored.
  datahandler<unsigned short> us;
  us.nx = us.ny = us.nz = us.nt = 1;
  us.nvox = 1;
  us.allocatedata(1);
  us.data[0] = 77;
  EXPECT_EQ(us.castfloat2native(nullptr, 0, 1), us.data);
  EXPECT_EQ(us.data[0], 77);
}

TEST(Datahandler, SplitOnlyForTimeSpaceData) {
  // 3 voxels of 2 volumes, each voxel's volumes together: value = 10 * voxel + volume.
  datahandler<short> s;
  Fill<short>(s, {0, 1, 10, 11, 20, 21}, 3, 1, 1, 2);
  for (short representation : {0, 3, 4, 6, 5}) {
    SCOPED_TRACE(representation);
    std::vector<short> volume0(3, -1), volume1(3, -1);
    short* out[2] = {volume0.data(), volume1.data()};
    s.split(out, representation);
    if (representation == 5) {
      EXPECT_EQ(volume0, (std::vector<short>{0, 10, 20}));
      EXPECT_EQ(volume1, (std::vector<short>{1, 11, 21}));
    } else {
      EXPECT_EQ(volume0, std::vector<short>(3, -1));
      EXPECT_EQ(volume1, std::vector<short>(3, -1));
    }
  }
  // No voxels or no volumes: nothing happens.
  datahandler<short> flat;
  Fill<short>(flat, {1, 2}, 2, 1, 1, 0);
  std::vector<short> untouched(2, -1);
  short* out[1] = {untouched.data()};
  flat.split(out, 5);
  EXPECT_EQ(untouched, std::vector<short>(2, -1));
}

TEST(Datahandler, VolumeAndSliceOrder) {
  // 3 x 2 x 2 x 2, value = its own index ((t * nz + z) * ny + y) * nx + x.
  std::vector<double> values(24);
  for (int i = 0; i < 24; ++i) values[i] = i;
  datahandler<double> d;
  Fill(d, values, 3, 2, 2, 2);

  std::vector<double> volume(12, -1);
  d.getvol(1, volume.data());
  for (int i = 0; i < 12; ++i) EXPECT_EQ(volume[i], 12 + i);
  std::vector<double> slice(6, -1);
  d.getslice(1, slice.data());  // slice 1 of volume 0
  for (int i = 0; i < 6; ++i) EXPECT_EQ(slice[i], 6 + i);

  std::vector<double> in(12);
  for (int i = 0; i < 12; ++i) in[i] = 100 + i;
  d.setvol(0, in.data());
  for (int i = 0; i < 12; ++i) EXPECT_EQ(d.data[i], 100 + i);
  for (int i = 12; i < 24; ++i) EXPECT_EQ(d.data[i], i);

  // Indices outside the image copy nothing.
  std::vector<double> outside(12, -1);
  d.getvol(2, outside.data());
  d.getvol(-1, outside.data());
  d.getslice(2, outside.data());
  EXPECT_EQ(outside, std::vector<double>(12, -1));
  d.setvol(2, in.data());
  EXPECT_EQ(d.data[23], 23);
}

TEST(Datahandler, PositionSetAndRead) {
  datahandler<double> d;
  mat44d identity{};
  for (int i = 0; i < 4; ++i) identity[5 * i] = 1;
  EXPECT_EQ(d.getposition(), identity);  // none yet: a new identity
  EXPECT_FALSE(d.hasposition);
  datahandler<float> f;
  EXPECT_EQ(f.getposition(), identity);

  d.setposition(6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5f);
  EXPECT_TRUE(d.hasposition);
  EXPECT_EQ(d.coordsys, 6);
  EXPECT_EQ(d.getposition(), (mat44d{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5, 0, 0, 0, 1}));
}

TEST(Datahandler, CopyHeader) {
  datahandler<double> source;
  Fill(source, {1, 2, 3, 4, 5, 6}, 3, 2, 1, 1);
  source.bytespervalue = 8;
  source.voxelsize[0] = 1.5f;
  source.voxelsize[1] = 2.5f;
  source.voxelsize[2] = 3.5f;
  source.voxelsize[3] = 4.5f;
  source.representation = '0';

  {
    SCOPED_TRACE("without name or position");
    datahandler<double> copy;
    source.copyheader(&copy);
    EXPECT_EQ(copy.name.str(), "none");
    EXPECT_FALSE(copy.hasposition);
    EXPECT_EQ(copy.coordsys, 0);
    EXPECT_EQ(copy.status, morvane::STATUS_VALID);
    EXPECT_EQ(copy.nx, 3);
    EXPECT_EQ(copy.ny, 2);
    EXPECT_EQ(copy.nz, 1);
    EXPECT_EQ(copy.nt, 1);
    EXPECT_EQ(copy.nvox, 6);
    EXPECT_EQ(copy.bytespervalue, 8);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(copy.voxelsize[i], 1.5f + i);
    // Neither data nor ownership nor notation.
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_TRUE(copy.nodata);
    EXPECT_EQ(copy.representation, 1);
  }
  {
    SCOPED_TRACE("with name and position");
    ASSERT_TRUE(source.name.assign("/data/run1/phase.nii"));
    source.setposition(2, 0, 1, 0, 10, 0, 0, 1, 20, 1, 0, 0, 30);
    datahandler<double> copy;
    source.copyheader(&copy);
    EXPECT_EQ(copy.name.str(), "/data/run1/phase.nii");
    EXPECT_TRUE(copy.hasposition);
    EXPECT_EQ(copy.coordsys, 2);
    const mat44d expected = source.getposition();
    EXPECT_EQ(copy.getposition(), expected);
    // Its own matrix and name: changing the source leaves the copy as it was.
    source.setposition(2, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
    ASSERT_TRUE(source.name.assign("other"));
    EXPECT_EQ(copy.getposition(), expected);
    EXPECT_EQ(copy.name.str(), "/data/run1/phase.nii");
  }
  {
    SCOPED_TRACE("the longest name");
    ASSERT_TRUE(source.name.assign(std::string(511, 'n')));
    datahandler<double> copy;
    source.copyheader(&copy);
    EXPECT_EQ(copy.name.str(), std::string(511, 'n'));
  }
}

TEST(Datahandler, ComplexNotationsWithFullValues) {
  using C = std::complex<double>;
  datahandler<C> c;
  Fill<C>(c, {C(3, 4), C(-1, 0), C(0, -2.5), C(0.3, 0.4)}, 4);
  c.representation = '0';
  EXPECT_TRUE(c.rectangular2polar());
  EXPECT_EQ(c.representation, '0');  // the caller sets the notation
  const C polar[] = {C(5, std::atan2(4.0L, 3.0L)), C(1, kPi), C(2.5, -kPi / 2),
                     C(0.5, std::atan2(0.4L, 0.3L))};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(c.data[i].real(), polar[i].real(), 1e-15);
    EXPECT_NEAR(c.data[i].imag(), polar[i].imag(), 1e-15);  // not cut to a whole number
  }
  // The notation does not match: nothing changes, still true.
  EXPECT_TRUE(c.polar2rectangular());
  EXPECT_NEAR(c.data[0].real(), 5, 1e-15);

  c.representation = '1';
  EXPECT_TRUE(c.polar2rectangular());
  const C rectangular[] = {C(3, 4), C(-1, 0), C(0, -2.5), C(0.3, 0.4)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(c.data[i].real(), rectangular[i].real(), 1e-14);
    EXPECT_NEAR(c.data[i].imag(), rectangular[i].imag(), 1e-14);
  }
  EXPECT_TRUE(c.rectangular2polar());  // '1' is not rectangular
  EXPECT_NEAR(c.data[0].real(), 3, 1e-14);
}

}  // namespace
