// The multi-level VDM estimate: preconditions, the neighbourhood of the local search, the
// intensity correction against its closed form, the degenerate inputs of the search, and the
// recovery of a smooth non-affine field with the estimate task's four levels.
#include "vdmestimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "distance.h"
#include "estimate_fixture.h"
#include "rivo_test_support.h"
#include "simplevdmestimate.h"
#include "vdm.h"
#include "volumegauss.h"

namespace {

using VdmEstimate = EstimateTest;

const glm::dvec3 kWidths(0.5, 2.0, 0.5);
const glm::dvec3 kVoxel(2.0, 2.0, 2.0);

Volume<float> estimate(zr::ReportStream& log, const Volume<float>& first,
                       const Volume<float>& second, bool use_ssd, const Levels& levels,
                       bool use_ic = false, bool motion = false) {
  return estimate_vdm(first, second, kVoxel, kWidths, use_ssd, levels.boxes, levels.shifts,
                      levels.smoothing, use_ic, motion, log, 0);
}

zr::synth::RpeSettings smallHead() {
  zr::synth::RpeSettings settings;
  settings.nx = 16;
  settings.ny = 20;
  settings.nz = 5;
  return settings;
}

// With the motion switch too.
TEST_F(VdmEstimate, PreconditionsFailBeforeAnyLogLine) {
  for (const bool motion : {false, true}) {
    const Volume<float> a(6, 8, 4, 1.0f), b(6, 9, 4, 1.0f);
    const Levels levels = taskLevels(kVoxel);
    Levels shortShifts = levels;
    shortShifts.shifts.pop_back();
    Levels shortSmoothing = levels;
    shortSmoothing.smoothing.pop_back();
    Levels emptyTrials = levels;
    emptyTrials.shifts[2] = Vector<float>();
    const struct {
      const char* text;
      std::function<void()> action;
    } cases[] = {
        {"assertion failure (src/vdmestimate:97): vol_ap.dimensions() == vol_pa.dimensions()",
         [&] { estimate(log(), a, b, true, levels, false, motion); }},
        {"assertion failure (src/vdmestimate:98): localbox.size() == s_values.size()",
         [&] { estimate(log(), a, a, true, shortShifts, false, motion); }},
        {"assertion failure (src/vdmestimate:99): localbox.size() == vdm_smoothing.size()",
         [&] { estimate(log(), a, a, true, shortSmoothing, false, motion); }},
        {"assertion failure (src/vdmestimate:100): s_values[level].size() > 0",
         [&] { estimate(log(), a, a, true, emptyTrials, false, motion); }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(logicErrorText(c.action), c.text);
    }
  }
  EXPECT_TRUE(logLines().empty());
}

TEST(VdmEstimateHelpers, NeighbourhoodsAreClippedBoxesInScanOrder) {
  const glm::ivec3 dims(10, 12, 9);
  const struct {
    glm::ivec3 voxel, box, lo, hi;
  } cases[] = {
      {{0, 0, 0}, {7, 7, 7}, {0, 0, 0}, {3, 3, 3}},
      {{5, 6, 4}, {7, 7, 7}, {2, 3, 1}, {8, 9, 7}},
      {{9, 11, 8}, {5, 5, 5}, {7, 9, 6}, {9, 11, 8}},
      {{1, 10, 0}, {5, 3, 1}, {0, 9, 0}, {3, 11, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.voxel.x << "," << c.voxel.y << "," << c.voxel.z);
    std::vector<glm::ivec3> voxels = {glm::ivec3(-1)}, boxVoxels;
    getLocalNeighbourhood(c.voxel, dims, c.box, voxels, boxVoxels);
    std::vector<glm::ivec3> expected, expectedBox;
    for (int z = c.lo.z; z <= c.hi.z; ++z)
      for (int y = c.lo.y; y <= c.hi.y; ++y)
        for (int x = c.lo.x; x <= c.hi.x; ++x) {
          expected.emplace_back(x, y, z);
          expectedBox.push_back(glm::ivec3(x, y, z) - c.voxel + c.box / 2);
        }
    EXPECT_EQ(voxels, expected);
    EXPECT_EQ(boxVoxels, expectedBox);
  }
  // The corner voxel with a 7-voxel box: 4 x 4 x 4 voxels from box position (3, 3, 3).
  std::vector<glm::ivec3> voxels, boxVoxels;
  getLocalNeighbourhood(glm::ivec3(0), dims, glm::ivec3(7), voxels, boxVoxels);
  ASSERT_EQ(voxels.size(), 64u);
  EXPECT_EQ(boxVoxels.front(), glm::ivec3(3, 3, 3));
  EXPECT_EQ(boxVoxels.back(), glm::ivec3(6, 6, 6));
}

TEST(VdmEstimateHelpers, IndexOfTheLowestAbsoluteValue) {
  const struct {
    std::vector<float> values;
    std::int64_t index;
  } cases[] = {
      {{}, 0},
      {{-7.0f}, 0},
      {{3.0f, -1.0f, 2.0f}, 1},
      {{-0.5f, 0.5f, 0.25f, -0.25f}, 2},
      {{4.0f, 4.0f}, 0},
      {{-2.0f, 1.0f, 0.0f, -0.0f}, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(indexLowestAbsoluteValue(Vector<float>(c.values)), c.index) << c.values.size();
}

// For an affine column map v(y) = a·y + b the inverse of y + v(y) is exact, −(a·t + b)/(1 + a),
// with derivative −a/(1 + a); inner rows whose warped factor stays inside the volume get
// first · (1 + a/(1 + a)) and second · (1 − a/(1 + a)).
TEST(VdmEstimateHelpers, IntensityCorrectionOfAnAffineMap) {
  const int nx = 3, ny = 24, nz = 2;
  const long double a = 0.1L, b = 0.5L;
  Volume<float> vdm(nx, ny, nz), first(nx, ny, nz), second(nx, ny, nz);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        vdm.at(x, y, z) = static_cast<float>(a * y + b);
        first.at(x, y, z) = static_cast<float>(100 + 10 * x + y);
        second.at(x, y, z) = static_cast<float>(300 - 5 * z - y);
      }
  Volume<float> outFirst, outSecond;
  correctIntensities(outFirst, outSecond, first, second, vdm);
  ASSERT_EQ(outFirst.dimensions(), vdm.dimensions());
  ASSERT_EQ(outSecond.dimensions(), vdm.dimensions());
  const long double slope = -a / (1 + a);
  for (int z = 0; z < nz; ++z)
    for (int y = 4; y < 16; ++y)
      for (int x = 0; x < nx; ++x) {
        EXPECT_NEAR(outFirst.at(x, y, z), first.at(x, y, z) * (1 - slope), 1e-3) << y;
        EXPECT_NEAR(outSecond.at(x, y, z), second.at(x, y, z) * (1 + slope), 1e-3) << y;
      }
  // Without use_ic the images pass unchanged.
  getCorrectedData(outFirst, outSecond, first, second, glm::vec3(6, 48, 4), vdm,
                   Vector<float>(6, 0.0f), false, false);
  EXPECT_EQ(outFirst, first);
  EXPECT_EQ(outSecond, second);
  getCorrectedData(outFirst, outSecond, first, second, glm::vec3(6, 48, 4),
                   Volume<float>(vdm.dimensions(), 0.0f), Vector<float>(6, 0.0f), true, false);
  EXPECT_EQ(outFirst, first);
  EXPECT_EQ(outSecond, second);
}

// The level's search as its steps read, one call per step: the clipped neighbourhood, the two
// trial warps over it, then the cost over it.
void stepwiseSearch(Volume<float>& fwd, Volume<float>& rev, const Volume<float>& first,
                    const Volume<float>& second, const Volume<float>& vdm, const Volume<float>& box,
                    const Vector<float>& shifts, bool use_ssd, Volume<float>& next,
                    Volume<float>& weights) {
  std::vector<glm::ivec3> voxels, boxVoxels;
  for (int z = 0; z < fwd.nz(); ++z)
    for (int y = 0; y < fwd.ny(); ++y)
      for (int x = 0; x < fwd.nx(); ++x) {
        if (!(fwd.at(x, y, z) > 100.0f || rev.at(x, y, z) > 100.0f)) continue;
        getLocalNeighbourhood(glm::ivec3(x, y, z), fwd.dimensions(), box.dimensions(), voxels,
                              boxVoxels);
        std::int64_t winner = 0;
        double lowest = INFINITY;
        for (std::int64_t t = 0; t < shifts.size(); ++t) {
          applyVdmPlusLocalYLinearFast(fwd, first, vdm, voxels, box, boxVoxels, shifts[t], false);
          applyVdmPlusLocalYLinearReverseFast(rev, second, vdm, voxels, box, boxVoxels, shifts[t]);
          const double cost = use_ssd ? ssd(fwd, rev, voxels) : -ncc(fwd, rev, voxels);
          if (cost < lowest) {
            lowest = cost;
            winner = t;
          }
        }
        next.at(x, y, z) += shifts[winner];
        weights.at(x, y, z) = 1.0f;
      }
}

bool sameBits(const Volume<float>& a, const Volume<float>& b) {
  return a.dimensions() == b.dimensions() &&
         std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.sizeInBytes())) == 0;
}

// The search sweeps each box once for all trials; it must leave the working images, the shifted
// map and the weights bit for bit as the stepwise search does, costs rounded alike, ties and
// all. Fixtures: random images about half above the threshold with a random map and an uneven
// box of unequal values (its positions must be looked up right), positions landing exactly on
// the first and last row (which write nothing) and an undefined displacement; a flat part where
// the trials tie; and a generated
// head moved by its column-wise map, with the task's first and last levels.
TEST_F(VdmEstimate, LevelSearchMatchesTheStepwiseTrialsBitForBit) {
  struct Case {
    const char* name;
    Volume<float> first, second, vdm, box;
    Vector<float> shifts;
  };
  std::vector<Case> cases;
  {
    std::mt19937 random(57);
    const glm::ivec3 n(9, 14, 6);
    Case c{"random",
           randomVolume<float>(n, random, 0.0, 250.0),
           randomVolume<float>(n, random, 0.0, 250.0),
           randomVolume<float>(n, random, -3.0, 3.0),
           randomVolume<float>(glm::ivec3(5, 3, 5), random, 0.2, 1.5),
           Vector<float>(std::vector<float>{-2.5f, -1.0f, 0.0f, 0.7f, 2.0f})};
    // With the zero trial these land on row 0 and on the last row exactly.
    for (int z = 0; z < n.z; ++z)
      for (int y = 0; y < n.y; ++y) {
        c.vdm.at(0, y, z) = -static_cast<float>(y);
        c.vdm.at(1, y, z) = static_cast<float>(n.y - 1 - y);
      }
    c.vdm.at(4, 7, 3) = NAN;
    cases.push_back(std::move(c));
  }
  {
    // Textured below z = 3, flat and unmoved above, where whole-voxel trials all cost the same
    // and the first must win.
    std::mt19937 random(58);
    const glm::ivec3 n(8, 12, 7);
    Case c{"half flat",
           randomVolume<float>(n, random, 0.0, 250.0),
           randomVolume<float>(n, random, 0.0, 250.0),
           randomVolume<float>(n, random, -2.0, 2.0),
           Volume<float>(3, 3, 3, 1.0f),
           Vector<float>(std::vector<float>{-2.0f, -1.0f, 0.0f, 1.0f, 2.0f})};
    for (int z = 3; z < n.z; ++z)
      for (int y = 0; y < n.y; ++y)
        for (int x = 0; x < n.x; ++x) {
          c.first.at(x, y, z) = c.second.at(x, y, z) = 150.0f;
          c.vdm.at(x, y, z) = 0.0f;
        }
    cases.push_back(std::move(c));
  }
  {
    zr::synth::RpeSettings settings = smoothBump();
    settings.nx = 12;
    settings.nz = 5;
    const RpeVolumes pair = makeRpeVolumes(settings);
    const Volume<float> vdm = simpleVDMestimate(pair.first, pair.second, kWidths, log(), 0);
    const Levels levels = taskLevels(kVoxel);
    for (const int level : {0, 3})
      cases.push_back({level == 0 ? "head, first level" : "head, last level", pair.first,
                       pair.second, vdm, levels.boxes[level], levels.shifts[level]});
  }
  for (const Case& c : cases) {
    for (const bool use_ssd : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (use_ssd ? ", SSD" : ", NCC"));
      Volume<float> fwd(c.first.dimensions()), rev(c.first.dimensions());
      applyVdmYSpline(fwd, c.first, c.vdm, false);
      applyVdmYSplineReverse(rev, c.second, c.vdm);
      Volume<float> fwdStepwise = fwd, revStepwise = rev, next = c.vdm, nextStepwise = c.vdm;
      Volume<float> weights(c.vdm.dimensions(), 0.25f), weightsStepwise = weights;
      searchLevel(fwd, rev, c.first, c.second, c.vdm, c.box, c.shifts, use_ssd, next, weights);
      stepwiseSearch(fwdStepwise, revStepwise, c.first, c.second, c.vdm, c.box, c.shifts, use_ssd,
                     nextStepwise, weightsStepwise);
      EXPECT_TRUE(sameBits(fwd, fwdStepwise));
      EXPECT_TRUE(sameBits(rev, revStepwise));
      EXPECT_TRUE(sameBits(next, nextStepwise));
      EXPECT_TRUE(sameBits(weights, weightsStepwise));
      // The fixture searches some voxels and not others, and the winners differ.
      std::int64_t searched = 0;
      std::set<std::int64_t> winners;
      for (std::int64_t i = 0; i < weights.size(); ++i) {
        if (weights[i] != 1.0f) continue;
        ++searched;
        for (std::int64_t t = 0; t < c.shifts.size(); ++t)
          if (c.vdm[i] + c.shifts[t] == next[i]) winners.insert(t);
      }
      EXPECT_GT(searched, 0);
      EXPECT_LT(searched, weights.size());
      EXPECT_GT(winners.size(), 2u);
    }
  }
}

TEST(VdmEstimateHelpers, LevelSearchPreconditions) {
  const glm::ivec3 n(4, 6, 3);
  Volume<float> a(n, 1.0f), b(n, 1.0f), c(n, 1.0f), d(n, 1.0f), vdm(n, 0.0f), next(n), weights(n),
      small(2, 2, 2);
  const Volume<float> box(3, 3, 3, 1.0f);
  const Vector<float> shifts(std::vector<float>{0.0f});
  const struct {
    const char* text;
    std::function<void()> action;
  } cases[] = {
      {"assertion failure (src/vdm:41): dst.dimensions() == src.dimensions()",
       [&] { searchLevel(small, b, c, d, vdm, box, shifts, true, next, weights); }},
      {"assertion failure (src/vdm:42): vdm.dimensions() == src.dimensions()",
       [&] { searchLevel(a, b, c, d, small, box, shifts, true, next, weights); }},
      {"assertion failure (src/vdm:43): &dst != &src",
       [&] { searchLevel(a, b, a, d, vdm, box, shifts, true, next, weights); }},
      {"assertion failure (src/vdm:41): dst.dimensions() == src.dimensions()",
       [&] { searchLevel(a, b, c, small, vdm, box, shifts, true, next, weights); }},
      {"assertion failure (src/vdm:43): &dst != &src",
       [&] { searchLevel(a, b, c, b, vdm, box, shifts, true, next, weights); }},
      {"assertion failure (src/vdmestimate:160): next.dimensions() == vdm.dimensions()",
       [&] { searchLevel(a, b, c, d, vdm, box, shifts, true, small, weights); }},
      {"assertion failure (src/vdmestimate:161): weights.dimensions() == vdm.dimensions()",
       [&] { searchLevel(a, b, c, d, vdm, box, shifts, true, next, small); }},
      {"assertion failure (src/vdmestimate:162): &fwd != &rev && &fwd != &second && &rev != "
       "&first",
       [&] { searchLevel(a, a, c, d, vdm, box, shifts, true, next, weights); }},
      {"assertion failure (src/vdmestimate:162): &fwd != &rev && &fwd != &second && &rev != "
       "&first",
       [&] { searchLevel(a, b, b, d, vdm, box, shifts, true, next, weights); }},
  };
  for (const auto& c : cases) EXPECT_EQ(logicErrorText(c.action), c.text);
}

// Only the zero trial makes the two warped boxes equal, so every level keeps the zero map. The
// trial warps leave the first and last rows as earlier trials wrote them (the working images are
// not restored), and a trial that moves bright rows onto dark ones makes those voxels count as
// bright; in a box of equal values every trial costs the same and the first (-5) wins. So the
// head lies between ten dark rows at either end (largest shift 5 plus half a box 3, and more),
// faintly textured so that no box is flat.
TEST_F(VdmEstimate, IdenticalImagesWithTheSsdKeepAZeroMap) {
  const RpeVolumes pair = makeRpeVolumes(smallHead());
  const int margin = 10;
  Volume<float> image(pair.first.nx(), pair.first.ny() + 2 * margin, pair.first.nz());
  for (int z = 0; z < image.nz(); ++z)
    for (int y = 0; y < image.ny(); ++y)
      for (int x = 0; x < image.nx(); ++x)
        image.at(x, y, z) = 0.01f * (1.5f + std::sin(1.0f * x + 2.0f * y + 3.0f * z));
  for (int z = 0; z < pair.first.nz(); ++z)
    for (int y = 0; y < pair.first.ny(); ++y)
      for (int x = 0; x < pair.first.nx(); ++x)
        image.at(x, y + margin, z) += pair.first.at(x, y, z);
  const Volume<float> vdm = estimate(log(), image, image, true, taskLevels(kVoxel));
  EXPECT_EQ(vdm, Volume<float>(image.dimensions(), 0.0f));
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 3u + 1u + 1u + 4u * 2u + 3u);
  EXPECT_EQ(lines[3], "SSD after applying smoothed VDM: 0");
  for (int level = 0; level < 4; ++level)
    EXPECT_EQ(lines[6 + 2 * level], "Finished iteration with SSD: 0") << level;
  EXPECT_EQ(lines.back(), "Inverse consistency check VDM: PASSED");
}

