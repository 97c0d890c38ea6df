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

// The checks of the trial warp, made once for the whole search rather than once per trial.
void checkTrialWarp(const Volume<float>& dst, const Volume<float>& src, const Volume<float>& vdm) {
  RIVO_ASSERT(dst.dimensions() == src.dimensions(), "src/vdm", 41);
  RIVO_ASSERT(vdm.dimensions() == src.dimensions(), "src/vdm", 42);
  RIVO_ASSERT(&dst != &src, "src/vdm", 43);
}

// The value a trial warp writes at row `row` of a column (`column` points at its row 0, rows
// `stride` apart) for the displacement d, or `old` where the position is not strictly inside.
// The same arithmetic, in the same order, as applyVdmPlusLocalYLinearFast.
inline float trialSample(const float* column, std::ptrdiff_t stride, float row, float d, float last,
                         float old) {
  const float p = row + d;
  if (!(p > 0.0f && p < last)) return old;
  const int y0 = static_cast<int>(p);
  const float f = p - static_cast<float>(y0);
  return f * column[(y0 + 1) * stride] + (1.0f - f) * column[y0 * stride];
}

// The running cost sums of every trial of one voxel: in double for the SSD, in float for the
// correlation, as distance.cpp forms them.
struct TrialSums {
  std::vector<double> ssd;
  std::vector<float> sa, sb, saa, sbb, sab;
};

// One voxel's trials in a single sweep over its clipped box. The trials are independent but for
// the working images: a trial whose position falls outside leaves the value an earlier trial
// (or an earlier voxel) wrote, so each box voxel walks the trials in order carrying that value,
// adds each trial's term to that trial's sums, and finally stores what the last trial left. Every
// sum takes its terms in the box's order (z, y, x), so each cost is rounded exactly as a warp of
// the whole box followed by ssd or ncc over it would round it.
template <bool kSsd>
void sweepBox(Volume<float>& fwd, Volume<float>& rev, const Volume<float>& first,
              const Volume<float>& second, const Volume<float>& vdm, const Volume<float>& box,
              const std::vector<float>& shifts, glm::ivec3 voxel, TrialSums& sums) {
  const glm::ivec3 dims = fwd.dimensions();
  const glm::ivec3 half = box.dimensions() / 2;
  const glm::ivec3 lo = glm::max(voxel - half, glm::ivec3(0));
  const glm::ivec3 hi = glm::min(voxel + half, dims - 1);
  const std::size_t trials = shifts.size();
  const std::ptrdiff_t stride = dims.x;
  const float last = static_cast<float>(dims.y - 1);
  float* const a = fwd.data();
  float* const b = rev.data();
  for (int z = lo.z; z <= hi.z; ++z) {
    for (int y = lo.y; y <= hi.y; ++y) {
      const float row = static_cast<float>(y);
      const float* const weights =
          box.data() +
          box.index(lo.x - voxel.x + half.x, y - voxel.y + half.y, z - voxel.z + half.z);
      const std::int64_t rowStart = fwd.index(0, y, z);
      for (int x = lo.x; x <= hi.x; ++x) {
        const std::int64_t i = rowStart + x;
        const std::int64_t column = fwd.index(x, 0, z);
        const float* const firstColumn = first.data() + column;
        const float* const secondColumn = second.data() + column;
        const float weight = weights[x - lo.x];
        const float displacement = vdm[i];
        float va = a[i], vb = b[i];
        for (std::size_t t = 0; t < trials; ++t) {
          const float d = weight * shifts[t] + displacement;
          va = trialSample(firstColumn, stride, row, d, last, va);
          vb = trialSample(secondColumn, stride, row, -d, last, vb);
          if constexpr (kSsd) {
            const double difference = va - vb;
            sums.ssd[t] += difference * difference;
          } else {
            sums.sa[t] += va;
            sums.sb[t] += vb;
            sums.saa[t] += va * va;
            sums.sbb[t] += vb * vb;
            sums.sab[t] += va * vb;
          }
        }
        a[i] = va;
        b[i] = vb;
      }
    }
  }
}

