#include "GCMComputer.h"

#include <cstdio>
#include <ostream>
#include <sstream>

namespace gcm {
namespace {
constexpr int kInitialVoxelCapacity = 1000;
constexpr int kVoxelCapacityStep = 100;
}  // namespace

VoiTc::VoiTc(const std::string& voiName, const std::string& srcPath, int nSeries, int nVols,
             int nSurrogates, int p)
    : voiName(voiName),
      srcPath(srcPath),
      tc(nSeries, nVols, 1, 1, 0.0f),
      Sigma(1, 1, 1, 1, 0.0f),
      A(p, 1, vemra::Matrix<float>(1, 1, 1, 1, 0.0f)),
      surrogates(nSurrogates, nVols, 1, 1) {}

Computer::Computer(long seedClock, MapSink& maps, zr::Report& report)
    : voxelBufferCapacity(kInitialVoxelCapacity),
      voxelBuffer(new int[3 * std::size_t(kInitialVoxelCapacity)]),
      seedClock(seedClock),
      maps_(maps),
      report_(report) {}

Computer::~Computer() = default;

VtcFile* Computer::getOpenVtc(const std::string& path) const {
  for (const auto& vtc : vtcs)
    if (vtc->path() == path) return vtc.get();
  return nullptr;
}

VtcFile* Computer::openVtc(const std::string& path, const std::string& condition,
                           std::ostream& err) {
  if (VtcFile* open = getOpenVtc(path)) return open;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    err << "Could not open file: " << path << "\nfor condition '" << condition << "'";
    return nullptr;
  }
  VTC_Header header;
  if (!readVTCHeader(file, header)) {
    std::fclose(file);
    err << "Could not correctly read vtc-header file: " << path << "\nfor condition '" << condition
        << "'\nN.B.:VTC version 2 required for this version of the GCM_Plugin!";
    return nullptr;
  }
  std::unique_ptr<VtcFile> vtc = VtcFile::create(path, header, file);
  if (!vtc) {
    err << "The z-slices of vtc-file: " << path << "\nfor condition '" << condition
        << "'\nare larger than " << (MAX_SLICE_BYTES >> 20) << " MB each and cannot be read";
    return nullptr;
  }
  vtcs.push_back(std::move(vtc));
  return vtcs.back().get();
}

int Computer::openVTCFiles(GCM_Pars& pars, std::ostream& err) {
  for (GCM_Cond_Pars& cond : pars.conds) {
    for (GCM_VTC_intv_set& set : cond.vtcIntvSets) {
      set.srcVtc = openVtc(set.srcPath, cond.name, err);
      if (set.srcVtc == nullptr) return GCM_TERMINAL_ERROR;
      set.trgVtc = openVtc(set.trgPath, cond.name, err);
      if (set.trgVtc == nullptr) return GCM_TERMINAL_ERROR;
    }
  }
  return GCM_OK;
}

VoiTc* Computer::getFetchedVoiTc(const std::string& voiName, const GCM_VTC_intv_set& set) const {
  for (const auto& voiTc : voiTcs)
    if (voiTc->voiName == voiName && voiTc->srcPath == set.srcPath) return voiTc.get();
  return nullptr;
}

int Computer::prefetchVOITCs(const GCM_Pars& pars, std::ostream& err) {
  for (const GCM_VOI_Pars& voi : pars.vois)
    for (const GCM_Cond_Pars& cond : pars.conds)
      for (const GCM_VTC_intv_set& set : cond.vtcIntvSets) {
        if (getFetchedVoiTc(voi.name, set) != nullptr) continue;
        const int code = fetchVOITC(pars, voi, set, err);
        if (code != GCM_OK) return code;
      }
  return GCM_OK;
}

void Computer::growVoxelBuffer(int voxels) {
  if (voxels <= voxelBufferCapacity) return;
  const int steps = (voxels - voxelBufferCapacity + kVoxelCapacityStep - 1) / kVoxelCapacityStep;
  voxelBufferCapacity += steps * kVoxelCapacityStep;
  voxelBuffer.reset(new int[3 * std::size_t(voxelBufferCapacity)]);
}

int Computer::fetchVOITC(const GCM_Pars& pars, const GCM_VOI_Pars& voi, const GCM_VTC_intv_set& set,
                         std::ostream& err) {
  const auto failed = [&] {
    err << "Could not obtain time-course information from vtc-file for creation of a voi "
           "time-course(internal error) for:\nvtc: "
        << set.srcPath << "\nvoi: " << voi.name << "\n";
    return GCM_TERMINAL_ERROR;
  };
  const VtcFile* src = set.srcVtc ? set.srcVtc : getOpenVtc(set.srcPath);
  if (src == nullptr || voi.nrOfVoxels <= 0 || voi.voxels == nullptr) return failed();
  growVoxelBuffer(voi.nrOfVoxels);
  auto voiTc = std::make_unique<VoiTc>(voi.name, set.srcPath, 1, src->nVols(),
                                       pars.NumSurrogateSimulations, pars.AutoRegressionOrder);
  int skipped = 0;
  const bool read =
      getVOITcFromVTC<float>(src->file(), src->header(), voi.voxels, voi.nrOfVoxels, voi.talairach,
                             voiTc->tc, 1, voxelBuffer.get(), &skipped);
  if (skipped > 0) {
    std::ostringstream line;
    line << variant().prompt << " VOI '" << voi.name << "': " << skipped << " of " << voi.nrOfVoxels
         << " voxels lie outside the box of vtc '" << set.srcPath << "' and are not used";
    report_.information(line.str());
  }
  if (!read) return failed();
  voiTcs.push_back(std::move(voiTc));
  return GCM_OK;
}

}  // namespace gcm
