// Threshold masks of the fieldmap pipeline.
#include "thresholdmasks.h"

#include "fieldmaptext.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

// Any threshold below -32768 is replaced by 300; -32768 itself and everything above it are used as
// given, so -40000 becomes 300 and -100 stays -100.
double effectiveThreshold(double threshold) {
  return threshold < -32768.0 ? 300.0 : threshold;
}

}  // namespace

// The header is copied first, then nt is forced to 1 and nvox recomputed, so the mask holds one
// volume taken from the source's first; voxels strictly above the threshold get onvalue, the rest
// 0.
std::unique_ptr<datahandler<double>> segmentdatahandlerobject(datahandler<double>* source,
                                                              double threshold, double onvalue) {
  const double t = effectiveThreshold(threshold);
  auto mask = std::make_unique<datahandler<double>>();
  source->copyheader(mask.get());
  mask->nt = 1;
  mask->nvox = mask->nx * mask->ny * mask->nz;
  mask->allocatedata(mask->nvox);
  source->getvol(0, mask->data);
  for (std::int64_t i = 0; i < mask->nvox; ++i) mask->data[i] = mask->data[i] > t ? onvalue : 0.0;
  zrLogText(mask->displayintensityvalues("mask").c_str());
  return mask;
}

// Works in place: voxels above the threshold keep the threshold itself as their value, not an on
// value; null data or nvox ≤ 0 leaves the image unchanged.
datahandler<double>* segmentdatahandlerobject(datahandler<double>* image, double threshold) {
  const double t = effectiveThreshold(threshold);
  zrLogText(image->displayintensityvalues("Data").c_str());
  const std::int64_t n = image->data != nullptr && image->nvox > 0 ? image->nvox : 0;
  for (std::int64_t i = 0; i < n; ++i) image->data[i] = image->data[i] > t ? t : 0.0;
  return image;
}

}  // namespace morvane
