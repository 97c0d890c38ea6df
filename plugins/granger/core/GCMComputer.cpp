/*
 * Opens the run's VTC files and reads each VOI's reference time course into a `Plan`, so later
 * steps find both by path instead of reading them again. `openVTCFiles` must run before
 * `prefetchVOITCs`, because `fetchVOITC` looks its source file up in the plan and throws when it
 * is missing. Each failure throws `Error` with `GCM_TERMINAL_ERROR` and a text naming the file,
 * and the VOI or condition involved. `VoxelBuffer` is scratch space for the coordinates the VOI
 * reader writes, and it is reused across fetches.
 */
#include "GCMComputer.h"

#include <cstdio>
#include <ostream>
#include <sstream>

namespace gcm {
namespace {
// Capacities are counted in voxels, and each voxel takes three ints in the buffer.
constexpr int kInitialVoxelCapacity = 1000;
constexpr int kVoxelCapacityStep = 100;

// An Error from the text a stream collects.
[[noreturn]] void fail(int code, const std::ostringstream& text) {
  throw Error(code, text.str());
}

VtcFile* openVtc(Plan& plan, const std::string& path, const std::string& condition) {
  // A path already open is returned as it is, so a file shared by several conditions, or used as
  // both source and target, is opened and checked once.
  if (VtcFile* open = plan.vtc(path)) return open;
  std::ostringstream err;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    err << "Could not open file: " << path << "\nfor condition '" << condition << "'";
    fail(GCM_TERMINAL_ERROR, err);
  }
  VTC_Header header;
  if (!readVTCHeader(file, header)) {
    // No `VtcFile` owns the handle yet, so it is closed here before the throw.
    std::fclose(file);
    err << "Could not correctly read vtc-header file: " << path << "\nfor condition '" << condition
        << "'\nN.B.:VTC version 2 required for this version of the GCM_Plugin!";
    fail(GCM_TERMINAL_ERROR, err);
  }
  std::unique_ptr<VtcFile> vtc = VtcFile::create(path, header, file);
  if (!vtc) {
    err << "The z-slices of vtc-file: " << path << "\nfor condition '" << condition
        << "'\nare larger than " << (MAX_SLICE_BYTES >> 20) << " MB each and cannot be read";
    fail(GCM_TERMINAL_ERROR, err);
  }
  plan.vtcs.push_back(std::move(vtc));
  // The pointer stays valid as `vtcs` grows, because the vector moves only the `unique_ptr`s, not
  // the objects they own.
  return plan.vtcs.back().get();
}

}  // namespace

VoiTc::VoiTc(const std::string& voiName, const std::string& srcPath, int nSeries, int nVols,
             int nSurrogates, int p)
    : voiName(voiName),
      srcPath(srcPath),
      tc(nSeries, nVols, 1, 1, 0.0f),
      Sigma(1, 1, 1, 1, 0.0f),
      A(p, 1, vemra::Matrix<float>(1, 1, 1, 1, 0.0f)),
      surrogates(nSurrogates, nVols, 1, 1) {}

VoxelBuffer::VoxelBuffer()
    : capacity_(kInitialVoxelCapacity), buffer_(new int[3 * std::size_t(kInitialVoxelCapacity)]) {}

int* VoxelBuffer::reserve(int voxels) {
  if (voxels > capacity_) {
    // Rounds the shortfall up to whole steps: capacity 1000 and 1250 voxels give (250 + 99) / 100
    // = 3 steps, so capacity becomes 1300. The old contents are discarded and the capacity never
    // shrinks.
    const int steps = (voxels - capacity_ + kVoxelCapacityStep - 1) / kVoxelCapacityStep;
    capacity_ += steps * kVoxelCapacityStep;
    buffer_.reset(new int[3 * std::size_t(capacity_)]);
  }
  return buffer_.get();
}

VtcFile* Plan::vtc(const std::string& path) const {
  // Matching is on the exact path string, so two spellings of the same file are treated as two
  // files.
  for (const auto& file : vtcs)
    if (file->path() == path) return file.get();
  return nullptr;
}

VoiTc* Plan::voiTc(const std::string& voiName, const std::string& srcPath) const {
  for (const auto& course : voiTcs)
    if (course->voiName == voiName && course->srcPath == srcPath) return course.get();
  return nullptr;
}

void openVTCFiles(Plan& plan, const GCM_Pars& pars) {
  for (const GCM_Cond_Pars& cond : pars.conds)
    for (const GCM_VTC_intv_set& set : cond.vtcIntvSets) {
      openVtc(plan, set.srcPath, cond.name);
      openVtc(plan, set.trgPath, cond.name);
    }
}

void prefetchVOITCs(Plan& plan, const GCM_Pars& pars, VoxelBuffer& buffer, zr::Report& report) {
  for (const GCM_VOI_Pars& voi : pars.vois)
    for (const GCM_Cond_Pars& cond : pars.conds)
      for (const GCM_VTC_intv_set& set : cond.vtcIntvSets)
        if (plan.voiTc(voi.name, set.srcPath) == nullptr)
          fetchVOITC(plan, pars, voi, set, buffer, report);
}

void fetchVOITC(Plan& plan, const GCM_Pars& pars, const GCM_VOI_Pars& voi,
                const GCM_VTC_intv_set& set, VoxelBuffer& buffer, zr::Report& report) {
  // Always throws, so each call site below ends the fetch.
  const auto failed = [&] {
    std::ostringstream err;
    err << "Could not obtain time-course information from vtc-file for creation of a voi "
           "time-course(internal error) for:\nvtc: "
        << set.srcPath << "\nvoi: " << voi.name << "\n";
    fail(GCM_TERMINAL_ERROR, err);
  };
  const VtcFile* src = plan.vtc(set.srcPath);
  // Needs an opened source file and a non-empty voxel list before the buffer or time course is
  // sized.
  if (src == nullptr || voi.nrOfVoxels <= 0 || voi.voxels == nullptr) failed();
  int* coordinates = buffer.reserve(voi.nrOfVoxels);
  auto voiTc = std::make_unique<VoiTc>(voi.name, set.srcPath, 1, src->nVols(),
                                       pars.NumSurrogateSimulations, pars.AutoRegressionOrder);
  int skipped = 0;
  const bool read = getVOITcFromVTC<float>(src->file(), src->header(), voi.voxels, voi.nrOfVoxels,
                                           voi.talairach, voiTc->tc, 1, coordinates, &skipped);
  // Skipped voxels are reported before a failed read throws, so the report still explains a
  // partial read.
  if (skipped > 0) {
    std::ostringstream line;
    line << variant().prompt << " VOI '" << voi.name << "': " << skipped << " of " << voi.nrOfVoxels
         << " voxels lie outside the box of vtc '" << set.srcPath << "' and are not used";
    report.information(line.str());
  }
  if (!read) failed();
  // The time course joins the plan only after a successful read; on a throw the `unique_ptr` frees
  // it.
  plan.voiTcs.push_back(std::move(voiTc));
}

}  // namespace gcm