// Nothing is bright enough to search: the levels only smooth (weights 0.25 everywhere) and
// repair. Checked against those two steps run here on the column-wise start.
TEST_F(VdmEstimate, DarkImagesOnlySmoothAndRepair) {
  const RpeVolumes pair = makeRpeVolumes(smallHead());
  const float scale = 95.0f / std::max(pair.first.max(), pair.second.max());
  const Volume<float> first = pair.first * scale, second = pair.second * scale;
  const Levels levels = taskLevels(kVoxel);
  const Volume<float> vdm = estimate(log(), first, second, true, levels);

  Volume<float> expected = simpleVDMestimate(first, second, kWidths, log(), 0);
  applyGauss(expected, glm::dvec3(1.5), glm::ivec3(0), true);
  const Volume<float> weights(expected.dimensions(), 0.25f);
  for (const glm::dvec3& widths : levels.smoothing) {
    convolve3D(expected, createGaussianKernel3D(glm::ivec3(9), widths, glm::ivec3(0), false),
               weights, true);
    smoothErrors(expected);
  }
  EXPECT_EQ(vdm, expected);
}

// A constant image has no defined correlation: the run ends before the levels with the marker.
TEST_F(VdmEstimate, AnUndefinedFirstDistanceEndsWithTheMarker) {
  const Volume<float> flat(8, 10, 4, 400.0f);
  const Volume<float> vdm = estimate(log(), flat, flat, false, taskLevels(kVoxel));
  EXPECT_EQ(vdm[0], -99.0f);
  for (std::int64_t i = 1; i < vdm.size(); ++i) ASSERT_EQ(vdm[i], 0.0f) << i;
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "NCC after applying smoothed VDM: -nan");
  EXPECT_EQ(lines[4],
            "Not-a-number values detected. Local optimization skipped. Please start again "
            "trying higher order.");
}

