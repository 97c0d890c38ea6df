// The toolbox's histograms, each routine's counts against counts computed here from the values,
// through the stand-in host; VMR files for the direct reader written byte by byte.
#include "histograms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "fmrroutines.h"
#include "io_fixture.h"
#include "zrsim/series.h"
#include "zrtest/nifti_writer.h"
#include "zrtest/support.h"

namespace {

using fieldmap_test::FieldmapIO;
using zrtest::ByteWriter;

// Quiet NaN placed into float documents so the picked-FMR histogram can be checked to skip those
// entries.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

template <typename... Args>
std::string Format(const char* pattern, Args... args) {
  // snprintf cuts output at 511 characters and always terminates the buffer, so every pattern used
  // here must stay shorter than that.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern, args...);
  return buffer;
}

// Two volumes of one slice, so dimX is half the value count: 40 words give a 20 x 1 plane per
// volume.
zrsim::Series Words(const std::vector<int16_t>& values) {
  zrsim::Series s;
  s.name = "run1.fmr";
  s.volumes = 2;
  s.slices = 1;
  s.dimX = int(values.size() / 2);
  s.dimY = 1;
  s.words = values;
  return s;
}

// "Intensity values: low - high; frequency: n" of bin i of an integer width.
std::string BinLine(int i, int width, int count) {
  // Bin i spans i*width up to (i+1)*width, so i = 2 with width 10 reads "20 - 30".
  return "Intensity values: " + std::to_string(i * width) + " - " +
         std::to_string((i + 1) * width) + "; frequency: " + std::to_string(count);
}
std::string BinLines(const std::vector<int>& counts, int width, const std::string& sep) {
  std::string text;
  // The separator follows every line, the last one included, so the text ends with sep.
  for (size_t i = 0; i < counts.size(); ++i) text += BinLine(int(i), width, counts[i]) + sep;
  return text;
}

// Integer division picks the bin. Negative values and values past the last bin are left out. With
// width 10 and 101 bins, 1000 lands in bin 100 and -50 is dropped.
std::vector<int> IntegerBins(const std::vector<int>& values, int bins, int width) {
  std::vector<int> counts(size_t(bins), 0);
  for (int v : values)
    if (v >= 0 && v / width < bins) ++counts[size_t(v / width)];
  return counts;
}

TEST_F(FieldmapIO, FmrHistogramText) {
  struct Case {
    int maximum, bins, width;
    long mode;
  };
  // Each case is a document maximum with the bin count and width the routine is expected to
  // choose: 1000 gives 101 bins of 10, 1005 gives 11 bins of 100, and 7 gives a single bin of 7.
  for (const Case c : {Case{1000, 101, 10, 1}, Case{1005, 11, 100, 2}, Case{7, 1, 7, 1}}) {
    SCOPED_TRACE(c.maximum);
    std::vector<int16_t> words;
    // Every seventh value, where i % 7 == 0, is lowered by 50, so some go negative and must fall
    // outside every bin.
    for (int i = 0; i < 40; ++i)
      words.push_back(int16_t((i * 97) % (c.maximum + 1) - (i % 7 ? 0 : 50)));
    // Pins the largest value to exactly c.maximum, whatever the modulo pattern produced.
    words[5] = int16_t(c.maximum);
    ASSERT_EQ(zrsim::addSeries(Words(words)), 0);
    morvane::fmrfile record;
    ASSERT_TRUE(morvane::getcurrentfmr(&record));
    // Mode 2 asks for HTML lines joined by <BR>. The other modes use newlines.
    const std::string sep = c.mode == 2 ? "<BR>" : "\n";
    const std::vector<int> values(words.begin(), words.end());
    // The FMR text starts with a newline, unlike the VMR text below.
    const std::string expected = "\nNr of bins: " + std::to_string(c.bins) + "." + sep +
                                 "Shrinkfactor: " + std::to_string(c.width) + "." + sep +
                                 "Histogram values:" + sep +
                                 BinLines(IntegerBins(values, c.bins, c.width), c.width, sep);
    EXPECT_EQ(morvane::gethistogramtxtcurrentfmr(&record, c.mode), expected);
    // The only box shown is the record's value summary.
    EXPECT_EQ(Finish().boxes, std::vector<std::string>{morvane::getfmrvalues(&record)});
  }
}

TEST_F(FieldmapIO, VmrHistogramText) {
  morvane::vmrHdr record;
  // With no VMR open, the record cannot be filled and the text is empty.
  EXPECT_EQ(morvane::gethistogramtxtcurrentvmr(&record, 1), "");
  zrsim::VMR vmr;
  vmr.dims[0] = 16;
  vmr.dims[1] = 16;
  vmr.dims[2] = 1;
  std::vector<int> values;
  for (int i = 0; i < 256; ++i) {
    vmr.voxels.push_back(uint8_t(i));
    values.push_back(i);
  }
  ASSERT_EQ(zrsim::addVMR(vmr), 0);
  // 32 bins of width 7 cover 0..223, so the voxels 224..255 fall past bin 31 and are not counted.
  const std::string expected = "Nr of bins: 32.<BR>Shrinkfactor: 7.<BR>Histogram values:<BR>" +
                               BinLines(IntegerBins(values, 32, 7), 7, "<BR>");
  EXPECT_EQ(morvane::gethistogramtxtcurrentvmr(&record, 2), expected);
  // Filling the record is a side effect of building the text.
  EXPECT_EQ(record.DimX, 16);
  EXPECT_EQ(Finish().boxes.size(), 1u);
}

void SaveFloats(const std::string& path, const std::vector<float>& values) {
  zrtest::NiftiLayout layout;
  // dim[0] = 3 with dim[1] the count. The int16_t cast limits a file to 32767 values.
  layout.dim = {3, int16_t(values.size()), 1, 1, 1, 1, 1, 1};
  // Reappears in the expected "Values description" line.
  layout.descrip = "test values";
  ByteWriter w = zrtest::NiftiHeader(layout);
  for (float v : values) w.F32(v);
  w.Save(path);
}

// Counts of floor(v / width) within the bins, NaN and out-of-range indices left out.
std::vector<int> FloorBins(const std::vector<float>& values, int bins, long double width) {
  std::vector<int> counts(size_t(bins), 0);
  for (float v : values) {
    if (std::isnan(v)) continue;
    // A single bin takes every non-NaN value, whatever the width, including a zero width.
    if (bins == 1) {
      ++counts[0];
      continue;
    }
    // With width 0, v / 0 is infinite or NaN, and both fail the range test, so nothing is counted.
    const long double index = std::floor(v / width);
    if (index >= 0 && index < bins) ++counts[size_t(index)];
  }
  return counts;
}

TEST_F(FieldmapIO, NiftiHistogramText) {
  // (nifticlib itself reads a NaN float as 0, so NaN values are tried with FMR documents.)
  const std::vector<float> values = {0, 1.5f, 20, 19.9f, 40, -3, 10, 10.1f, 39.99f, 5};
  SaveFloats(Path("h.nii"), values);
  SaveFloats(Path("zero.nii"), std::vector<float>(6, 0.0f));
  struct Case {
    const char* file;
    int bins;  // -1: asked, answered 5
  };
  // A bin count of -1 makes the routine ask, and the queued answer is 5.
  for (const Case c : {Case{"h.nii", 5}, Case{"h.nii", -1}, Case{"h.nii", 1}, Case{"zero.nii", 4},
                       Case{"zero.nii", 1}}) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.bins));
    zrsim::queueAnswer("zrGetOpenFileName", Path(c.file));
    if (c.bins == -1) zrsim::queueAnswer("zrGetIntegerInput", 5LL, "number of bins");
    const int bins = c.bins == -1 ? 5 : c.bins;
    const bool zero = std::string(c.file) == "zero.nii";
    const std::vector<float> data = zero ? std::vector<float>(6, 0.0f) : values;
    const double maximum = zero ? 0.0 : 40.0;
    // The width is maximum / (bins - 1), so 5 bins give 10. Then 40 floors to bin 4, 39.99 to bin
    // 3, and -3 to -1, which is dropped.
    const double width = bins > 1 ? maximum / (bins - 1) : maximum;
    const auto counts = FloorBins(data, bins, zero ? 0.0L : (long double)width);
    std::string expected =
        Format("Nr of bins: %d.\nShrinkfactor: %f.\nHistogram values:\n", bins, width);
    for (int i = 0; i < bins; ++i)
      expected +=
          Format("Values: %f - %f; frequency: %d\n", i * width, (i + 1) * width, counts[size_t(i)]);
    expected +=
        "Values description: test values\nSpatial units: Unknown\nTemporal units: Unknown\n";
    EXPECT_EQ(morvane::gethistogramtxtnifti(c.bins, 1), expected);
    const auto run = Finish();
    EXPECT_TRUE(run.errors.empty());
    if (c.bins == -1) {
      // dialogs[0] is the file pick and dialogs[1] the bin-count question, with its default,
      // minimum and maximum.
      ASSERT_GE(run.dialogs.size(), 2u);
      EXPECT_EQ(run.dialogs[1].numbers, (std::vector<double>{5, 1, 16384}));  // 40 / 10 + 1
    }
  }
  // The zero image with several bins counts nothing: v / 0 is no bin.
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  EXPECT_EQ(morvane::gethistogramtxtnifti(4, 1), "");
}

