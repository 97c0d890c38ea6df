// Scalings of phase images to radians and cycles, and the complex merge.
#include "phasescaling.h"

#include <algorithm>
#include <cmath>

#include "displayfuncs.h"
#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

// Writes the image's intensity summary to the log under `title`, so each scaling step can be
// compared before and after.
void logSummary(const datahandler<double>& image, const char* title) {
  zrLogText(image.displayintensityvalues(title).c_str());
}

// Returns nvox only when data exists and nvox is positive, otherwise 0, so every loop bounded by
// it does nothing on a missing or empty image.
std::int64_t valueCount(const datahandler<double>& image) {
  return image.data != nullptr && image.nvox > 0 ? image.nvox : 0;
}

}  // namespace

void data2hertz(datahandler<double>* image) {
  zrLogText("Convert to Hertz representation...");
  logSummary(*image, "data before scaling to Hertz");
  const std::int64_t n = valueCount(*image);
  // Each value is divided by 2 pi: pi radians becomes 0.5 and -pi becomes -0.5.
  for (std::int64_t i = 0; i < n; ++i) image->data[i] /= kPhaseTwoPi;
  logSummary(*image, "data after scaling to Hertz");
}

void data2radians(datahandler<double>* image) {
  logSummary(*image, "data before scaling");
  zrLogText("Scale to radians between -pi and pi...");
  // The count comes from valueCount, so an image without data passes 0 to the scaling.
  image->scaleintensities_tormel(image->data, valueCount(*image), -kPhasePi, kPhasePi);
  logSummary(*image, "data after scaling");
}

void float2radians(datahandler<float>* image) {
  zrLogText(image->displayintensityvalues("data").c_str());
  zrLogText("Scale to radians between -pi and pi...");
  // Computed inline because valueCount takes only double images; the rule is the same.
  const std::int64_t n = image->data != nullptr && image->nvox > 0 ? image->nvox : 0;
  image->scaleintensities_tormel(image->data, n, -kPhasePi, kPhasePi);
  zrLogText(image->displayintensityvalues("data").c_str());
}

void data2radians(datahandler<double>* image, int method) {
  zrLogText("Scale to radians between -pi and pi...");
  logSummary(*image, "data");
  zrLogText(displayFuncs::getScale2RadString(method));
  const std::int64_t n = valueCount(*image);
  // Extremes over all values, 0 included, in single precision.
  float lowest = 0.0f, highest = 0.0f;
  for (std::int64_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(image->data[i]);
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  // Methods 2 to 4 touch only the first volume; the min keeps the bound within the values actually
  // held.
  const std::int64_t firstVolume = std::min(n, image->nx * image->ny * image->nz);
  double* v = image->data;
  switch (method) {
    case 1:
      image->scaleintensities_tormel(v, n, -kPhasePi, kPhasePi);
      break;
    case 2:
      for (std::int64_t i = 0; i < firstVolume; ++i) {
        // asin(sin v) folds v into [-pi/2, pi/2], and negative results are moved up by 2 pi. For
        // example, -0.5 becomes 5.783, so results lie in [0, pi/2] or [3 pi/2, 2 pi).
        const double a = std::asin(std::sin(v[i]));
        v[i] = a < 0 ? a + kPhaseTwoPi : a;
      }
      break;
    case 3: {
      // An all-zero image has no range to map: it stays zero instead of becoming NaN.
      const double range = double(highest) - double(lowest);
      if (range == 0.0) break;
      for (std::int64_t i = 0; i < firstVolume; ++i)
        v[i] = kPhaseTwoPi * (v[i] - double(lowest)) / range - kPhasePi;
      break;
    }
    case 4:
      // The factor is 1/2048, so 2048 maps to pi and 1024 to pi/2.
      for (std::int64_t i = 0; i < firstVolume; ++i) v[i] = v[i] * kPhasePi * 0.00048828125;
      break;
    // An unknown method leaves the values unchanged, but the summary is still logged.
    default:
      break;
  }
  logSummary(*image, "data");
}

bool convertcomplexnotation(int /*target*/, const std::string& realname,
                            const std::string& imagname) {
  datahandler<double> re, im;
  // Both loads run before either result is checked, so the user is asked for both images even when
  // the first fails.
  const bool realLoaded = getdatafromfile(realname, 21, &re, "Please select the real image");
  const bool imagLoaded = getdatafromfile(imagname, 21, &im, "Please select the imaginary image");
  if (!realLoaded || !imagLoaded) return false;
  // Pairs are taken voxel by voxel: two documents of different shapes have no pairs.
  if (re.nx != im.nx || re.ny != im.ny || re.nz != im.nz || re.nt != im.nt ||
      valueCount(re) != valueCount(im)) {
    zrLogText(formattext("The real (%lld x %lld x %lld x %lld) and imaginary (%lld x %lld x %lld x "
                         "%lld) images differ in size: no polar representation.",
                         (long long)re.nx, (long long)re.ny, (long long)re.nz, (long long)re.nt,
                         (long long)im.nx, (long long)im.ny, (long long)im.nz, (long long)im.nt)
                  .c_str());
    return false;
  }
  const std::int64_t n = valueCount(re);
  for (std::int64_t i = 0; i < n; ++i) {
    // Both inputs are copied first because re.data[i] is overwritten before atan2 needs it. For
    // real -1 and imaginary 0, magnitude is 1 and phase is pi.
    const double real = re.data[i], imaginary = im.data[i];
    re.data[i] = std::hypot(real, imaginary);
    im.data[i] = std::atan2(imaginary, real);
  }
  const std::string magnitudeName = helperTools::getbasename(
      helperTools::createFileName(re.name.str(), "_magnitude"), false, false);
  const std::string phaseName =
      helperTools::getbasename(helperTools::createFileName(im.name.str(), "_phase"), false, false);
  // Both saves are tried; the result says whether both files now exist.
  const bool magnitudeSaved = saveaszr2fmr(&re, magnitudeName.c_str(), false);
  const bool phaseSaved = saveaszr2fmr(&im, phaseName.c_str(), false);
  return magnitudeSaved && phaseSaved;
}

std::unique_ptr<std::complex<double>[]> merge2complex(datahandler<double>* first,
                                                      datahandler<double>* second,
                                                      int representation) {
  zrLogText("Merge data sets and cast to complex...");
  const std::int64_t n = valueCount(*first);
  if (n == 0 || valueCount(*second) < n) {
    zrLogText("The two images do not hold the same number of values: no complex image.");
    return nullptr;
  }
  // Compared with the character '1', not the number 1: passing 1 leaves second unscaled. Scaling
  // covers all of second's values, even beyond n.
  if (representation == '1') data2radians(second);
  std::unique_ptr<std::complex<double>[]> merged(new std::complex<double>[std::size_t(n)]);
  // Only the first n values of second are paired, so extra values in second are ignored.
  for (std::int64_t i = 0; i < n; ++i) merged[i] = {first->data[i], second->data[i]};
  return merged;
}

}  // namespace morvane
