// The Granger engine's computer: the open VTC files of a run, the VOI reference time courses
// read from them, and the voxel buffer of the VOI reader.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GCMMapSink.h"
#include "GCM_Pars.h"
#include "VtcFile.h"
#include "vemra.h"
#include "zr/report.h"

namespace gcm {

// Return codes of the engine's steps.
inline constexpr int GCM_OK = 1;
inline constexpr int GCM_INVALID_PARAMETERS = 2;
inline constexpr int GCM_TERMINAL_ERROR = 3;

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

// Voxel counts of the last compVOIConditionGCMs.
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

class Computer {
 public:
  // `seedClock` seeds the surrogate simulations (with each surrogate's index): the module
  // reads it once for the run. The result maps go to `maps`, the progress lines to `report`.
  Computer(long seedClock, MapSink& maps, zr::Report& report);
  ~Computer();
  Computer(const Computer&) = delete;
  Computer& operator=(const Computer&) = delete;

  // Opens every source and target VTC of every condition once, reading and checking its
  // header, and points the interval sets at them. 1, or 3 with the error text.
  int openVTCFiles(GCM_Pars& pars, std::ostream& err);
  // The open file of exactly this path, or null.
  VtcFile* getOpenVtc(const std::string& path) const;

  // Reads the time course of every (VOI, source VTC) pair of the run once.
  int prefetchVOITCs(const GCM_Pars& pars, std::ostream& err);
  int fetchVOITC(const GCM_Pars& pars, const GCM_VOI_Pars& voi, const GCM_VTC_intv_set& set,
                 std::ostream& err);
  // The time course of this VOI from the set's source VTC, or null.
  VoiTc* getFetchedVoiTc(const std::string& voiName, const GCM_VTC_intv_set& set) const;

  std::vector<std::unique_ptr<VtcFile>> vtcs;
  std::vector<std::unique_ptr<VoiTc>> voiTcs;
  // The VOI reader's coordinate buffer: three ints per voxel.
  int voxelBufferCapacity = 0;
  std::unique_ptr<int[]> voxelBuffer;

  // Grid dimensions, open VTCs, VOI time courses, and everything the voxel loop uses,
  // allocated once: after Init the per-voxel path allocates nothing.
  int Init(GCM_Pars& pars, std::ostream& err);
  // Fits an AR(p) model to every VOI time course and simulates its surrogate rows. The log
  // text is not written.
  int simSurrogateVOITCs(const GCM_Pars& pars, std::ostream& log, std::ostream& err);
  // The raw actual and surrogate maps of one VOI and condition.
  int compVOIConditionGCMs(const GCM_VOI_Pars& voi, const GCM_Cond_Pars& cond, const GCM_Pars& pars,
                           std::ostream& log, std::ostream& err);
  // Two-sided FDR thresholds of `actual` against the null distribution `surrogate`, one per q
  // (ascending q order). False, with the thresholds untouched, when the actual map has no
  // nonzero value or the surrogate map none (then with an error text).
  template <class TMap, class TThr>
  static bool bstrTwoSideFDR(std::vector<float> qs, const Array3D<TMap>& actual,
                             const Array3D<TMap>& surrogate, int cvConstant,
                             std::vector<TThr>& thresholds, std::ostream& err);

  // The whole run: for every VOI the map set of all conditions, saved as "<prefix>_<VOI>.gcm"
  // with its ".log". 1, or the failing step's code with its text; the sink's maps are removed
  // at the end either way.
  int computeGCMs(GCM_Pars& pars, std::ostream& err);
  // Releases everything Init allocated and opened, and clears the sink.
  void CleanUp();
  // Derives, scales and thresholds the requested map types of one condition into the sink's
  // maps c * nT + k.
  int transferConditionResults(const GCM_VOI_Pars& voi, const GCM_Cond_Pars& cond, int c,
                               const GCM_Pars& pars, std::ostream& err);
  // The run's settings as the ".log" begins with them; always true.
  static bool logGlobalParameters(const GCM_Pars& pars, std::ostream& log);
  // Replaces the sink's maps by an empty set of nC * nT maps with their extra names.
  int createVOIResultMAP(const GCM_VOI_Pars& voi, const GCM_Pars& pars, std::ostream& err);
  // Saves the map set and the log text; 3 with a text naming the file that was not written.
  int saveVOIResultMAP(const GCM_VOI_Pars& voi, const GCM_Pars& pars, const std::string& log,
                       std::ostream& err);
  // The path of a VOI's result files without extension, or nothing (with the text) when the
  // VOI's name cannot be a file-name component.
  std::optional<std::string> resultBase(const GCM_VOI_Pars& voi, const GCM_Pars& pars,
                                        std::ostream& err) const;

  std::unique_ptr<rawGCMMaps> actMaps, surMaps;
  std::unique_ptr<vemra::FosAvg<float>> actStats, surStats;
  std::unique_ptr<vemra::FosOrth<float>> fullOrth, restXOrth, restYOrth;
  VoxelCounts counts;
  const long seedClock;
  // The multi-subject run writes its results into the folder of this file (the first
  // subject's VTC); the module sets it before the run.
  std::string firstSubjectVtc;

 private:
  MapSink& maps_;
  zr::Report& report_;
  VtcFile* openVtc(const std::string& path, const std::string& condition, std::ostream& err);
  int checkIntervals(const GCM_VOI_Pars& voi, const GCM_Cond_Pars& cond, const GCM_Pars& pars,
                     std::ostream& log, std::ostream& err);
  void computeVoxel(const GCM_Pars& pars, int z, int y, int x);
  void growVoxelBuffer(int voxels);

  int nMax_ = 0;                     // the largest volume count of the run's VTCs
  vemra::Matrix<float> work_;        // 2 x nMax (bases 0, 0): reference and voxel segments
  vemra::Matrix<float> scratchRow_;  // 1 x nMax (bases 1, 1)
  vemra::Matrix<float> simRow_;      // 1 x (nDisc + nMax) (bases 1, 1)
  vemra::DtrendScratch<float> dtrend_;
  // The interval sets of the condition being computed, with their target and VOI course.
  struct SetInUse {
    VtcFile* target;
    VoiTc* voiTc;
    const GCM_VTC_intv_set* set;
  };
  std::vector<SetInUse> setsInUse_;
  // The detrended segments of the condition being computed, interval after interval: the
  // reference course's, and every surrogate row's (row r at r * segmentValues_). They are the
  // same for every voxel, so they are detrended once per condition. The surrogate segments are
  // kept only when they fit MAX_SURROGATE_CACHE_BYTES; otherwise each voxel detrends its own.
  std::vector<float> refSegments_, surSegments_;
  // The actual and surrogate volumes of one host map, for its FDR thresholds.
  std::unique_ptr<Array3D<float>> mapVolume_, surVolume_;
  std::vector<float> thresholds_;
  std::size_t segmentValues_ = 0;
  bool surrogatesCached_ = false;
};

inline constexpr std::size_t MAX_SURROGATE_CACHE_BYTES = std::size_t(256) << 20;

}  // namespace gcm
