// A stand-in host with a VMR and small generated VTCs, SDMs, VOIs and masks for the run.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "MLRRun.h"
#include "zr/host_api.h"
#include "zr/host_service_binders.h"
#include "zrfiles/npy.h"
#include "zrsim/analysis.h"
#include "zrsim/host.h"
#include "zrtest/support.h"

namespace mlr_test {

// Box of 4 x 3 x 2 VTC voxels at resolution 3, starting at VMR voxel (30, 60, 90).
inline const std::vector<int> kBox = {30, 42, 60, 69, 90, 96};
// The default box spans (42 - 30) / 3 = 4, (69 - 60) / 3 = 3 and (96 - 90) / 3 = 2 voxels, so kN =
// 24; tests size masks and check voxel counts against it.
constexpr int kNx = 4, kNy = 3, kNz = 2, kN = kNx * kNy * kNz;

using Course = std::function<float(int voxel, int t)>;

// Each test gets its own temporary folder and a reset simulated host; a test may call SetUp again
// to begin a second run from a clean host.
class MlrHost : public testing::Test {
 protected:
  // The host is reset first so that parameters, log lines and message boxes of an earlier run in
  // the same test do not carry over. When a test calls SetUp itself, a failed ASSERT here only
  // returns from SetUp and the test goes on.
  void SetUp() override {
    zrsim::reset();
    zrsim::setWorkdir(dir.path().string());
    ASSERT_TRUE(InitZRAccess());
    ASSERT_TRUE(InitMKLCBLASAccess());
    zrsim::addDocument("VMR");
    // The run writes its voxel list into the current folder.
    std::filesystem::current_path(dir.path());
  }
  // Undoes SetUp's change of current folder; startFolder was read when the fixture was built,
  // before SetUp ran.
  void TearDown() override { std::filesystem::current_path(startFolder); }

  std::string path(const std::string& name) const { return dir / name; }

  // A failed write is reported with the writer's error text, but the path is still returned, so
  // the test runs on and fails at a later check.
  template <typename T>
  std::string npy(const std::string& name, zrfiles::DType type, std::vector<std::int64_t> shape,
                  const std::vector<T>& values) {
    std::string error;
    EXPECT_TRUE(
        zrfiles::writeNpy(path(name), zrfiles::makeArray(type, std::move(shape), values), error))
        << error;
    return path(name);
  }

  // A float VTC over `box` whose voxel i holds course(i, t).
  std::string vtc(const std::string& name, int volumes, const Course& course,
                  std::vector<int> box = kBox, int res = 3, const std::string& protocol = "") {
    // Voxels per axis; with the default box (42 - 30) / 3 = 4, (69 - 60) / 3 = 3, (96 - 90) / 3 =
    // 2. Integer division drops any remainder of the box.
    const int nx = (box[1] - box[0]) / res, ny = (box[3] - box[2]) / res,
              nz = (box[5] - box[4]) / res;
    // Voxel-major: voxel i's whole course is contiguous, matching shape {nz, ny, nx, volumes} in
    // row-major order, so i runs through x fastest, then y, then z.
    std::vector<float> values(static_cast<std::size_t>(nx) * ny * nz * volumes);
    for (int i = 0; i < nx * ny * nz; ++i)
      for (int t = 0; t < volumes; ++t)
        values[static_cast<std::size_t>(i) * volumes + t] = course(i, t);
    zrsim::VTCFile file;
    // The values go to name.npy; the VTC written under name itself carries the box, resolution and
    // protocol.
    file.npy = npy(name + ".npy", zrfiles::DType::Float32, {nz, ny, nx, volumes}, values);
    file.box = box;
    file.resolution = res;
    file.protocol = protocol;
    EXPECT_TRUE(zrsim::writeVTC(path(name), file));
    return path(name);
  }

  // bytes holds one value per voxel in the VTC's x-fastest order and should be nx * ny * nz long,
  // kN for the default box.
  std::string mask(const std::string& name, const std::vector<unsigned char>& bytes,
                   std::vector<int> box = kBox, int res = 3) {
    zrsim::MaskFile file;
    const std::int64_t nx = (box[1] - box[0]) / res, ny = (box[3] - box[2]) / res,
                       nz = (box[5] - box[4]) / res;
    file.npy = npy(name + ".npy", zrfiles::DType::UInt8, {nz, ny, nx}, bytes);
    file.box = box;
    file.resolution = res;
    EXPECT_TRUE(zrsim::writeMask(path(name), file));
    return path(name);
  }