TEST_F(FieldmapIO, CurrentFmrHistogramCounts) {
  // With no current FMR the result is the single value -1.
  EXPECT_EQ(morvane::makehistogramcurrentfmr(4), std::vector<int>{-1});
  EXPECT_EQ(Finish().log.back(), "Could not get current FMR.");

  const std::vector<int16_t> words = {0, 3, 9, 10, 12, -4, 30, 29, 15, 16};
  ASSERT_EQ(zrsim::addSeries(Words(words)), 0);
  for (const int bins : {4, 1, 31}) {
    SCOPED_TRACE(bins);
    // The maximum here is 30. Four bins give width 10, so 30 lands in bin 3 and -4 floors to -1
    // and is dropped. 31 bins give width 1.
    const long double width = bins > 1 ? 30.0L / (bins - 1) : 30.0L;
    std::vector<int> expected(size_t(bins), 0);
    for (int16_t v : words) {
      // One bin takes every value, the negative -4 included.
      const long double index = bins == 1 ? 0 : std::floor(v / width);
      if (index >= 0 && index < bins) ++expected[size_t(index)];
    }
    EXPECT_EQ(morvane::makehistogramcurrentfmr(bins), expected);
  }
  zrsim::queueAnswer("zrGetIntegerInput", 6LL, "number of bins");
  // -1 makes the routine ask, and the answer 6 sets the length of the result.
  EXPECT_EQ(morvane::makehistogramcurrentfmr(-1).size(), 6u);
  const auto run = Finish();
  EXPECT_EQ(run.dialogs.back().numbers, (std::vector<double>{4, 1, 16384}));  // 30 / 10 + 1
}

