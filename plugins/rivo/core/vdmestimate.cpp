#include "vdmestimate.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <glm/common.hpp>
#include <limits>
#include <utility>

#include "assertion.h"
#include "distance.h"
#include "gridsampling.h"
#include "registration.h"
#include "simplevdmestimate.h"
#include "vdm.h"
#include "volumegauss.h"

namespace {

constexpr const char* kSource = "src/vdmestimate";
// Only voxels where one of the warped images rises above the background are searched.
constexpr float kBrightness = 100.0f;
constexpr float kFailedRunMarker = -99.0f;
constexpr float kUnsearchedWeight = 0.25f;

// The rigid registration of the two warped images between levels: its sample grid, the width
// of its Gaussian derivatives in millimetres (unused with the interpolator's own gradient).
const glm::ivec3 kMotionGrid(80, 80, 80);
constexpr double kMotionSigma = 1.0;

// The distance the search minimises or reports: SSD per voxel, or the cross-correlation.
double globalDistance(const Volume<float>& fwd, const Volume<float>& rev, bool use_ssd) {
  return use_ssd ? ssd_norm(fwd, rev) : ncc(fwd, rev);
}

// The working images of the search: the corrected pair and the pair moved by the VDM, which
// the trial warps overwrite voxel by voxel.
struct WorkingImages {
  Volume<float> first, second, fwd, rev;

  void prepare(const Volume<float>& ap, const Volume<float>& pa, glm::vec3 fov,
               const Volume<float>& vdm, const Vector<float>& motionParameters, bool use_ic,
               bool motion) {
    getCorrectedData(first, second, ap, pa, fov, vdm, motionParameters, use_ic, motion);
    fwd = Volume<float>(first.dimensions());
    rev = Volume<float>(second.dimensions());
    applyVdmYSpline(fwd, first, vdm, false);
    applyVdmYSplineReverse(rev, second, vdm);
    const glm::ivec3 dim1 = fwd.dimensions();
    const glm::ivec3 dim2 = rev.dimensions();
    RIVO_ASSERT(dim1 == dim2, kSource, 151);
  }
};

// One level of the local search: every bright voxel tries each shift over its box and adds the
// best to `next`; searched voxels get weight 1 in the smoothing that follows.
void searchLevel(WorkingImages& images, const Volume<float>& vdm, const Volume<float>& box,
                 const Vector<float>& shifts, bool use_ssd, Volume<float>& next,
                 Volume<float>& weights) {
  const glm::ivec3 dims = images.first.dimensions();
  const glm::ivec3 boxDims = box.dimensions();
  std::vector<glm::ivec3> voxels, boxVoxels;
  for (int z = 0; z < dims.z; ++z) {
    for (int y = 0; y < dims.y; ++y) {
      for (int x = 0; x < dims.x; ++x) {
        // The working images as the trials of earlier voxels left them.
        if (!(images.fwd.at(x, y, z) > kBrightness || images.rev.at(x, y, z) > kBrightness))
          continue;
        getLocalNeighbourhood(glm::ivec3(x, y, z), dims, boxDims, voxels, boxVoxels);
        std::int64_t winner = 0;
        double lowest = std::numeric_limits<double>::infinity();
        for (std::int64_t trial = 0; trial < shifts.size(); ++trial) {
          applyVdmPlusLocalYLinearFast(images.fwd, images.first, vdm, voxels, box, boxVoxels,
                                       shifts[trial], false);
          applyVdmPlusLocalYLinearReverseFast(images.rev, images.second, vdm, voxels, box,
                                              boxVoxels, shifts[trial]);
          const double cost =
              use_ssd ? ssd(images.fwd, images.rev, voxels) : -ncc(images.fwd, images.rev, voxels);
          // Strictly lower: the earlier trial wins a tie, and an undefined cost never wins.
          if (cost < lowest) {
            lowest = cost;
            winner = trial;
          }
        }
        next.at(x, y, z) += shifts[winner];
        weights.at(x, y, z) = 1.0f;
      }
    }
  }
}

// Registers the warped second image onto the warped first, adds the motion found to the
// accumulated one and logs the total in the host's convention.
void registerMotion(const WorkingImages& images, glm::vec3 fov, Vector<float>& motionParameters,
                    zr::ReportStream& log) {
  Vector<float> found(6, 0.0f);
  const int iterations = registrationSSD(
      MRVolume<float>(images.fwd, fov), MRVolume<float>(images.rev, fov), kMotionGrid, kMotionSigma,
      found, log, SplineInterpolation, InterpolatorDerivatives);
  motionParameters = accumulateMotion(motionParameters, found);
  const Vector<float> host = convertInternaltoTLParameters(motionParameters);
  log << iterations << " Iterations: Motion parameters Translation: " << host[0] << " x " << host[1]
      << " x " << host[2] << " Rotation: " << host[3] << " x " << host[4] << " x " << host[5]
      << std::flush;
}

}  // namespace

