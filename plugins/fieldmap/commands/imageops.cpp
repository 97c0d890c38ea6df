// Image tools of the toolbox: inversion, brightness, difference and the complex merge.
#include "imageops.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "datahandler.h"
#include "displayfuncs.h"
#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "fmrroutines.h"
#include "helpertools.h"
#include "histograms.h"
#include "imagetools.h"
#include "niftitoolbox.h"
#include "phasescaling.h"
#include "segmentation.h"
#include "vmrvolumes.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

constexpr const char* kNeedsImage = "This function requires an image to be open in Talvoro.";
constexpr const char* kNoCurrentFmr = "Could not get current FMR.";
constexpr const char* kNoCurrentVmr = "Could not get current VMR.";
constexpr const char* kToolCanceled = "Procedure canceled.";
constexpr const char* kBrightnessPrompt =
    "Please enter the brightness modification factor (could be positive or negative)";
// The brightness range of 16-bit data (a cancel answers one below it).
constexpr float kWordBrightnessLimit = 16356.0f;
// A float document's range: from just below 2^-23 to just below the largest finite float.
constexpr float kFloatBrightnessMinimum = 1.19209e-07f;
constexpr float kFloatBrightnessMaximum = 3.40282e+38f;
// Ceiling on each clamped 16-bit difference value; negative differences become 0.
constexpr int kInPlaceDifferenceCeiling = 16384;
// VMR brightness results are clamped to 0..225.
constexpr int kVmrBrightnessCeiling = 225;

// Whether the pick gave a document's values (a failed pick logged why).
bool pickedimage(const datahandler<double>& image) {
  return image.status == STATUS_VALID && image.data != nullptr;
}

// Saves a container result under the picked document's name with the suffix; the log line
// (with the document's name and the new name) only after the host saved it.
bool savecontainerresult(datahandler<double>* image, const char* suffix, const char* donepattern) {
  // The source name is copied before saving so that the log line can show the old name beside the
  // new one.
  const std::string source = image->name.str();
  const auto name = suffixedfmrname(source, suffix);
  // Without a suffixed name nothing is saved and nothing is logged here.
  if (!name) return false;
  if (!saveaszr2fmr(image, name->c_str())) {
    zrLogText(formattext("The image %s could not be saved.", name->c_str()).c_str());
    return false;
  }
  zrLogText(formattext(donepattern, source.c_str(), name->c_str()).c_str());
  return true;
}

// The current document with its 16-bit data, or false (logged) for none or another data type.
bool current16bitfmr(fmrfile& record, const char* nodocument) {
  if (!getcurrentfmr(&record)) {
    zrLogText(nodocument);
    return false;
  }
  if (record.data16 == nullptr) {
    zrLogText("The current FMR does not hold 16-bit data: it is left unchanged.");
    return false;
  }
  return true;
}

// Visits every 16-bit value of the document, volume by volume, with its volume and its index
// within the volume.
template <typename Visit>
void eachword(fmrfile& record, Visit visit) {
  // Computed in 64 bits so that the product of the three dimensions cannot overflow an int.
  const std::int64_t perVolume = std::int64_t{record.header.ResolutionX} *
                                 record.header.ResolutionY * record.header.NrOfSlices;
  for (int v = 0; v < record.header.NrOfVolumes; ++v) {
    short* volume = record.data16[v];
    // Volumes without data are skipped, so their values are never visited.
    if (volume == nullptr) continue;
    for (std::int64_t i = 0; i < perVolume; ++i) visit(volume[i], v, i);
  }
}

short saturatedword(int value) {
  // Clamps before narrowing: 30000 + 5000 becomes 32767 instead of wrapping.
  return static_cast<short>(std::clamp(value, -32768, 32767));
}

// Has the host save the changed document under the two names; the box only after a save.
bool saveinplace(const std::string& fmrname, const std::string& stcname, const char* box) {
  // Zero or a negative host result counts as a failed save, and then no message box is shown.
  if (zrSaveFMRAndSTC(fmrname.c_str(), stcname.c_str()) <= 0) {
    zrLogText(formattext("The FMR %s could not be saved.", fmrname.c_str()).c_str());
    return false;
  }
  zrMessageBox(box);
  return true;
}

