// The stand-in host's design matrix, masks and GLMs, called the way modules call them, with
// SDM texts, .npy arrays and containers written by the tests.
#include "zrsim/analysis.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "stand_in_host.h"
#include "zrfiles/container.h"
#include "zrfiles/npy.h"
#include "zrsim/series.h"

namespace {
namespace fs = std::filesystem;

// Keeps, in log order, the note of every record in zrsim::documentCallLog() whose call name equals
// `call`. Tests read back() for the latest note, so they ask only after at least one such call has
// run.
std::vector<std::string> notesOf(const std::string& call) {
  std::vector<std::string> notes;
  for (const auto& record : zrsim::documentCallLog())
    if (record.call == call) notes.push_back(record.note);
  return notes;
}

// Test fixture on StandInHost that writes its inputs into workdir_ and reads predictors back the
// way a module sees them.
class Analysis : public StandInHost {
 protected:
  std::string writeText(const std::string& name, const std::string& text) {
    const auto path = workdir_ / name;
    // Binary mode writes the text byte for byte, so the \r\n endings of the CRLF test reach the
    // host unchanged. The temporary stream closes at the end of the statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Writes `values` as an .npy array of the given dtype and shape under the work folder. A failed
  // write is a test failure carrying the writer's error text, but the path is still returned.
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
    // The host returns a pointer to predictor i's column. Copying n values needs n to be at most
    // the file's data-point count.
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

// Predictors are columns of the data rows: row "0.5 1" and row "-1 1" give predictor 0 = {0.5, -1}
// and the constant predictor 1 = {1, 1}. Index 2 (one past the last) and -1 give null, and after a
// clear even index 0 does.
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

// Keys may come in any order and unknown keys are skipped. Tabs and doubled spaces separate
// values, and the 9 colour numbers are 3 per predictor. An empty name "" counts as a name, and +3,
// -0 and 1e-3 parse as numbers.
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
  // Row "1 -2.5e1 0" fills index 0 of predictors 0, 1 and 2 with 1, -25 and 0. Four rows give four
  // values per predictor.
  ASSERT_EQ(zrLoadSingleStudyGLMDesignMatrix(writeText("three.sdm", text).c_str()), 1);
  EXPECT_EQ(predictor(0, 4), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(predictor(1, 4), (std::vector<float>{-25.0f, 0.125f, 7.0f, -0.0f}));
  EXPECT_EQ(predictor(2, 4), (std::vector<float>{0, 0, 0, 1e-3f}));
  EXPECT_EQ(zrGetPredictor(3), nullptr);

  // A relative path is taken from the work folder, like every host path.
  ASSERT_TRUE(zrsim::loadDesignMatrix("three.sdm"));
  // Loading the same file again through the simulator by its bare name gives the same matrix.
  EXPECT_EQ(predictor(2, 4)[3], 1e-3f);
}

TEST_F(Analysis, MalformedDesignMatricesAreRefusedAndKeepTheLoadedOne) {
  // Two predictors, two data points and 6 colour numbers (3 per predictor): each case below breaks
  // one part after or around this header.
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
  // A good matrix is loaded first, so each refusal can be seen to leave it in place.
  ASSERT_EQ(zrLoadSingleStudyGLMDesignMatrix(writeText("good.sdm", kElevenLines).c_str()), 1);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // Every case writes over the same bad.sdm.
    const auto path = writeText("bad.sdm", test.text);
    EXPECT_EQ(zrLoadSingleStudyGLMDesignMatrix(path.c_str()), 0);
    // A refusal through the module-facing call leaves a non-empty explanation in the call log.
    EXPECT_FALSE(notesOf("zrLoadSingleStudyGLMDesignMatrix").back().empty());
    EXPECT_EQ(predictor(0, 2), (std::vector<float>{0.5f, -1.0f}));
    EXPECT_EQ(zrGetPredictor(2), nullptr);
  }
  // A missing file is refused the same way.
  EXPECT_EQ(zrLoadSingleStudyGLMDesignMatrix((workdir_ / "missing.sdm").c_str()), 0);
  EXPECT_FALSE(zrsim::loadDesignMatrix("bad.sdm"));
  // The refusals through zrLoadSingleStudyGLMDesignMatrix added no errors. The one expected entry
  // comes from the failed zrsim::loadDesignMatrix call.
  EXPECT_EQ(zrsim::errors().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// GLMs
// ---------------------------------------------------------------------------------------------

// A GLM of P = 2 predictors and serial-correlation order p = 1 over a 3 x 2 x 2 grid and 5
// time points: 2P + 3 + p = 8 maps, map m holding 100 m + voxel.
constexpr int kP = 2, kOrder = 1, kT = 5, kMaps = 2 * kP + 3 + kOrder;
// Grid sizes in x, y, z order; kVoxels = 3 * 2 * 2 = 12.
constexpr int kDims[3] = {3, 2, 2};
constexpr int kVoxels = kDims[0] * kDims[1] * kDims[2];
// Row-major 5 x 2 X: column 0 is all ones and column 1 is 0.5, -1, 2, 0.25, 3.
const std::vector<float> kX = {1, 0.5f, 1, -1, 1, 2, 1, 0.25f, 1, 3};  // (T, P)

// Fixture adding GLM containers, FMR series and attach helpers on top of Analysis.
class GLMs : public Analysis {
 protected:
  // Builds a GLM description whose maps are stored as (map, z, y, x), so x varies fastest. Each
  // map holds 100 m + voxel, e.g. map 3 voxel 5 = 305. Each box span is the grid size times the
  // resolution: x 10..19 is 3 * 3, y 20..26 is 2 * 3, and z ends at 30 + 3 * dims2.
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

  // Adds a zero-filled FMR series of volumes x slices x 3 x 2 words and returns its document
  // index. Changing volumes or slices makes it disagree with the GLM.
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

  // Writes the GLM container, attaches it to `document` and returns the newest "attach GLM" note.
  // An empty note means the GLM fits its document.
  std::string attach(int document, const zrsim::GLMFile& glm, const std::string& name = "a.glm") {
    EXPECT_TRUE(zrsim::writeGLM(name, glm));
    EXPECT_TRUE(zrsim::attachGLM(document, name));
    return notesOf("attach GLM").back();
  }
};

// memcpy reads sizeof(T) bytes at any byte offset, so fields are checked by their position in the
// record. This needs no particular alignment and does not depend on the struct's member names.
template <typename T>
T fieldAt(const void* record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
  return value;
}

TEST_F(GLMs, EveryFieldAtItsOffsetOnAVMRAndOnAnFMR) {
  for (const char* type : {"VMR", "FMR"}) {
    SCOPED_TRACE(type);
    // Each document type starts from an empty workspace. The work folder is set again so relative
    // names resolve in the fixture's folder.
    zrsim::reset();
    zrsim::setWorkdir(workdir_.string());
    const int document = std::string(type) == "VMR" ? zrsim::addDocument("VMR") : fmr();
    attach(document, glmFile());

    // 0xA5 fill makes a field the host writes as 0, such as z-transformed at offset 88, differ
    // from untouched bytes.
    std::vector<unsigned char> record(sizeof(GLM_Header), 0xA5);
    auto* data =
        static_cast<float*>(zrGetGLMOfCurrentVMR(reinterpret_cast<GLM_Header*>(record.data())));
    ASSERT_NE(data, nullptr);
    const void* r = record.data();
    // The offsets below are byte positions in this 640-byte record.
    EXPECT_EQ(sizeof(GLM_Header), 640u);
    EXPECT_EQ(fieldAt<std::int32_t>(r, 0), 2);   // data type
    EXPECT_EQ(fieldAt<std::int32_t>(r, 16), 1);  // serial-correlation order
    EXPECT_EQ(fieldAt<std::int32_t>(r, 20), 3);  // grid
    EXPECT_EQ(fieldAt<std::int32_t>(r, 24), 2);
    EXPECT_EQ(fieldAt<std::int32_t>(r, 28), 2);
    // 36 = 30 + 3 * 2: the z span of two slices at resolution 3.
    const std::int32_t box[6] = {10, 19, 20, 26, 30, 36};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(fieldAt<std::int32_t>(r, 32 + 4 * i), box[i]) << i;
    EXPECT_EQ(fieldAt<std::int32_t>(r, 56), 3);   // resolution
    EXPECT_EQ(fieldAt<std::int32_t>(r, 64), kT);  // time points
    EXPECT_EQ(fieldAt<std::int32_t>(r, 68), kP);  // predictors
    EXPECT_EQ(fieldAt<std::int32_t>(r, 84), 1);   // percent signal change
    EXPECT_EQ(fieldAt<std::int32_t>(r, 88), 0);   // z-transformed
    // The file name is read as a NUL-terminated string at offset 360.
    EXPECT_STREQ(reinterpret_cast<const char*>(record.data() + 360), "run1.glm");

    // Beta j at map 2 + j, the lag-1 autocorrelation at map 2P + 3.
    for (int j = 0; j < kP; ++j)
      for (int v = 0; v < kVoxels; ++v)
        EXPECT_EQ(data[(2 + j) * kVoxels + v], 100.0f * (2 + j) + v);
    // Map 2P + 2 + 1 = 7 is the last of the 8 maps, so its last voxel holds 700 + 11 = 711. The
    // returned data is the maps back to back, kVoxels floats each.
    EXPECT_EQ(data[(2 * kP + 2 + 1) * kVoxels + kVoxels - 1], 100.0f * (2 * kP + 3) + kVoxels - 1);

    // Offsets 624 and 632 hold row pointers: X as T rows of P floats, and (X^T X)^-1 as P rows of
    // P floats.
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
    // For kX: a = 5, b = 0.5 - 1 + 2 + 0.25 + 3 = 4.75, d = 14.3125, so det = 71.5625 - 22.5625 =
    // 49 and expected[0][0] = 14.3125 / 49 ≈ 0.292.
    const long double det = a * d - b * b;
    const long double expected[2][2] = {{d / det, -b / det}, {-b / det, a / det}};
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        EXPECT_NEAR(inverse[i][j], (double)expected[i][j],
                    4e-7 * std::fabs((double)expected[i][j]));

    // Per the checks below, offset 0 holds the weights per contrast (kP), offset 4 the contrast
    // count, and offsets 16 and 24 the weight rows and name strings.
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

// The given inverse {9, 8, 7, 6} is not symmetric. Reading [0][1] = 8 and [1][0] = 7 shows it is
// passed on row-major as stored, not recomputed from X.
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

// Without a GLM the data call gives null and the contrasts call gives 0, both with no document and
// with a bare VMR.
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
  // The FMR just added is the current document, so the GLM attached to it is what the data call
  // returns.
  attach(fmr(), glm);
  EXPECT_NE(zrGetGLMOfCurrentVMR(&header), nullptr);
  EXPECT_EQ(zrGetGLMContrastsOfCurrentVMR(&contrasts), 0);
  EXPECT_EQ(notesOf("zrGetGLMContrastsOfCurrentVMR").back(), "the GLM has no contrasts");
  // The GLM belongs to its document: making the empty VMR current hides it again.
  zrsim::setCurrentDocument(0);
  EXPECT_EQ(zrGetGLMOfCurrentVMR(&header), nullptr);
  EXPECT_TRUE(zrsim::errors().empty());
}

// A GLM that disagrees with its FMR still attaches. Only the note records the difference, and no
// error is raised.
TEST_F(GLMs, GLMsThatDoNotFitTheirFMRAreAcceptedWithTheirNotes) {
  EXPECT_EQ(attach(fmr(), glmFile()), "");

  // Three slices make the FMR grid 3 x 2 x 3 against the GLM's 3 x 2 x 2.
  attach(fmr(kT, 3), glmFile(), "b.glm");
  EXPECT_EQ(notesOf("attach GLM").back(),
            "the GLM's grid 3 x 2 x 2 differs from the FMR's 3 x 2 x 3");

  // kT + 1 = 6 volumes against the GLM's 5 time points.
  attach(fmr(kT + 1), glmFile(), "c.glm");
  EXPECT_EQ(notesOf("attach GLM").back(),
            "the GLM's 5 time points differ from the FMR's 6 volumes");

  // Without X the counts must be given directly. Both missing pointers are noted, joined by "; ".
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
  // The predictor count comes from the given count, since there is no X to take it from.
  EXPECT_EQ(header.NrOfPredictors, kP);

  auto noInverse = glmFile();
  noInverse.withoutInverse = true;
  auto threeWeights = glmFile();
  threeWeights.contrasts =
      writeNpy("c3.npy", zrfiles::DType::Float32, {1, 3}, std::vector<float>{1, 2, 3});
  threeWeights.contrastNames = {"three"};
  EXPECT_EQ(attach(fmr(), noInverse, "e.glm"), "no (X^T X)^-1: its pointer is null");
  // Three weights per contrast for two predictors is accepted with a note, and the weights stay as
  // written.
  EXPECT_EQ(attach(fmr(), threeWeights, "f.glm"), "3 weights per contrast for 2 predictors");
  GLMContrasts_Header contrasts;
  ASSERT_EQ(zrGetGLMContrastsOfCurrentVMR(&contrasts), 1);
  EXPECT_EQ(contrasts.NrOfWeights, 3);
  EXPECT_EQ(contrasts.Weights[0][2], 3.0f);
  EXPECT_TRUE(zrsim::errors().empty());
}

// Each case breaks one part of an otherwise good GLM. writeGLM must refuse it and record exactly
// one error.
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
      {"more predictors than the host computes an inverse for",
       [](zrsim::GLMFile& g) {
         // With no X, 5000 given predictors make an inverse the host does not compute.
         g.design.clear();
         g.predictors = 5000;
         g.timePoints = kT;
       }},
  };
  // Columns equal: X^T X has rank 1.
  writeNpy("xs.npy", zrfiles::DType::Float32, {kT, kP},
           std::vector<float>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5});
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // Reset per case so each case's one error is counted alone.
    zrsim::reset();
    zrsim::setWorkdir(workdir_.string());
    auto glm = glmFile();
    test.change(glm);
    EXPECT_FALSE(zrsim::writeGLM("bad.glm", glm));
    EXPECT_EQ(zrsim::errors().size(), 1u);
  }
  zrsim::reset();
  zrsim::setWorkdir(workdir_.string());
  // After the loop: attaching refuses an SRF document (index 0) and an index with no document (5).
  zrsim::addDocument("SRF");
  EXPECT_FALSE(zrsim::attachGLM(0, "bad.glm"));
  EXPECT_FALSE(zrsim::attachGLM(5, "bad.glm"));
}

TEST_F(GLMs, GLMContainersWithFieldsOfTheWrongTypeAreRefused) {
  // Each change gives one field a wrong type or value: a string flag, an order beyond any int, a
  // 3-number box, a single string for names, a numeric file name, and resolution 0.
  const nlohmann::json changes[] = {
      {{"without_inverse", "yes"}}, {{"serial_correlation_order", 18446744073709551615ULL}},
      {{"box", {1, 2, 3}}},         {{"contrast_names", "A > B"}},
      {{"file_name", 7}},           {{"resolution", 0}},
  };
  const int document = zrsim::addDocument("VMR");
  ASSERT_TRUE(zrsim::writeGLM("good.glm", glmFile()));
  zrfiles::Container good;
  std::string error;
  ASSERT_TRUE(zrfiles::readContainer((workdir_ / "good.glm").string(), good, error)) << error;
  for (const auto& change : changes) {
    SCOPED_TRACE(change.dump());
    // The copy keeps good.glm itself unchanged, so it can still be attached at the end.
    zrfiles::Container bad = good;
    // update replaces only the named field and keeps the rest of the container.
    bad.fields.update(change);
    ASSERT_TRUE(zrfiles::writeContainer((workdir_ / "bad.glm").string(), bad, error));
    EXPECT_FALSE(zrsim::attachGLM(document, "bad.glm"));
  }
  // One error per refused attach.
  EXPECT_EQ(zrsim::errors().size(), std::size(changes));
  EXPECT_TRUE(zrsim::attachGLM(document, "good.glm"));
}

// Each export key is a prefix plus the document index. The exported shapes must match what was
// attached: the maps as (map, z, y, x), X as (T, P), the inverse as (P, P), and the contrasts as
// (rows, P).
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
  // The exported X is float32, so its bytes copy straight into floats and must equal kX exactly.
  std::memcpy(x.data(), array.bytes.data(), array.bytes.size());
  EXPECT_EQ(x, kX);
  // There is no document 7, and this FMR has no mask, so both exports fail.
  EXPECT_FALSE(zrsim::exportNpy("glm:7", path));
  EXPECT_FALSE(zrsim::exportNpy("mask:" + index, path));
}

