/*
 * Runs the perfusion computation of both plug-ins on the ASL FMR and, when one is named, the
 * calibration FMR. RunPerfusion selects the ASL document by name, checks its header and the script
 * parameters, and hands its STC data to ComputePerfusion. In volume mode it saves rCBF, T2s and dM
 * FMRs through SaveDerived, which renames the current document, and it always writes the rCBF map.
 * With calibration data it checks the slice geometry, averages the CAL volumes over the ASL
 * slices, writes the settings file, computes absolute CBF, saves its FMR and map, and in volume
 * mode rewrites the dM baseline. The current document is shared host state that each
 * SelectDocument changes, so the order of steps matters.
 */
#include "ASLPerfusion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "ASLCommands.h"
#include "ASLRoutines.h"
#include "ASLSettings.h"
#include "numerics/statistics.h"
#include "zr/host_api.h"
#include "zr/host_records.h"
#include "zr/log.h"
#include "zr/parameters.h"

namespace asl {

// The lines carry their own prompts.
static const zr::Log kLog;

// --- Through the host ---------------------------------------------------------------------

namespace {

// The field is zero-filled and at most N - 1 bytes are copied, so it always ends in a terminator.
// Longer text is cut.
template <std::size_t N>
void SetField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

std::string Tagged(const std::string& text) {
  return std::string(kLogTag) + text;
}

// Ends the command after a log line (the command's end stops the busy cursor).
bool Stop(const std::string& line, bool result) {
  // The result is the caller's choice: true for a missing document or inconsistent CAL slices,
  // false for bad data or parameters.
  kLog.plain(line);
  return result;
}

// Makes the document whose file part is `name` current; false (the current document
// unchanged) when none bears it.
bool SelectDocument(const std::string& name) {
  const int count = zrGetNumberOfDocsInWorkspace();
  for (int i = 0; i < count; ++i) {
    // Only FMR and VMR documents are made current and compared. The loop stops at the first match,
    // leaving that document current.
    const std::string type = DocumentTypeName(i);
    if (type != "FMR" && type != "VMR") continue;
    zrSetAsCurrentDocument(i);
    if (CurrentDocumentName(type) == name) return true;
  }
  return false;
}

void LogGeometry(const FMR_Header& h) {
  // The product is taken in long, and the voxel count logged is pix * NrOfSlices.
  const long pix = long(h.ResolutionX) * h.ResolutionY;
  kLog.plain(Tagged(" Number of slices per volume: " + std::to_string(h.NrOfSlices)));
  kLog.plain(Tagged(" Number of pixels per slice: " + std::to_string(pix)));
  kLog.plain(Tagged(" Number of voxels per volume: " + std::to_string(pix * h.NrOfSlices)));
  kLog.plain(Tagged(" Total number of volumes: " + std::to_string(h.NrOfVolumes)));
}

void LogEmpty(int n) {
  for (int i = 0; i < n; ++i) kLog.plain("");
}

// The format must take an int, a double and an int, in that order.
std::string Format(const char* format, int a, double b, int c) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// Writes one value per voxel into a new map of the current FMR (slices from firstSlice; with
// `brain`, 0 outside it) and sets its threshold and maximum; false when the host gives no map
// of the series' in-slice size and slice count, which is then left unwritten.
bool WriteMap(const std::vector<double>& values, const std::vector<unsigned char>* brain, int pix,
              int ns, int firstSlice) {
  // Old maps are deleted first, so the map that is read is the freshly created one.
  zrDeleteMAPsOfCurrentFMR();
  zrCreateMAPForCurrentFMR();
  MAP_Header header{};
  float** map = zrGetMAPOfCurrentFMR(&header);
  // The in-slice size must equal pix and the map needs slices up to firstSlice + ns. For example,
  // firstSlice 2 and ns 20 need DimZ of at least 22.
  if (!map || long(header.DimX) * header.DimY != pix || header.DimZ < firstSlice + ns) return false;
  kLog.plain(Format("// ASL Plugin>  MAP header info - map type: %i, thresh: %f, clustersize: %i",
                    header.MapType, header.Threshold, header.ClusterSize));
  for (std::size_t v = 0; v < values.size(); ++v) {
    // Values are slice-major: with pix 4096, v 8200 lands in slice 2 at pixel 8.
    const int s = int(v / std::size_t(pix));
    const bool show = !brain || (*brain)[v];
    map[firstSlice + s][v - std::size_t(s) * std::size_t(pix)] = show ? float(values[v]) : 0.0f;
  }
  header.Threshold = 0.01f;
  // The display maximum is half the largest value, even when the mask hides that voxel.
  header.Maximum = float(dmax(values.data(), int(values.size())) / 2);
  zrSetMAPParametersOfCurrentFMR(&header);
  return true;
}

// Renames the current FMR and writes one series into its STC data, then saves it.
template <typename ValueOf>
bool SaveDerived(const std::string& file, const std::string& prefix, int storageCode, bool noLinks,
                 std::size_t nvox, ValueOf valueOf) {
  FMR_Header h{};
  if (!zrGetHeaderOfCurrentFMR(&h)) return false;
  SetField(h.FileName, file);
  SetField(h.Prefix, prefix);
  h.StorageCode = storageCode;
  if (noLinks) {
    SetField(h.LinkedFileName, "<none>");
    SetField(h.AMRFileName, "<none>");
  }
  zrSetHeaderOfCurrentFMR(&h);
  float** stc = zrGetSTCFloatDataOfCurrentFMR();
  if (!stc) return false;
  // Every volume of the header's count is filled through valueOf. nvox may differ from the ASL
  // count, as with aCBF's calVox.
  for (int t = 0; t < h.NrOfVolumes; ++t)
    for (std::size_t v = 0; v < nvox; ++v) stc[t][v] = valueOf(t, v);
  // The header now carries `file`, so a later SelectDocument(file) finds this document.
  return zrSaveFMRAndSTC(file.c_str(), prefix.c_str()) != 0;
}

// The derived FMRs the volume computation saves, by file and STC prefix.
constexpr const char* kDerivedPrefixes[] = {"rCBF", "T2s", "dM", "aCBF"};

// The derived prefix that `name` (a file name, or with ".fmr" false a prefix) takes, or null.
const char* DerivedName(const std::string& name, bool fmr) {
  // For example, "dM.fmr" with fmr true gives "dM", and "dM" with fmr false gives "dM". The
  // comparison is case-sensitive, so "dm.fmr" does not match.
  for (const char* prefix : kDerivedPrefixes)
    if (name == (fmr ? std::string(prefix) + ".fmr" : std::string(prefix))) return prefix;
  return nullptr;
}

// An input named like a derived series would be saved over; refused before anything is written.
bool InputNamedLikeOutput(const std::string& what) {
  // Always false, so the run ends before anything is saved.
  return Stop("// ASL Plugin> The input \"" + what +
                  "\" is named like an output of this computation and would be overwritten. "
                  "Exiting plugin.",
              false);
}

// A requested output that could not be written ends the run.
// `problem`, when known, names the file and the system's reason on the line after.
bool NotWritten(const std::string& file, const std::string& problem = "") {
  kLog.plain("// ASL Plugin> Could not write \"" + file + "\". Exiting plugin.");
  if (!problem.empty()) kLog.plain("// ASL Plugin> " + problem + ".");
  return false;
}

}  // namespace

bool RunPerfusion(zr::BusyCursor& busy, Deliverable deliverable) {
  // The slice plug-in uses no bias and skips the name checks, the derived FMRs and the dM rewrite.
  const bool slice = deliverable == Deliverable::Slice;
  const std::string aslName = zr::getStringParameter("ASLFileName");
  if (aslName.empty()) return Stop("// ASL Plugin> ASL data file not loaded.", false);
  const std::string calName = zr::getStringParameter("CALFileName");
  // SaveDerived writes those four names, so an input whose file part equals one would be
  // overwritten.
  if (!slice)
    for (const std::string& input : {aslName, calName})
      if (DerivedName(RemovePath(input), true)) return InputNamedLikeOutput(input);
  FMR_Header header{};
  // The header's prefix is checked next, because the derived STCs are saved under their own
  // prefixes.
  if (!SelectDocument(aslName) || !zrGetHeaderOfCurrentFMR(&header))
    return Stop("// ASL Plugin> FMR not found! Exiting plugin ...", true);
  const std::string aslPrefix(zr::get_text(header.Prefix));
  if (!slice && DerivedName(aslPrefix, false)) return InputNamedLikeOutput(aslPrefix + ".stc");
  const float bias = slice ? 0.0f : zrGetFloatParameter("FMRBias");
  // StorageCode 3 is written back to the host before the data type is checked.
  header.StorageCode = 3;
  zrSetHeaderOfCurrentFMR(&header);
  if (header.DataType != 2)
    return Stop("// ASL Plugin> ASL data not stored in float representation. Exiting plugin.",
                false);
  LogGeometry(header);
  const int pix = header.ResolutionX * header.ResolutionY;
  const int ns = header.NrOfSlices;
  const std::size_t nvox = std::size_t(pix) * std::size_t(ns);
  kLog.plain(Tagged(" Number of used STC voxels: " + std::to_string(nvox)));
  if (nvox == 0) {
    busy.stop();
    zrMessageBox("No voxels selected in the current STCs!");
    kLog.plain("// ASL Plugin> No voxels selected in the current STCs!");
    return false;
  }
  PerfusionInput in;
  in.pix = pix;
  in.ns = ns;
  in.nv = header.NrOfVolumes;
  in.controlOdd = zrGetIntParameter("ControlOdd");
  in.intType = zrGetIntParameter("IntType");
  in.pscScaling = zrGetIntParameter("PSCScaling") != 0;
  // Fewer than 6 volumes are refused before any computation.
  if (in.nv < 6)
    return Stop(Tagged("ASL series needs at least 6 volumes, it has " + std::to_string(in.nv) +
                       ". Exiting plugin."),
                false);
  // IntType is checked here, so ComputePerfusion only receives 1 or 2.
  if (in.intType != 1 && in.intType != 2)
    return Stop(Tagged("Unknown interpolation type " + std::to_string(in.intType) +
                       " (IntType must be 1 or 2). Exiting plugin."),
                false);
  float** stc = zrGetSTCFloatDataOfCurrentFMR();
  if (!stc) return Stop("// ASL Plugin> FMR not found! Exiting plugin ...", true);
  kLog.plain(Tagged(" Calculating perfusion data ..."));
  const PerfusionResult res = ComputePerfusion(in, stc);
  // used is the number of time points per voxel in res.S and res.D, which may be fewer than nv.
  const int used = res.Used();
  if (res.noPositiveMean)
    kLog.plain(
        Tagged("Warning: no voxel has a positive mean dM (check ControlOdd); relative CBF left "
               "unscaled."));
  kLog.plain(
      Tagged(" Number of used time points for BOLD- and Perfusion-weighted data interpolation: " +
             std::to_string(used)));

  // The series are voxel-major with stride used: point t of voxel v is at v * used + t.
  const auto at = [&](const std::vector<float>& series, int t, std::size_t v) {
    return series[v * std::size_t(used) + std::size_t(t)];
  };
  if (!slice) {
    // rCBF repeats the same value r[v] + bias in every volume.
    if (!SaveDerived("rCBF.fmr", "rCBF", 3, false, nvox,
                     [&](int, std::size_t v) { return float(res.r[v] + bias); }))
      return NotWritten("rCBF.fmr");
    zrUpdateActiveWindow();
    // Volumes past `used` repeat the last point. With used 118 and nv 120, volumes 118 and 119
    // take point 117.
    if (!SaveDerived("T2s.fmr", "T2s", 3, false, nvox, [&](int t, std::size_t v) {
          return at(res.S, t < used ? t : used - 1, v) + res.mean[v];
        }))
      return NotWritten("T2s.fmr");
    // Past `used`, dM holds only the voxel mean.
    if (!SaveDerived("dM.fmr", "dM", 3, false, nvox, [&](int t, std::size_t v) {
          return t < used ? at(res.D, t, v) + res.mean[v] : res.mean[v];
        }))
      return NotWritten("dM.fmr");
  }

  const std::string base = BaseName(aslName);
  // The map goes onto the current FMR, which is the ASL document (renamed dM.fmr in volume mode).
  // Voxels outside res.brain are 0, and a missing map only logs a line.
  if (!WriteMap(res.r, &res.brain, pix, ns, 0))
    kLog.plain("// ASL Plugin> No MAP is attached to this FMR.");
  else if (!zrSaveMAPsOfCurrentFMR((base + "_rCBF.map").c_str()))
    return NotWritten(base + "_rCBF.map");
  zrUpdateActiveWindow();
  kLog.plain("// ASL PLugin>  2D ASL data processing (rCBF) completed.");
  LogEmpty(3);

  // Absolute CBF.
  const std::string vmrName = zr::getStringParameter("VMRFileName");
  // Without CAL data the VMR is made current again when one is named, and the run reports false.
  if (calName.empty()) {
    kLog.plain("// ASL Plugin> CAL data file not loaded.");
    if (vmrName.empty())
      kLog.plain("// ASL Plugin> VMR data file not loaded. Exiting plugin.");
    else
      SelectDocument(vmrName);
    return false;
  }
  FMR_Header cal{};
  if (!SelectDocument(calName) || !zrGetHeaderOfCurrentFMR(&cal))
    return Stop("// ASL Plugin> FMR not found! Exiting plugin ...", true);
  const std::string calPrefix(zr::get_text(cal.Prefix));
  if (!slice && DerivedName(calPrefix, false)) return InputNamedLikeOutput(calPrefix + ".stc");
  cal.StorageCode = 3;
  zrSetHeaderOfCurrentFMR(&cal);
  if (cal.DataType != 2)
    return Stop("// ASL Plugin> CAL data not stored in float representation. Exiting plugin.",
                false);
  LogGeometry(cal);
  // Extra CAL slices must split evenly between both ends. For example, 20 ASL slices and 24 CAL
  // slices give extra 4 and h 2: 2 slices are skipped before and 2 after.
  const int extra = cal.NrOfSlices - ns;
  if (extra < 0 || extra % 2 != 0)
    return Stop("// ASL Plugin>  Inconsistent number of CAL slices. Exiting plugin.", true);
  kLog.plain(Tagged(" Skipping " + std::to_string(extra) + " slices from calibration volumes ..."));
  const int h = extra / 2;
  const long calPix = long(cal.ResolutionX) * cal.ResolutionY;
  const std::size_t first = std::size_t(h) * std::size_t(calPix);
  const std::size_t calVox = std::size_t(calPix) * std::size_t(cal.NrOfSlices);
  // The in-slice size must match too, and the central block must hold exactly nvox voxels.
  if (calPix != pix || calVox - 2 * first != nvox)
    return Stop("// ASLPlugin>  Inconsistent number of CAL slices. Exiting plugin.", true);

  QuantificationSettings q;
  q.TR = zrGetFloatParameter("TR");
  q.TE = zrGetFloatParameter("TE");
  q.TI1 = zrGetFloatParameter("TI1");
  q.TI2 = zrGetFloatParameter("TI2");
  q.alpha = zrGetFloatParameter("alpha");
  q.lambda = zrGetFloatParameter("lambda_gm");
  q.T2s = zrGetFloatParameter("T2s_gm");
  q.T1A = zrGetFloatParameter("T1A");
  q.pasl = zrGetIntParameter("PASL") != 0;
  q.casl = zrGetIntParameter("CASL") != 0;
  float** calData = zrGetSTCFloatDataOfCurrentFMR();
  if (!calData || cal.NrOfVolumes < 1)
    return Stop("// ASL Plugin> FMR not found! Exiting plugin ...", true);
  std::vector<double> calMean(nvox, 0.0);
  // Each voxel's calibration value is its mean over every CAL volume, taken from the central
  // slices starting at `first`.
  for (int t = 0; t < cal.NrOfVolumes; ++t)
    for (std::size_t v = 0; v < nvox; ++v) calMean[v] += calData[t][first + v];
  for (double& c : calMean) c /= cal.NrOfVolumes;
  // The settings file is written before the PASL/CASL check, so it exists even when no aCBF
  // follows.
  if (const std::string problem = WriteSettingsFile(kSettingsFileName, SettingsFromScript(calName));
      !problem.empty())
    return NotWritten(kSettingsFileName, problem);
  if (!q.pasl && !q.casl)
    return Stop(Tagged("Neither PASL nor CASL is set: no absolute CBF. Exiting plugin."), false);

  const std::vector<double> acbf = AbsoluteCBF(res.m, calMean, pix, ns, q);
  // The aCBF FMR spans the whole CAL volume and is saved from the CAL document. Voxels in the
  // skipped end slices get only the bias.
  if (!slice && !SaveDerived("aCBF.fmr", "aCBF", 2, true, calVox, [&](int, std::size_t u) {
        return u >= first && u < first + nvox ? float(acbf[u - first] + bias) : bias;
      }))
    return NotWritten("aCBF.fmr");
  // Map slices start at h, so they line up with the central CAL slices the values came from.
  const bool mapWritten = WriteMap(acbf, nullptr, pix, ns, h);
  if (!mapWritten) kLog.plain("// Plugin> No MAP attached to FMR.");
  // Without a map there is nothing to write: the line above says so.
  if (!zrSaveMAPsOfCurrentFMR((base + "_aCBF.map").c_str()) && mapWritten)
    return NotWritten(base + "_aCBF.map");
  zrUpdateActiveWindow();
  // The slice plug-in ends here with true.
  if (slice) {
    kLog.plain("// ASL PLugin>  ASL (slice) data processing (aCBF) completed.");
    return true;
  }
  kLog.plain("// ASL PLugin>  ASL slice data processing (aCBF) completed.");

  kLog.plain(Tagged(" Forcing dM time-course baseline to absolute CBF value ..."));
  FMR_Header dm{};
  // This finds the ASL document, which SaveDerived renamed dM.fmr earlier in the run.
  if (!SelectDocument("dM.fmr") || !zrGetHeaderOfCurrentFMR(&dm))
    return Stop("// ASL Plugin> dM FMR not found! Exiting plugin.", true);
  float** dmData = zrGetSTCFloatDataOfCurrentFMR();
  if (!dmData) return Stop("// ASL Plugin> dM FMR not found! Exiting plugin.", true);
  // Each dM value becomes aCBF plus its deviation from the voxel mean: aCBF 50, dM 103 and mean
  // 100 give 53. Voxels with aCBF of 0 or less become 0.
  for (int t = 0; t < in.nv && t < dm.NrOfVolumes; ++t)
    for (std::size_t v = 0; v < nvox; ++v)
      dmData[t][v] = acbf[v] <= 0 ? 0.0f : float(acbf[v] + (dmData[t][v] - res.mean[v]));
  if (!zrSaveFMRAndSTC("dM.fmr", "dM")) return NotWritten("dM.fmr");
  // The VMR is made current again, when one is named, before the busy cursor stops.
  if (!vmrName.empty()) SelectDocument(vmrName);
  busy.stop();
  kLog.plain(" ");
  kLog.plain(" ");
  return true;
}

}  // namespace asl