// The name with the suffix before the extension of its last part (appended when it has none).
std::string vmrsuffixedname(const std::string& name, const char* suffix) {
  const std::size_t separator = name.find_last_of("/\\");
  const std::size_t dot = name.rfind('.');
  // A dot that lies before the last separator belongs to a folder, so "/d.x/scan" becomes
  // "/d.x/scan_Invert", while "a.vmr" becomes "a_Invert.vmr".
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
    return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

// A VMR file chosen in a dialog and read with its voxels; nothing after a cancel (logged) or
// a failed read.
std::unique_ptr<vmrHdr> choosevmrfile(const char* caption, bool& cancelled) {
  // Id 20 is the vmr row, giving the filter "*.vmr".
  const std::string filter = helperTools::getFileExtension(20, true);
  int answer = 0;
  const std::string path = displayFuncs::openfilename(caption, filter.c_str(), &answer);
  // An answer below 1 or an empty path counts as a cancel and sets the caller's flag.
  if (answer < 1 || path.empty()) {
    cancelled = true;
    return nullptr;
  }
  auto volume = readsmallvmr(path.c_str());
  // A file that ended early gives what was read before: only whole volumes are used.
  if (!volume || volume->voxels == nullptr ||
      std::ssize(volume->voxelstore) != volume->voxelcount()) {
    zrLogText(formattext("Could not read the VMR file %s.", path.c_str()).c_str());
    return nullptr;
  }
  return volume;
}

}  // namespace

bool invertfmrzr() {
  if (zrGetNumberOfDocsInWorkspace() < 1) {
    zrLogText(kNeedsImage);
    return false;
  }
  const auto image = getcurrentfmrext_gui("Please select the image to invert");
  if (!pickedimage(*image)) return false;
  float largest = 0.0f;
  for (std::int64_t i = 0; i < image->nvox; ++i)
    largest = std::max(largest, static_cast<float>(image->data[i]));
  for (std::int64_t i = 0; i < image->nvox; ++i)
    image->data[i] = static_cast<double>(largest) - image->data[i];
  return savecontainerresult(image.get(), "_inverted", "Inverted\n %s.\nNew name: %s");
}

bool changebrightnesscurrentfmrzr() {
  if (zrGetNumberOfDocsInWorkspace() < 1) {
    zrLogText(kNeedsImage);
    return false;
  }
  const auto image = getcurrentfmrext_gui("Please select the image to modify the brightness");
  if (!pickedimage(*image)) return false;
  // The picked document is the current one: its data type decides the range.
  FMR_Header header{};
  zrGetHeaderOfCurrentFMR(&header);
  // DataType 1 marks 16-bit words, which get the symmetric ±16356 range; other types get the
  // positive float range.
  const bool words = header.DataType == 1;
  const float minimum = words ? -kWordBrightnessLimit : kFloatBrightnessMinimum;
  const float maximum = words ? kWordBrightnessLimit : kFloatBrightnessMaximum;
  const float value = zrGetFloatInput(
      "Please enter the brightness modification factor (could be positive (add) or negative "
      "(subtract))",
      1000.0f, minimum, maximum);
  // A cancelled dialog answers one below the minimum.
  if (!(value >= minimum)) return false;
  zrLogText(formattext("Selected modification value: %f", static_cast<double>(value)).c_str());
  // Container values are doubles, so the change is added without clamping.
  for (std::int64_t i = 0; i < image->nvox; ++i) image->data[i] += value;
  // A zero change, possible only for word data, takes the "_darker" suffix.
  return savecontainerresult(image.get(), value > 0.0f ? "_brighter" : "_darker",
                             "Modified brightness in\n %s.\nNew name: %s");
}

bool invertfmr() {
  fmrfile record;
  if (!current16bitfmr(record, kNoCurrentFmr)) return false;
  zrLogText(getfmrvalues(&record).c_str());
  const int largest = getfmrmax(&record);
  std::string fmrname, stcname;
  // The names are fixed before any value changes, so a failure here leaves the document untouched.
  if (!inplacesavenames(record.header, "_inverted", fmrname, stcname)) return false;
  // Example: with largest 1000, a value of 200 becomes 800; results outside short are saturated.
  eachword(record, [&](short& v, int, std::int64_t) { v = saturatedword(largest - v); });
  return saveinplace(fmrname, stcname,
                     "Inversion succeeded.<BR>Please detach the AMR file to see the effect.");
}

