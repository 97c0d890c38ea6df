// The shipped module through the stand-in host: whole runs of algorithms 1, 2 and 4 on
// generated studies, and the runs that end early.
#include <cstdio>
#include <memory>

#include "mlr_fixture.h"
#include "zrsim/module.h"

namespace {
using namespace mlr_test;

const zrsim::Module& MlrModule() {
  static std::unique_ptr<zrsim::Module> module = [] {
    std::string error;
    auto loaded = zrsim::Module::load(ZR_MODULES_DIR "/mlr_plugin.so", &error);
    if (!loaded) throw std::runtime_error("cannot load mlr_plugin: " + error);
    return loaded;
  }();
  return *module;
}

class RegressionRun : public MlrHost {
 protected:
  static bool Execute() {
    auto plugin = MlrModule().create();
    EXPECT_TRUE(plugin->initPlugin());
    return plugin->execute();
  }
  static std::vector<double> Logged(const char* pattern) {
    std::vector<double> values;
    for (const auto& line : zrsim::logLines()) {
      double v;
      if (std::sscanf(line.c_str(), pattern, &v) == 1) values.push_back(v);
    }
    return values;
  }
  static std::size_t CountPrefix(const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& line : zrsim::logLines()) count += line.rfind(prefix, 0) == 0;
    return count;
  }
  void Generate() {
    const auto run = zrtest::RunProgram(
        zrtest::ShellQuote(ZRSYNTH_PROGRAM) +
            " mlr --out gen --studies 2 --volumes 40 --predictors 2 --dims 4,3,2 --noise 0.05",
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
  }
  void Parameters(int algorithm, int method) {
    runParameters({dir / "gen_s0.vtc", dir / "gen_s1.vtc"},
                  {dir / "gen_s0.sdm", dir / "gen_s1.sdm"});
    zrsim::setIntParameter("ExcNPred", 1);  // the constant
    zrsim::setIntParameter("PredScaleType", 1);
    zrsim::setIntParameter("TCNormType", 1);
    zrsim::setIntParameter("CrossValidationMethod", method);
    zrsim::setIntParameter("NrOfFolds", 4);
    zrsim::setIntParameter("Algorithm", algorithm);
    zrsim::setFloatParameter("LogLambda", -1.0f);
    zrsim::setIntParameter("KernelScale", 2);
    zrsim::setIntParameter("TCScaleFactor", 0);
    zrsim::setIntParameter("MaxNrOfIterations", 300);
    zrsim::setIntParameter("eALPHA_MAX", 9);
    zrsim::setIntParameter("eMIN_DELTA_LOGALPHA", -3);
  }
};

TEST_F(RegressionRun, HeldOutPredictionsFollowTheGeneratedPredictors) {
  // Every voxel is a baseline, plus weights of size up to 10 times the two unit-size sines, plus
  // noise of sd 0.05. Read back from 24 voxels, a predictor's error is near
  // 0.05 / (sqrt(24) * 5) = 0.002 of its spread, so r is about 1 - 0.002^2 / 2; 0.99 leaves
  // ample room for the ridge term and the per-set normalisation.
  Generate();
  const struct {
    int algorithm, method, folds;
  } cases[] = {{1, 1, 4}, {2, 1, 4}, {4, 1, 4}, {1, 2, 2}, {2, 2, 2}, {4, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "algorithm " << c.algorithm << ", method " << c.method);
    SetUp();
    Parameters(c.algorithm, c.method);
    EXPECT_TRUE(Execute());
    EXPECT_EQ(zrsim::logLines().back(), "// Plugin>  MLR Plugin terminated.");
    const auto correlations = Logged("// Plugin>>>>>>>>>>>>>>>>> Correlation = %lf");
    ASSERT_EQ(correlations.size(), static_cast<std::size_t>(c.folds * 2));
    for (double r : correlations) EXPECT_GT(r, 0.99);
    EXPECT_EQ(Logged("// Plugin>>>>>>>>>>>>>>>>> MSE error = %lf%%").size(), correlations.size());
    const char* unit = c.method == 2 ? "study" : "fold";
    for (int f = 1; f <= c.folds; ++f) {
      char line[128];
      std::snprintf(line, sizeof line, "// Plugin>>>>  Crossvalidation: Testing (%s n.%i/%i) ...",
                    unit, f, c.folds);
      EXPECT_TRUE(hasLine(line)) << line;
    }
    // The relevance vector machine summarises each of its fits.
    const std::size_t fits = c.algorithm == 4 ? correlations.size() : 0;
    EXPECT_EQ(CountPrefix("Total number of RVM iterations: "), fits);
    EXPECT_EQ(CountPrefix("Number of non-zero parameters: "), fits);
    EXPECT_EQ(CountPrefix("log10-alpha min/max: "), fits);
    EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{});
  }
}

