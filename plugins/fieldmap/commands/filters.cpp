// The toolbox's convolution filters and the windowed-sinc designer.
#include "filters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "displayfuncs.h"
#include "distortioncorrector.h"
#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "fmrroutines.h"
#include "helpertools.h"
#include "segmentation.h"
#include "vmrvolumes.h"
#include "zr/busy_cursor.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

// Voxels nearer than this to a slice's edge are not filtered.
constexpr std::int64_t kBorder = 5;
// The range the VMR's filtered values are mapped onto.
constexpr float kVmrRange = 225.0f;

// The kernel of the id, shown in the log; the work starts under the busy cursor, which the
// owner stops when it goes out of scope.
class convolution {
 public:
  explicit convolution(int id) {
    getkernel(id, kernel_);
    helperTools::displayMatrix33(kernel_, getfiltername(id));
    zrLogText("...convolution kernel.");
    zrLogText("Start convolution...");
    busy_.emplace();
  }
  convolution(const convolution&) = delete;
  convolution& operator=(const convolution&) = delete;

  // One slice of nx * ny values (x fastest) into out, which receives 0 on the border.
  void slice(const float* in, float* out, std::int64_t nx, std::int64_t ny) const {
    std::fill(out, out + nx * ny, 0.0f);
    for (std::int64_t y = kBorder; y <= ny - kBorder - 1; ++y)
      for (std::int64_t x = kBorder; x <= nx - kBorder - 1; ++x) {
        float sum = 0.0f;
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) sum += kernel_[r][c] * in[(y - c + 1) * nx + (x - r + 1)];
        out[y * nx + x] = sum;
      }
  }

 private:
  float kernel_[3][3] = {};
  std::optional<zr::BusyCursor> busy_;  // shown after the kernel's lines
};

// nslices slices of nx * ny values read by `load` and stored by `store`, each through the
// filter; both get the slice's offset and a buffer of nx * ny floats.
template <typename Load, typename Store>
void filterslices(const convolution& filter, std::int64_t nx, std::int64_t ny, std::int64_t nslices,
                  Load load, Store store) {
  if (nx < 1 || ny < 1) return;
  const std::int64_t plane = nx * ny;
  std::vector<float> in(static_cast<std::size_t>(plane)), out(in.size());
  for (std::int64_t s = 0; s < nslices; ++s) {
    load(s * plane, in.data());
    filter.slice(in.data(), out.data(), nx, ny);
    store(s * plane, out.data());
  }
}

// The VMR's filtered values mapped onto 0..225 as bytes (saturated, NaN as 0).
void rescalevmr(const std::vector<float>& values, unsigned char* voxels) {
  distortioncorrector::sendLogText("Rescaling values...", true);
  float smallest = 0.0f, largest = 0.0f;
  if (!values.empty()) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    smallest = *lo;
    largest = *hi;
  }
  const float a = std::min(0.0f, smallest), b = std::max(0.0f, largest);
  const float range = std::fabs(a) + b;
  // Results that are all 0 have no range to map and stay 0.
  const float s = range > 0.0f ? kVmrRange / range : 1.0f;
  distortioncorrector::sendLogText(
      formattext("Filtered values:\nMinima: %f %f\nMaxima: %f %f\nScalefactor: %f\nRange: %f, "
                 "newrange: %f",
                 smallest, a, largest, b, s, range, kVmrRange)
          .c_str(),
      true);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = values[i] * s - a * s;
    voxels[i] = std::isnan(v) ? 0 : static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f));
  }
}

}  // namespace

void getkernel(int id, float kernel[3][3]) {
  const auto fill = [kernel](float all, float centre) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) kernel[r][c] = all;
    kernel[1][1] = centre;
  };
  switch (id) {
    case 2:
      fill(1.0f / 9.0f, 1.0f / 9.0f);
      break;
    case 11:
      fill(0.0f, 1.0f);
      kernel[2][2] = -1.0f;
      break;
    case 12:
      fill(-0.125f, 1.0f);
      break;
    case 21:
      fill(0.0f, -4.0f);
      kernel[0][1] = kernel[1][0] = kernel[1][2] = kernel[2][1] = 1.0f;
      break;
    case 25:
      fill(1.0f / 180.0f, 172.0f / 180.0f);
      break;
    default:  // 1 "Delta", 13, 14 and unknown ids: the identity
      fill(0.0f, 1.0f);
      break;
  }
}

