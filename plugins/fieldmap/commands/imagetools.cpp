#include "imagetools.h"

#include <string>

#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "helpertools.h"
#include "zr/host_api.h"
#include "zr/parameters.h"

namespace morvane {

bool diffimgfmrzr() {
  if (zrGetNumberOfDocsInWorkspace() < 2) {
    zrLogText("This function requires 2 functional images to be open in Talvoro.");
    return false;
  }
  const auto source = getcurrentfmrext_gui("Please select the source image");
  const auto subtracted = getcurrentfmrext_gui("Please select the image to subtract");
  // A pick that took no document leaves an empty image: there is nothing to subtract.
  if (source->status != STATUS_VALID || subtracted->status != STATUS_VALID) {
    zrLogText("Two FMR documents are needed: no difference computed.");
    return false;
  }
  if (source->nvox != subtracted->nvox) {
    zrLogText("Images do not have same number of voxels, subtraction not possible.");
    return false;
  }
  for (std::int64_t i = 0; i < subtracted->nvox; ++i)
    subtracted->data[i] = source->data[i] - subtracted->data[i];
  const std::string name = helperTools::getbasename(
      helperTools::createFileName(subtracted->name.str(), "_diffimg"), false, false);
  // The result lands in the current document, the one picked last (the subtracted image's).
  if (!saveaszr2fmr(subtracted.get(), name.c_str())) {
    zrLogText(formattext("The difference image %s could not be saved.", name.c_str()).c_str());
    return false;
  }
  zrLogText(formattext("Subtracted\n %s\nfrom\n %s.\nNew name:\n%s", subtracted->name.c_str(),
                       source->name.c_str(), name.c_str())
                .c_str());
  zr::setStringParameter("DifferenceImgName", name);
  return true;
}

}  // namespace morvane