TEST_F(RegressionRun, FatalRunsEndWithTheirTexts) {
  // Voxel 5 is constant within study 1 but not over both studies: it survives the pruning,
  // and the fold that tests study 1 finds it.
  const auto course = [](int flat) {
    return [flat](int i, int t) {
      return i == 5 && flat ? 50.0f : LiveCourse(i, t) + 0.5f * static_cast<float>((t * i) % 7);
    };
  };
  std::vector<double> column(10);
  for (int t = 0; t < 10; ++t) column[t] = std::sin(0.7 * t);
  const struct {
    const char* what;
    int algorithm, method, kernelScale, iterations;
    const char* message;
    const char* last;
    const char* failing = nullptr;  // a host matrix service that refuses
    int after = 0;                  // ... after this many calls
  } cases[] = {
      {"zero-variance test voxel", 2, 2, 0, 100,
       "Voxels with zero mean or zero variance detected!\nPlease check the voxel selection (e. g. "
       "use a different mask or VOI).",
       "// Plugin > Voxels with zero mean or zero variance detected. Exiting plugiin."},
      {"RVM without iterations", 4, 1, 0, 0, nullptr,
       "// Plugin> RVM numerical issues encountered! Exiting plugin"},
      {"kernel scale 1 over 24 voxels is fine", 2, 1, 1, 100, nullptr,
       "// Plugin>  MLR Plugin terminated."},
      // Five matrix products per fold (kernel, G, weights, two predictions): the second
      // fold's kernel is refused, and nothing of the first fold is shown.
      {"matrix product refused", 2, 1, 0, 100, "The host's matrix service failed! Exiting plugin.",
       "// Plugin > The host's matrix service failed! Exiting plugin.",
       "zr_intel_matrix_matrix_mult_d", 5},
      {"matrix-vector product refused", 4, 1, 0, 100,
       "The host's matrix service failed! Exiting plugin.",
       "// Plugin > The host's matrix service failed! Exiting plugin.",
       "zr_intel_matrix_vector_mult_d", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    runParameters({vtc("a.vtc", 10, course(0)), vtc("b.vtc", 10, course(c.method == 2))},
                  {sdm("a.sdm", {column}, 10), sdm("b.sdm", {column}, 10)});
    zrsim::setIntParameter("TCNormType", 1);
    zrsim::setIntParameter("CrossValidationMethod", c.method);
    zrsim::setIntParameter("NrOfFolds", 2);
    zrsim::setIntParameter("Algorithm", c.algorithm);
    zrsim::setIntParameter("KernelScale", c.kernelScale);
    zrsim::setIntParameter("MaxNrOfIterations", c.iterations);
    zrsim::setIntParameter("eALPHA_MAX", 9);
    zrsim::setIntParameter("eMIN_DELTA_LOGALPHA", -3);
    if (c.failing) {
      ASSERT_TRUE(zrsim::failHostFunction(c.failing, c.after));
    }
    // Only a run that reaches its end returns true.
    EXPECT_EQ(Execute(), std::string(c.last) == "// Plugin>  MLR Plugin terminated.");
    EXPECT_EQ(zrsim::logLines().back(), c.last);
    if (c.failing) {
      EXPECT_EQ(zrsim::failedCalls().size(), 1u);
      EXPECT_EQ(hasLine("// Plugin>>>>  Crossvalidation: Testing (fold n.1/2) ..."), c.after > 0);
    }
    EXPECT_EQ(zrsim::messageBoxes(),
              c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    const auto counters = zrsim::counters();
    EXPECT_GE(counters.busyStopped, counters.busyShown);
  }
}

// The map set named like one of the run's input files: refused before any work, the input
// left as it was. The host holds only the last study's design matrix open, so the first
// study's SDM is the plug-in's to catch.
TEST_F(RegressionRun, MapsNamedLikeAnInputAreRefusedBeforeTheRun) {
  std::vector<double> column(12);
  for (int t = 0; t < 12; ++t) column[t] = std::cos(0.4 * t);
  const struct {
    const char* file;
    const char* input;
  } cases[] = {
      {"a.sdm", "the SDM file of study 1"}, {"b.sdm", "the SDM file of study 2"},
      {"a.vtc", "the VTC file of study 1"}, {"b.vtc", "the VTC file of study 2"},
      {"m.msk", "the mask file"},           {"r.voi", "the VOI file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    SetUp();
    runParameters({vtc("a.vtc", 12, LiveCourse), vtc("b.vtc", 12, LiveCourse)},
                  {sdm("a.sdm", {column}, 12), sdm("b.sdm", {column}, 12)});
    zrsim::setIntParameter("UseMask", 1);
    zrsim::setStringParameter("MSKFileName", mask("m.msk", std::vector<unsigned char>(kN, 1)));
    zrsim::setStringParameter("VOIFileName",
                              vois("r.voi", 2, {{"Region", {30, 60, 90, 33, 60, 90}}}));
    const std::string before = zrtest::ReadFileText(path(c.file));
    // Named as the user gives it: relative to the folder the host works in.
    zrsim::setStringParameter("MLKRFileName", std::string("./") + c.file);
    EXPECT_FALSE(Execute());
    EXPECT_EQ(zrsim::logLines().back(), std::string("// Plugin> The map file \"./") + c.file +
                                            "\" (MLKRFileName) is " + c.input +
                                            ", an input of this run. Exiting plugin.");
    EXPECT_EQ(zrsim::messageBoxes(),
              std::vector<std::string>{"The map file is one of the input files!\nExiting plugin."});
    EXPECT_FALSE(hasLine("// Plugin > Filling the data matrix ..."));
    EXPECT_TRUE(zrtest::ReadFileText(path(c.file)) == before) << "the input was written over";
    const auto counters = zrsim::counters();
    EXPECT_GE(counters.busyStopped, counters.busyShown);
  }
}

// An SDM the host does not load: the plug-in's line for it, then one naming the reason.
TEST_F(RegressionRun, AnSdmTheHostCannotLoadIsExplained) {
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    const char* reason;
  };
  const Case cases[] = {
      {"absent.sdm", [](const std::string&) {}, ": no such file"},
      {"folder.sdm", [](const std::string& p) { std::filesystem::create_directory(p); },
       ": a folder, not a file"},
      {"empty.sdm", [](const std::string& p) { zrtest::WriteFileText(p, ""); }, ": an empty file"},
      {"cut.sdm", [](const std::string& p) { zrtest::WriteFileText(p, "NrOfPredictors: 1\n"); },
       ": it ends before its colour line"},
      {"short.sdm",
       [](const std::string& p) {
         zrtest::WriteFileText(
             p, "NrOfPredictors: 1\nNrOfDataPoints: 12\n255 0 0\n\"P\"\n1\n2\nthree\n");
       },
       ": data row 3 (line 7) has \"three\", not a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.make(path(c.name));
    runParameters({vtc("a.vtc", 12, LiveCourse)}, {path(c.name)});
    EXPECT_FALSE(Execute());
    const auto lines = zrsim::logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "// Plugin>  SDM file not found!");
    EXPECT_EQ(lines.back(), "// Plugin>  " + path(c.name) + c.reason);
    EXPECT_EQ(zrsim::messageBoxes(),
              std::vector<std::string>{"SDM file not found!\nExiting plugin."});
  }
}

TEST_F(RegressionRun, KernelScaleOneNeedsMoreThanTenVoxels) {
  // A mask of ten voxels: 1/log10(10/10) is infinite.
  std::vector<unsigned char> bytes(kN, 0);
  for (int i = 0; i < 10; ++i) bytes[i] = 1;
  std::vector<double> column(12);
  for (int t = 0; t < 12; ++t) column[t] = std::cos(0.4 * t);
  runParameters({vtc("a.vtc", 12, LiveCourse)}, {sdm("a.sdm", {column}, 12)});
  zrsim::setIntParameter("UseMask", 1);
  zrsim::setStringParameter("MSKFileName", mask("m.msk", bytes));
  zrsim::setIntParameter("Algorithm", 2);
  zrsim::setIntParameter("KernelScale", 1);
  EXPECT_FALSE(Execute());
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{"Kernel scale 1 needs more than 10 voxels!"});
  EXPECT_EQ(zrsim::logLines().back(),
            "// Plugin> Kernel scale 1 needs more than 10 voxels! Exiting plugin.");
  EXPECT_FALSE(hasLine("// Plugin>  Preparing data and predictors for fold n.1/3 ..."));
}

}  // namespace
