// The Granger engine's computation, planned once and then run per VOI and condition: a `Plan`
// holds the run's box, its open VTC files, the reference time course of every VOI in every
// source VTC with its AR model and surrogate rows, and the voxel loop's storage; `run` turns a
// plan, a VOI and a condition into the raw maps and voxel counts; `computeGCMs` does a whole
// run and hands its map sets to a MapSink. The parameters are read, never written. A failing
// step throws `Error`, its code and text.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "GCMMapSink.h"
#include "GCM_Pars.h"
#include "VtcFile.h"
#include "vemra.h"
#include "zr/report.h"

namespace gcm {

// Codes of a run's outcome.
inline constexpr int GCM_OK = 1;
inline constexpr int GCM_INVALID_PARAMETERS = 2;
inline constexpr int GCM_TERMINAL_ERROR = 3;

// The one error of the engine: the failing step's code (GCM_INVALID_PARAMETERS or
// GCM_TERMINAL_ERROR) and its text.
class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The three raw measures of one run step, each indexed [z][y][x].
struct rawGCMMaps {
  rawGCMMaps(int dimX, int dimY, int dimZ)
      : ref2vox(unsigned(dimZ), unsigned(dimY), unsigned(dimX)),
        vox2ref(unsigned(dimZ), unsigned(dimY), unsigned(dimX)),
        inst(unsigned(dimZ), unsigned(dimY), unsigned(dimX)) {}
  Array3D<float> ref2vox;  // F(reference -> voxel)
  Array3D<float> vox2ref;  // F(voxel -> reference)
  Array3D<float> inst;     // instantaneous F(reference . voxel)
};

// Voxel counts of one VOI and condition.
struct VoxelCounts {
  int skipped = 0;
  int illDefined = 0;
  int surrogatesIllDefined = 0;
};

// The reference time course of one VOI in one source VTC, with its AR model and surrogates.
class VoiTc {
 public:
  VoiTc(const std::string& voiName, const std::string& srcPath, int nSeries, int nVols,
        int nSurrogates, int p);

  std::string voiName;
  std::string srcPath;
  vemra::Matrix<float> tc;                // nSeries x nVols, bases 1, 1
  vemra::Matrix<float> Sigma;             // 1 x 1, bases 1, 1
  vemra::Vector<vemra::Matrix<float>> A;  // p 1 x 1 matrices (bases 1, 1), base 1
  vemra::Matrix<float> surrogates;        // nSurrogates x nVols, bases 1, 1
};

// The closing banner of a plug-in's run, three log lines.
void logClosingBanner(zr::Report& report);

// The box of a run in voxels.
struct Grid {
  int dimX = 0, dimY = 0, dimZ = 0;
};
// The box of the parameters' bounding box at their resolution; Error when it holds no voxel.
Grid boxGrid(const GCM_Pars& pars);

// The VOI reader's coordinate buffer: three ints per voxel, grown in steps of 100 voxels
// from 1000.
class VoxelBuffer {
 public:
  VoxelBuffer();
  int capacity() const { return capacity_; }
  // Room for `voxels` voxels.
  int* reserve(int voxels);

 private:
  int capacity_;
  std::unique_ptr<int[]> buffer_;
};

struct Workspace;  // the voxel loop's storage

// Everything a run needs before its first voxel.
struct Plan {
  Plan();
  ~Plan();
  Plan(Plan&&) noexcept;
  Plan& operator=(Plan&&) noexcept;

  Grid grid;
  std::vector<std::unique_ptr<VtcFile>> vtcs;  // each source and target file, opened once
  std::vector<std::unique_ptr<VoiTc>> voiTcs;  // each (VOI, source VTC) pair, read once
  std::unique_ptr<Workspace> work;

