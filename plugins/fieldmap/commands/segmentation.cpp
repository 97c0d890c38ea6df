// Segmentation tools of the toolbox.
#include "segmentation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>

#include "datahandler.h"
#include "displayfuncs.h"
#include "distortioncorrector.h"
#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "fmrroutines.h"
#include "helpertools.h"
#include "histograms.h"
#include "zr/file_name.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

constexpr const char* kThresholdPrompt =
    "Please enter the segmentation threshold between background and head:";
// The British spelling below is logged by the histogram and segmentation menu, and this one by the
// VMR threshold after a cancelled menu or a threshold below 1.
constexpr const char* kCanceled = "Procedure canceled.";
constexpr const char* kCancelled = "Procedure cancelled.";
// The segmentation colours in menu order: the colour table, then black.
constexpr std::array<int, 10> kMenuColors = {228, 232, 234, 237, 240, 241, 244, 245, 255, 0};

// A case-insensitive test for a trailing ".fmr": for example, "scan.FMR" passes, while "fmr" and
// "scan.fmrx" do not.
bool endswithfmr(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // Each char goes through unsigned char before tolower, because passing a negative char value to
  // tolower is undefined.
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".fmr";
}

// The colour chosen from the menu: its index 1..10, or below 1 for a cancel.
int askcolor() {
  const std::string menu = displayFuncs::generateMenu(
      "Please enter the color for the segmentation:", kMenuColors.data(), 10, 21, 0);
  // The menu defaults to entry 1 and accepts 1..10; callers map the answer to kMenuColors by
  // subtracting 1.
  return zrGetIntegerInput(menu.c_str(), 1, 1, 10);
}

// Every voxel above t becomes the colour, every other 0; then the volume is written with
// "_binary" in its name.
bool thresholdandwrite(vmrHdr* record, int t, int color) {
  zrLogText(formattext("Threshold: %d\nColor: %d (%s)", t, color,
                       displayFuncs::getColorDescription(color))
                .c_str());
  // The comparison is strict, so a voxel equal to t becomes 0; a null voxel array writes nothing,
  // but the name is still changed and the write still attempted.
  for (std::int64_t i = 0; record->voxels && i < record->voxelcount(); ++i)
    record->voxels[i] = record->voxels[i] > t ? static_cast<unsigned char>(color) : 0;
  record->name = helperTools::createFileName(record->name, "_binary");
  return writevmr(record);
}

// The current VMR, or a VMR file the user picks; null after a cancel or a failed read.
std::unique_ptr<vmrHdr> currentordisk() {
  auto record = std::make_unique<vmrHdr>();
  // The host's current VMR is preferred, and a file dialog is only shown when there is none.
  if (getcurrentvmr(record.get())) return record;
  zrLogText("Could not get current VMR. Reading from disk... (not big-endian proof)");
  const std::string filter = helperTools::getFileExtension(20, true);
  int answer = 0;
  const std::string path =
      displayFuncs::openfilename("Please select a VMR file", filter.c_str(), &answer);
  // Cancelling the dialog or returning an empty path yields null with no log line.
  if (answer < 1 || path.empty()) return nullptr;
  record = readvmr(path.c_str(), true);
  if (!record || record->name.empty() || record->voxels == nullptr) return nullptr;
  return record;
}

void grow3d(int value, int limit, bool below) {
  // dx, dy and dz receive the volume's size from zrGetCurrentVMR, and x, y and z receive the
  // cursor position.
  int x = 0, y = 0, z = 0, dx = 0, dy = 0, dz = 0;
  if (zrGetCrossPositionOfCurrentVMR(&x, &y, &z) <= 0) {
    zrLogText("No VMR open.");
    return;
  }
  unsigned char* voxels = zrGetCurrentVMR(&dx, &dy, &dz);
  if (voxels == nullptr) {
    zrLogText("No VMR open.");
    return;
  }
  // The first offset is the cursor voxel itself, and the other six are its face neighbours.
  const int offsets[7][3] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0},
                             {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  for (const auto& o : offsets) {
    const int px = x + o[0], py = y + o[1], pz = z + o[2];
    // Only the voxels inside the volume.
    if (px < 0 || py < 0 || pz < 0 || px >= dx || py >= dy || pz >= dz) continue;
    // Voxels are stored x fastest, then y, then z; the product is computed in 64 bits so large
    // volumes cannot overflow int.
    unsigned char& v = voxels[(std::int64_t{pz} * dy + py) * dx + px];
    // Both comparisons are strict, so a voxel equal to limit is left alone; value is truncated to
    // a byte.
    if (below ? v < limit : v > limit) v = static_cast<unsigned char>(value);
  }
}

}  // namespace

