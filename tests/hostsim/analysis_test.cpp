// The stand-in host's design matrix, masks and GLMs, called the way modules call them, with
// SDM texts, .npy arrays and containers written by the tests.
#include "zrsim/analysis.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "stand_in_host.h"
#include "zrfiles/npy.h"
#include "zrsim/series.h"

namespace {
namespace fs = std::filesystem;

std::vector<std::string> notesOf(const std::string& call) {
  std::vector<std::string> notes;
  for (const auto& record : zrsim::documentCallLog())
    if (record.call == call) notes.push_back(record.note);
  return notes;
}

class Analysis : public StandInHost {
 protected:
  std::string writeText(const std::string& name, const std::string& text) {
    const auto path = workdir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  template <typename T>
  std::string writeNpy(const std::string& name, zrfiles::DType dtype,
                       std::vector<std::int64_t> shape, const std::vector<T>& values) {
    std::string error;
    const auto path = (workdir_ / name).string();
    EXPECT_TRUE(zrfiles::writeNpy(path, zrfiles::makeArray(dtype, std::move(shape), values), error))
        << error;
    return path;
  }

  // Predictor i as the host hands it out, n values; empty when the host gives null.
  static std::vector<float> predictor(int i, int n) {
    const float* values = zrGetPredictor(i);
    return values ? std::vector<float>(values, values + n) : std::vector<float>();
  }
};

// ---------------------------------------------------------------------------------------------
// Design matrices
// ---------------------------------------------------------------------------------------------

// The two-predictor file a plug-in's writer makes for n = 2 and the values 0.5 and -1, line by
// line as that writer lays it out.
const char* const kElevenLines =
    "FileVersion:            1\n"
    "\n"
    "NrOfPredictors:         2\n"
    "NrOfDataPoints:         2\n"
    "IncludesConstant:       1\n"
    "FirstConfoundPredictor: 2\n"
    "\n"
    "255 0 0 255 255 255\n"
    "\"EMEG\" \"Constant\"\n"
    "0.500000 1.000000\n"
    "-1.000000 1.000000\n";

TEST_F(Analysis, DesignMatrixOfTheElevenLineFileHasTwoPredictors) {
  ASSERT_EQ(zrLoadSingleStudyGLMDesignMatrix(writeText("two.sdm", kElevenLines).c_str()), 1);
  EXPECT_EQ(predictor(0, 2), (std::vector<float>{0.5f, -1.0f}));
  EXPECT_EQ(predictor(1, 2), (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(zrGetPredictor(2), nullptr);
  EXPECT_EQ(zrGetPredictor(-1), nullptr);
  EXPECT_EQ(zrClearDesignMatrix(), 1);
  EXPECT_EQ(zrGetPredictor(0), nullptr);
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(Analysis, DesignMatrixOfThreePredictorsInAnyKeyOrderWithCrLf) {
  const std::string text =
      "NrOfDataPoints: 4\r\n"
      "SomethingElse: kept by other writers\r\n"
      "NrOfPredictors:\t3\r\n"
      "\r\n"
      "1 2 3  4 5 6\t7 8 9\r\n"
      "\"Left hand\"  \"Right\" \"\"\r\n"
      "1 -2.5e1 0\r\n"
      "2 0.125 0\r\n"
      "+3 7 0\r\n"
      "4 -0 1e-3\r\n"
      "\r\n";
  ASSERT_EQ(zrLoadSingleStudyGLMDesignMatrix(writeText("three.sdm", text).c_str()), 1);
  EXPECT_EQ(predictor(0, 4), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(predictor(1, 4), (std::vector<float>{-25.0f, 0.125f, 7.0f, -0.0f}));
  EXPECT_EQ(predictor(2, 4), (std::vector<float>{0, 0, 0, 1e-3f}));
  EXPECT_EQ(zrGetPredictor(3), nullptr);

  // A relative path is taken from the work folder, like every host path.
  ASSERT_TRUE(zrsim::loadDesignMatrix("three.sdm"));
  EXPECT_EQ(predictor(2, 4)[3], 1e-3f);
}

TEST_F(Analysis, MalformedDesignMatricesAreRefusedAndKeepTheLoadedOne) {
  const std::string head = "NrOfPredictors: 2\nNrOfDataPoints: 2\n\n1 2 3 4 5 6\n\"a\" \"b\"\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a missing row", head + "1 2\n"},
      {"an extra row", head + "1 2\n3 4\n5 6\n"},
      {"a short row", head + "1 2\n3\n"},
      {"a long row", head + "1 2\n3 4 5\n"},
      {"a word in a row", head + "1 2\n3 four\n"},
      {"a number with trailing text", head + "1 2\n3 4x\n"},
      {"not a number", head + "1 2\n3 nan\n"},
      {"beyond a float", head + "1 2\n3 1e39\n"},
      {"no predictor count", "NrOfDataPoints: 2\n\n1 2 3\n\"a\"\n1\n2\n"},
      {"no data point count", "NrOfPredictors: 1\n\n1 2 3\n\"a\"\n1\n2\n"},
      {"a count given twice",
       "NrOfPredictors: 1\nNrOfPredictors: 1\nNrOfDataPoints: 1\n1 2 3\n\"a\"\n1\n"},
      {"a count that is no number", "NrOfPredictors: two\nNrOfDataPoints: 2\n"},
      {"zero predictors", "NrOfPredictors: 0\nNrOfDataPoints: 2\n\n\n\"\"\n\n\n"},
      {"short colours", "NrOfPredictors: 2\nNrOfDataPoints: 1\n1 2 3 4 5\n\"a\" \"b\"\n1 2\n"},
      {"extra colours", "NrOfPredictors: 1\nNrOfDataPoints: 1\n1 2 3 4\n\"a\"\n1\n"},
      {"a missing name", "NrOfPredictors: 2\nNrOfDataPoints: 1\n1 2 3 4 5 6\n\"a\"\n1 2\n"},
      {"an unclosed name", "NrOfPredictors: 1\nNrOfDataPoints: 1\n1 2 3\n\"a\n1\n"},
      {"an extra name", "NrOfPredictors: 1\nNrOfDataPoints: 1\n1 2 3\n\"a\" \"b\"\n1\n"},
      {"counts the file cannot hold",
       "NrOfPredictors: 2000000000\nNrOfDataPoints: 2000000000\n1 2 3\n\"a\"\n1\n"},
      {"only a header", "NrOfPredictors: 1\nNrOfDataPoints: 1\n"},
      {"an empty file", ""},
  };
  ASSERT_EQ(zrLoadSingleStudyGLMDesignMatrix(writeText("good.sdm", kElevenLines).c_str()), 1);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const auto path = writeText("bad.sdm", test.text);
    EXPECT_EQ(zrLoadSingleStudyGLMDesignMatrix(path.c_str()), 0);
    EXPECT_FALSE(notesOf("zrLoadSingleStudyGLMDesignMatrix").back().empty());
    EXPECT_EQ(predictor(0, 2), (std::vector<float>{0.5f, -1.0f}));
    EXPECT_EQ(zrGetPredictor(2), nullptr);
  }
  EXPECT_EQ(zrLoadSingleStudyGLMDesignMatrix((workdir_ / "missing.sdm").c_str()), 0);
  EXPECT_FALSE(zrsim::loadDesignMatrix("bad.sdm"));
  EXPECT_EQ(zrsim::errors().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// GLMs
// ---------------------------------------------------------------------------------------------

// A GLM of P = 2 predictors and serial-correlation order p = 1 over a 3 x 2 x 2 grid and 5
// time points: 2P + 3 + p = 8 maps, map m holding 100 m + voxel.
constexpr int kP = 2, kOrder = 1, kT = 5, kMaps = 2 * kP + 3 + kOrder;
constexpr int kDims[3] = {3, 2, 2};
constexpr int kVoxels = kDims[0] * kDims[1] * kDims[2];
const std::vector<float> kX = {1, 0.5f, 1, -1, 1, 2, 1, 0.25f, 1, 3};  // (T, P)

class GLMs : public Analysis {
 protected:
  zrsim::GLMFile glmFile(int dims2 = kDims[2]) {
    std::vector<float> maps;
    for (int m = 0; m < kMaps; ++m)
      for (int v = 0; v < kDims[0] * kDims[1] * dims2; ++v) maps.push_back(100.0f * m + v);
    zrsim::GLMFile glm;
    glm.maps =
        writeNpy("maps.npy", zrfiles::DType::Float32, {kMaps, dims2, kDims[1], kDims[0]}, maps);
    glm.design = writeNpy("x.npy", zrfiles::DType::Float32, {kT, kP}, kX);
    glm.contrasts =
        writeNpy("c.npy", zrfiles::DType::Float32, {2, kP}, std::vector<float>{1, -1, 0.5f, 0.25f});
    glm.contrastNames = {"A > B", "mean"};
    glm.box = {10, 19, 20, 26, 30, 30 + 3 * dims2};
    glm.resolution = 3;
    glm.dataType = 2;
    glm.serialCorrelationOrder = kOrder;
    glm.percentSignalChange = 1;
    glm.zTransformed = 0;
    glm.fileName = "run1.glm";
    return glm;
  }

  int fmr(int volumes = kT, int slices = kDims[2]) {
    zrsim::Series series;
    series.name = "run1.fmr";
    series.volumes = volumes;
    series.slices = slices;
    series.dimX = kDims[0];
    series.dimY = kDims[1];
    series.words.assign(static_cast<std::size_t>(volumes) * slices * kDims[0] * kDims[1], 0);
    return zrsim::addSeries(series);
  }

  std::string attach(int document, const zrsim::GLMFile& glm, const std::string& name = "a.glm") {
    EXPECT_TRUE(zrsim::writeGLM(name, glm));
    EXPECT_TRUE(zrsim::attachGLM(document, name));
    return notesOf("attach GLM").back();
  }
};

template <typename T>
T fieldAt(const void* record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
  return value;
}

TEST_F(GLMs, EveryFieldAtItsOffsetOnAVMRAndOnAnFMR) {
  for (const char* type : {"VMR", "FMR"}) {
    SCOPED_TRACE(type);
    zrsim::reset();
    zrsim::setWorkdir(workdir_.string());
    const int document = std::string(type) == "VMR" ? zrsim::addDocument("VMR") : fmr();
    attach(document, glmFile());

    std::vector<unsigned char> record(sizeof(GLM_Header), 0xA5);
    auto* data =
        static_cast<float*>(zrGetGLMOfCurrentVMR(reinterpret_cast<GLM_Header*>(record.data())));
    ASSERT_NE(data, nullptr);
    const void* r = record.data();
    EXPECT_EQ(sizeof(GLM_Header), 640u);
    EXPECT_EQ(fieldAt<std::int32_t>(r, 0), 2);   // data type
    EXPECT_EQ(fieldAt<std::int32_t>(r, 16), 1);  // serial-correlation order
    EXPECT_EQ(fieldAt<std::int32_t>(r, 20), 3);  // grid
    EXPECT_EQ(fieldAt<std::int32_t>(r, 24), 2);
    EXPECT_EQ(fieldAt<std::int32_t>(r, 28), 2);
    const std::int32_t box[6] = {10, 19, 20, 26, 30, 36};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(fieldAt<std::int32_t>(r, 32 + 4 * i), box[i]) << i;
    EXPECT_EQ(fieldAt<std::int32_t>(r, 56), 3);   // resolution
    EXPECT_EQ(fieldAt<std::int32_t>(r, 64), kT);  // time points
    EXPECT_EQ(fieldAt<std::int32_t>(r, 68), kP);  // predictors
    EXPECT_EQ(fieldAt<std::int32_t>(r, 84), 1);   // percent signal change
    EXPECT_EQ(fieldAt<std::int32_t>(r, 88), 0);   // z-transformed
    EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + 360), "run1.glm");

    // Beta j at map 2 + j, the lag-1 autocorrelation at map 2P + 3.
    for (int j = 0; j < kP; ++j)
      for (int v = 0; v < kVoxels; ++v)
        EXPECT_EQ(data[(2 + j) * kVoxels + v], 100.0f * (2 + j) + v);
    EXPECT_EQ(data[(2 * kP + 2 + 1) * kVoxels + kVoxels - 1], 100.0f * (2 * kP + 3) + kVoxels - 1);

    auto** x = fieldAt<float**>(r, 624);
    auto** inverse = fieldAt<float**>(r, 632);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(inverse, nullptr);
    for (int t = 0; t < kT; ++t)
      for (int j = 0; j < kP; ++j) EXPECT_EQ(x[t][j], kX[t * kP + j]);
    // The closed-form inverse of the 2 x 2 matrix [a b; b d]: [d -b; -b a] / (ad - b^2).
    long double a = 0, b = 0, d = 0;
    for (int t = 0; t < kT; ++t) {
      a += (long double)kX[2 * t] * kX[2 * t];
      b += (long double)kX[2 * t] * kX[2 * t + 1];
      d += (long double)kX[2 * t + 1] * kX[2 * t + 1];
    }
    const long double det = a * d - b * b;
    const long double expected[2][2] = {{d / det, -b / det}, {-b / det, a / det}};
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        EXPECT_NEAR(inverse[i][j], (double)expected[i][j],
                    4e-7 * std::fabs((double)expected[i][j]));

    std::vector<unsigned char> contrasts(sizeof(GLMContrasts_Header), 0xA5);
    ASSERT_EQ(
        zrGetGLMContrastsOfCurrentVMR(reinterpret_cast<GLMContrasts_Header*>(contrasts.data())), 1);
    const void* c = contrasts.data();
    EXPECT_EQ(fieldAt<std::int32_t>(c, 0), kP);
    EXPECT_EQ(fieldAt<std::int32_t>(c, 4), 2);
    auto** weights = fieldAt<float**>(c, 16);
    auto** names = fieldAt<char**>(c, 24);
    EXPECT_EQ(std::vector<float>(weights[0], weights[0] + 2), (std::vector<float>{1, -1}));
    EXPECT_EQ(std::vector<float>(weights[1], weights[1] + 2), (std::vector<float>{0.5f, 0.25f}));
    EXPECT_STREQ(names[0], "A > B");
    EXPECT_STREQ(names[1], "mean");
  }
}

TEST_F(GLMs, AGivenInverseIsHandedOutAsGiven) {
  auto glm = glmFile();
  glm.inverse =
      writeNpy("inv.npy", zrfiles::DType::Float32, {kP, kP}, std::vector<float>{9, 8, 7, 6});
  attach(zrsim::addDocument("VMR"), glm);
  GLM_Header header;
  ASSERT_NE(zrGetGLMOfCurrentVMR(&header), nullptr);
  EXPECT_EQ(header.InverseXtX[0][1], 8.0f);
  EXPECT_EQ(header.InverseXtX[1][0], 7.0f);
}

TEST_F(GLMs, NoGLMGivesNullAndNoContrastsGiveZero) {
  GLM_Header header;
  GLMContrasts_Header contrasts;
  EXPECT_EQ(zrGetGLMOfCurrentVMR(&header), nullptr);  // empty workspace
  EXPECT_EQ(zrGetGLMContrastsOfCurrentVMR(&contrasts), 0);
  zrsim::addDocument("VMR");
  EXPECT_EQ(zrGetGLMOfCurrentVMR(&header), nullptr);
  EXPECT_EQ(zrGetGLMContrastsOfCurrentVMR(&contrasts), 0);

  auto glm = glmFile();
  glm.contrasts.clear();
  glm.contrastNames.clear();
  attach(fmr(), glm);
  EXPECT_NE(zrGetGLMOfCurrentVMR(&header), nullptr);
  EXPECT_EQ(zrGetGLMContrastsOfCurrentVMR(&contrasts), 0);
  EXPECT_EQ(notesOf("zrGetGLMContrastsOfCurrentVMR").back(), "the GLM has no contrasts");
  // The GLM belongs to its document: making the empty VMR current hides it again.
  zrsim::setCurrentDocument(0);
  EXPECT_EQ(zrGetGLMOfCurrentVMR(&header), nullptr);
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(GLMs, GLMsThatDoNotFitTheirFMRAreAcceptedWithTheirNotes) {
  EXPECT_EQ(attach(fmr(), glmFile()), "");

  attach(fmr(kT, 3), glmFile(), "b.glm");
  EXPECT_EQ(notesOf("attach GLM").back(),
            "the GLM's grid 3 x 2 x 2 differs from the FMR's 3 x 2 x 3");

  attach(fmr(kT + 1), glmFile(), "c.glm");
  EXPECT_EQ(notesOf("attach GLM").back(),
            "the GLM's 5 time points differ from the FMR's 6 volumes");

  auto noX = glmFile();
  noX.design.clear();
  noX.predictors = kP;
  noX.timePoints = kT;
  EXPECT_EQ(attach(fmr(), noX, "d.glm"),
            "no design matrix X: its pointer is null; no (X^T X)^-1: its pointer is null");
  GLM_Header header;
  ASSERT_NE(zrGetGLMOfCurrentVMR(&header), nullptr);
  EXPECT_EQ(header.DesignMatrix, nullptr);
  EXPECT_EQ(header.InverseXtX, nullptr);
  EXPECT_EQ(header.NrOfPredictors, kP);

  auto noInverse = glmFile();
  noInverse.withoutInverse = true;
  auto threeWeights = glmFile();
  threeWeights.contrasts =
      writeNpy("c3.npy", zrfiles::DType::Float32, {1, 3}, std::vector<float>{1, 2, 3});
  threeWeights.contrastNames = {"three"};
  EXPECT_EQ(attach(fmr(), noInverse, "e.glm"), "no (X^T X)^-1: its pointer is null");
  EXPECT_EQ(attach(fmr(), threeWeights, "f.glm"), "3 weights per contrast for 2 predictors");
  GLMContrasts_Header contrasts;
  ASSERT_EQ(zrGetGLMContrastsOfCurrentVMR(&contrasts), 1);
  EXPECT_EQ(contrasts.NrOfWeights, 3);
  EXPECT_EQ(contrasts.Weights[0][2], 3.0f);
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(GLMs, BadGLMFixturesAreSetupErrors) {
  const struct {
    const char* what;
    void (*change)(zrsim::GLMFile&);
  } cases[] = {
      {"a singular X", [](zrsim::GLMFile& g) { g.design = "xs.npy"; }},
      {"the wrong map count", [](zrsim::GLMFile& g) { g.serialCorrelationOrder = 2; }},
      {"an order of 3", [](zrsim::GLMFile& g) { g.serialCorrelationOrder = 3; }},
      {"no maps", [](zrsim::GLMFile& g) { g.maps.clear(); }},
      {"names not matching the contrasts", [](zrsim::GLMFile& g) { g.contrastNames.pop_back(); }},
      {"counts disagreeing with X", [](zrsim::GLMFile& g) { g.timePoints = kT + 1; }},
      {"no X and no counts", [](zrsim::GLMFile& g) { g.design.clear(); }},
      {"a file name too long for the record",
       [](zrsim::GLMFile& g) { g.fileName.assign(300, 'g'); }},
      {"an inverse of the wrong size", [](zrsim::GLMFile& g) { g.inverse = "xs.npy"; }},
  };
  // Columns equal: X^T X has rank 1.
  writeNpy("xs.npy", zrfiles::DType::Float32, {kT, kP},
           std::vector<float>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5});
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    zrsim::reset();
    zrsim::setWorkdir(workdir_.string());
    auto glm = glmFile();
    test.change(glm);
    EXPECT_FALSE(zrsim::writeGLM("bad.glm", glm));
    EXPECT_EQ(zrsim::errors().size(), 1u);
  }
  zrsim::reset();
  zrsim::setWorkdir(workdir_.string());
  zrsim::addDocument("SRF");
  EXPECT_FALSE(zrsim::attachGLM(0, "bad.glm"));
  EXPECT_FALSE(zrsim::attachGLM(5, "bad.glm"));
}

TEST_F(GLMs, ExportsGiveBackWhatWasAttached) {
  const int document = fmr();
  attach(document, glmFile());
  const std::string index = std::to_string(document);
  const struct {
    std::string what;
    std::vector<std::int64_t> shape;
  } cases[] = {{"glm:" + index, {kMaps, kDims[2], kDims[1], kDims[0]}},
               {"glm_x:" + index, {kT, kP}},
               {"glm_inverse:" + index, {kP, kP}},
               {"glm_contrasts:" + index, {2, kP}}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const auto path = (workdir_ / "out.npy").string();
    ASSERT_TRUE(zrsim::exportNpy(test.what, path));
    zrfiles::Array array;
    std::string error;
    ASSERT_TRUE(zrfiles::readNpy(path, array, error)) << error;
    EXPECT_EQ(array.shape, test.shape);
  }
  const auto path = (workdir_ / "out.npy").string();
  ASSERT_TRUE(zrsim::exportNpy("glm_x:" + index, path));
  zrfiles::Array array;
  std::string error;
  ASSERT_TRUE(zrfiles::readNpy(path, array, error));
  std::vector<float> x(array.count());
  std::memcpy(x.data(), array.bytes.data(), array.bytes.size());
  EXPECT_EQ(x, kX);
  EXPECT_FALSE(zrsim::exportNpy("glm:7", path));
  EXPECT_FALSE(zrsim::exportNpy("mask:" + index, path));
}

}  // namespace