bool changebrightnesscurrentfmr() {
  fmrfile record;
  if (!current16bitfmr(record, kNoCurrentFmr)) return false;
  // The histogram is shown first so that the user can pick a sensible change.
  zrMessageBox(gethistogramtxtcurrentfmr(&record, 2).c_str());
  const float value =
      zrGetFloatInput(kBrightnessPrompt, 1000.0f, -kWordBrightnessLimit, kWordBrightnessLimit);
  // A cancel answers -16357, one below the minimum, and a NaN also fails this test.
  if (!(value >= -kWordBrightnessLimit)) return false;
  // Truncation is toward zero: 12.7 gives 12 and -12.7 gives -12.
  const int k = static_cast<int>(std::trunc(std::min(value, kWordBrightnessLimit)));
  zrLogText(formattext("Selected modification value: %d", k).c_str());
  std::string fmrname, stcname;
  // k = 0 takes the "_darker" suffix.
  if (!inplacesavenames(record.header, k > 0 ? "_brighter" : "_darker", fmrname, stcname))
    return false;
  eachword(record, [&](short& v, int, std::int64_t) { v = saturatedword(v + k); });
  const bool saved =
      saveinplace(fmrname, stcname,
                  "Brightness modification succeeded.<BR>Please detach the AMR file to see "
                  "the effect.");
  // The window is refreshed whether or not the save succeeded.
  zrUpdateActiveWindow();
  return saved;
}

bool diffimgfmr() {
  zrLogText("Compute difference image...");
  zrMessageBox(
      "This function will compute a difference image of the current fmr and another fmr.<BR>"
      "First, select the 2 stc files to compare the sizes...");
  fmrfile record;
  if (!current16bitfmr(record, "No FMR available.")) return false;
  const std::string filter = helperTools::getFileExtension(23, true);
  const std::string caption = helperTools::openInstr(filter);
  int answer = 0;
  zrMessageBox("Please select the *.stc file of the first FMR");
  const std::string first = displayFuncs::openfilename(caption.c_str(), filter.c_str(), &answer);
  const bool haveFirst = answer > 0 && !first.empty();
  zrMessageBox("Please select the *.stc file of the second FMR");
  // The answer variable is reused, and the first answer was captured in haveFirst just before.
  const std::string second = displayFuncs::openfilename(caption.c_str(), filter.c_str(), &answer);
  const bool haveSecond = answer > 0 && !second.empty();
  // Both dialogs are always shown before either answer is checked.
  if (!haveFirst || !haveSecond) {
    zrLogText(kToolCanceled);
    return false;
  }
  // The first STC serves only this size check; the values subtracted come from the current
  // document.
  if (!equalfilesize(first.c_str(), second.c_str())) {
    zrLogText("The two STC files differ in size: no difference image computed.");
    return false;
  }
  fmrfile other;
  // The second record takes the current document's header and value count for readstc.
  other.fileversion = 5;
  other.header = record.header;
  other.valuecount = record.valuecount;
  if (!readstc(second.c_str(), &other)) {
    zrLogText("Datasize is not equal.");
    return false;
  }
  std::string fmrname, stcname;
  if (!inplacesavenames(record.header, "_diffimg", fmrname, stcname)) return false;
  // The STC file runs slice by slice, each slice holding every volume's plane of it.
  const std::int64_t plane = std::int64_t{record.header.ResolutionX} * record.header.ResolutionY;
  const std::int64_t volumes = record.header.NrOfVolumes;
  eachword(record, [&](short& c, int v, std::int64_t i) {
    const std::int64_t z = plane > 0 ? i / plane : 0;
    // Example: a 64 x 64 plane (4096 values) with 3 volumes puts voxel 5000 of volume 1 at z = 1
    // and stored = (1*3 + 1) * 4096 + 904 = 17288.
    const std::int64_t stored = (z * volumes + v) * plane + (plane > 0 ? i % plane : 0);
    const int s = other.contiguous[static_cast<std::size_t>(stored)];
    // Current minus second, clamped to 0..16384.
    c = static_cast<short>(std::clamp(c - s, 0, kInPlaceDifferenceCeiling));
  });
  const bool saved =
      saveinplace(fmrname, stcname,
                  "Difference image succeeded.<BR>Please detach the AMR file to see the "
                  "effect.");
  zrUpdateActiveWindow();
  return saved;
}

bool invertvmr() {
  vmrHdr volume;
  if (!getcurrentvmr(&volume) || volume.voxels == nullptr) {
    zrLogText(kNoCurrentVmr);
    return false;
  }
  zrLogText("Start inversion...");
  for (std::int64_t i = 0; i < volume.voxelcount(); ++i) {
    unsigned char& v = volume.voxels[i];
    // Values 0..224 map to 225..1 and 225 and 255 map to 0, while 226..254 stay as they are.
    if (v <= 224)
      v = static_cast<unsigned char>(225 - v);
    else if (v == 225 || v == 255)
      v = 0;
  }
  // The result is written under the suffixed name; the current VMR's own file name is only reused
  // with the suffix.
  volume.name = vmrsuffixedname(volume.name, "_Invert");
  if (!writevmr(&volume)) return false;
  zrLogText(("Processed file: " + volume.name).c_str());
  return true;
}