// ---------------------------------------------------------------------------------------------
// Masks
// ---------------------------------------------------------------------------------------------

// A 3 x 2 x 2 grid at resolution 3 from (60, 90, 120).
const std::vector<int> kBox = {60, 69, 90, 96, 120, 126};

// Fixture writing VTCs, map sets and masks over chosen boxes, so a mask can be checked against
// what the VMR has.
class Masks : public Analysis {
 protected:
  // A VTC or map set over `box` at `resolution` holding 3 x 2 x 2 voxels.
  std::string vtc(const std::vector<int>& box, int resolution, const std::string& name) {
    zrsim::VTCFile file;
    // Shape (z, y, x, volumes) = (2, 2, 3, 1): one volume of 12 voxels.
    file.npy = writeNpy(name + ".npy", zrfiles::DType::Float32, {2, 2, 3, 1},
                        std::vector<float>(12, 1.0f));
    file.box = box;
    file.resolution = resolution;
    EXPECT_TRUE(zrsim::writeVTC(name, file));
    return name;
  }
  std::string mapSet(const std::vector<int>& box, int resolution, const std::string& name) {
    zrsim::MapSetFile file;
    // Shape (maps, z, y, x) = (1, 2, 2, 3): one map of 12 voxels.
    file.maps = writeNpy(name + ".npy", zrfiles::DType::Float32, {1, 2, 2, 3},
                         std::vector<float>(12, 1.0f));
    file.names = {"map"};
    file.box = box;
    file.resolution = resolution;
    EXPECT_TRUE(zrsim::writeMapSet(name, file));
    return name;
  }
  // The mask's bytes: voxel v holds v, the last one 255.
  std::vector<std::uint8_t> bytes() {
    std::vector<std::uint8_t> values(12);
    for (int v = 0; v < 12; ++v) values[v] = static_cast<std::uint8_t>(v);
    // 255 in the last voxel checks that the top of the uint8 range survives loading and export.
    values[11] = 255;
    return values;
  }
  std::string mask(const std::vector<int>& box = kBox, int resolution = 3) {
    zrsim::MaskFile file;
    // A mask array is (z, y, x) = (2, 2, 3) for the 3 x 2 x 2 box.
    file.npy = writeNpy("mask.npy", zrfiles::DType::UInt8, {2, 2, 3}, bytes());
    file.box = box;
    file.resolution = resolution;
    EXPECT_TRUE(zrsim::writeMask("a.msk", file));
    return "a.msk";
  }
};

