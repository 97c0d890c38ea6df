// The run of the engine and its results: the host map set of every VOI, the maps of every
// condition and map type with their FDR thresholds and colours, and the ".gcm" and ".log"
// files.
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>

#include "GCMComputer.h"
#include "GCMEarlierFile.h"
#include "zr/file_name.h"
#include "zr/host_records.h"
#include "zr/text_format.h"
#include "zr/whole_file.h"

namespace gcm {

// Writes the closing banner as three separate information calls; the newline at the start of the
// first and at the end of the last set it off from the output around it.
void logClosingBanner(zr::Report& report) {
  report.information("\n//****************************************************************");
  report.information("//  End GCM-Plugin output");
  report.information("//****************************************************************\n");
}
namespace {

constexpr std::int32_t kGrangerMapType = 101;

// The host's four colour entries of a map: positive low/high, negative low/high.
struct MapColours {
  std::int32_t c[4];
};
// The three single-direction sets leave both negative entries black, while kRedGreen, the default
// for the difference maps, gives negative values a green scale of their own.
constexpr MapColours kRed = {{zr::pack_rgb(64, 0, 0), zr::pack_rgb(255, 0, 0),
                              zr::pack_rgb(0, 0, 0), zr::pack_rgb(0, 0, 0)}};
constexpr MapColours kGreen = {{zr::pack_rgb(0, 64, 0), zr::pack_rgb(0, 255, 0),
                                zr::pack_rgb(0, 0, 0), zr::pack_rgb(0, 0, 0)}};
constexpr MapColours kBlue = {{zr::pack_rgb(0, 0, 64), zr::pack_rgb(0, 0, 255),
                               zr::pack_rgb(0, 0, 0), zr::pack_rgb(0, 0, 0)}};
constexpr MapColours kRedGreen = {{zr::pack_rgb(64, 0, 0), zr::pack_rgb(255, 0, 0),
                                   zr::pack_rgb(0, 64, 0), zr::pack_rgb(0, 255, 0)}};

// A text buffer of the map set (`bytes` long) from a printf format; false when the text does
// not fit (never cut).
template <class... Args>
bool formatMapText(char* buffer, std::size_t bytes, const char* format, Args... args) {
  // Measuring with a null buffer first lets a text that needs all `bytes` or more (counting its
  // NUL) be refused rather than cut: with bytes = 32, a 32-character text gives n = 32 and false,
  // while a 31-character one fits. A null buffer, as when the host gave no name array, is refused
  // too.
  if (buffer == nullptr) return false;
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n < 0 || std::size_t(n) >= bytes) return false;
  std::snprintf(buffer, bytes, format, args...);
  return true;
}

std::string row(char c, std::size_t n) {
  return std::string(n, c);
}

}  // namespace

// Heads each VOI's log with the plug-in version and every parameter that shapes the maps; map
// types come in the set's order and q-values in their stored order.
void logGlobalParameters(const GCM_Pars& pars, std::ostream& log) {
  log << "Created by GCM-plugin version " << variant().version << "\n\n";
  log << "Global parameter values \n" << row('-', 24) << "\n";
  log << "MapTypesComputed= ";
  for (MapType m : pars.mapTypes) log << MAPTYPE_NAMES[m] << " ";
  log << "\nDGCM_ITInstLowerThres= " << pars.DGCM_ITInstLowerThres << "\n";
  log << "QThresholdsForFDR= ";
  for (float q : pars.qs) log << q << " ";
  log << "\nCVConstantForFDR= " << pars.CVConstantForFDR << "\n";
  log << "ShowVerboseProgressLog= " << (pars.ShowVerboseProgressLog ? 1 : 0) << "\n";
  log << "MapScaleFactor= " << pars.MapScaleFactor << "\n";
  log << "AutoRegressionOrder= " << pars.AutoRegressionOrder << "\n";
  log << "FirstTimePointInclusionThres= " << pars.FirstTimePointInclusionThres << "\n";
  log << "NumSurrogateSimulations= " << pars.NumSurrogateSimulations << "\n";
  log << "NumDiscardedSimulatedTimePoints= " << pars.NumDiscardedSimulatedTimePoints << "\n\n";
}

// The path of a VOI's result files, without extension. For example, in the multi-subject case
// firstSubjectVtc "/data/s1/run.vtc", prefix "GCM" and a safe VOI name "V1" give
// "/data/s1/GCM_VOI-V1", and a VTC path without '/' gives the relative "GCM_VOI-V1".
// Single-subject results get "GCM_V1", with no folder.
std::string resultBase(const GCM_VOI_Pars& voi, const ResultPlace& place) {
  const GCM_Pars& pars = place.pars;
  const std::optional<std::string> name = zr::safeFileNameComponent(voi.name);
  if (!name) {
    std::ostringstream err;
    err << "The name of VOI '" << voi.name << "' is longer than " << zr::kMaxFileNameComponent
        << " bytes and cannot be part of a result file name";
    throw Error(GCM_TERMINAL_ERROR, err.str());
  }
  if (variant().multiSubject) {
    // The results go to the folder of the first subject's VTC.
    std::string folder = place.firstSubjectVtc;
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    return folder + pars.resultPrefix + "_VOI-" + *name;
  } else {
    return pars.resultPrefix + "_" + *name;
  }
}