// A Gaussian bump of displacement (geometry only) is no column-wise affine map: the levels
// must improve on the column-wise start. Measured on generated heads: start about 0.85 voxels
// RMS, after the four levels 0.14-0.18 with either cost.
TEST_F(VdmEstimate, RecoversASmoothBumpBetterThanTheColumnWiseStart) {
  const RpeVolumes pair = makeRpeVolumes(smoothBump());
  Volume<float> start = simpleVDMestimate(pair.first, pair.second, kWidths, log(), 0);
  applyGauss(start, glm::dvec3(1.5), glm::ivec3(0), true);
  const long double startError = rmsError(start, pair);
  EXPECT_GT(startError, 0.5L);
  for (const bool use_ssd : {true, false}) {
    SCOPED_TRACE(use_ssd ? "SSD" : "NCC");
    zrsim::reset();
    const Volume<float> vdm = estimate(log(), pair.first, pair.second, use_ssd, taskLevels(kVoxel));
    const long double error = rmsError(vdm, pair);
    EXPECT_LT(error, 0.3L);
    EXPECT_LT(error, startError * 0.5L);

    const std::string cost = use_ssd ? "SSD" : "NCC", other = use_ssd ? "NCC" : "SSD";
    const std::vector<std::string> prefixes = {
        "Column-wise optimisation, sigma: x: 0.5, y: 2, sigma.z: 0.5",
        "SSD of original AP and PA volumes: ",
        "SSD after applying column wise VDM: ",
        cost + " after applying smoothed VDM: ",
        "\nStarting local optimizations",
        "Smoothed (14.1421) and needed ",
        "Finished iteration with " + cost + ": ",
        "Smoothed (8.48528) and needed ",
        "Finished iteration with " + cost + ": ",
        "Smoothed (4.24264) and needed ",
        "Finished iteration with " + cost + ": ",
        "Smoothed (1.41421) and needed ",
        "Finished iteration with " + cost + ": ",
        "Other distance measure " + other + ": ",
        "\nTime taken: ",
        "Inverse consistency check VDM: ",
    };
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), prefixes.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
      if (lines[i].rfind("Smoothed", 0) == 0) {
        EXPECT_NE(lines[i].find(" iterations to improve inverse consistency"), std::string::npos);
      }
    }
    EXPECT_TRUE(lines.back() == "Inverse consistency check VDM: PASSED" ||
                lines.back() == "Inverse consistency check VDM: some inconsistencies found");
    EXPECT_EQ(lines.back() == "Inverse consistency check VDM: PASSED", nrOfErrorsInVDM(vdm) == 0);
  }
}

