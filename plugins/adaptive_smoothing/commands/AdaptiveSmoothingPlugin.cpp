// The plug-in object's entry into a run: the host check of initPlugin and the execute driver,
// which takes one contrast of the host's GLM, segments its map and hands the result back as an
// FMR map or as the one map of a saved volume-map set.
#include "AdaptiveSmoothingPlugin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zr/busy_cursor.h"
#include "zr/host_check.h"
#include "zr/host_report.h"
#include "zr/log.h"
#include "zr/parameters.h"
#include "zr/text_format.h"

namespace {
constexpr const char* kTag = "// ASP> ";
constexpr int kFMR = 1;
constexpr int kVMR = 3;
constexpr int kPercentSignalChangeMap = 11;
constexpr int kPlainMap = 15;
// The map set a VMR run saves, in the host's working folder.
constexpr const char* kMapSetFile = "AdaptivelySmoothed.vmp";

const zr::Log kLog(kTag);

// A refusal the user must act on: a message box, and false.
bool Refuse(const std::string& text) {
  zrMessageBox(text.c_str());
  return false;
}

// Copies a short fixed text into a host text buffer (at least ZR_MAX_TEXT bytes).
void SetHostText(char* buffer, const char* text) {
  if (buffer != nullptr) std::memcpy(buffer, text, std::strlen(text) + 1);
}

std::string GridText(int nx, int ny, int nz) {
  return zr::formatText("%d x %d x %d", nx, ny, nz);
}

// Why the GLM cannot be read against the current data, or "" when it fits: its grid and time
// count index the data's arrays, and the variance needs X and (XᵀX)⁻¹.
std::string GLMMisfit(const GLM_Header& glm, int documentType, const FMR_Header& fmr,
                      const VTC_Header& vtc) {
  int grid[3], volumes;
  const char* what;
  if (documentType == kFMR) {
    grid[0] = fmr.ResolutionX;
    grid[1] = fmr.ResolutionY;
    grid[2] = fmr.NrOfSlices;
    volumes = fmr.NrOfVolumes;
    what = "FMR";
  } else {
    const int box[6] = {vtc.XStart, vtc.XEnd, vtc.YStart, vtc.YEnd, vtc.ZStart, vtc.ZEnd};
    const int glmBox[6] = {glm.XStart, glm.XEnd, glm.YStart, glm.YEnd, glm.ZStart, glm.ZEnd};
    if (vtc.Resolution < 1) return "The VTC has no valid resolution! Exiting plugin.";
    if (std::memcmp(box, glmBox, sizeof box) != 0 || glm.Resolution != vtc.Resolution)
      return "The GLM's bounding box or resolution differs from the VTC's! Exiting plugin.";
    for (int axis = 0; axis < 3; ++axis)
      grid[axis] = (box[2 * axis + 1] - box[2 * axis]) / vtc.Resolution;
    volumes = vtc.NrOfVolumes;
    what = "VTC";
  }
  if (glm.DimX != grid[0] || glm.DimY != grid[1] || glm.DimZ != grid[2] || glm.DimX < 1 ||
      glm.DimY < 1 || glm.DimZ < 1)
    return "The GLM's grid (" + GridText(glm.DimX, glm.DimY, glm.DimZ) + ") differs from the " +
           what + "'s (" + GridText(grid[0], grid[1], grid[2]) + ")! Exiting plugin.";
  if (glm.NrOfTimePoints != volumes)
    return zr::formatText(
        "The GLM's %d time points differ from the %s's %d volumes! Exiting plugin.",
        glm.NrOfTimePoints, what, volumes);
  if (glm.NrOfPredictors < 1 || glm.NrOfTimePoints <= glm.NrOfPredictors)
    return zr::formatText("The GLM has %d predictors for %d time points! Exiting plugin.",
                          glm.NrOfPredictors, glm.NrOfTimePoints);
  if (glm.DesignMatrix == nullptr || glm.InverseXtX == nullptr)
    return "The GLM comes without its design matrix or the inverse of X'X! Exiting plugin.";
  return "";
}

// The range of the estimates in the log, with the busy cursor stopped around the line.
void LogMapRange(zr::BusyCursor& busy, const std::array<float, 3>& stats) {
  busy.stop();
  kLog.f("MAP header info - min: %f, max: %f", stats[0], stats[1]);
  busy.resume();
}

// Replaces the FMR's maps with one holding the output values, slice by slice. No map from the
// host ends the output with a log line; a map of another grid is refused.
bool WriteFmrMap(const std::vector<float>& out, float thr, const std::array<float, 3>& stats,
                 const int* dims, int slicesOfFmr, zr::BusyCursor& busy) {
  zrDeleteMAPsOfCurrentFMR();
  zrCreateMAPForCurrentFMR();
  MAP_Header map{};
  float** slices = zrGetMAPOfCurrentFMR(&map);
  if (slices == nullptr) {
    kLog("No MAP attached to FMR.");
    return true;
  }
  if (map.DimX != dims[0] || map.DimY != dims[1] || map.DimZ != dims[2])
    return Refuse("The FMR's new map (" + GridText(map.DimX, map.DimY, map.DimZ) +
                  ") does not fit the GLM's grid (" + GridText(dims[0], dims[1], dims[2]) +
                  ")! Exiting plugin.");
  map.Threshold = thr;
  map.Maximum = stats[1];
  map.DisplaySetting = 3;
  LogMapRange(busy, stats);
  for (int z = 0; z < slicesOfFmr; ++z)
    for (int y = 0; y < map.DimY; ++y)
      for (int x = 0; x < map.DimX; ++x)
        slices[z][x + map.DimX * y] =
            out[x + std::int64_t(map.DimX) * (y + std::int64_t(map.DimY) * z)];
  zrSetMAPParametersOfCurrentFMR(&map);
  return true;
}

// Replaces the VMR's volume maps with a set of one map over the GLM's box holding the output
// values, and saves it as "AdaptivelySmoothed.vmp" in the working folder. A save the host
// refuses (a full or read-only folder) ends the run with a log line naming the file: the map
// is then in the host's document only.
bool SaveVmrMapSet(const std::vector<float>& out, float thr, const std::array<float, 3>& stats,
                   const GLM_Header& glm, float df, zr::BusyCursor& busy) {
  NR_VMPs_Header set{};
  set.XStart = glm.XStart;
  set.XEnd = glm.XEnd;
  set.YStart = glm.YStart;
  set.YEnd = glm.YEnd;
  set.ZStart = glm.ZStart;
  set.ZEnd = glm.ZEnd;
  set.Resolution = glm.Resolution;
  zrDeleteNRVMPsOfCurrentVMR();
  zrCreateNRVMPsForCurrentVMR(1, 0, 0, &set);
  if (zrGetNRVMPsOfCurrentVMR(&set) == nullptr || set.NrOfMaps < 1 || set.XStart != glm.XStart ||
      set.XEnd != glm.XEnd || set.YStart != glm.YStart || set.YEnd != glm.YEnd ||
      set.ZStart != glm.ZStart || set.ZEnd != glm.ZEnd || set.Resolution != glm.Resolution)
    return Refuse("Could not create a map set over the GLM's box! Exiting plugin.");
  set.DisplayRange1 = 0;
  set.DisplayRange2 = 0;
  zrSetNRVMPsParamsDisplayRange(&set);
  SetHostText(set.VTCFileName, "<none>");
  SetHostText(set.ProtocolFileName, "<none>");
  SetHostText(set.VOIFileName, "<none>");
  NR_VMP_Header m{};
  float* data = zrGetNRVMPOfCurrentVMR(0, &m);
  if (data == nullptr) return Refuse("Could not get the new volume map! Exiting plugin.");
  m.MapType = glm.PercentSignalChange == 1 ? kPercentSignalChangeMap : kPlainMap;
  m.DF1 = static_cast<int>(df);
  m.DF2 = 0;
  SetHostText(m.MapName, "AdaptivelySmoothedMap");
  m.LowerThreshold = thr;
  m.UpperThreshold = stats[1];
  m.DisplaySetting = 3;
  LogMapRange(busy, stats);
  std::copy(out.begin(), out.end(), data);
  m.Flag = 1;  // the second display setting
  zrSetNRVMPParametersOfCurrentVMR(0, &m);
  zrUpdateActiveWindow();
  if (zrSaveNRVMPsOfCurrentVMR(kMapSetFile) == 0) {
    kLog.f("Could not save the map set as %s in the working folder! Exiting plugin.", kMapSetFile);
    return false;
  }
  return true;
}

}  // namespace