Volume<float> estimate_vdm(const Volume<float>& first, const Volume<float>& second,
                           glm::dvec3 voxel, glm::dvec3 widths, bool use_ssd,
                           const std::vector<Volume<float>>& localbox,
                           const std::vector<Vector<float>>& s_values,
                           const std::vector<glm::dvec3>& vdm_smoothing, bool use_ic, bool motion,
                           zr::ReportStream& log, int order) {
  const Volume<float>& vol_ap = first;
  const Volume<float>& vol_pa = second;
  RIVO_ASSERT(vol_ap.dimensions() == vol_pa.dimensions(), kSource, 97);
  RIVO_ASSERT(localbox.size() == s_values.size(), kSource, 98);
  RIVO_ASSERT(localbox.size() == vdm_smoothing.size(), kSource, 99);
  // Without a trial there is no winner to add.
  for (std::size_t level = 0; level < s_values.size(); ++level)
    RIVO_ASSERT(s_values[level].size() > 0, kSource, 100);

  Volume<float> vdm = simpleVDMestimate(first, second, widths, log, order);
  applyGauss(vdm, glm::dvec3(1.5, 1.5, 1.5), glm::ivec3(0, 0, 0), true);

  const char* const costName = use_ssd ? "SSD" : "NCC";
  const char* const otherName = use_ssd ? "NCC" : "SSD";
  const glm::vec3 fov = glm::vec3(first.dimensions()) * glm::vec3(voxel);
  Vector<float> motionParameters(6, 0.0f);

  WorkingImages images;
  images.prepare(first, second, fov, vdm, motionParameters, use_ic, motion);
  const double initial = globalDistance(images.fwd, images.rev, use_ssd);
  log << costName << " after applying smoothed VDM: " << initial << std::flush;
  if (std::isnan(initial)) {
    log << "Not-a-number values detected. Local optimization skipped. Please start again trying "
           "higher order."
        << std::flush;
    vdm[0] = kFailedRunMarker;
    return vdm;
  }

  log << "\nStarting local optimizations" << std::flush;
  const std::clock_t start = std::clock();
  for (std::size_t level = 0; level < localbox.size(); ++level) {
    if (motion && level > 0) {
      registerMotion(images, fov, motionParameters, log);
      images.prepare(first, second, fov, vdm, motionParameters, use_ic, motion);
    }
    Volume<float> next = vdm;
    Volume<float> weights(vdm.dimensions(), kUnsearchedWeight);
    searchLevel(images, vdm, localbox[level], s_values[level], use_ssd, next, weights);

    vdm = std::move(next);
    const Volume<float> kernel = createGaussianKernel3D(glm::ivec3(9, 9, 9), vdm_smoothing[level],
                                                        glm::ivec3(0, 0, 0), false);
    convolve3D(vdm, kernel, weights, true);
    const std::int64_t repairs = smoothErrors(vdm);
    log << "Smoothed (" << vdm_smoothing[level].x << ") and needed " << repairs
        << " iterations to improve inverse consistency" << std::flush;

    images.prepare(first, second, fov, vdm, motionParameters, use_ic, motion);
    log << "Finished iteration with " << costName << ": "
        << globalDistance(images.fwd, images.rev, use_ssd) << std::flush;
  }

  log << "Other distance measure " << otherName << ": "
      << globalDistance(images.fwd, images.rev, !use_ssd) << std::flush;
  log << "\nTime taken: "
      << static_cast<double>(std::clock() - start) / static_cast<double>(CLOCKS_PER_SEC)
      << std::flush;
  log << "Inverse consistency check VDM: "
      << (nrOfErrorsInVDM(vdm) == 0 ? "PASSED" : "some inconsistencies found") << std::flush;
  return vdm;
}