// A linked VTC decides the fit even when a loaded map set would fit: in the third case the map set
// has kBox, but the VTC's otherBox refuses the mask. Only without a VTC is the map set's box used.
// box6 has the same 3 x 2 x 2 voxels but another box and resolution, so it is refused too.
TEST_F(Masks, AMaskFitsTheLinkedVTCElseTheMapSet) {
  const std::vector<int> otherBox = {63, 72, 90, 96, 120, 126};
  const std::vector<int> box6 = {60, 78, 90, 102, 120, 132};  // 3 x 2 x 2 at resolution 6
  const struct {
    const char* what;
    std::vector<int> vtcBox, mapBox;  // empty: none linked or loaded
    std::vector<int> maskBox;
    int maskResolution;
    bool fits;
    const char* note;
  } cases[] = {
      {"the VTC's box", kBox, otherBox, kBox, 3, true, ""},
      {"the map set's box without a VTC", {}, kBox, kBox, 3, true, ""},
      {"the map set's box when a VTC of another box is linked", otherBox, kBox, kBox, 3, false,
       "the mask's box 60, 69, 90, 96, 120, 126 at resolution 3 does not fit the linked VTC's "
       "box 63, 72, 90, 96, 120, 126 at resolution 3"},
      {"neither a VTC nor a map set",
       {},
       {},
       kBox,
       3,
       false,
       "no linked VTC and no map set to fit the mask to"},
      {"another resolution",
       kBox,
       {},
       box6,
       6,
       false,
       "the mask's box 60, 78, 90, 102, 120, 132 at resolution 6 does not fit the linked VTC's "
       "box 60, 69, 90, 96, 120, 126 at resolution 3"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    zrsim::reset();
    zrsim::setWorkdir(workdir_.string());
    // Document 0 is the current VMR for every case.
    zrsim::addDocument("VMR");
    if (!test.vtcBox.empty()) {
      ASSERT_TRUE(zrsim::linkVTC(vtc(test.vtcBox, 3, "a.vtc")));
    }
    if (!test.mapBox.empty()) {
      ASSERT_TRUE(zrsim::loadMapSet(mapSet(test.mapBox, 3, "a.vmp")));
    }
    const auto path = mask(test.maskBox, test.maskResolution);
    // 1 only when the mask fits. A refusal returns 0 and leaves no mask.
    EXPECT_EQ(zrLoadMaskToCurrentVMR(path.c_str()), test.fits ? 1 : 0);
    EXPECT_EQ(notesOf("zrLoadMaskToCurrentVMR").back(), test.note);
    unsigned char* loaded = zrGetMaskOfCurrentVMR();
    if (test.fits) {
      ASSERT_NE(loaded, nullptr);
      EXPECT_EQ(std::vector<std::uint8_t>(loaded, loaded + 12), bytes());  // 255 kept
    } else {
      EXPECT_EQ(loaded, nullptr);
    }
    EXPECT_TRUE(zrsim::errors().empty());
  }
}

TEST_F(Masks, RefusedFilesLeaveNoMaskAndAMaskBelongsToItsVMR) {
  zrsim::addDocument("VMR");
  ASSERT_TRUE(zrsim::linkVTC(vtc(kBox, 3, "a.vtc")));
  EXPECT_EQ(zrLoadMaskToCurrentVMR((workdir_ / "missing.msk").c_str()), 0);
  // A VTC file is not a mask container, so it is refused.
  EXPECT_EQ(zrLoadMaskToCurrentVMR(vtc(kBox, 3, "b.vtc").c_str()), 0);  // not a container
  // A mask array of another shape than its box holds.
  zrfiles::Container wrong;
  wrong.kind = "mask";
  wrong.fields = {{"box", kBox}, {"resolution", 3}};
  // The box needs (2, 2, 3), but the array is (2, 2, 2).
  wrong.arrays.emplace("mask", zrfiles::makeArray(zrfiles::DType::UInt8, {2, 2, 2},
                                                  std::vector<std::uint8_t>(8, 1)));
  std::string error;
  ASSERT_TRUE(zrfiles::writeContainer((workdir_ / "wrong.msk").string(), wrong, error));
  // A relative name is taken from the work folder.
  EXPECT_EQ(zrLoadMaskToCurrentVMR("wrong.msk"), 0);
  // The note names the shape the box requires.
  EXPECT_NE(notesOf("zrLoadMaskToCurrentVMR").back().find("shape (2, 2, 3)"), std::string::npos);
  EXPECT_EQ(zrGetMaskOfCurrentVMR(), nullptr);

  ASSERT_EQ(zrLoadMaskToCurrentVMR(mask().c_str()), 1);
  // Export by document index gives back the mask's shape and bytes unchanged.
  ASSERT_TRUE(zrsim::exportNpy("mask:0", (workdir_ / "out.npy").string()));
  zrfiles::Array array;
  ASSERT_TRUE(zrfiles::readNpy((workdir_ / "out.npy").string(), array, error));
  EXPECT_EQ(array.shape, (std::vector<std::int64_t>{2, 2, 3}));
  EXPECT_EQ(array.bytes, bytes());
  // A refused load keeps the mask the VMR has.
  EXPECT_EQ(zrLoadMaskToCurrentVMR("wrong.msk"), 0);
  EXPECT_NE(zrGetMaskOfCurrentVMR(), nullptr);

  // The new VMR (index 1) becomes current, and it has no mask of its own.
  zrsim::addDocument("VMR");
  EXPECT_EQ(zrGetMaskOfCurrentVMR(), nullptr);
  EXPECT_EQ(notesOf("zrGetMaskOfCurrentVMR").back(), "no mask loaded");
  zrsim::addDocument("FMR");
  // With the FMR (index 2) current, the module-facing load has no VMR to use.
  EXPECT_EQ(zrLoadMaskToCurrentVMR(mask().c_str()), 0);
  EXPECT_EQ(notesOf("zrLoadMaskToCurrentVMR").back(), "no current VMR");
  EXPECT_TRUE(zrsim::loadMask(0, "a.msk"));
  EXPECT_FALSE(zrsim::loadMask(1, "a.msk"));  // no VTC or map set on that VMR
  EXPECT_FALSE(zrsim::loadMask(2, "a.msk"));  // an FMR
}

TEST_F(Masks, AGLMOnAVMRIsComparedWithItsLinkedVTC) {
  zrsim::addDocument("VMR");
  ASSERT_TRUE(zrsim::linkVTC(vtc(kBox, 3, "a.vtc")));  // 3 x 2 x 2, one volume
  std::vector<float> maps(5 * 12, 0.0f);
  zrsim::GLMFile glm;
  glm.maps = writeNpy("maps.npy", zrfiles::DType::Float32, {5, 2, 2, 3}, maps);
  glm.design = writeNpy("x.npy", zrfiles::DType::Float32, {1, 1}, std::vector<float>{2});
  ASSERT_TRUE(zrsim::writeGLM("a.glm", glm));
  ASSERT_TRUE(zrsim::attachGLM(0, "a.glm"));
  EXPECT_EQ(notesOf("attach GLM").back(), "");
  GLM_Header header;
  ASSERT_NE(zrGetGLMOfCurrentVMR(&header), nullptr);
  EXPECT_EQ(header.InverseXtX[0][0], 0.25f);

  glm.maps =
      writeNpy("maps.npy", zrfiles::DType::Float32, {5, 2, 2, 2}, std::vector<float>(5 * 8, 0.0f));
  glm.design = writeNpy("x.npy", zrfiles::DType::Float32, {2, 1}, std::vector<float>{2, 1});
  ASSERT_TRUE(zrsim::writeGLM("b.glm", glm));
  ASSERT_TRUE(zrsim::attachGLM(0, "b.glm"));
  EXPECT_EQ(notesOf("attach GLM").back(),
            "the GLM's grid 2 x 2 x 2 differs from the linked VTC's 3 x 2 x 2; the GLM's 2 time "
            "points differ from the linked VTC's 1 volumes");
}

// ---------------------------------------------------------------------------------------------
// Multi-VTC time courses
// ---------------------------------------------------------------------------------------------

class MultiVTCs : public Analysis {
 protected:
  // A VTC over a box of dims (x, y, z) from 0 at resolution 2, value(v, t) for box voxel v.
  template <typename T>
  std::string vtc(const std::string& name, zrfiles::DType dtype, const int (&dims)[3], int volumes,
                  T (*value)(int, int)) {
    // Values are pushed voxel by voxel with time fastest, which matches the (z, y, x, volumes)
    // shape below.
    std::vector<T> values;
    const int voxels = dims[0] * dims[1] * dims[2];
    for (int v = 0; v < voxels; ++v)
      for (int t = 0; t < volumes; ++t) values.push_back(value(v, t));
    zrsim::VTCFile file;
    file.npy = writeNpy(name + ".npy", dtype, {dims[2], dims[1], dims[0], volumes}, values);
    file.resolution = 2;
    EXPECT_TRUE(zrsim::writeVTC(name, file));
    // The absolute path is returned, and the notes quote it as given.
    return (workdir_ / name).string();
  }
};

// Values are exact in float, e.g. voxel 5 volume 2 gives 1.25 - 6 = -4.75.
float first(int v, int t) {
  return 0.25f * v - 3.0f * t;
}
std::uint16_t second(int v, int t) {
  // 40000 is above the int16 maximum of 32767, so it only comes back as 40000 if the words are
  // read as unsigned.
  return v == 0 && t == 0 ? 40000 : static_cast<std::uint16_t>(1000 + 10 * v + t);
}
// Large steps per voxel make a value taken from the wrong voxel easy to spot.
float third(int v, int t) {
  return -1000.0f * v + t;
}

TEST_F(MultiVTCs, TimeCoursesOfThreeVTCsFollowOneAnother) {
  constexpr int kGrid[3] = {3, 2, 2};
  // Time courses join end to end: 4 + 5 + 3 = 12 values per voxel.
  constexpr int kVoxels = 12, kVolumes[3] = {4, 5, 3}, kTotal = 12;
  const std::string paths[3] = {vtc("a.vtc", zrfiles::DType::Float32, kGrid, kVolumes[0], first),
                                vtc("b.vtc", zrfiles::DType::UInt16, kGrid, kVolumes[1], second),
                                vtc("c.vtc", zrfiles::DType::Float32, kGrid, kVolumes[2], third)};
  EXPECT_EQ(zrClearMultiVTCAnalysis(), 1);
  // Clearing first starts an empty list. Each add returns 1.
  for (const auto& path : paths) ASSERT_EQ(zrAddVTCRefForMultiVTCAnalysis(path.c_str()), 1);

  // The naive gather: each VTC's values for the voxel, in the order the VTCs were added.
  for (int voxel : {0, 1, 5, kVoxels - 1}) {
    SCOPED_TRACE(voxel);
    std::vector<float> expected;
    for (int t = 0; t < kVolumes[0]; ++t) expected.push_back(first(voxel, t));
    for (int t = 0; t < kVolumes[1]; ++t) expected.push_back(static_cast<float>(second(voxel, t)));
    for (int t = 0; t < kVolumes[2]; ++t) expected.push_back(third(voxel, t));
    // -7 fill shows any slot the call leaves unwritten.
    std::vector<float> got(kTotal, -7.0f);
    ASSERT_EQ(zrGetVoxelTimeCourseOfVTCs(voxel, got.data()), 1);
    EXPECT_EQ(got, expected);
  }
  std::vector<float> got(kTotal);
  zrGetVoxelTimeCourseOfVTCs(0, got.data());
  // got[4] is volume 0 of the second VTC at voxel 0.
  EXPECT_EQ(got[kVolumes[0]], 40000.0f);  // 16-bit values are unsigned

  // Past the box: zeros, noted once per VTC. A negative index writes nothing.
  std::vector<float> outside(kTotal, -7.0f);
  // Voxels 12 and 13 lie past all three 12-voxel boxes, so every part is zeros.
  ASSERT_EQ(zrGetVoxelTimeCourseOfVTCs(kVoxels, outside.data()), 1);
  ASSERT_EQ(zrGetVoxelTimeCourseOfVTCs(kVoxels + 1, outside.data()), 1);
  EXPECT_EQ(outside, std::vector<float>(kTotal, 0.0f));
  std::vector<float> untouched(kTotal, -7.0f);
  EXPECT_EQ(zrGetVoxelTimeCourseOfVTCs(-1, untouched.data()), 0);
  EXPECT_EQ(zrGetVoxelTimeCourseOfVTCs(-2, untouched.data()), 0);
  EXPECT_EQ(untouched, std::vector<float>(kTotal, -7.0f));
  const auto notes = notesOf("zrGetVoxelTimeCourseOfVTCs");
  // The in-range calls above add no notes. Voxel 12 gives one note per VTC, and voxel 13 adds
  // none. Index -1 gives one per VTC, and -2 adds none. Three VTCs times two kinds of miss gives 6
  // notes.
  ASSERT_EQ(notes.size(), 6u);
  EXPECT_EQ(notes[0],
            "voxel 12 lies outside the box of VTC 1 (" + paths[0] + "): its part is zeros");
  EXPECT_EQ(notes[5], "a negative voxel index: nothing written for VTC 3 (" + paths[2] + ")");

  EXPECT_EQ(zrClearMultiVTCAnalysis(), 1);
  // After a clear there is nothing to gather, so the call returns 0.
  EXPECT_EQ(zrGetVoxelTimeCourseOfVTCs(0, got.data()), 0);
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(MultiVTCs, AVTCOfAnotherBoxGivesZerosOutsideItAndUnreadableFilesAreNotAdded) {
  constexpr int kGrid[3] = {3, 2, 2}, kSmall[3] = {2, 2, 1};
  // A 12-voxel VTC of 2 volumes and a 4-voxel (2 x 2 x 1) VTC of 3 volumes.
  const auto big = vtc("a.vtc", zrfiles::DType::Float32, kGrid, 2, first);
  const auto small = vtc("s.vtc", zrfiles::DType::Float32, kSmall, 3, third);
  // A missing file, plain text and an empty file are refused and not added. The time course then
  // holds only the two good VTCs: 2 + 3 = 5 values.
  EXPECT_EQ(zrAddVTCRefForMultiVTCAnalysis((workdir_ / "missing.vtc").c_str()), 0);
  EXPECT_EQ(zrAddVTCRefForMultiVTCAnalysis(writeText("text.vtc", "not a VTC").c_str()), 0);
  EXPECT_EQ(zrAddVTCRefForMultiVTCAnalysis(writeText("empty.vtc", "").c_str()), 0);
  ASSERT_EQ(zrAddVTCRefForMultiVTCAnalysis(big.c_str()), 1);
  ASSERT_EQ(zrAddVTCRefForMultiVTCAnalysis("s.vtc"), 1);  // from the work folder
  for (int voxel : {0, 3, 4, 11}) {
    SCOPED_TRACE(voxel);
    std::vector<float> expected = {first(voxel, 0), first(voxel, 1)};
    // The voxel index is read in each VTC's own box order. So voxels 0 to 3 take the small VTC's
    // values, while 4 and 11 lie past its 4 voxels and give zeros.
    for (int t = 0; t < 3; ++t) expected.push_back(voxel < 4 ? third(voxel, t) : 0.0f);
    std::vector<float> got(5, -7.0f);
    ASSERT_EQ(zrGetVoxelTimeCourseOfVTCs(voxel, got.data()), 1);
    EXPECT_EQ(got, expected);
  }
  const auto notes = notesOf("zrGetVoxelTimeCourseOfVTCs");
  // Voxels 4 and 11 both miss VTC 2, but the test expects only one note.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "voxel 4 lies outside the box of VTC 2 (" + small + "): its part is zeros");
  // Each of the five add calls leaves one log record, refused or not.
  EXPECT_EQ(notesOf("zrAddVTCRefForMultiVTCAnalysis").size(), 5u);
}

}  // namespace