bool AdaptiveSmoothingPlugin::initPlugin() {
  return zr::runGuarded(kTag, [] {
    if (!zr::bindAndCheckHost(
            {2, 8, 0},
            "Can not execute this plugin - Talvoro ZR version 2.8.0 or higher required."))
      return false;
    if (zrGetNumberOfDocsInWorkspace() == 0) {
      zrMessageBox(
          "This plugin requires that an FMR or VMR document is available and selected in Talvoro "
          "ZR.");
      return false;
    }
    return true;
  });
}

bool AdaptiveSmoothingPlugin::execute() {
  std::optional<zr::BusyCursor> busy;  // shown once the run starts its work
  return zr::runGuarded(kTag, [&] {
    zrShowLogTab();
    zrLogText(" ");

    const int documentType = zrGetDocumentType(zrGetIDOfCurrentDocument());
    FMR_Header fmr{};
    const int gotFMR = zrGetHeaderOfCurrentFMR(&fmr);
    if (documentType == kFMR && gotFMR == 0) {
      zrMessageBox("Could not get FMR_Header! Exiting plugin.");
      zrLogText("// Adaptive Smoothing Plugin>  Could not get FMR_Header! Exiting plugin.");
      return false;
    }
    if (documentType != kFMR && documentType != kVMR)
      return Refuse(
          "This plugin runs on an FMR or a VMR document; please select one. Exiting plugin.");

    VMR_Header vmr{};
    VTC_Header vtc{};
    int dataType = fmr.DataType;
    if (documentType == kVMR) {
      zrGetMainHeaderOfCurrentVMR(&vmr);
      zrGetHeaderOfVTCOfCurrentVMR(&vtc);
      if (vtc.Status == -1) {
        zrLogText("// Adaptive Smoothing Plugin>  Could not get VTC! Exiting plugin.");
        return false;
      }
      dataType = vtc.DataType;
      if (vtc.Flag == 0) {
        vtc.Flag = 1;
        vtc.NrOfLinkedProtocols = 1;
        (void)zr::set_text(vtc.ProtocolFileName, "<none>");
        zrSetHeaderOfVTCOfCurrentVMR(&vtc);
      }
    }

    GLM_Header glm{};
    float* glmData = static_cast<float*>(zrGetGLMOfCurrentVMR(&glm));
    if (glmData == nullptr) return Refuse("Please load a GLM before running this plugin.");
    GLMContrasts_Header contrasts{};
    if (zrGetGLMContrastsOfCurrentVMR(&contrasts) == 0)
      return Refuse(
          "Please specify and overlay one or more contrasts using current GLM before running "
          "this plugin.");
    if (glm.ZTransformed != 0)
      return Refuse(
          "This GLM has been calculated with z transformed data!\nPlease recalculated the GLM "
          "in percent signal change or without transformation before running this plugin.");
    const int p = glm.SerialCorrelationOrder;
    if (p < 0 || p > 2)
      return Refuse(zr::formatText(
          "This GLM was corrected for serial correlations of order %d; only orders 0, 1 and 2 "
          "are supported. Exiting plugin.",
          p));
    if (const std::string misfit = GLMMisfit(glm, documentType, fmr, vtc); !misfit.empty())
      return Refuse(misfit);

    if (zr::getStringParameter("Command") == "MakeInitalChecks") {
      zrSetIntParameter("GLMDataType", glm.DataType + 1);
      zrSetStringParameter("GLMFileName", glm.GLMFileName);
      zrSetIntParameter("NrOfPredictors", glm.NrOfPredictors);
      zrSetIntParameter("NrOfContrasts", contrasts.NrOfContrasts);
      for (int i = 0; i < contrasts.NrOfContrasts; ++i)
        zrSetStringParameter(zr::formatText("ContrastName-%i", i + 1).c_str(),
                             contrasts.Names && contrasts.Names[i] ? contrasts.Names[i] : "");
      zrSetFloatParameter("Alpha", 0.05f);
      zrSetFloatParameter("Delta", 0.0f);
      zrSetFloatParameter("Bandwidth", 4.0f);
      zrLogText("// Adaptive Smoothing Plugin (ASP)> Plugin initial checks completed.");
      return true;
    }

    const float alpha = zrGetFloatParameter("alpha");
    const float delta = zrGetFloatParameter("delta");
    const float hmax = zrGetFloatParameter("hmax");
    if (hmax <= 0) return false;
    kLog.f("User input: alpha = %f , delta = %f , hmax = %f", alpha, delta, hmax);
    const int index = zrGetIntParameter("SelectedContrastIndex");
    // Counted from 1 for the user; widened, since the script may pass any integer.
    const long long shown = static_cast<long long>(index) + 1;
    kLog.f("User input: selected contrast = %lld", shown);
    if (index == -1) return false;
    if (index < 0 || index >= contrasts.NrOfContrasts || contrasts.Weights == nullptr ||
        contrasts.Weights[index] == nullptr)
      return Refuse(
          zr::formatText("Contrast %lld is not one of the GLM's %d contrasts! Exiting plugin.",
                         shown, contrasts.NrOfContrasts));
    const int nP = glm.NrOfPredictors;
    if (contrasts.NrOfWeights != nP)
      return Refuse(zr::formatText(
          "The contrasts hold %d weights, but the GLM has %d predictors! Exiting plugin.",
          contrasts.NrOfWeights, nP));
    std::vector<float> c(contrasts.Weights[index], contrasts.Weights[index] + nP);
    busy.emplace();
    zrUpdateActiveWindow();

    int dims[4] = {glm.DimX, glm.DimY, glm.DimZ, glm.NrOfTimePoints};
    if (documentType == kFMR) dims[3] = fmr.NrOfVolumes;
    const std::int64_t nvox = std::int64_t(dims[0]) * dims[1] * dims[2];
    if (nvox > INT32_MAX) return Refuse("The GLM's grid has too many voxels! Exiting plugin.");
    std::unique_ptr<bool[]> mask(new bool[nvox]);
    std::fill_n(mask.get(), nvox, true);
    std::vector<float> sigma2(nvox), betas(nvox * nP);
    std::unique_ptr<float[]> E = getData(glm, glmData, dims, mask.get(), c.data(), sigma2.data(),
                                         betas.data(), documentType, dataType);
    if (!E) return false;

    float sizes[3];
    int volumes;
    if (documentType == kFMR) {
      sizes[0] = fmr.InplaneResolutionX;
      sizes[1] = fmr.InplaneResolutionY;
      sizes[2] = fmr.SliceAxisResolution;
      volumes = fmr.NrOfVolumes;
    } else {
      sizes[0] = vmr.VoxelSizeX;
      sizes[1] = vmr.VoxelSizeY;
      sizes[2] = vmr.VoxelSizeZ;
      volumes = vtc.NrOfVolumes;
    }
    const float df = asp::effectiveDF(float(volumes - nP), glm.DesignMatrix, glm.InverseXtX,
                                      c.data(), glm.NrOfTimePoints, nP, p);

    std::vector<float> y = asp::calcSPM(betas.data(), c.data(), int(nvox), nP);
    kLog("Starting segmentation.");
    const asp::MapSeries data{.grid = {dims[0], dims[1], dims[2]},
                              .nt = dims[3],
                              .y = y,
                              .variance = sigma2,
                              .residuals = {E.get(), std::size_t(nvox) * std::size_t(dims[3])},
                              .mask = mask.get(),
                              .voxelSizes = {sizes[0], sizes[1], sizes[2]}};
    // The segmentation's log lines go to the host.
    zr::HostReport report;
    auto result = asp::segm(data, {.hmax = hmax, .df = df, .delta = delta, .alpha = alpha}, report);
    if (!result)
      return Refuse("The segmentation could not run on this GLM (see the log). Exiting plugin.");
    E.reset();  // the largest working array is done with

    const float thr = delta + 1e-5f;
    std::vector<float> out(nvox);
    for (std::int64_t v = 0; v < nvox; ++v)
      out[v] = asp::outputValue(result->s[v], result->theta[v], thr);
    const std::array<float, 3> stats = asp::fp_stats(result->theta.data(), int(nvox));

    if (documentType == kFMR) {
      if (!WriteFmrMap(out, thr, stats, dims, fmr.NrOfSlices, *busy)) return false;
    } else if (!SaveVmrMapSet(out, thr, stats, glm, df, *busy)) {
      return false;
    }

    zrUpdateActiveWindow();
    kLog("Segmentation completed!");
    zrLogText(" ");
    return true;
  });
}
