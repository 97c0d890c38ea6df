// Intensity histograms of the toolbox. Bin indices are computed in floating point and checked
// against the bins before any conversion: a value outside the bins, a NaN or an index of a zero
// bin width is not counted rather than converted.
#include "histograms.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "distortioncorrector.h"
#include "fieldmaptext.h"
#include "fmrroutines.h"
#include "niftitoolbox.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

constexpr const char* kBinsPrompt = "Please enter the number of bins:";
constexpr int kMaxBins = 16384;

const char* separator(long mode) {
  // Mode 2 gives an HTML line break for texts shown in message boxes; every other mode gives a
  // newline.
  return mode == 2 ? "<BR>" : "\n";
}

// Counts a value into bin floor(index) when that lies within the bins.
void count(std::vector<int>& counts, double index) {
  // Example with 3 bins: index 2.9 counts in bin 2, while 3.0, -0.5 and NaN are skipped. The cast
  // happens only after the range test.
  if (!(index >= 0.0) || index >= static_cast<double>(counts.size())) return;
  ++counts[static_cast<std::size_t>(index)];
}

// The FMR rule for a number of bins: a tenth of the maximum up to 1000, a hundredth above.
int tenthorhundredth(long long maximum) {
  // Integer division: 500 gives 50, 1000 gives 100, 5000 gives 50, and any maximum under 10 gives
  // 0.
  return static_cast<int>(maximum <= 1000 ? maximum / 10 : maximum / 100);
}

int askbins(int suggested) {
  // The suggestion is clamped into 1..16384 so that the dialog's default always lies within its
  // own limits.
  return zrGetIntegerInput(kBinsPrompt, std::clamp(suggested, 1, kMaxBins), 1, kMaxBins);
}

void logprefixed(const std::string& text) {
  distortioncorrector::sendLogText(text.c_str(), true);
}

// Byte values into bins of an integer width, logged as the VMR histograms log them.
std::vector<int> bytehistogram(const unsigned char* voxels, std::int64_t n, int bins, int width) {
  // Each value goes to bin floor(value / width). The log labels bin i as i*width to (i+1)*width.
  std::vector<int> counts(static_cast<std::size_t>(bins), 0);
  for (std::int64_t i = 0; i < n; ++i) count(counts, std::floor(double(voxels[i]) / width));
  logprefixed(formattext("\nNr of bins: %d.\nShrinkfactor: %d.\nHistogram values:\n", bins, width));
  for (int i = 0; i < bins; ++i)
    zrLogText(formattext("Intensity values: %d - %d; frequency: %d", i * width, (i + 1) * width,
                         counts[std::size_t(i)])
                  .c_str());
  return counts;
}

// The text of counts in bins of an integer width, every line ending in the separator.
std::string histogramtext(const std::vector<int>& counts, int width, const char* sep) {
  std::string text = formattext("Nr of bins: %d.%sShrinkfactor: %d.%sHistogram values:%s",
                                int(counts.size()), sep, width, sep, sep);
  for (std::size_t i = 0; i < counts.size(); ++i)
    text += formattext("Intensity values: %d - %d; frequency: %d%s", int(i) * width,
                       int(i + 1) * width, counts[i], sep);
  return text;
}

std::vector<int> nohistogram() {
  // A single -1 marks "no histogram"; real counts are never negative.
  return {-1};
}

}  // namespace

std::string gethistogramtxtcurrentfmr(const fmrfile* record, long mode) {
  if (record == nullptr) return {};
  zrLogText("Start creating histogram...");
  zrMessageBox(getfmrvalues(record).c_str());
  const int maximum = getfmrmax(record);
  // k is kept at 1 or more so that the division below never divides by zero. Example: maximum 5000
  // gives k 50, 51 bins and width 100, so 5000 lands in bin 50, the last.
  const int k = std::max(tenthorhundredth(maximum), 1);
  const int bins = tenthorhundredth(maximum) + 1;
  const int width = std::max(maximum / k, 1);
  std::vector<int> counts(static_cast<std::size_t>(bins), 0);
  // Only 16-bit data is counted; a document without it yields all-zero counts.
  if (record->data16 != nullptr) {
    const std::int64_t perVolume = std::int64_t{record->header.ResolutionX} *
                                   record->header.ResolutionY * record->header.NrOfSlices;
    // The per-volume count is taken in 64 bits so that the product of three dimensions cannot
    // overflow an int; volumes without data are skipped.
    for (int v = 0; v < record->header.NrOfVolumes; ++v)
      for (std::int64_t i = 0; record->data16[v] && i < perVolume; ++i)
        count(counts, std::floor(double(record->data16[v][i]) / width));
  }
  return std::string("\n").append(histogramtext(counts, width, separator(mode)));
}