TEST_F(FieldmapIO, PickedFmrHistogramCounts) {
  // The minimum is -20 and the maximum 80, so the range R is 100.
  const std::vector<int16_t> words = {-20, 0, 5, 80, 79, 30, 31, -19, 80, 12};
  ASSERT_EQ(zrsim::addSeries(Words(words)), 0);
  // Picks document 0 for the histogram.
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "creating a histogram");
  const auto counts = morvane::makehistogramzrfmr(5);
  // floor(bins * (v - a) / R) with a = -20, R = 100; the top value in the last bin.
  std::vector<int> expected(5, 0);
  // 80 gives floor(5 * 100 / 100) = 5, which the clamp puts in bin 4. -20 gives bin 0.
  for (int16_t v : words) ++expected[size_t(std::min(4, int(std::floor(5.0L * (v + 20) / 100))))];
  EXPECT_EQ(counts, expected);
  auto run = Finish();
  // Shrinkfactor is bins / R = 5 / 100 and Binsize is R / bins = 20.
  EXPECT_NE(std::find(run.log.begin(), run.log.end(),
                      "\nNr of bins: 5.\nShrinkfactor: 0.050000.\nBinsize: 20.000000.\n~ histogram "
                      "~\n"),
            run.log.end());

  // NaN values are not counted.
  zrsim::Series floats = Words(std::vector<int16_t>(10, 0));
  floats.words.clear();
  floats.floatData = true;
  // After the two NaN are skipped, the range is 0..8. With 2 bins, 0..3 fall in bin 0, and 4..6
  // and the top value 8 in bin 1, giving {4, 4}.
  floats.floats = {kNaNf, 0, 1, 2, 3, kNaNf, 4, 5, 6, 8};
  ASSERT_EQ(zrsim::addSeries(floats), 0);
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "creating a histogram");
  EXPECT_EQ(morvane::makehistogramzrfmr(2), (std::vector<int>{4, 4}));
  Finish();

  // An image of zeros: everything in the first bin. A cancelled pick: no histogram.
  ASSERT_EQ(zrsim::addSeries(Words(std::vector<int16_t>(6, 0))), 0);
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "creating a histogram");
  // A zero range puts every value in the first bin.
  EXPECT_EQ(morvane::makehistogramzrfmr(3), (std::vector<int>{6, 0, 0}));
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "creating a histogram");
  // A cancelled pick gives {-1}.
  EXPECT_EQ(morvane::makehistogramzrfmr(3), std::vector<int>{-1});
  EXPECT_TRUE(Finish().errors.empty());
}

