/*
 * Turns the temporary VTCs the host script wrote into the volume plug-in's final files.
 * FinalizeVTCs refuses outputs that name its inputs, then uses Trim on the T2s and dM VTCs: each
 * is linked to the current VMR, its leading volumes are copied out, and a new VTC with those
 * volumes is created and saved under the script's name. FinalizeVMPs runs MakeMap twice. The first
 * run turns the relative CBF VTC into a volume map and the second does the same for the absolute
 * one, and the saved dM VTC is linked back after each. The VTC linked to the host's current VMR is
 * shared state, which each step reads right after linking. Every failure ends through Stop, which
 * logs a line and returns false.
 */
#include "ASLFinalize.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ASLRoutines.h"
#include "zr/file_problem.h"
#include "zr/host_api.h"
#include "zr/host_records.h"
#include "zr/log.h"
#include "zr/parameters.h"

namespace asl {

// The lines carry their own prompts.
static const zr::Log kLog;

namespace {

// kNotCreated is logged when the host refuses the link itself, and kNotCorrect for every later
// check, create or save that fails.
constexpr const char* kNotCreated = "// ASL Plugin> VTC data file not created. Exiting plugin.";
constexpr const char* kNotCorrect =
    "// ASL Plugin> VTC data file not created correctly. Exiting plugin.";

// Ends the command after a log line (the command's end stops the busy cursor).
bool Stop(const char* line) {
  kLog.plain(line);
  return false;
}

// The linked VTC: its header, its float data and its voxel count; null data when the host
// gives no VTC of float values over a box of whole voxels.
struct LinkedVtc {
  // A copy of the host's header, which the caller can edit and hand back without touching the
  // linked VTC.
  VTC_Header header{};
  // Host memory laid out voxel-major: volume t of voxel v is at v * NrOfVolumes + t, as Trim and
  // MakeMap index it.
  float* data = nullptr;
  // The box size in whole voxels, nx * ny * nz, as Link computes it.
  std::size_t voxels = 0;
};

// NotLinked means the host refused the link. NotCorrect means a link was made but its header,
// type, box or data pointer failed a check.
enum class LinkResult { Linked, NotLinked, NotCorrect };

LinkResult Link(const std::string& path, LinkedVtc& vtc) {
  if (!zrLinkVTCToCurrentVMR(path.c_str(), 1)) return LinkResult::NotLinked;
  // Reset before any check, so a failed link leaves no pointer or count from a previous VTC.
  vtc = LinkedVtc{};
  if (!zrGetHeaderOfVTCOfCurrentVMR(&vtc.header) || vtc.header.Status == -1)
    return LinkResult::NotCorrect;
  const VTC_Header& h = vtc.header;
  // Only DataType 2 passes, and Resolution must be at least 1 because it is divided by next.
  if (h.DataType != 2 || h.Resolution < 1 || h.NrOfVolumes < 1) return LinkResult::NotCorrect;
  // Each extent is widened before subtracting and the division truncates, so a partial voxel is
  // dropped. For example, XStart 57, XEnd 231 and Resolution 3 give 174 / 3 = 58 voxels.
  const long long nx = (static_cast<long long>(h.XEnd) - h.XStart) / h.Resolution;
  const long long ny = (static_cast<long long>(h.YEnd) - h.YStart) / h.Resolution;
  const long long nz = (static_cast<long long>(h.ZEnd) - h.ZStart) / h.Resolution;
  if (nx < 1 || ny < 1 || nz < 1) return LinkResult::NotCorrect;
  vtc.voxels = static_cast<std::size_t>(nx * ny * nz);
  vtc.data = zrGetVTCFloatDataOfCurrentVMR();
  return vtc.data ? LinkResult::Linked : LinkResult::NotCorrect;
}

// Links a VTC, logging the failure lines; true when its data can be read.
bool LinkOrStop(const std::string& path, LinkedVtc& vtc) {
  // The switch has no default, so NotCorrect falls out of it to the kNotCorrect line.
  switch (Link(path, vtc)) {
    case LinkResult::Linked:
      return true;
    case LinkResult::NotLinked:
      return Stop(kNotCreated);
    case LinkResult::NotCorrect:
      break;
  }
  return Stop(kNotCorrect);
}

// The first `kept` volumes of every voxel of `source` saved as `target`, with no protocol.
bool Trim(const char* source, const std::string& target) {
  LinkedVtc vtc;
  if (!LinkOrStop(source, vtc)) return false;
  const int volumes = vtc.header.NrOfVolumes;
  // For example, 121 volumes keep 120 - 2 = 118. Three volumes keep 0 and are refused.
  const int kept = TrimmedVolumes(volumes);
  if (kept < 1) return Stop(kNotCorrect);
  // The host's data go away when the new VTC is made: keep the values first.
  std::vector<float> values(vtc.voxels * std::size_t(kept));
  // For each voxel only its first `kept` volumes are copied and the rest are dropped. The copy is
  // packed voxel-major with stride `kept`.
  for (std::size_t v = 0; v < vtc.voxels; ++v)
    for (int t = 0; t < kept; ++t)
      values[v * std::size_t(kept) + std::size_t(t)] =
          vtc.data[v * std::size_t(volumes) + std::size_t(t)];
  // The new header starts from the linked one, so the box and resolution match the copied values.
  VTC_Header header = vtc.header;
  header.NrOfVolumes = kept;
  (void)zr::set_text(header.ProtocolFileName, "<none>");
  if (!zrCreateVTCForCurrentVMR(kept, &header)) return Stop(kNotCorrect);
  // The pointer is fetched again after creation, because the earlier one belonged to the replaced
  // VTC.
  float* data = zrGetVTCFloatDataOfCurrentVMR();
  if (!data) return Stop(kNotCorrect);
  std::copy(values.begin(), values.end(), data);
  // The header goes back after the data is filled and before the save, so the saved file carries
  // the new volume count and protocol name.
  zrSetHeaderOfVTCOfCurrentVMR(&header);
  if (!zrSaveVTCOfCurrentVMR(target.c_str())) return Stop(kNotCorrect);
  return true;
}

// Before anything is written: an output that names a file the step reads or removes would be
// lost or would destroy its input, so the step is refused.
bool OutputsClear(const std::vector<const char*>& outputParameters,
                  const std::vector<std::string>& readOrRemoved) {
  // Empty output names are skipped. Each remaining output is compared with every non-empty input
  // through zr::sameFile, and the first clash stops the step.
  for (const char* parameter : outputParameters) {
    const std::string output = zr::getStringParameter(parameter);
    if (output.empty()) continue;
    for (const std::string& input : readOrRemoved) {
      if (input.empty() || !zr::sameFile(output, input)) continue;
      return Stop(("// ASL Plugin> The output file \"" + output + "\" (" + parameter +
                   ") is the file \"" + input +
                   "\" that this step reads or removes. Exiting plugin.")
                      .c_str());
    }
  }
  return true;
}

void RemoveFile(const char* name) {
  // This is the error_code overload: a missing file or a failed removal is ignored and throws
  // nothing.
  std::error_code ignored;
  std::filesystem::remove(name, ignored);
}

// vtc is the temporary input and fileParameter is the script parameter holding the output name.
// boxTitle is a printf format with six %i for the box. type, displaySetting and name go into the
// map header.
struct MapKind {
  const char* vtc;
  const char* fileParameter;
  const char* boxTitle;
  int type, displaySetting;
  const char* name;
};

// One volume map from the first volume of a CBF VTC, less the bias, inside the mask when one
// loads; saved under the name the script gives, the temporary VTC then removed.
bool MakeMap(const MapKind& kind, bool logAfterLink) {
  const std::string file = zr::getStringParameter(kind.fileParameter);
  LinkedVtc vtc;
  if (!LinkOrStop(kind.vtc, vtc)) return false;
  if (logAfterLink) kLog.plain(" ");
  // Masking is optional. A named mask that fails to load only logs a line, and then every voxel is
  // mapped.
  const unsigned char* mask = nullptr;
  const std::string maskName = zr::getStringParameter("MaskFileName");
  if (!maskName.empty()) {
    if (zrLoadMaskToCurrentVMR(maskName.c_str())) mask = zrGetMaskOfCurrentVMR();
    if (!mask)
      kLog.plain("// ASL Plugin> Wrong mask provided. Not using masking for generating maps ...");
  }
  const float bias = zrGetFloatParameter("FMRBias");
  // Volume 0 of voxel v sits at v * volumes. Voxels outside the mask stay 0 rather than becoming
  // -bias.
  const std::size_t volumes = std::size_t(vtc.header.NrOfVolumes);
  std::vector<float> values(vtc.voxels, 0.0f);
  for (std::size_t v = 0; v < vtc.voxels; ++v)
    if (!mask || mask[v]) values[v] = vtc.data[v * volumes] - bias;

  // The map set takes the VTC's box and resolution, so the map holds vtc.voxels values in the same
  // order.
  NR_VMPs_Header set{};
  set.XStart = vtc.header.XStart, set.XEnd = vtc.header.XEnd;
  set.YStart = vtc.header.YStart, set.YEnd = vtc.header.YEnd;
  set.ZStart = vtc.header.ZStart, set.ZEnd = vtc.header.ZEnd;
  set.Resolution = vtc.header.Resolution;
  const bool created = zrCreateNRVMPsForCurrentVMR(1, 0, 0, &set) != 0;
  char box[256];
  // The box is logged whether or not creation succeeded. snprintf cuts the text to fit the
  // 256-byte buffer.
  std::snprintf(box, sizeof box, kind.boxTitle, set.XStart, set.XEnd, set.YStart, set.YEnd,
                set.ZStart, set.ZEnd);
  kLog.plain(" ");
  kLog.plain(box);
  kLog.plain(" ");
  NR_VMP_Header header{};
  float* map = created ? zrGetNRVMPOfCurrentVMR(0, &header) : nullptr;
  if (!map) return Stop("// ASL Plugin> Volume map not created. Exiting plugin.");
  std::copy(values.begin(), values.end(), map);
  header.MapType = kind.type;
  header.DisplaySetting = kind.displaySetting;
  header.Flag = 1;
  header.LowerThreshold = 0.0f;
  // The upper threshold is half the map's largest value, so a maximum of 80 gives 40.
  header.UpperThreshold = fmax(values.data(), int(values.size())) / 2;
  header.UseOwnColours = 0;
  header.Factor = 1.0f;
  (void)zr::set_text(header.MapName, ZR_MAX_TEXT, kind.name);
  zrSetNRVMPParametersOfCurrentVMR(0, &header);
  if (!zrSaveNRVMPsOfCurrentVMR(file.c_str()))
    return Stop("// ASL Plugin> Volume map not saved. Exiting plugin.");
  zrUpdateActiveWindow();
  // The temporary VTC is removed only after the map has been saved, so an earlier failure leaves
  // it in place.
  RemoveFile(kind.vtc);
  return true;
}

// Links the final dM VTC named by dMVTCFileName to the VMR, so that it is the VTC linked when the
// command ends or moves on.
bool RelinkDM() {
  kLog.plain("// ASL Plugin> Linking dM time-course VTC back to current VMR ...");
  const std::string name = zr::getStringParameter("dMVTCFileName");
  VTC_Header header{};
  if (!zrLinkVTCToCurrentVMR(name.c_str(), 1) || !zrGetHeaderOfVTCOfCurrentVMR(&header) ||
      header.Status == -1)
    return Stop("// ASL Plugin> dM time-course VTC not created correctly. Exiting plugin.");
  return true;
}

}  // namespace

bool FinalizeVTCs() {
  // Trim writes both outputs and the temporaries are removed afterwards, so an output equal to
  // either temporary is refused before any work is done.
  if (!OutputsClear({"T2sVTCFileName", "dMVTCFileName"}, {kT2sVtc, kDmVtc})) return false;
  if (!Trim(kT2sVtc, zr::getStringParameter("T2sVTCFileName"))) return false;
  if (!Trim(kDmVtc, zr::getStringParameter("dMVTCFileName"))) return false;
  // The temporaries are removed only once both trims have succeeded.
  RemoveFile(kT2sVtc);
  RemoveFile(kDmVtc);
  kLog.plain("// ASL Plugin> VTC data files finalized correctly ...");
  return true;
}

bool FinalizeVMPs() {
  // A PSCScaling of 0 selects the percent name and map type for the relative map; the absolute
  // map's fields are fixed.
  const bool percent = zrGetIntParameter("PSCScaling") == 0;
  const MapKind relative = {
      kRelativeVtc,
      "rCBFVMPFileName",
      "VMP bounding box for rCBF map:\nXStart=%i, XEnd=%i\nYStart=%i, YEnd=%i\nZStart=%i, "
      "ZEnd=%i\n",
      percent ? 15 : 11,
      3,
      percent ? "Relative CBF map (% max average dM)" : "Relative CBF map (average dM)"};
  const MapKind absolute = {
      kAbsoluteVtc,
      "aCBFVMPFileName",
      "VMP bounding box for aCBF map:\nXStart=%i, XEnd=%i\nYStart=%i, YEnd=%i\nZStart=%i, "
      "ZEnd=%i\n",
      15,
      1,
      "Absolute CBF map [ml/100g/min]"};
  // The dM VTC (read by RelinkDM) and the mask (read by MakeMap) are inputs too, so neither map
  // output may name them.
  if (!OutputsClear({"rCBFVMPFileName", "aCBFVMPFileName"},
                    {kRelativeVtc, kAbsoluteVtc, zr::getStringParameter("dMVTCFileName"),
                     zr::getStringParameter("MaskFileName")}))
    return false;
  // Earlier maps are deleted, so MakeMap's fresh set puts its map at index 0.
  zrDeleteNRVMPsOfCurrentVMR();
  if (!MakeMap(relative, false) || !RelinkDM()) return false;
  zrDeleteNRVMPsOfCurrentVMR();
  // With no aCBF name the command ends false, after the rCBF map has been saved and the dM VTC
  // relinked.
  if (zr::getStringParameter("aCBFVMPFileName").empty())
    return Stop("// ASL Plugin> CAL data not provided. Exiting plugin.");
  kLog.plain("// ASL Plugin> CAL data provided. Creating aCBF volume map ...");
  if (!MakeMap(absolute, true)) return false;
  kLog.plain("// ASL Plugin> VMP data files finalized correctly ...");
  // The dM VTC is relinked after the aCBF map as well, so the command ends with it linked.
  if (!RelinkDM()) return false;
  return true;
}

}  // namespace asl