std::string gethistogramtxtcurrentvmr(vmrHdr* record, long mode) {
  // getcurrentvmr refills the record, and a failed fill or missing voxels gives an empty text.
  if (record == nullptr || !getcurrentvmr(record) || record->voxels == nullptr) return {};
  zrLogText("Start creating histogram...");
  zrMessageBox(getvmrvalues(record).c_str());
  // Fixed bins of width 7 cover bytes 0..223; larger bytes fall outside the 32 bins and are not
  // counted.
  constexpr int bins = 32, width = 7;
  std::vector<int> counts(bins, 0);
  for (std::int64_t i = 0; i < record->voxelcount(); ++i)
    count(counts, std::floor(double(record->voxels[i]) / width));
  return histogramtext(counts, width, separator(mode));
}

std::string gethistogramtxtnifti(int bins, long mode) {
  zrLogText("Start creating histogram...");
  NiftiPtr image = getniftigui();
  if (!image || image->nifti_type == NIFTI_NOT_READ) return {};
  std::unique_ptr<float[]> converted;
  const float* values = getniidata(image.get(), converted);
  if (values == nullptr) return {};
  const std::size_t n = image->nvox;
  double maximum = 0.0;
  // The maximum starts at 0, and std::max keeps the first operand against a NaN, so NaNs and
  // all-negative images leave it at 0.
  for (std::size_t i = 0; i < n; ++i) maximum = std::max(maximum, double(values[i]));
  if (bins == -1) {
    // The cap keeps the suggestion near 16385 or less before askbins clamps it. Example: maximum
    // 500 suggests 51 bins.
    const double m = std::min(maximum, double(kMaxBins) * 100);
    bins = askbins(static_cast<int>(m <= 1000 ? m / 10 + 1 : m / 100 + 1));
  }
  // A bin count passed in out of range gives an empty text rather than a clamped histogram.
  if (bins < 1 || bins > kMaxBins) return {};
  // Dividing by bins - 1 puts the maximum exactly into the last bin: maximum 100 with 11 bins
  // gives width 10, and 100 lands in bin 10.
  const double width = bins > 1 ? maximum / (bins - 1) : maximum;
  std::vector<int> counts(static_cast<std::size_t>(bins), 0);
  for (std::size_t i = 0; i < n; ++i)
    count(counts, bins == 1 ? (std::isnan(values[i]) ? -1.0 : 0.0) : std::floor(values[i] / width));
  const char* sep = separator(mode);
  std::string text =
      formattext("Nr of bins: %d.\nShrinkfactor: %f.\nHistogram values:\n", bins, width);
  for (int i = 0; i < bins; ++i)
    text += formattext("Values: %f - %f; frequency: %d%s", i * width, (i + 1) * width,
                       counts[std::size_t(i)], sep);
  text += formattext("Values description: %s\n", image->descrip);
  text += formattext("Spatial units: %s\n", nifti_units_string(image->xyz_units));
  text += formattext("Temporal units: %s\n", nifti_units_string(image->time_units));
  return text;
}

std::vector<int> makehistogramcurrentfmr(int bins) {
  zrLogText("Start creating histogram...");
  fmrfile record;
  if (!getcurrentfmr(&record)) {
    zrLogText("Could not get current FMR.");
    return nohistogram();
  }
  const auto values = fmrzr2double(&record, false);
  double maximum = 0.0;
  for (std::int64_t i = 0; i < record.valuecount; ++i) maximum = std::max(maximum, values[i]);
  if (bins == -1)
    bins = askbins(tenthorhundredth(static_cast<long long>(std::min(maximum, 1e9))) + 1);
  if (bins < 1 || bins > kMaxBins) return nohistogram();
  const double width = bins > 1 ? maximum / (bins - 1) : maximum;
  std::vector<int> counts(static_cast<std::size_t>(bins), 0);
  for (std::int64_t i = 0; i < record.valuecount; ++i)
    count(counts, bins == 1 ? (std::isnan(values[i]) ? -1.0 : 0.0)
                            : std::floor(std::trunc(values[i]) / width));
  // The width is capped to fit an int for the labels only; a fractional width shows truncated
  // there, but the counting used the exact width.
  const int shrink = static_cast<int>(std::min(width, 2e9));
  zrLogText(formattext("\nNr of bins: %d.\nShrinkfactor: %d.\nHistogram values:\n", bins, shrink)
                .c_str());
  for (int i = 0; i < bins; ++i)
    zrLogText(formattext("Intensity values: %d - %d; frequency: %d", i * shrink, (i + 1) * shrink,
                         counts[std::size_t(i)])
                  .c_str());
  return counts;
}