// Rebuilds the sink for one VOI: one map per condition and map type, each with one extra value per
// q. Map c * (number of map types) + k belongs to condition c and the k-th map type. The extra map
// names go into the buffers the host returns through access.
void createVOIResultMAP(MapSink& maps, const GCM_Pars& pars) {
  maps.clear();
  std::ostringstream err;
  NR_VMPs_Header header{};
  header.XStart = pars.XStart, header.XEnd = pars.XEnd;
  header.YStart = pars.YStart, header.YEnd = pars.YEnd;
  header.ZStart = pars.ZStart, header.ZEnd = pars.ZEnd;
  header.Resolution = pars.resolution;
  const int nq = int(pars.qs.size());
  header.NrOfExtraMapNames = nq;
  // Multiplied in long long so that a large product reaches the INT_MAX test instead of wrapping;
  // an empty condition or map-type list gives 0 and the invalid-parameters error.
  const long long n = (long long)pars.conds.size() * (long long)pars.mapTypes.size();
  if (n < 1) {
    err << "An invalid number of maps have to be computed: " << n
        << "\nNumber of conditions, and/or number of map types were possibly invalid";
    throw Error(GCM_INVALID_PARAMETERS, err.str());
  }
  // The INT_MAX test runs first, so create only ever gets a count that fits an int.
  if (n > INT_MAX || !maps.create(int(n), nq, header)) {
    err << "Could not create an CMP map-structure to write GCM results";
    throw Error(GCM_TERMINAL_ERROR, err.str());
  }
  if (!maps.access(header)) {
    err << "Could not get access to created CMP map-structure for write GCM results";
    throw Error(GCM_TERMINAL_ERROR, err.str());
  }
  for (int i = 0; i < nq; ++i) {
    char* name = header.ExtraMapNames != nullptr ? header.ExtraMapNames[i] : nullptr;
    // One name per q in list order, e.g. q = 0.05 gives "thres q=0.050"; a name that does not fit
    // the host's text size ends the run.
    if (!formatMapText(name, maps.textBytes(), "thres q=%1.3f", double(pars.qs[std::size_t(i)]))) {
      err << "Could not write the threshold names of the CMP map-structure for GCM results";
      throw Error(GCM_TERMINAL_ERROR, err.str());
    }
  }
}

namespace {

// How one map type is named, coloured and thresholded.
struct MapForm {
  const char* format;
  const MapColours* colours;
  float upperFactor;
};

// The actual and surrogate volumes of map type m from a condition's raw maps, scaled; DGCM_RC
// takes no FDR threshold and leaves the surrogate volume as it is.
MapForm deriveMapType(MapType m, const ConditionMaps& raw, const GCM_Pars& pars, std::size_t voxels,
                      float* act, float* sur) {
  const float* aR2V = raw.actual->ref2vox.data();
  const float* aV2R = raw.actual->vox2ref.data();
  const float* aIns = raw.actual->inst.data();
  const float* sR2V = raw.surrogate->ref2vox.data();
  const float* sV2R = raw.surrogate->vox2ref.data();
  const float* sIns = raw.surrogate->inst.data();
  const float S = pars.MapScaleFactor, I = pars.DGCM_ITInstLowerThres, U = pars.DGCM_RCUpperThres;
  const char* format = nullptr;
  // Defaults are red-green colours and an upper threshold three times the lower; the
  // single-direction types replace the colours, and Inst alone raises the factor to 5.
  const MapColours* colours = &kRedGreen;
  float upperFactor = 3;
  switch (m) {
    case REF2VOX:
      format = "%s: Ref2Vox", colours = &kRed;
      for (std::size_t i = 0; i < voxels; ++i) act[i] = S * aR2V[i], sur[i] = S * sR2V[i];
      break;
    case VOX2REF:
      format = "%s: Vox2Ref", colours = &kGreen;
      for (std::size_t i = 0; i < voxels; ++i) act[i] = S * aV2R[i], sur[i] = S * sV2R[i];
      break;
    case INST:
      format = "%s: Inst", colours = &kBlue, upperFactor = 5;
      for (std::size_t i = 0; i < voxels; ++i) act[i] = S * aIns[i], sur[i] = S * sIns[i];
      break;
    case DGCM:
      format = "%s: dGCM";
      for (std::size_t i = 0; i < voxels; ++i)
        act[i] = S * (aR2V[i] - aV2R[i]), sur[i] = S * (sR2V[i] - sV2R[i]);
      break;
    case DGCM_IT:
      format = "%s: dGCM IT";
      for (std::size_t i = 0; i < voxels; ++i) {
        // Actual and surrogate are each gated by their own instantaneous value, e.g. I = 0.1 and
        // aIns = 0.05 zero the actual voxel whatever its difference.
        act[i] = aIns[i] < I ? 0.0f : S * (aR2V[i] - aV2R[i]);
        sur[i] = sIns[i] < I ? 0.0f : S * (sR2V[i] - sV2R[i]);
      }
      break;
    case DGCM_RC:
      format = "%s: dGCM RC";
      for (std::size_t i = 0; i < voxels; ++i) {
        // RC is d / (|d| + inst), with the same gate as dGCM IT. For example, d = 0.2 and inst =
        // 0.3 give 0.4, which is kept when U = 0.9, while 0.95 would be set to 0. A zero
        // denominator yields 0 instead of a division.
        const float d = aIns[i] < I ? 0.0f : aR2V[i] - aV2R[i];
        const float denominator = std::fabs(d) + aIns[i];
        const float rc = denominator == 0.0f ? 0.0f : d / denominator;
        act[i] = rc > U ? 0.0f : rc;
      }
      break;
    default:
      throw Error(GCM_TERMINAL_ERROR, "ERROR : Unknown GCM map-type encountered");
  }
  return {format, colours, upperFactor};
}

}  // namespace