bool filterdata(int id, datahandler<double>* image, bool /*flag*/) {
  if (image == nullptr) return true;
  const convolution filter(id);
  const std::int64_t plane = image->nx * image->ny;
  const std::int64_t held = image->data != nullptr ? image->nvox : 0;
  // Every whole slice the container holds, of every volume.
  const std::int64_t nslices = plane > 0 ? held / plane : 0;
  double* values = image->data;
  filterslices(
      filter, image->nx, image->ny, nslices,
      [&](std::int64_t at, float* in) {
        for (std::int64_t i = 0; i < plane; ++i) in[i] = static_cast<float>(values[at + i]);
      },
      [&](std::int64_t at, const float* out) {
        for (std::int64_t i = 0; i < plane; ++i) values[at + i] = to16bit(out[i]);
      });
  return true;
}

bool filterfmr(int id) {
  fmrfile record;
  if (!getcurrentfmr(&record)) {
    zrLogText("Could not get current FMR.");
    return false;
  }
  if (record.data16 == nullptr) {
    zrLogText("The current FMR does not hold 16-bit data: nothing filtered.");
    return false;
  }
  // Both names are settled before any value changes.
  std::string fmrname, stcname;
  if (!inplacesavenames(record.header, getfiltername(id), fmrname, stcname)) return false;
  const FMR_Header& header = record.header;
  {
    const convolution filter(id);
    for (int v = 0; v < header.NrOfVolumes; ++v) {
      short* volume = record.data16[v];
      if (volume == nullptr) continue;
      const std::int64_t plane = std::int64_t{header.ResolutionX} * header.ResolutionY;
      filterslices(
          filter, header.ResolutionX, header.ResolutionY, header.NrOfSlices,
          [&](std::int64_t at, float* in) {
            for (std::int64_t i = 0; i < plane; ++i) in[i] = volume[at + i];
          },
          [&](std::int64_t at, const float* out) {
            for (std::int64_t i = 0; i < plane; ++i) volume[at + i] = to16bit(out[i]);
          });
    }
  }
  if (zrSaveFMRAndSTC(fmrname.c_str(), stcname.c_str()) <= 0) return false;
  zrLogText(("New file: " + fmrname).c_str());
  zrMessageBox("Filtering succeeded.<BR>Please detach the AMR file to see the effect.");
  return true;
}

bool filtervmr(int id) {
  vmrHdr volume;
  if (!getcurrentvmr(&volume) || volume.voxels == nullptr) {
    zrLogText("Could not get current VMR.");
    return false;
  }
  const std::int64_t plane = std::int64_t{volume.DimX} * volume.DimY;
  std::vector<float> results(static_cast<std::size_t>(volume.voxelcount()));
  {
    const convolution filter(id);
    filterslices(
        filter, volume.DimX, volume.DimY, volume.DimZ,
        [&](std::int64_t at, float* in) {
          for (std::int64_t i = 0; i < plane; ++i) in[i] = volume.voxels[at + i];
        },
        [&](std::int64_t at, const float* out) {
          std::copy(out, out + plane, results.begin() + at);
        });
  }
  rescalevmr(results, volume.voxels);
  volume.name = helperTools::createFileName(volume.name, std::string("_") + getfiltername(id));
  const bool written = writevmr(&volume);
  if (written) zrLogText(("New file: " + volume.name).c_str());
  return written;
}

bool filterimage(int id) {
  if (zrYesNoMessageBox("Would you like to filter a VMR (yes) or FMR (no)?") > 0)
    return filtervmr(id);
  return filterfmr(id);
}

std::unique_ptr<float[]> getWindowedSincLowpass(int n, float fc) {
  if (n < 1 || n > kMaxSincOrder) return nullptr;
  constexpr double pi = std::numbers::pi;
  const int m = n / 2;
  std::unique_ptr<float[]> h(new float[std::size_t(n) + 1]);
  for (int i = 0; i <= n; ++i) {
    const double d = i - m;
    const float s = static_cast<float>(i == m ? 2.0 * pi * fc : std::sin(2.0 * pi * fc * d) / d);
    const double window =
        0.42 - 0.5 * std::cos(2.0 * pi * i / n) + 0.08 * std::cos(4.0 * pi * i / n);
    h[i] = static_cast<float>(s * window);
  }
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += h[i];
  // A cut-off of 0 (or one whose taps cancel) has nothing to normalise by.
  if (sum == 0.0 || !std::isfinite(sum)) return nullptr;
  for (int i = 0; i < n; ++i) h[i] = static_cast<float>(h[i] / sum);
  return h;
}

std::unique_ptr<float[]> getWindowedSincFilter(int n, float fc) {
  auto result = getWindowedSincLowpass(n, fc);
  auto highpass = getWindowedSincLowpass(n, fc);
  if (!result || !highpass) return nullptr;
  const int m = n / 2;
  // The high-pass: the low-pass negated, 1 added at its centre.
  for (int i = 0; i <= n; ++i) highpass[i] = -highpass[i];
  highpass[m] += 1.0f;
  for (int i = 0; i < n; ++i) result[i] += highpass[i];
  result[n] = 0.0f;
  return result;
}

}  // namespace morvane