// A first image of nothing but the extremes of 16-bit data, alternating voxel by voxel, gives a
// column-wise start that displaces by far more than the 20 rows; the levels' fold-over repair
// would close such gaps in steps of 0.1 voxel. The run ends with the marker and a line instead.
TEST_F(VdmEstimate, DisplacementsBeyondTheRowsEndWithTheMarkerBeforeAnyLevel) {
  const RpeVolumes pair = makeRpeVolumes(smallHead());
  Volume<float> extremes(pair.first.dimensions());
  for (std::int64_t i = 0; i < extremes.size(); ++i) extremes[i] = i % 2 ? -32768.0f : 32767.0f;
  const Volume<float> vdm = estimate(log(), extremes, pair.second, true, taskLevels(kVoxel));
  EXPECT_EQ(vdm[0], -99.0f);
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3].rfind("SSD after applying smoothed VDM: ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4],
            "Displacements beyond the 20 voxels along phase encoding, or not finite, were "
            "estimated: the estimate failed.");
}

// A level may push the map past the rows too (here one trial shift of 50 voxels on a head of 20
// rows): the run ends after that level's smoothing, before its fold-over repair.
TEST_F(VdmEstimate, ALevelThatDisplacesBeyondTheRowsEndsWithTheMarker) {
  const RpeVolumes pair = makeRpeVolumes(smallHead());
  Levels far = taskLevels(kVoxel);
  far.boxes.resize(1);
  far.shifts = {Vector<float>(std::vector<float>{50.0f})};
  far.smoothing.resize(1);
  const Volume<float> vdm = estimate(log(), pair.first, pair.second, true, far);
  EXPECT_EQ(vdm[0], -99.0f);
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "\nStarting local optimizations");
  EXPECT_EQ(lines[5],
            "Displacements beyond the 20 voxels along phase encoding, or not finite, were "
            "estimated: the estimate failed.");
}

// The extent along y is the bound, both ways; a value that is no number never passes.
TEST_F(VdmEstimate, DisplacementsWithinTheExtentAreThoseOfAtMostTheRowCount) {
  const float rows = 6.0f, inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    bool within;
  } cases[] = {{rows, true},
               {-rows, true},
               {std::nextafter(rows, inf), false},
               {std::nextafter(-rows, -inf), false},
               {std::numeric_limits<float>::quiet_NaN(), false},
               {inf, false},
               {-inf, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    zrsim::reset();
    Volume<float> vdm(3, 6, 2, 0.5f);
    vdm.at(2, 5, 1) = c.value;
    EXPECT_EQ(displacementsWithinExtent(vdm, log()), c.within);
    EXPECT_EQ(logLines().size(), c.within ? 0u : 1u);
  }
}

}  // namespace