bool changebrightnesscurrentvmr() {
  vmrHdr volume;
  if (!getcurrentvmr(&volume) || volume.voxels == nullptr) {
    zrLogText(kNoCurrentVmr);
    return false;
  }
  zrMessageBox(gethistogramtxtcurrentvmr(&volume, 2).c_str());
  const float value = zrGetFloatInput(kBrightnessPrompt, 30.0f, -225.0f, 225.0f);
  zrLogText(formattext("Brightness modification factor: %f", static_cast<double>(value)).c_str());
  // The test runs after the logging, so a cancel is still logged before returning; a cancel
  // answers below -225.
  if (!(value >= -225.0f) || volume.voxels == nullptr) return false;
  for (std::int64_t i = 0; i < volume.voxelcount(); ++i) {
    const double changed = volume.voxels[i] + static_cast<double>(value);
    volume.voxels[i] = static_cast<unsigned char>(
        std::trunc(std::clamp(changed, 0.0, static_cast<double>(kVmrBrightnessCeiling))));
  }
  // A zero change takes the "_darker" suffix.
  volume.name = vmrsuffixedname(volume.name, value > 0.0f ? "_brighter" : "_darker");
  if (!writevmr(&volume)) return false;
  zrLogText(("VMR with modified brightness: " + volume.name).c_str());
  return true;
}

bool diffimgvmr() {
  zrLogText("Compute difference image...");
  bool cancelled = false;
  const std::string caption = helperTools::openInstr(helperTools::getFileExtension(20, true));
  auto first = choosevmrfile(caption.c_str(), cancelled);
  std::unique_ptr<vmrHdr> second;
  // The second dialog opens only when the first file was read; both share one cancel flag, which
  // is logged once.
  if (first) second = choosevmrfile("Please select the VMR that will be subtracted", cancelled);
  if (cancelled) zrLogText(kToolCanceled);
  if (!first || !second) return false;
  // Each dimension must match before the voxel-by-voxel subtraction.
  if (first->DimX != second->DimX || first->DimY != second->DimY || first->DimZ != second->DimZ) {
    zrLogText("Dimensions of images are not equal.");
    return false;
  }
  for (std::int64_t i = 0; i < first->voxelcount(); ++i)
    first->voxels[i] =
        static_cast<unsigned char>(std::clamp(first->voxels[i] - second->voxels[i], 0, 255));
  first->name = vmrsuffixedname(first->name, "_DifferenceImage");
  if (!writevmr(first.get())) return false;
  zrLogText(("Processed file: " + first->name).c_str());
  return true;
}

bool merge2complex() {
  zrLogText("Merge two files to complex...");
  const char representation = displayFuncs::getRepresentationGUI();
  zrLogText("Representation:");
  zrLogText(helperTools::getRepresentationDescription(representation));
  // A representation of 0 means nothing was chosen, and it is logged as unknown before this
  // return.
  if (representation == 0) return false;
  datahandler<double> first, second;
  zrLogText("Read files...");
  if (!readcomplexpair(&first, &second, representation, 0)) return false;
  zrLogText("Merge data sets and cast to complex...");
  // The pairs as read: rectangular pairing never rescales the second image.
  auto pairs = merge2complex(&first, &second, '0');
  if (!pairs) {
    zrLogText("The two images do not hold values to merge.");
    return false;
  }
  datahandler<std::complex<double>> merged;
  // The merged image takes ownership of the pairs, and its dimensions are then copied from the
  // first image.
  merged.adoptdata(std::move(pairs));
  merged.nx = first.nx;
  merged.ny = first.ny;
  merged.nz = first.nz;
  merged.nt = 1;
  merged.nvox = first.nvox;
  // Each complex value is two doubles, 16 bytes.
  merged.bytespervalue = 16;
  merged.name = first.name;
  merged.representation = 1;
  merged.status = STATUS_VALID;
  return writecomplexnifti(&merged);
}

bool processimage(int toolid) {
  switch (toolid) {
    case 30:
    case 32:
    case 33: {
      // A yes answer selects the VMR tool; any other answer selects the document-container FMR
      // tool.
      const bool vmr = zrYesNoMessageBox("Would you like to process a VMR (yes) or FMR (no)?") > 0;
      if (toolid == 30) return vmr ? invertvmr() : invertfmrzr();
      if (toolid == 32) return vmr ? diffimgvmr() : diffimgfmrzr();
      return vmr ? changebrightnesscurrentvmr() : changebrightnesscurrentfmrzr();
    }
    case 46:
      return merge2complex();
    // Unlisted tool ids do nothing and report failure.
    default:
      return false;
  }
}

}  // namespace morvane