std::optional<std::string> suffixedfmrname(const std::string& name, const char* suffix) {
  std::string base = name;
  // Only a trailing ".fmr" in any letter case is dropped, so "run1.FMR" with "_binary" becomes
  // "run1_binary.fmr".
  if (endswithfmr(base)) base.resize(base.size() - 4);
  const std::string fmr = base + (suffix ? suffix : "") + ".fmr";
  const std::size_t slash = fmr.find_last_of("/\\");
  // The length counted is the part after the last slash or backslash; for "/d/a.fmr", the slash is
  // at 2 and the last part is 8 - 2 - 1 = 5 characters.
  const std::size_t last = slash == std::string::npos ? fmr.size() : fmr.size() - slash - 1;
  if (last > zr::kMaxFileNameComponent) {
    zrLogText(formattext("The name %s is too long to save (at most 255 characters in its last "
                         "part).",
                         fmr.c_str())
                  .c_str());
    return std::nullopt;
  }
  return fmr;
}

bool inplacesavenames(const FMR_Header& header, const char* suffix, std::string& fmrname,
                      std::string& stcname) {
  // A null suffix counts as empty for both names.
  const std::string extra = suffix ? suffix : "";
  const auto fmr = suffixedfmrname(std::string(zr::get_text(header.FileName)), suffix);
  if (!fmr) return false;
  const std::string prefix = std::string(zr::get_text(header.Prefix)) + extra;
  const auto safe = zr::safeFileNameComponent(prefix);
  if (!safe) {
    zrLogText(
        formattext("The STC name %s is too long to save (at most 255 characters).", prefix.c_str())
            .c_str());
    return false;
  }
  // Both outputs are assigned only after both names pass, so a refusal leaves the caller's strings
  // unchanged.
  fmrname = *fmr;
  stcname = *safe;
  return true;
}

bool segmentcurrentfmrzr2binaryinteractive() {
  auto image = getcurrentfmrext_gui("Please select the FMR to segment via thresholding");
  if (image->status != STATUS_VALID || image->data == nullptr) return false;
  zrLogText(image->displayintensityvalues("Current FMR data").c_str());
  // The maximum starts at 0, so data with no positive value suggests 0 - 300 = -300.
  float largest = 0.0f;
  for (std::int64_t i = 0; i < image->nvox; ++i)
    largest = std::max(largest, static_cast<float>(image->data[i]));
  // For example, a maximum of 1000.7 suggests trunc(700.7) = 700; the suggestion is clamped into
  // the range that the input accepts.
  const int suggested = image->nvox > 0 ? static_cast<int>(std::trunc(largest - 300.0f)) : -300;
  int t = zrGetIntegerInput(kThresholdPrompt, std::clamp(suggested, -32768, 32768), -32768, 32768);
  // A threshold below 1, including a cancelled prompt, falls back to 300.
  if (t < 1) t = 300;
  // Voxels above t keep the threshold itself rather than 1, and every other voxel becomes 0.
  for (std::int64_t i = 0; i < image->nvox; ++i) image->data[i] = image->data[i] > t ? t : 0.0;
  zrLogText(formattext("Selected threshold: %d", t).c_str());
  saveaszr2fmr(image.get(), helperTools::createFileName(image->name.str(), "_binary").c_str());
  return true;
}

bool segmentcurrentfmrbinaryinteractive() {
  fmrfile record;
  if (!getcurrentfmr(&record)) {
    zrLogText("Could not get current FMR.");
    return false;
  }
  const std::string values = getfmrvalues(&record);
  zrMessageBox(values.c_str());
  zrLogText(values.c_str());
  // The suggested default is the FMR's maximum minus 300, and answers are limited to
  // -16384..16384, so the later cast to short cannot overflow.
  int t = distortioncorrector::intWindow(kThresholdPrompt, getfmrmax(&record) - 300, -16384, 16384);
  if (t < 1) t = 300;
  // Both names are settled before any value changes.
  std::string fmrname, stcname;
  if (!inplacesavenames(record.header, "_binary", fmrname, stcname)) return false;
  // The first factor is widened to 64 bits, so the whole product is computed without int overflow.
  const std::int64_t perVolume = std::int64_t{record.header.ResolutionX} *
                                 record.header.ResolutionY * record.header.NrOfSlices;
  // Null volume arrays are skipped, so a record without data still reaches the save.
  for (int v = 0; record.data16 && v < record.header.NrOfVolumes; ++v)
    for (std::int64_t i = 0; record.data16[v] && i < perVolume; ++i)
      record.data16[v][i] = record.data16[v][i] > t ? static_cast<short>(t) : 0;
  zrLogText(formattext("Selected threshold: %d", t).c_str());
  // A non-positive result from the host save counts as failure, and the success message is
  // skipped.
  if (zrSaveFMRAndSTC(fmrname.c_str(), stcname.c_str()) <= 0) return false;
  zrMessageBox("Segmenting succeeded.<BR>Please detach the AMR file to see the effect.");
  return true;
}

