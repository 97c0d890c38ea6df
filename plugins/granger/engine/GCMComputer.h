// The Granger engine's computer: the open VTC files of a run, the VOI reference time courses
// read from them, and the voxel buffer of the VOI reader.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "GCM_Pars.h"
#include "VtcFile.h"
#include "vemra.h"

namespace gcm {

// Return codes of the engine's steps.
inline constexpr int GCM_OK = 1;
inline constexpr int GCM_INVALID_PARAMETERS = 2;
inline constexpr int GCM_TERMINAL_ERROR = 3;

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

class Computer {
 public:
  Computer();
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

 private:
  VtcFile* openVtc(const std::string& path, const std::string& condition, std::ostream& err);
  void growVoxelBuffer(int voxels);
};

}  // namespace gcm