// Fills the host maps of condition `c`, one per map type in set order. The actual volume becomes
// the map data. Its thresholds come from a two-sided FDR of actual against surrogate, except for
// dGCM RC, which gets fixed bounds. FDR messages go to both `err` and `report` without ending the
// step, and a failed FDR leaves the map with zero thresholds.
void transferConditionResults(MapSink& maps, const ConditionMaps& raw, const GCM_VOI_Pars& voi,
                              const GCM_Cond_Pars& cond, int c, const GCM_Pars& pars,
                              const Grid& grid, zr::Report& report, std::ostream& err) {
  const unsigned dz = unsigned(grid.dimZ), dy = unsigned(grid.dimY), dx = unsigned(grid.dimX);
  const std::size_t voxels = std::size_t(dz) * dy * dx;
  // The actual and surrogate volumes of one host map, for its FDR thresholds.
  Array3D<float> mapVolume(dz, dy, dx), surVolume(dz, dy, dx);
  std::vector<float> thresholds;
  float* act = mapVolume.data();
  float* sur = surVolume.data();
  const float U = pars.DGCM_RCUpperThres;
  const int nT = int(pars.mapTypes.size());
  int k = 0;
  for (MapType m : pars.mapTypes) {
    // Matches createVOIResultMAP's layout: with 6 map types, the third type of condition 1 is map
    // 1 * 6 + 2 = 8.
    const int index = c * nT + k++;
    NR_VMP_Header header{};
    float* data = maps.map(index, header);
    if (data == nullptr) {
      std::ostringstream text;
      text << "Failed to retrieve an allocated CMP map-pointer for VOI '" << voi.name
           << "', Condition '" << cond.name << "'";
      throw Error(GCM_TERMINAL_ERROR, text.str());
    }
    const auto [format, colours, upperFactor] = deriveMapType(m, raw, pars, voxels, act, sur);
    if (!formatMapText(header.MapName, maps.textBytes(), format, cond.name.c_str())) {
      std::ostringstream text;
      text << "The name of the map of condition '" << cond.name
           << "' does not fit the host's map name (" << maps.textBytes() << " bytes)";
      throw Error(GCM_TERMINAL_ERROR, text.str());
    }
    std::copy_n(act, voxels, data);
    if (m == DGCM_RC) {
      header.LowerThreshold = 0.2f;
      header.UpperThreshold = U;
    } else {
      std::ostringstream fdrErr;
      const bool ok =
          bstrTwoSideFDR(pars.qs, mapVolume, surVolume, pars.CVConstantForFDR, thresholds, fdrErr);
      if (!fdrErr.str().empty()) {
        err << fdrErr.str() << "\n";
        report.information(zr::formatText("%s %s", variant().prompt, fdrErr.str().c_str()));
      }
      // thresholds[0] is the threshold of the smallest q, since qs are kept ascending. For
      // example, with qs {0.01, 0.05, 0.1} and a threshold of 4 for q = 0.01, an Inst map gets
      // lower 4 and upper 20, and the other FDR maps get upper 12.
      const float t = ok && !thresholds.empty() ? thresholds[0] : 0.0f;
      // One extra value per q, as createVOIResultMAP allotted, each holding its q's threshold, or
      // 0 when the FDR failed.
      if (header.ExtraValues != nullptr)
        for (std::size_t i = 0; i < pars.qs.size(); ++i)
          header.ExtraValues[i] = ok ? thresholds[i] : 0.0f;
      header.LowerThreshold = t;
      header.UpperThreshold = upperFactor * t;
    }
    header.MapType = kGrangerMapType;
    std::copy(std::begin(colours->c), std::end(colours->c), header.Colours);
    header.UseOwnColours = 1;
    if (!maps.setParameters(index, header)) {
      std::ostringstream text;
      text << "Could not set the parameters of the GCM map '" << header.MapName << "'";
      throw Error(GCM_TERMINAL_ERROR, text.str());
    }
  }
}