bool segmentcurrentvmrbinaryinteractive(vmrHdr* record) {
  if (record == nullptr) return false;
  const int t = distortioncorrector::intWindow(kThresholdPrompt, 80, 0, 255);
  const int choice = askcolor();
  // A cancelled menu answers below its minimum.
  if (choice < 1 || choice > 10 || t < 1) {
    zrLogText(kCanceled);
    return false;
  }
  return thresholdandwrite(record, t, kMenuColors[std::size_t(choice - 1)]);
}

bool segmentvmrbinaryinteractive(const char*, const char*) {
  auto record = currentordisk();
  if (!record) return false;
  int t = distortioncorrector::intWindow(kThresholdPrompt, 80, 0, 255);
  if (t < 1) t = 80;
  const int choice = askcolor();
  // A cancelled or out-of-range colour falls back to 240, and a threshold below 1 has already
  // fallen back to 80.
  const int color = choice >= 1 && choice <= 10 ? kMenuColors[std::size_t(choice - 1)] : 240;
  return thresholdandwrite(record.get(), t, color);
}

bool segmentvmrbinary(const char*, int, const char*) {
  currentordisk();
  return false;
}

std::string findedgepixels(const char* path) {
  std::string chosen = path ? path : "";
  if (chosen.empty()) {
    const std::string filter = helperTools::getFileExtension(20, true);
    int answer = 0;
    chosen = displayFuncs::openfilename("Please select a VMR file", filter.c_str(), &answer);
    if (answer < 1) return {};
  }
  auto record = readvmr(chosen.c_str(), true);
  if (!record || record->name.empty() || record->voxels == nullptr) return {};
  // Each row runs along x, and there are DimY * DimZ rows covering every slice.
  const std::int64_t rowlength = record->DimX;
  const std::int64_t rows = std::int64_t{record->DimY} * record->DimZ;
  // The edge volume starts all zero and has the same size as the voxel store, so every non-edge
  // voxel is written as 0.
  std::vector<unsigned char> edges(record->voxelstore.size(), 0);
  std::int64_t last = -1;  // the last non-zero voxel seen, carried from row to row
  for (std::int64_t r = 0; r < rows; ++r) {
    bool first = true;
    for (std::int64_t x = 0; x < rowlength; ++x) {
      const std::int64_t i = r * rowlength + x;
      if (record->voxels[i] == 0) continue;
      // The first and last non-zero voxels of a row are marked; for a row whose non-zero voxels
      // are at x = 3..7, voxels 3 and 7 become 235.
      if (first) edges[std::size_t(i)] = 235;
      first = false;
      last = i;
    }
    // Because last is not reset, a row with no non-zero voxel marks the previous row's last voxel
    // again, which is already 235.
    if (last >= 0) edges[std::size_t(last)] = 235;
  }
  record->voxelstore = std::move(edges);
  // The raw pointer must be reset after the move, since it still points into the replaced buffer.
  record->voxels = record->voxelstore.data();
  // "_edges" before the extension: the input file is never the one written.
  record->name = replaceextension(helperTools::createFileName(record->name, "_edges"), ".vmr");
  return writevmr(record.get()) ? record->name : std::string();
}

void grow3dneg(int value, int limit) {
  grow3d(value, limit, true);
}

void grow3dpos(int value, int limit) {
  grow3d(value, limit, false);
}

bool segmentimage(int id) {
  // The prompt defaults to 1 and accepts 1..3, so an answer below 1 can only come from a cancel.
  const int type = zrGetIntegerInput(
      " ~ print histogram ~ \n\nPlease select a filetype:\n\n1 = vmr\n2 = fmr\n3 = nifti\n", 1, 1,
      3);
  if (type < 1) {
    zrLogText(kCancelled);
    return false;
  }
  vmrHdr record;
  // The current VMR is only required when VMR is chosen; other types never read it.
  if (type == 1 && !getcurrentvmr(&record)) {
    zrLogText("No VMR available.");
    zrLogText(kCancelled);
    return false;
  }
  switch (id) {
    case 31:
      if (type == 2)
        makehistogramzrfmr(-1);
      else if (type == 1)
        displayhistogram(&record);
      else
        zrLogText(gethistogramtxtnifti(16, 1).c_str());
      return true;
    case 40: {
      // Every type other than VMR, including NIfTI, runs the FMR segmentation, and its result is
      // ignored, so ok is true.
      const bool ok = type == 1 ? segmentcurrentvmrbinaryinteractive(&record)
                                : (segmentcurrentfmrzr2binaryinteractive(), true);
      zrLogText(ok ? "Segmented file was saved to disk in same folder as original file."
                   : "Operation did not succeed.");
      return ok;
    }
    case 42:
      zrLogText(formattext("Edges VMR: %s", findedgepixels(nullptr).c_str()).c_str());
      return true;
    case 43:
      zrLogText("Function not yet implemented");
      return true;
    default:
      return false;
  }
}

}  // namespace morvane
