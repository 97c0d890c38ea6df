// Threshold masks of the fieldmap pipeline.
#include "thresholdmasks.h"

#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "helpertools.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

// Only values strictly below -32768 are replaced, so -40000 becomes 300 while -32768 is kept.
double effectiveThreshold(double threshold) {
  return threshold < -32768.0 ? 300.0 : threshold;
}

}  // namespace

std::unique_ptr<datahandler<double>> segmentdatahandlerobject(datahandler<double>* source,
                                                              double threshold, double onvalue) {
  const double t = effectiveThreshold(threshold);
  auto mask = std::make_unique<datahandler<double>>();
  source->copyheader(mask.get());
  // The mask always holds a single volume, so nvox is recomputed from the spatial size before
  // allocating and only volume 0 is copied in.
  mask->nt = 1;
  mask->nvox = mask->nx * mask->ny * mask->nz;
  mask->allocatedata(mask->nvox);
  source->getvol(0, mask->data);
  // The test is strict, so a voxel equal to the threshold becomes 0.
  for (std::int64_t i = 0; i < mask->nvox; ++i) mask->data[i] = mask->data[i] > t ? onvalue : 0.0;
  zrLogText(mask->displayintensityvalues("mask").c_str());
  return mask;
}

datahandler<double>* segmentdatahandlerobject(datahandler<double>* image, double threshold) {
  const double t = effectiveThreshold(threshold);
  zrLogText(image->displayintensityvalues("Data").c_str());
  // A null data array or a non-positive nvox makes the loop run zero times, and image is still
  // returned.
  const std::int64_t n = image->data != nullptr && image->nvox > 0 ? image->nvox : 0;
  for (std::int64_t i = 0; i < n; ++i) image->data[i] = image->data[i] > t ? t : 0.0;
  return image;
}

bool maskimage(datahandler<double>* image, datahandler<double>* magnitude, double threshold,
               double onvalue) {
  // The mask is read voxel by voxel alongside the image: a magnitude of another size would be
  // read outside its array.
  if (image->nx != magnitude->nx || image->ny != magnitude->ny || image->nz != magnitude->nz) {
    zrLogText(formattext("Magnitude image (%lld x %lld x %lld) and image (%lld x %lld x %lld) "
                         "differ in size: no mask applied, nothing saved.",
                         (long long)magnitude->nx, (long long)magnitude->ny,
                         (long long)magnitude->nz, (long long)image->nx, (long long)image->ny,
                         (long long)image->nz)
                  .c_str());
    return false;
  }
  // The mask is built from the magnitude's first volume only.
  const auto mask = segmentdatahandlerobject(magnitude, threshold, onvalue);
  const bool maskamr = save2amr(mask.get(), "mask");
  const std::int64_t perVolume = mask->nvox;
  const std::int64_t n = image->data != nullptr && image->nvox > 0 ? image->nvox : 0;
  // The index modulo perVolume applies the single mask to every volume; with 1000 voxels per
  // volume, i = 1500 reads mask voxel 500. Because the test is against 1.0, an onvalue below 1
  // zeroes every voxel.
  for (std::int64_t i = 0; perVolume > 0 && i < n; ++i)
    if (mask->data[i % perVolume] < 1.0) image->data[i] = 0.0;
  const std::string name =
      helperTools::getbasename(resultname(image->name.str(), "_masked"), false, false);
  zrLogText(fmrsavename(name).c_str());
  const bool maskedamr = save2amr(image, "_masked");
  // Every file written counts: an AMR file that could not be written fails the masking too.
  const bool saved = saveaszr2fmr(image, name.c_str(), false, true);
  return saved && maskamr && maskedamr;
}

}  // namespace morvane