// Saves the VOI's maps as base.gcm and then its log as base.log, reporting each file once it is
// written; either failure ends the run with an Error.
void saveVOIResultMAP(MapSink& maps, const GCM_VOI_Pars& voi, const ResultPlace& place,
                      const std::string& log, zr::Report& report) {
  const std::string base = resultBase(voi, place);
  const std::string gcmPath = base + ".gcm", logPath = base + ".log";
  // A map left by an earlier run must not pass for this run's, nor be lost when this save
  // fails.
  EarlierFile earlier(gcmPath);
  // A save that reports success but leaves the earlier file unchanged counts as a failure. putBack
  // restores the earlier map and returns where it now is, so the message can name it.
  if (!maps.save(gcmPath) || earlier.unchanged()) {
    const std::string kept = earlier.putBack();
    throw Error(GCM_TERMINAL_ERROR, "Could not write the GCM map file '" + gcmPath + "'" +
                                        (kept.empty() ? "" : "; the earlier map stays as " + kept));
  }
  earlier.drop();
  report.information(zr::formatText("%s\n%s Written data: %s%s", variant().prompt, variant().prompt,
                                    base.c_str(), ".gcm"));
  // The text with its terminating NUL, whole or not at all: a log that cannot be written leaves
  // nothing under its name, and one of an earlier run stays as it was.
  zr::WholeFile file(logPath);
  file.write(log.c_str(), log.size() + 1);
  if (!file.commit())
    throw Error(GCM_TERMINAL_ERROR,
                "Could not write the GCM log file '" + logPath + "': " + file.reason());
  report.information(
      zr::formatText("%s Written  log: %s%s", variant().prompt, base.c_str(), ".log"));
}

// Runs the engine for every VOI and condition, saving each VOI's results before the next VOI
// starts. Returns GCM_OK, or the code of the first Error with its text in `err`. Once past the
// name check, the sink is cleared whether the run succeeds or fails.
int computeGCMs(const GCM_Pars& pars, long seedClock, MapSink& maps, zr::Report& report,
                std::ostream& err, const std::string& firstSubjectVtc) {
  const ResultPlace place{pars, firstSubjectVtc};
  try {
    // A VOI whose name cannot name its files ends the run before any work.
    for (const GCM_VOI_Pars& voi : pars.vois) resultBase(voi, place);
  } catch (const Error& e) {
    err << e.what();
    return e.code();
  }
  try {
    Plan plan = makePlan(pars, seedClock, report);
    std::ostringstream log;
    for (const GCM_VOI_Pars& voi : pars.vois) {
      // Reset per VOI, so each .log file holds only the global parameters and that VOI's text.
      log.str("");
      logGlobalParameters(pars, log);
      if (pars.ShowVerboseProgressLog)
        report.information(zr::formatText("%s\n%s VOI: <b>%s</b>", variant().prompt,
                                          variant().prompt, voi.name.c_str()));
      // The underline is five longer than the name to cover "VOI: "; the condition underline adds
      // 11 for "Condition: ".
      log << "VOI: " << voi.name << "\n" << row('*', voi.name.size() + 5) << "\n";
      createVOIResultMAP(maps, pars);
      for (std::size_t c = 0; c < pars.conds.size(); ++c) {
        const GCM_Cond_Pars& cond = pars.conds[c];
        if (pars.ShowVerboseProgressLog)
          report.information(zr::formatText("%s\n%s\tCondition: <em>%s</em>", variant().prompt,
                                            variant().prompt, cond.name.c_str()));
        log << "\n\tCondition: " << cond.name << "\n\t" << row('-', cond.name.size() + 11) << "\n";
        const ConditionMaps raw = run(plan, voi, cond, pars, log, report);
        if (pars.ShowVerboseProgressLog)
          report.information(zr::formatText("%s\n%s\tComputing maps and thresholds... ",
                                            variant().prompt, variant().prompt));
        transferConditionResults(maps, raw, voi, cond, int(c), pars, plan.grid, report, err);
      }
      saveVOIResultMAP(maps, voi, place, log.str(), report);
    }
  } catch (const Error& e) {
    err << e.what();
    maps.clear();
    return e.code();
  }
  maps.clear();
  return GCM_OK;
}

}  // namespace gcm