void getCorrectedData(Volume<float>& outFirst, Volume<float>& outSecond, const Volume<float>& first,
                      const Volume<float>& second, glm::vec3 fov, const Volume<float>& vdm,
                      const Vector<float>& motionParameters, bool use_ic, bool motion) {
  // With the motion switch the second image is first moved back onto the first by the motion
  // found so far.
  Volume<float> moved;
  const Volume<float>* prepared = &second;
  if (motion) {
    moved = affineSpline(MRVolume<float>(second, fov), motionParameters);
    prepared = &moved;
  }
  if (use_ic) {
    correctIntensities(outFirst, outSecond, first, *prepared, vdm);
    return;
  }
  outFirst = first;
  outSecond = *prepared;
}

Vector<float> accumulateMotion(const Vector<float>& accumulated, const Vector<float>& found) {
  bool none = true;
  for (std::int64_t i = 0; i < accumulated.size(); ++i) none = none && accumulated[i] == 0.0f;
  if (none) return found;
  // The second image is already resampled by the accumulated motion when the new one is found,
  // so a point moves by the new motion first: p -> accumulated(found(p)).
  return getParametersFromRigidTrfMatrix(
      composeRigidTrfMatrices(getTrfMatrix(found), getTrfMatrix(accumulated)));
}

void correctIntensities(Volume<float>& outFirst, Volume<float>& outSecond,
                        const Volume<float>& first, const Volume<float>& second,
                        const Volume<float>& vdm) {
  const Volume<float> stretch = getSimpleYDerivative(invertVDM(vdm));
  const Volume<float> shrinking = -stretch + 1.0f;
  const Volume<float> growing = stretch + 1.0f;
  Volume<float> factor(vdm.dimensions());
  applyVdmYLinear(factor, shrinking, vdm, false);
  Volume<float> result = first * factor;
  applyVdmYLinearReverse(factor, growing, vdm);
  outSecond = second * factor;
  outFirst = std::move(result);
}

std::int64_t indexLowestAbsoluteValue(const Vector<float>& values) {
  std::int64_t lowest = 0;
  for (std::int64_t i = 1; i < values.size(); ++i)
    if (std::fabs(values[i]) < std::fabs(values[lowest])) lowest = i;
  return lowest;
}

void getLocalNeighbourhood(glm::ivec3 voxel, glm::ivec3 dims, glm::ivec3 boxDims,
                           std::vector<glm::ivec3>& voxels, std::vector<glm::ivec3>& boxVoxels) {
  const glm::ivec3 half = boxDims / 2;
  const glm::ivec3 lo = glm::max(voxel - half, glm::ivec3(0));
  const glm::ivec3 hi = glm::min(voxel + half, dims - 1);
  voxels.clear();
  boxVoxels.clear();
  for (int z = lo.z; z <= hi.z; ++z)
    for (int y = lo.y; y <= hi.y; ++y)
      for (int x = lo.x; x <= hi.x; ++x) {
        const glm::ivec3 p(x, y, z);
        voxels.push_back(p);
        boxVoxels.push_back(p - voxel + half);
      }
}