// A VMR file as the histogram reader takes it: four 16-bit words, then the voxels.
ByteWriter VmrFile(int dx, int dy, int dz, const std::vector<int>& voxels) {
  ByteWriter w;
  // A leading word 3 and then the three dimensions, each 16-bit.
  w.U16(3).U16(dx).U16(dy).U16(dz);
  // One byte per voxel.
  for (int v : voxels) w.U8(uint32_t(v));
  return w;
}

TEST_F(FieldmapIO, VmrFileHistogramCounts) {
  std::vector<int> voxels;
  // 60 voxels fill 5 x 4 x 3.
  for (int i = 0; i < 60; ++i) voxels.push_back((i * 53) % 256);
  VmrFile(5, 4, 3, voxels).Save(Path("v.vmr"));
  struct Case {
    int asked, bins, width;
  };
  // Asked counts 3 and 300 both end at 256 bins of width 1. 32 and 1 are kept, with a width of 256
  // / bins.
  for (const Case c : {Case{3, 256, 1}, Case{32, 32, 8}, Case{1, 1, 256}, Case{300, 256, 1}}) {
    SCOPED_TRACE(c.asked);
    zrsim::queueAnswer("zrGetIntegerInput", (long long)c.asked, "number of bins");
    EXPECT_EQ(morvane::makehistogramvmrinteractive(Path("v.vmr").c_str()),
              IntegerBins(voxels, c.bins, c.width));
    const auto run = Finish();
    // log[1] holds the header. The bin lines follow it.
    EXPECT_EQ(run.log.at(1), "morvane > \nNr of bins: " + std::to_string(c.bins) +
                                 ".\nShrinkfactor: " + std::to_string(c.width) +
                                 ".\nHistogram values:\n");
  }
  // The form without a dialog uses the given 16 bins of width 16.
  EXPECT_EQ(morvane::makehistogramvmr(Path("v.vmr").c_str(), 16), IntegerBins(voxels, 16, 16));
}