std::vector<int> makehistogramzrfmr(int bins) {
  zrLogText("Start creating histogram...");
  auto image = getcurrentfmrext_gui("Please select the image for creating a histogram");
  // A failed or cancelled pick gives the no-histogram marker.
  if (image->status != STATUS_VALID || image->data == nullptr) return nohistogram();
  zrLogText(image->displayintensityvalues("FMR image").c_str());
  double largest = 0.0, a = 0.0;
  for (std::int64_t i = 0; i < image->nvox; ++i) {
    largest = std::max(largest, image->data[i]);
    // a starts at 0, so it is the smallest value only when that is negative; otherwise the bins
    // are measured from 0.
    a = std::min(a, image->data[i]);
  }
  if (bins == -1) {
    const double m = std::min(largest, 1e9);
    // Example: largest 500 suggests 51 bins, 5000 also suggests 51, and anything under 10 suggests
    // 11.
    bins = askbins(m < 10 ? 11 : m <= 1000 ? int(m / 10) + 1 : int(m / 100) + 1);
  }
  if (bins < 1 || bins > kMaxBins) return nohistogram();
  const double range = image->getrange();
  std::vector<int> counts(static_cast<std::size_t>(bins), 0);
  for (std::int64_t i = 0; i < image->nvox; ++i) {
    const double v = image->data[i];
    if (std::isnan(v)) continue;
    // An image of one value (range 0) has everything in the first bin; the top value counts in
    // the last bin.
    const double index = range > 0.0 ? std::floor(bins * (v - a) / range) : 0.0;
    count(counts, index == bins ? bins - 1 : index);
  }
  // The logged shrink factor is bins per unit of range, and the bin size is its inverse.
  zrLogText(formattext("\nNr of bins: %d.\nShrinkfactor: %lf.\nBinsize: %lf.\n~ histogram ~\n",
                       bins, bins / range, range / bins)
                .c_str());
  for (int i = 0; i < bins; ++i)
    zrLogText(formattext("Intensity values: %lf - %lf; frequency: %d", a + i * range / bins,
                         a + (i + 1) * range / bins, counts[std::size_t(i)])
                  .c_str());
  return counts;
}

std::vector<int> makehistogramvmr(const char* path, int bins) {
  logprefixed("Start creating histogram...");
  // The file's own layout: version, DimX, DimY, DimZ as 16-bit words, then the voxels; the voxel
  // block is checked against the file's size before anything is allocated for it.
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (file == nullptr) return nohistogram();
  std::uint16_t words[4] = {};
  struct stat info {};
  std::vector<unsigned char> voxels;
  // The fread of four words succeeding proves the file holds at least 8 bytes, so the unsigned
  // st_size - 8 below cannot wrap.
  bool ok = fstat(fileno(file), &info) == 0 && std::fread(words, 2, 4, file) == 4;
  if (ok) {
    // Example: 256 x 256 x 256 gives n = 16777216, which must not exceed the bytes after the
    // 8-byte header.
    const std::uint64_t n = std::uint64_t{words[1]} * words[2] * words[3];
    ok = n <= static_cast<std::uint64_t>(info.st_size) - 8;
    if (ok) {
      voxels.resize(n);
      // An empty volume skips the read and keeps ok true.
      ok = n == 0 || std::fread(voxels.data(), 1, n, file) == n;
    }
  }
  std::fclose(file);
  if (!ok) return nohistogram();
  if (bins == -1) bins = distortioncorrector::intWindow(kBinsPrompt, 32, 1, 256);
  // The bin count must divide 256, otherwise 256 bins of width 1 are used. Example: 32 gives width
  // 8, and 100 falls back to 256.
  if (bins < 1 || bins > 256 || 256 % bins != 0) bins = 256;
  return bytehistogram(voxels.data(), std::int64_t(voxels.size()), bins, 256 / bins);
}

std::vector<int> makehistogramvmrinteractive(const char* path) {
  return makehistogramvmr(path, -1);
}

void displayhistogram(const vmrHdr* record) {
  logprefixed("Start creating histogram...");
  int bins = distortioncorrector::intWindow(kBinsPrompt, 26, 1, 256);
  // Any answer other than 26 gets one added. Example: 16 becomes 17, which divides 255 and gives
  // width 255/16 = 15. 26 itself fails the divisibility test and stays 26 through the fallback,
  // with width 255/25 = 10.
  if (bins != 26) bins += 1;
  if (bins < 2 || bins >= 256 || 255 % bins != 0) bins = 26;
  const std::int64_t n = record != nullptr && record->voxels != nullptr ? record->voxelcount() : 0;
  // A missing record or missing voxels give n = 0, so only the empty bins are logged.
  bytehistogram(n > 0 ? record->voxels : nullptr, n, bins, 255 / (bins - 1));
}

void computeminmaxhistogramvmr(const int*, int bins, int* low, int* high, int* span, int a, int b,
                               int c, int d) {
  int lowIndex = 0, highIndex = 0, w = 0;
  // A width of 255 / bins is 0 above 255 bins: those counts are refused.
  if (bins >= 1 && bins <= 255) {
    // Example: 51 bins give w = 5; a = 12 and b = 30 give i = 2 and j = 6, so lowIndex = 5 and low
    // = 25.
    w = 255 / bins;
    const int i = a / w, j = b / w, p = c / w, q = d / w;
    lowIndex = i < j ? j - 1 : i;
    highIndex = p < q ? q - 1 : p;
  }
  if (low) *low = lowIndex * w;
  if (high) *high = highIndex * w;
  // span is zero unless the low index lies below the high one.
  if (span) *span = (lowIndex < highIndex ? highIndex - 1 : 0) * w;
}

}  // namespace morvane