template <bool kSsd>
void searchVoxels(Volume<float>& fwd, Volume<float>& rev, const Volume<float>& first,
                  const Volume<float>& second, const Volume<float>& vdm, const Volume<float>& box,
                  const Vector<float>& shiftList, Volume<float>& next, Volume<float>& weights) {
  const glm::ivec3 dims = fwd.dimensions();
  const glm::ivec3 half = box.dimensions() / 2;
  const std::vector<float> shifts(shiftList.data(), shiftList.data() + shiftList.size());
  const std::size_t trials = shifts.size();
  TrialSums sums;
  for (int z = 0; z < dims.z; ++z) {
    for (int y = 0; y < dims.y; ++y) {
      for (int x = 0; x < dims.x; ++x) {
        // The working images as the trials of earlier voxels left them.
        const std::int64_t i = fwd.index(x, y, z);
        if (!(fwd[i] > kBrightness || rev[i] > kBrightness)) continue;
        if constexpr (kSsd) {
          sums.ssd.assign(trials, 0.0);
        } else {
          for (auto* sum : {&sums.sa, &sums.sb, &sums.saa, &sums.sbb, &sums.sab})
            sum->assign(trials, 0.0f);
        }
        const glm::ivec3 voxel(x, y, z);
        sweepBox<kSsd>(fwd, rev, first, second, vdm, box, shifts, voxel, sums);
        const glm::ivec3 extent =
            glm::min(voxel + half, dims - 1) - glm::max(voxel - half, glm::ivec3(0)) + 1;
        const float count =
            static_cast<float>(static_cast<std::int64_t>(extent.x) * extent.y * extent.z);
        std::size_t winner = 0;
        double lowest = std::numeric_limits<double>::infinity();
        for (std::size_t t = 0; t < trials; ++t) {
          double cost;
          if constexpr (kSsd) {
            cost = sums.ssd[t];
          } else {
            cost = -nccOfSums(count, sums.sa[t], sums.sb[t], sums.saa[t], sums.sbb[t], sums.sab[t]);
          }
          // Strictly lower: the earlier trial wins a tie, and an undefined cost never wins.
          if (cost < lowest) {
            lowest = cost;
            winner = t;
          }
        }
        next[i] += shifts[winner];
        weights[i] = 1.0f;
      }
    }
  }
}

}  // namespace

void searchLevel(Volume<float>& fwd, Volume<float>& rev, const Volume<float>& first,
                 const Volume<float>& second, const Volume<float>& vdm, const Volume<float>& box,
                 const Vector<float>& shifts, bool use_ssd, Volume<float>& next,
                 Volume<float>& weights) {
  checkTrialWarp(fwd, first, vdm);
  checkTrialWarp(rev, second, vdm);
  RIVO_ASSERT(next.dimensions() == vdm.dimensions(), kSource, 160);
  RIVO_ASSERT(weights.dimensions() == vdm.dimensions(), kSource, 161);
  RIVO_ASSERT(&fwd != &rev && &fwd != &second && &rev != &first, kSource, 162);
  if (use_ssd)
    searchVoxels<true>(fwd, rev, first, second, vdm, box, shifts, next, weights);
  else
    searchVoxels<false>(fwd, rev, first, second, vdm, box, shifts, next, weights);
}

namespace {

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
  if (!displacementsWithinExtent(vdm, log)) {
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
    searchLevel(images.fwd, images.rev, images.first, images.second, vdm, localbox[level],
                s_values[level], use_ssd, next, weights);

    vdm = std::move(next);
    const Volume<float> kernel = createGaussianKernel3D(glm::ivec3(9, 9, 9), vdm_smoothing[level],
                                                        glm::ivec3(0, 0, 0), false);
    convolve3D(vdm, kernel, weights, true);
    if (!displacementsWithinExtent(vdm, log)) {
      vdm[0] = kFailedRunMarker;
      return vdm;
    }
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

bool displacementsWithinExtent(const Volume<float>& vdm, zr::ReportStream& log) {
  const float extent = static_cast<float>(vdm.ny());
  for (std::int64_t i = 0; i < vdm.size(); ++i)
    if (!(std::fabs(vdm[i]) <= extent)) {
      log << "Displacements beyond the " << vdm.ny()
          << " voxels along phase encoding, or not finite, were estimated: the estimate failed."
          << std::flush;
      return false;
    }
  return true;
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