TEST_F(FieldmapIO, VmrFileHistogramRefusesShortAndHostileFiles) {
  std::vector<int> voxels(60, 7);
  const zrtest::Bytes whole = VmrFile(5, 4, 3, voxels).bytes();
  // Cuts fall inside the header, at its end with no voxels, inside the voxels, and one byte short.
  // Each is refused with {-1}.
  for (size_t keep : {size_t(0), size_t(3), size_t(7), size_t(8), size_t(40), whole.size() - 1}) {
    zrtest::WriteFileBytes(Path("cut.vmr"),
                           zrtest::Bytes(whole.begin(), whole.begin() + long(keep)));
    EXPECT_EQ(morvane::makehistogramvmr(Path("cut.vmr").c_str(), 16), std::vector<int>{-1}) << keep;
  }
  // The header claims 65535 cubed voxels, but only three follow.
  VmrFile(65535, 65535, 65535, {1, 2, 3}).Save(Path("hostile.vmr"));
  EXPECT_EQ(morvane::makehistogramvmr(Path("hostile.vmr").c_str(), 16), std::vector<int>{-1});
  EXPECT_EQ(morvane::makehistogramvmr(Path("missing.vmr").c_str(), 16), std::vector<int>{-1});
  // A missing file and a null path are refused alike.
  EXPECT_EQ(morvane::makehistogramvmr(nullptr, 16), std::vector<int>{-1});
}

TEST_F(FieldmapIO, RecordHistogramBins) {
  morvane::vmrHdr record;
  record.DimX = 256;
  record.DimY = 1;
  record.DimZ = 1;
  for (int i = 0; i < 256; ++i) record.voxelstore.push_back(uint8_t(i));
  record.voxels = record.voxelstore.data();
  std::vector<int> values(256);
  for (int i = 0; i < 256; ++i) values[size_t(i)] = i;
  struct Case {
    int entered, bins, width;
  };
  for (const Case c :
       {Case{16, 17, 15}, Case{26, 26, 10}, Case{2, 3, 127}, Case{0, 26, 10}, Case{255, 26, 10}}) {
    SCOPED_TRACE(c.entered);
    zrsim::queueAnswer("zrGetIntegerInput", (long long)c.entered, "number of bins");
    morvane::displayhistogram(&record);
    const auto run = Finish();
    // Two lines come before the bin lines, then one line per bin.
    ASSERT_EQ(run.log.size(), 2u + size_t(c.bins));
    EXPECT_EQ(run.log[1], "morvane > \nNr of bins: " + std::to_string(c.bins) +
                              ".\nShrinkfactor: " + std::to_string(c.width) +
                              ".\nHistogram values:\n");
    const auto counts = IntegerBins(values, c.bins, c.width);
    for (int i = 0; i < c.bins; ++i)
      EXPECT_EQ(run.log[size_t(2 + i)], BinLine(i, c.width, counts[size_t(i)]));
  }
}

TEST_F(FieldmapIO, MinMaxOfVmrHistogramBins) {
  struct Case {
    int bins, a, b, c, d;
  };
  for (const Case c :
       {Case{1, 10, 200, 30, 250}, Case{16, 40, 200, 100, 90}, Case{16, 200, 40, 16, 17},
        Case{255, 3, 9, 12, 12}, Case{300, 3, 9, 12, 12}, Case{0, 3, 9, 12, 12}}) {
    SCOPED_TRACE(c.bins);
    int low = -1, high = -1, span = -1;
    // No record is passed. Only the four numbers and the bin count decide the outputs.
    morvane::computeminmaxhistogramvmr(nullptr, c.bins, &low, &high, &span, c.a, c.b, c.c, c.d);
    if (c.bins < 1 || c.bins > 255) {
      // Out-of-range bin counts zero all three outputs.
      EXPECT_EQ(low, 0);
      EXPECT_EQ(high, 0);
      EXPECT_EQ(span, 0);
      continue;
    }
    // Width is 255 / bins. For 16 bins, w = 15.
    const int w = 255 / c.bins;
    // With 16, 40, 200: 40 / 15 = 2 < 200 / 15 = 13, so l = 12 and low = 180. With 100 and 90, h =
    // 6, so high = 90. Since 12 < 6 is false, span is 0.
    const int l = c.a / w < c.b / w ? c.b / w - 1 : c.a / w;
    const int h = c.c / w < c.d / w ? c.d / w - 1 : c.c / w;
    EXPECT_EQ(low, l * w);
    EXPECT_EQ(high, h * w);
    EXPECT_EQ(span, (l < h ? h - 1 : 0) * w);
  }
}

}  // namespace