  // An SDM of `columns` (each `rows` values long) with its header's data-point count.
  std::string sdm(const std::string& name, const std::vector<std::vector<double>>& columns,
                  std::size_t rows, long long headerRows = -1) {
    // A non-negative headerRows is written as NrOfDataPoints instead of the true row count, so a
    // header can disagree with the rows that follow.
    std::ofstream out(path(name), std::ios::binary);
    out << "FileVersion: 1\n\nNrOfPredictors: " << columns.size()
        << "\nNrOfDataPoints: " << (headerRows < 0 ? static_cast<long long>(rows) : headerRows)
        << "\nIncludesConstant: 1\nFirstConfoundPredictor: " << columns.size() << "\n\n";
    // One colour triple and one quoted name (P0, P1, ...) per predictor.
    for (std::size_t p = 0; p < columns.size(); ++p) out << "255 0 0 ";
    out << "\n";
    for (std::size_t p = 0; p < columns.size(); ++p) out << "\"P" << p << "\" ";
    out << "\n";
    // Nine significant digits; then one row per time point, predictors separated by single spaces.
    out.precision(9);
    for (std::size_t t = 0; t < rows; ++t) {
      for (std::size_t p = 0; p < columns.size(); ++p) out << (p ? " " : "") << columns[p][t];
      out << "\n";
    }
    return path(name);
  }

  std::string vois(const std::string& name, int referenceSpace,
                   const std::vector<zrsim::VOI>& list) {
    zrsim::VOISet set;
    set.referenceSpace = referenceSpace;
    set.vois = list;
    EXPECT_TRUE(zrsim::writeVOISet(path(name), set));
    return path(name);
  }

  static bool hasLine(const std::string& line) {
    for (const auto& l : zrsim::logLines())
      if (l == line) return true;
    return false;
  }
  static bool hasMessage(const std::string& text) {
    for (const auto& m : zrsim::messageBoxes())
      if (m == text) return true;
    return false;
  }

  // Parameters of a plain run over `studies` VTC/SDM pairs, 3 folds, algorithm 1.
  void runParameters(const std::vector<std::string>& vtcs, const std::vector<std::string>& sdms) {
    zrsim::setStringParameter("Command", "Run");
    zrsim::setStringParameter("VTCFile0Name", vtcs.front());
    zrsim::setIntParameter("NrOfVTCs", static_cast<int>(vtcs.size()));
    for (std::size_t i = 0; i < vtcs.size(); ++i) {
      zrsim::setStringParameter("VTCFile" + std::to_string(i) + "Name", vtcs[i]);
      zrsim::setStringParameter("SDMFile" + std::to_string(i) + "Name", sdms[i]);
    }
    zrsim::setIntParameter("UseMask", 0);
    zrsim::setIntParameter("UseVOIs", 0);
    zrsim::setIntParameter("ExcNPred", 0);
    zrsim::setIntParameter("PredScaleType", 0);
    zrsim::setIntParameter("CrossValidationMethod", 1);
    zrsim::setIntParameter("NrOfFolds", 3);
    zrsim::setIntParameter("Algorithm", 1);
    zrsim::setStringParameter("MLKRFileName", path("weights.vmp"));
  }

  // Declared before dir so it is initialised first, from the folder current when the fixture is
  // built.
  const std::filesystem::path startFolder = std::filesystem::current_path();
  zrtest::TempDir dir{"mlr"};
};

// Voxel i at time t: a positive baseline and a pattern that varies with both, never constant.
inline float LiveCourse(int i, int t) {
  // Worked value: i = 5, t = 3 gives 100 + 15 + 3 * 3 + 1 * 1 = 125. At t = 0 voxels differ by 3
  // each, so no two share a course.
  return 100.0f + 3.0f * static_cast<float>(i) + static_cast<float>((t % 5) * (1 + i % 3)) +
         static_cast<float>((i % 4) * (t % 2));
}

}  // namespace mlr_test