  // The open file of exactly this path, or null.
  VtcFile* vtc(const std::string& path) const;
  // The time course of this VOI from this source VTC, or null.
  VoiTc* voiTc(const std::string& voiName, const std::string& srcPath) const;
};

// The steps of a plan, in their order. Each throws Error.
// Opens every source and target VTC of every condition once, reading and checking its header.
void openVTCFiles(Plan& plan, const GCM_Pars& pars);
// Reads the time course of every (VOI, source VTC) pair of the run once.
void prefetchVOITCs(Plan& plan, const GCM_Pars& pars, VoxelBuffer& buffer, zr::Report& report);
void fetchVOITC(Plan& plan, const GCM_Pars& pars, const GCM_VOI_Pars& voi,
                const GCM_VTC_intv_set& set, VoxelBuffer& buffer, zr::Report& report);
// Fits an AR(p) model to every VOI time course and simulates its surrogate rows, seeded by
// `seedClock` with each surrogate's index.
void simSurrogateVOITCs(Plan& plan, const GCM_Pars& pars, long seedClock, zr::Report& report);
// The plan up to its surrogate rows: the box, the files (each target's grid must be the box),
// the time courses and the voxel loop's storage, after which the per-voxel path allocates
// nothing.
Plan openPlan(const GCM_Pars& pars, zr::Report& report);
// The whole plan: openPlan, then the surrogates.
Plan makePlan(const GCM_Pars& pars, long seedClock, zr::Report& report);

// The raw actual and surrogate maps of one VOI and condition, and its voxel counts.
struct ConditionMaps {
  std::unique_ptr<rawGCMMaps> actual, surrogate;
  VoxelCounts counts;
};
// The maps of one VOI and condition; its interval lines and voxel counts are appended to `log`.
ConditionMaps run(Plan& plan, const GCM_VOI_Pars& voi, const GCM_Cond_Pars& cond,
                  const GCM_Pars& pars, std::ostream& log, zr::Report& report);

// Two-sided FDR thresholds of `actual` against the null distribution `surrogate`, one per q
// (ascending q order). False, with the thresholds untouched, when the actual map has no
// nonzero value or the surrogate map none (then with an error text).
template <class TMap, class TThr>
bool bstrTwoSideFDR(std::vector<float> qs, const Array3D<TMap>& actual,
                    const Array3D<TMap>& surrogate, int cvConstant, std::vector<TThr>& thresholds,
                    std::ostream& err);

// Where a run's result files go: the parameters' prefix, beside the first subject's VTC in
// the multi-subject forms.
struct ResultPlace {
  const GCM_Pars& pars;
  std::string firstSubjectVtc;  // the multi-subject forms only
};
// The run's settings as the ".log" begins with them.
void logGlobalParameters(const GCM_Pars& pars, std::ostream& log);
// The path of a VOI's result files without extension; Error when the VOI's name cannot be a
// file-name component.
std::string resultBase(const GCM_VOI_Pars& voi, const ResultPlace& place);
// Replaces the sink's maps by an empty set of nC * nT maps with their extra names.
void createVOIResultMAP(MapSink& maps, const GCM_Pars& pars);
// Derives, scales and thresholds the requested map types of one condition into the sink's
// maps c * nT + k.
void transferConditionResults(MapSink& maps, const ConditionMaps& raw, const GCM_VOI_Pars& voi,
                              const GCM_Cond_Pars& cond, int c, const GCM_Pars& pars,
                              const Grid& grid, zr::Report& report, std::ostream& err);
// Saves the map set and the log text; an earlier run's map under the name stays until the new
// one is saved, and is back under its name when the save fails.
void saveVOIResultMAP(MapSink& maps, const GCM_VOI_Pars& voi, const ResultPlace& place,
                      const std::string& log, zr::Report& report);

// The whole run: for every VOI the map set of all conditions, saved as "<prefix>_<VOI>.gcm"
// with its ".log". GCM_OK, or the failing step's code with its text in `err`; the sink's maps
// are removed at the end either way. `seedClock` seeds the surrogates; the module reads it once
// for the run.
int computeGCMs(const GCM_Pars& pars, long seedClock, MapSink& maps, zr::Report& report,
                std::ostream& err, const std::string& firstSubjectVtc = {});

inline constexpr std::size_t MAX_SURROGATE_CACHE_BYTES = std::size_t(256) << 20;

}  // namespace gcm
