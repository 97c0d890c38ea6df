// The ASL volume module's computation through the stand-in host: a series generated from a known
// flow per region gives that flow back, with the derived files, maps and settings it leaves; and
// the runs that refuse their input write nothing.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "asl_module_fixture.h"
#include "zr/host_api_table.h"
#include "zr/host_records.h"
#include "zrfiles/series.h"
#include "zrsim/series.h"

// The stand-in host's exports, called here to read the documents' records as a module does.
extern "C" {
#define DECLARE_X(row, name, set, result, params, args, neutral) result name params;
#define DECLARE_U(row, name, set) int name();
ZR_HOST_API(DECLARE_X, DECLARE_U)
#undef DECLARE_X
#undef DECLARE_U
}

namespace {
using namespace asl_test;
using Real = long double;

// Each ASL slice is 16 by 16, so kPix is 256 voxels. The calibration series has kExtra more slices
// than the ASL series, one below and one above.
constexpr int kDim = 16, kSlices = 6, kExtra = 2, kPix = kDim * kDim;
// Every rCBF and aCBF sample the tests read back is compared against kBias plus the modelled
// value, so the bias must match the FMRBias parameter set in OpenData.
constexpr float kBias = 1000.0f;

// Defaults shared by the generator (DeltaM) and the parameters OpenData passes to the module.
// T1_gm is set to a fixed 1249 and is not part of this struct; casl selects both the DeltaM branch
// and the PASL/CASL pair.
struct Protocol {
  Real TR = 3000, TE = 13, TI1 = 700, TI2 = 1400, alpha = 0.95L, lambda = 0.98L, T2s = 44.2L,
       T1A = 1664;
  bool casl = false;
};

// The flow depends only on the column v % kDim: columns 0 to 7 give 60, columns 8 to 15 give 25.
// For example v = 20 is column 4, so 60; v = 13 gives 25.
Real Flow(int v) {
  return (v % kDim) < 8 ? 60.0L : 25.0L;
}
// The row (v / kDim) % kDim must be at least 2, so the first two rows of each slice are outside.
// For example v = 20 is row 1 (outside), v = 40 is row 2 (inside).
bool Brain(int v) {
  return (v / kDim) % kDim >= 2;
}
// Brain voxels get 1800 to 1900 in steps of 10, from v % 11; every other voxel gets 50.
Real Calibration(int v) {
  return Brain(v) ? 1800.0L + (v % 11) * 10 : 50.0L;
}

// The difference signal a flow gives in slice s under the single-compartment model.
Real DeltaM(int v, const Protocol& p) {
  // Outside the brain control and label are equal, so no flow can be recovered there.
  if (!Brain(v)) return 0;
  const int s = v / kPix;
  // The calibration value is corrected for T2* decay at TE and divided by the partition
  // coefficient, giving the equilibrium magnetisation the flow scales.
  const Real M0 = Calibration(v) * std::exp(p.TE / p.T2s) / p.lambda;
  if (p.casl) {
    // The delay grows with the slice: the time left after TI1 and TI2 is shared over the slices
    // and halved. With the defaults that is 900 / 6 = 150 per slice, so s = 0 gives w = 1400 + 75
    // = 1475 and s = 5 gives 1400 + 450 = 1850.
    const Real w = p.TI2 + ((s + 1) * (p.TR - p.TI1 - p.TI2) / kSlices) * 0.5L;
    return Flow(v) * M0 * 2 * p.alpha * p.T1A *
           (std::exp(-w / p.T1A) - std::exp(-(p.TI1 + w) / p.T1A)) / 6000000.0L;
  }
  // Each slice is read (TR - TI2) / kSlices later. With the defaults that is 1600 / 6, about
  // 266.7, so s = 0 gives 1400 and s = 5 gives about 2733.3. The aCBF checks expect the module to
  // turn this signal back into Flow(v).
  const Real ti = p.TI2 + s * (p.TR - p.TI2) / kSlices;
  return Flow(v) * std::exp(-ti / p.T1A) * M0 * 2 * p.alpha * p.TI1 / 6000000.0L;
}

class AslQuantification : public AslCommands {
 protected:
  // The ASL series (control first when controlOdd), the VMR and the calibration series.
  void OpenData(const Protocol& p, int volumes, int controlOdd, bool floatData = true,
                const std::string& aslName = "run1.fmr", bool withVMR = true) {
    // The ASL series is built volume by volume, voxel by voxel, so the sample for volume t and
    // voxel v sits at t * kPix * kSlices + v.
    zrsim::Series asl;
    asl.name = aslName;
    asl.volumes = volumes;
    asl.slices = kSlices;
    asl.dimX = asl.dimY = kDim;
    asl.floatData = floatData;
    asl.header["TR"] = "3000";
    for (int t = 0; t < volumes; ++t)
      for (int v = 0; v < kPix * kSlices; ++v) {
        // With controlOdd 1, even volumes (0, 2, …) are control; with 0, the odd ones are. The
        // flow signal is added only to control volumes.
        const bool control = t % 2 == 1 - controlOdd;
        // Each voxel has its own base, plus a drift of 0.8 per volume shared by every voxel.
        // Neighbouring control and label volumes therefore differ by DeltaM plus or minus 0.8,
        // while the rCBF check below expects DeltaM alone.
        const Real x =
            (Brain(v) ? 700.0L + v % 23 : 30.0L) + 0.8L * t + (control ? DeltaM(v, p) : 0);
        // The 16-bit branch rounds each sample. It only serves the case where the module must
        // refuse non-float data.
        if (floatData)
          asl.floats.push_back(float(x));
        else
          asl.words.push_back(std::int16_t(std::lround(x)));
      }
    // An ASSERT here returns from OpenData only; the calling test keeps running, with the failure
    // recorded.
    ASSERT_GE(zrsim::addSeries(asl), 0);
    if (withVMR) {
      ASSERT_GE(OpenVMR("anatomy.vmr"), 0);
    }
    zrsim::Series cal;
    cal.name = "cal.fmr";
    cal.volumes = 2;
    cal.slices = kSlices + kExtra;
    cal.dimX = cal.dimY = kDim;
    cal.floatData = true;
    for (int t = 0; t < cal.volumes; ++t)
      for (int u = 0; u < kPix * cal.slices; ++u) {
        // u indexes the calibration geometry, so subtracting one slice of voxels lines u up with
        // ASL voxel v. For example u = 300 is v = 44.
        const int v = u - kPix;  // one extra slice at each end
        // The padding slices hold 5000, far from any brain or background calibration value.
        const Real c = v < 0 || v >= kPix * kSlices ? 5000.0L : Calibration(v);
        // The two volumes are offset by +3 and -3, so their mean is the calibration value itself.
        cal.floats.push_back(float(c + (t == 0 ? 3 : -3)));
      }
    ASSERT_GE(zrsim::addSeries(cal), 0);
    // The module reads its settings as named parameters. T1_gm is fixed at 1249, and PASL and CASL
    // are set as an exclusive pair.
    zrsim::setStringParameter("ASLFileName", aslName);
    zrsim::setStringParameter("CALFileName", "cal.fmr");
    zrsim::setStringParameter("VMRFileName", "anatomy.vmr");
    zrsim::setIntParameter("ControlOdd", controlOdd);
    zrsim::setIntParameter("IntType", 1);
    zrsim::setIntParameter("PSCScaling", 0);
    zrsim::setFloatParameter("FMRBias", kBias);
    zrsim::setFloatParameter("TR", float(p.TR));
    zrsim::setFloatParameter("TE", float(p.TE));
    zrsim::setFloatParameter("TI1", float(p.TI1));
    zrsim::setFloatParameter("TI2", float(p.TI2));
    zrsim::setFloatParameter("alpha", float(p.alpha));
    zrsim::setFloatParameter("lambda_gm", float(p.lambda));
    zrsim::setFloatParameter("T2s_gm", float(p.T2s));
    zrsim::setFloatParameter("T1_gm", 1249.0f);
    zrsim::setFloatParameter("T1A", float(p.T1A));
    zrsim::setIntParameter("PASL", p.casl ? 0 : 1);
    zrsim::setIntParameter("CASL", p.casl ? 1 : 0);
  }

  // A read failure records a non-fatal failure with the reader's message, and the series is
  // returned as far as it was filled.
  static zrfiles::SliceSeries ReadBack(const std::string& name) {
    zrfiles::SliceSeries series;
    std::string error;
    EXPECT_TRUE(zrfiles::readSeries(name, zrfiles::SeriesKind::Fmr, series, error)) << error;
    return series;
  }

  // Only the entries directly in the fixture's folder are listed, with no recursion. Each test
  // compares this set with the outputs it expects, or with none.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      names.insert(e.path().filename().string());
    return names;
  }
};

TEST_F(AslQuantification, KnownFlowComesBackForPulsedAndContinuousLabelling) {
  // The folder is emptied on each pass, so files left by the PASL pass cannot satisfy the CASL
  // checks.
  for (const bool casl : {false, true}) {
    SCOPED_TRACE(casl ? "CASL" : "PASL");
    ResetAndEmptyFolder();
    Protocol p;
    p.casl = casl;
    OpenData(p, 20, 1);
    const Outcome out = Run("Compute");
    EXPECT_TRUE(out.result);
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // reached on an empty list.
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
    // Each busy indicator the run showed must also have been stopped, on success as on failure.
    EXPECT_EQ(out.counters.busyShown, out.counters.busyStopped);
    const std::set<std::string> files = Files();
    for (const char* name :
         {"rCBF.fmr", "rCBF.stc", "T2s.fmr", "T2s.stc", "dM.fmr", "dM.stc", "aCBF.fmr", "aCBF.stc",
          "run1_rCBF.map", "run1_aCBF.map", "ASL.settings"})
      EXPECT_TRUE(files.count(name)) << name;

    // Relative CBF: the mean dM plus the bias, every volume.
    const zrfiles::SliceSeries rcbf = ReadBack("rCBF.fmr");
    // Every third voxel in the first and last volume is checked, inside and outside the brain.
    ASSERT_EQ(rcbf.volumes, 20);
    EXPECT_EQ(rcbf.header.integer("DataStorageFormat"), 1);
    for (int v = 0; v < kPix * kSlices; v += 3)
      for (int t : {0, 19})
        ASSERT_NEAR(rcbf.floats[std::size_t(t)][std::size_t(v)], double(kBias + DeltaM(v, p)), 2e-3)
            << "voxel " << v;

    // T2s: control plus label where they meet (volume time k, control first) less the
    // voxel's mean, the last value repeated over the volumes past the used ones.
    const zrfiles::SliceSeries t2s = ReadBack("T2s.fmr");
    ASSERT_EQ(t2s.volumes, 20);
    for (int v = 0; v < kPix * kSlices; v += 5) {
      const Real base = Brain(v) ? 700.0L + v % 23 : 30.0L;
      // Over volumes 0 to 19 the drift averages 0.8 × 9.5, and half of the volumes carry DeltaM,
      // hence DeltaM / 2.
      const Real mean = base + 0.8L * 9.5L + DeltaM(v, p) / 2;
      for (int t = 0; t < 20; ++t) {
        // k is clamped to 1..16, so volume 0 uses k = 1 and volumes 16 to 19 repeat k = 16. For a
        // background voxel (base 30, DeltaM 0, mean 37.6), t = 0 gives 2 × 30.8 − 37.6 = 24.
        const int k = std::clamp(t, 1, 16);
        ASSERT_NEAR(t2s.floats[std::size_t(t)][std::size_t(v)],
                    double(2 * (base + 0.8L * k) + DeltaM(v, p) - mean), 2e-3)
            << "voxel " << v << " volume " << t;
      }
    }

    // Absolute CBF: the flow in the ASL slices, the bias alone in the extra ones.
    const zrfiles::SliceSeries acbf = ReadBack("aCBF.fmr");
    ASSERT_EQ(acbf.slices, kSlices + kExtra);
    EXPECT_EQ(acbf.header.find("ProtocolFile")->text, "<none>");
    EXPECT_EQ(acbf.header.find("LoadAMRFile")->text, "<none>");
    // u covers every calibration-geometry voxel. The first and last kPix of them are the extra
    // slices and carry only the bias.
    for (int u = 0; u < kPix * (kSlices + kExtra); u += 3) {
      const int v = u - kPix;
      const bool inside = v >= 0 && v < kPix * kSlices;
      const Real expected = kBias + (inside && Brain(v) ? Flow(v) : 0);
      ASSERT_NEAR(acbf.floats[0][std::size_t(u)], double(expected), 0.01) << "voxel " << u;
    }

    // The maps: the relative map is the mean dM over brain voxels, the absolute one the flow
    // shifted by one slice.
    const auto maps = zrsim::fmrMaps(2);
    ASSERT_FALSE(maps.empty());
    const zrsim::FmrMap& amap = maps.back();
    ASSERT_EQ(amap.slices, kSlices + kExtra);
    for (int v = 0; v < kPix * kSlices; v += 5)
      ASSERT_NEAR(amap.values[std::size_t(v + kPix)], double(Brain(v) ? Flow(v) : 0), 0.01);
    EXPECT_FLOAT_EQ(amap.threshold, 0.01f);
    EXPECT_NEAR(amap.maximum, 30.0, 0.01);

    // The dM document rests on the absolute CBF: flow + dM while it lasts, then the flow;
    // 0 where there is none.
    const auto dm = zrsim::seriesDocument(0);
    ASSERT_TRUE(dm);
    EXPECT_EQ(dm->name.substr(dm->name.size() - 6), "dM.fmr");
    for (int v = 0; v < kPix * kSlices; v += 7)
      for (int t : {0, 10, 17, 18, 19}) {
        // Volumes 0 to 17 carry flow plus DeltaM, and volumes 18 and 19 the flow alone. For
        // example, a voxel with Flow 60 reads 60 + DeltaM at t = 10 and exactly 60 at t = 18.
        const Real expected = Brain(v) ? Flow(v) + (t < 18 ? DeltaM(v, p) : 0) : 0;
        ASSERT_NEAR(dm->floats[std::size_t(t) * kPix * kSlices + std::size_t(v)], double(expected),
                    0.02)
            << "voxel " << v << " volume " << t;
      }
    // The records keep the storage codes the run set (3 for the ASL series' derived
    // documents, 2 for the absolute CBF), while every file written says layout 1.
    std::map<std::string, int> codes;
    // Every workspace document is made current in turn. Only those whose FMR header can be read
    // add an entry, keyed by file name without folder.
    for (int i = 0; i < zrGetNumberOfDocsInWorkspace(); ++i) {
      zrSetAsCurrentDocument(i);
      FMR_Header h{};
      if (zrGetHeaderOfCurrentFMR(&h))
        codes[fs::path(h.FileName).filename().string()] = h.StorageCode;
    }
    // Exactly these two documents report an FMR header, so no other document in the workspace may.
    EXPECT_EQ(codes, (std::map<std::string, int>{{"dM.fmr", 3}, {"aCBF.fmr", 2}}));
    for (const char* name : {"rCBF.fmr", "T2s.fmr", "dM.fmr", "aCBF.fmr"})
      EXPECT_EQ(ReadBack(name).header.integer("DataStorageFormat"), 1) << name;
    // The settings file is read whole, and each expected line is searched for verbatim, spacing
    // included.
    std::ifstream settings(dir_.path() / "ASL.settings");
    std::stringstream text;
    text << settings.rdbuf();
    EXPECT_NE(text.str().find("ASL Calibration File  : cal.fmr\n"), std::string::npos);
    EXPECT_NE(text.str().find(casl ? "Sequence Type  : CASL" : "Sequence Type  : PASL"),
              std::string::npos);
  }
}

TEST_F(AslQuantification, RefusedInputWritesNothing) {
  // Each case gives the expected return value and the last log line: compared whole when line is
  // set, searched for text otherwise.
  const struct {
    const char* name;
    int volumes;
    bool floatData;
    std::string aslName;  // the name the script gives
    std::string calName;
    bool result;
    const char* line;  // null: the refusal names this text
    const char* text;
    int intType;
  } cases[] = {
      {"no document of that name", 20, true, "other.fmr", "cal.fmr", true,
       "// ASL Plugin> FMR not found! Exiting plugin ...", nullptr, 1},
      {"five volumes", 5, true, "run1.fmr", "cal.fmr", false, nullptr, "at least 6 volumes", 1},
      {"interpolation type 3", 20, true, "run1.fmr", "cal.fmr", false, nullptr,
       "IntType must be 1 or 2", 3},
      {"16-bit data", 20, false, "run1.fmr", "cal.fmr", false,
       "// ASL Plugin> ASL data not stored in float representation. Exiting plugin.", nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Control-second data, float unless the case asks for 16-bit samples.
    OpenData(Protocol{}, c.volumes, 0, c.floatData);
    // Set after OpenData, this overrides the ASL name it gave, so "other.fmr" names no open
    // document while run1.fmr stays loaded.
    zrsim::setStringParameter("ASLFileName", c.aslName);
    zrsim::setIntParameter("IntType", c.intType);
    const Outcome out = Run("Compute");
    EXPECT_EQ(out.result, c.result);
    if (c.line) {
      EXPECT_EQ(out.log.back(), c.line);
    } else {
      EXPECT_NE(out.log.back().find(c.text), std::string::npos) << out.log.back();
    }
    // No refusal may leave any file in the folder.
    EXPECT_EQ(Files(), std::set<std::string>{});
    // The ASL input is still document 0 under its own name, not replaced by a derived series.
    EXPECT_EQ(zrsim::documents()[0].name.substr(zrsim::documents()[0].name.size() - 8), "run1.fmr");
    EXPECT_EQ(out.counters.busyShown, out.counters.busyStopped);
  }
}

TEST_F(AslQuantification, CalibrationOutsideTheProtocolStopsBeforeTheAbsoluteOutputs) {
  const struct {
    const char* name;
    int calSlices;
    int pasl, casl;
    bool result;
    const char* line;
  } cases[] = {
      {"one extra slice", kSlices + 1, 1, 0, true,
       "// ASL Plugin>  Inconsistent number of CAL slices. Exiting plugin."},
      {"fewer slices", kSlices - 2, 1, 0, true,
       "// ASL Plugin>  Inconsistent number of CAL slices. Exiting plugin."},
      {"no sequence type", kSlices + 2, 0, 0, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAndEmptyFolder();
    // The ASL series is built inline: 8 volumes, every sample 500. Control and label are then
    // equal, and only the calibration checks decide the outcome.
    ASSERT_GE(zrsim::addSeries([&] {
                zrsim::Series asl;
                asl.name = "run1.fmr";
                asl.volumes = 8;
                asl.slices = kSlices;
                asl.dimX = asl.dimY = kDim;
                asl.floatData = true;
                asl.floats.assign(std::size_t(8 * kPix * kSlices), 500.0f);
                return asl;
              }()),
              0);
    ASSERT_GE(OpenVMR("anatomy.vmr"), 0);
    zrsim::Series cal;
    cal.name = "cal.fmr";
    cal.slices = c.calSlices;
    cal.dimX = cal.dimY = kDim;
    cal.floatData = true;
    // One volume's worth of samples, sized by the case's slice count.
    cal.floats.assign(std::size_t(kPix * c.calSlices), 2000.0f);
    ASSERT_GE(zrsim::addSeries(cal), 0);
    zrsim::setStringParameter("ASLFileName", "run1.fmr");
    zrsim::setStringParameter("CALFileName", "cal.fmr");
    zrsim::setIntParameter("IntType", 1);
    // Only the last case leaves both flags 0, with a slice count (kSlices + 2) that matches the
    // protocol.
    zrsim::setIntParameter("PASL", c.pasl);
    zrsim::setIntParameter("CASL", c.casl);
    const Outcome out = Run("Compute");
    // The two slice mismatches return true after logging their line, while the missing sequence
    // type returns false.
    EXPECT_EQ(out.result, c.result);
    if (c.line)
      EXPECT_EQ(out.log.back(), c.line);
    else
      EXPECT_NE(out.log.back().find("Neither PASL nor CASL"), std::string::npos) << out.log.back();
    const std::set<std::string> files = Files();
    // The relative outputs are written before the calibration is checked, so rCBF exists in every
    // case and aCBF in none.
    EXPECT_TRUE(files.count("rCBF.fmr"));
    EXPECT_FALSE(files.count("aCBF.fmr"));
    EXPECT_EQ(out.counters.busyShown, out.counters.busyStopped);
  }
}

TEST_F(AslQuantification, MissingCalibrationKeepsTheRelativeOutputsOnly) {
  // Control-second data with the default protocol.
  OpenData(Protocol{}, 20, 0);
  // No document of this name is open, so the absolute stage ends with the not-found line.
  zrsim::setStringParameter("CALFileName", "nowhere.fmr");
  const Outcome out = Run("Compute");
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.log.back(), "// ASL Plugin> FMR not found! Exiting plugin ...");
  const std::set<std::string> files = Files();
  EXPECT_TRUE(files.count("rCBF.fmr"));
  EXPECT_FALSE(files.count("aCBF.fmr"));
  EXPECT_FALSE(files.count("ASL.settings"));
  // The calibration document is untouched.
  EXPECT_EQ(zrsim::documents()[2].name.substr(zrsim::documents()[2].name.size() - 7), "cal.fmr");
}

TEST_F(AslQuantification, SwappedLabelsWithPercentScalingStayFinite) {
  // The data are built control first, but the module is told the opposite. The recovered dM is
  // then the negative of the modelled one plus drift, so no brain voxel has a positive mean.
  OpenData(Protocol{}, 20, 1);
  zrsim::setIntParameter("ControlOdd", 0);
  zrsim::setIntParameter("PSCScaling", 1);
  // With no calibration name the run stops after the relative outputs and returns false.
  zrsim::setStringParameter("CALFileName", "");
  const Outcome out = Run("Compute");
  EXPECT_FALSE(out.result);  // no calibration: the relative outputs only
  bool warned = false;
  for (const auto& line : out.log)
    warned |= line.find("no voxel has a positive mean dM") != std::string::npos;
  EXPECT_TRUE(warned);
  const zrfiles::SliceSeries rcbf = ReadBack("rCBF.fmr");
  // Percent scaling with no positive dM must still give finite rCBF samples and map values.
  for (const float x : rcbf.floats[0]) ASSERT_TRUE(std::isfinite(x));
  const auto maps = zrsim::fmrMaps(0);
  ASSERT_FALSE(maps.empty());
  for (const float x : maps.back().values) ASSERT_TRUE(std::isfinite(x));
}

// An input series named like a derived one would be saved over by it: refused before anything
// is written.
TEST_F(AslQuantification, AnInputNamedLikeAnOutputIsRefused) {
  const struct {
    const char* name;
    std::string aslName, calName, aslPrefix;
    // How the refusal line quotes the input, path included as given.
    std::string input;  // as the refusal names it
  } cases[] = {
      {"ASL series rCBF.fmr", "rCBF.fmr", "cal.fmr", "", "rCBF.fmr"},
      {"ASL series T2s.fmr in a folder", "sub/T2s.fmr", "cal.fmr", "", "sub/T2s.fmr"},
      {"ASL series dM.fmr", "dM.fmr", "cal.fmr", "", "dM.fmr"},
      {"ASL series aCBF.fmr", "aCBF.fmr", "cal.fmr", "", "aCBF.fmr"},
      {"calibration series aCBF.fmr", "run1.fmr", "aCBF.fmr", "", "aCBF.fmr"},
      {"ASL data dM.stc", "run1.fmr", "cal.fmr", "dM", "dM.stc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAndEmptyFolder();
    zrsim::Series asl;
    asl.name = c.aslName;
    asl.volumes = 8;
    asl.slices = kSlices;
    asl.dimX = asl.dimY = kDim;
    asl.floatData = true;
    asl.floats.assign(std::size_t(8 * kPix * kSlices), 500.0f);
    // The Prefix header entry gives the ASL data file the name dM.stc, which must be refused like
    // a clashing series name.
    if (!c.aslPrefix.empty()) asl.header["Prefix"] = c.aslPrefix;
    ASSERT_GE(zrsim::addSeries(asl), 0);
    ASSERT_GE(OpenVMR("anatomy.vmr"), 0);
    // The calibration name is only a parameter here. The refusal has to come from the names alone,
    // before any document is read for the computation.
    zrsim::setStringParameter("ASLFileName", c.aslName);
    zrsim::setStringParameter("CALFileName", c.calName);
    zrsim::setIntParameter("IntType", 1);
    zrsim::setIntParameter("PASL", 1);
    const Outcome out = Run("Compute");
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.log.back(), "// ASL Plugin> The input \"" + c.input +
                                  "\" is named like an output of this computation and would be "
                                  "overwritten. Exiting plugin.");
    // A refused run leaves the folder empty, and every busy indicator is stopped.
    EXPECT_EQ(Files(), std::set<std::string>{});
    EXPECT_EQ(out.counters.busyShown, out.counters.busyStopped);
  }
}

// Every output the computation cannot write ends the run with a line naming it.
TEST_F(AslQuantification, AnOutputThatCannotBeWrittenFailsTheRun) {
  const struct {
    const char* name;
    // The save cases trace the order of zrSaveFMRAndSTC calls: rCBF is call 0, T2s fails with
    // after = 1, dM with 2, aCBF with 3, and the forced dM save with 4.
    const char* failing;  // a host function made to fail once, after `after` calls
    int after;
    const char* folder;             // or a folder standing where the file goes
    const char* file;               // as the line names it
    const char* problem = nullptr;  // the line after, where the plug-in knows the reason
  } cases[] = {
      {"rCBF.stc is a folder", nullptr, 0, "rCBF.stc", "rCBF.fmr"},
      {"T2s save refused", "zrSaveFMRAndSTC", 1, nullptr, "T2s.fmr"},
      {"dM save refused", "zrSaveFMRAndSTC", 2, nullptr, "dM.fmr"},
      {"relative map is a folder", nullptr, 0, "run1_rCBF.map", "run1_rCBF.map"},
      {"settings file is a folder", nullptr, 0, "ASL.settings", "ASL.settings",
       "// ASL Plugin> ASL.settings: Is a directory."},
      {"aCBF save refused", "zrSaveFMRAndSTC", 3, nullptr, "aCBF.fmr"},
      {"absolute map refused", "zrSaveMAPsOfCurrentFMR", 1, nullptr, "run1_aCBF.map"},
      {"forced dM save refused", "zrSaveFMRAndSTC", 4, nullptr, "dM.fmr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAndEmptyFolder();
    OpenData(Protocol{}, 20, 0);
    // A directory at the output's path makes that one write fail, with no host function altered.
    if (c.folder) fs::create_directory(dir_.path() / c.folder);
    if (c.failing) zrsim::failHostFunction(c.failing, c.after);
    const Outcome out = Run("Compute");
    EXPECT_FALSE(out.result);
    // The expected tail of the log is the write failure naming the file, then the reason when the
    // plug-in reports one.
    Lines ending = {std::string("// ASL Plugin> Could not write \"") + c.file +
                    "\". Exiting plugin."};
    if (c.problem) ending.push_back(c.problem);
    ASSERT_GE(out.log.size(), ending.size());
    // Only the last ending.size() lines are compared, so earlier log output does not matter.
    EXPECT_EQ(Lines(out.log.end() - std::ptrdiff_t(ending.size()), out.log.end()), ending);
    EXPECT_EQ(out.counters.busyShown, out.counters.busyStopped);
  }
}

TEST_F(AslQuantification, WithoutAMapTheSeriesAreStillWritten) {
  OpenData(Protocol{}, 20, 0);
  // Map creation fails. The run must still succeed, logging the plug-in's and the host's map
  // lines, writing no relative map file and still writing aCBF.
  zrsim::failHostFunction("zrCreateMAPForCurrentFMR");
  const Outcome out = Run("Compute");
  EXPECT_TRUE(out.result);
  EXPECT_NE(
      std::find(out.log.begin(), out.log.end(), "// ASL Plugin> No MAP is attached to this FMR."),
      out.log.end());
  EXPECT_NE(std::find(out.log.begin(), out.log.end(), "// Plugin> No MAP attached to FMR."),
            out.log.end());
  EXPECT_FALSE(Files().count("run1_rCBF.map"));
  EXPECT_TRUE(Files().count("aCBF.fmr"));
}

}  // namespace

namespace {
using namespace asl_test;

class AslSlice : public AslQuantification {
 protected:
  // Turns on the fixture's slice_ flag. Every run in these tests then begins with the slice
  // plug-in's lines in kSliceStart.
  AslSlice() { slice_ = true; }
};

// The first six log lines of every slice run, blanks included.
const Lines kSliceStart = {" ", " ", "// ASL Plugin> Running ASL (slice) plugin ...", "", "", ""};

// Which command runs with which documents open: a VMR stops every command, file dialogs
// included; three FMRs stop them too; none or the ASL and calibration series let them run.
TEST_F(AslSlice, DocumentCheckBeforeEveryCommand) {
  // The expected lines and boxes are matched verbatim, spacing included.
  const char* kVmrLine =
      "// ASL Plugin> One or more VMR currently loaded. Exiting ASL (slice) plugin.";
  const char* kFmrLine =
      "// ASL Plugin> More than two  currently loaded. Exiting ASL (slice) plugin.";
  const char* kVmrBox =
      "There are one or more VMR documents currently open in Talvoro.\nThis plugin does not "
      "require a reference VMR.\nTo avoid conflicts please close all VMR documents and re-run "
      "this plugin.";
  const char* kFmrBox =
      "There are more than two FMR documents currently open in Talvoro.\nTo avoid conflicts "
      "please close all FMR documents, keeping only the one with input ASL data.Then, please "
      "re-run this plugin.";
  // The four sets of open documents each command is tried with.
  enum Documents { OneVMR, ThreeFMRs, None, AslAndCal };
  struct Step {
    const char* command;
    std::optional<std::string> answer;  // the dialog's answer, when it asks one
    const char* dialog;
  };
  // Each command with the dialog function it calls and the answer given to it. Commands without a
  // dialog list null.
  const Step steps[] = {
      {"LoadASL", "/data/run1.fmr", "zrGetOpenFileName"},
      {"LoadCAL", "/data/cal.fmr", "zrGetOpenFileName"},
      {"LoadMSK", "/data/brain.msk", "zrGetOpenFileName"},
      {"SetDefaultFiles", std::nullopt, nullptr},
      {"ExportSettingsToFile", std::nullopt, "zrGetSaveFileName"},
      {"FinalizeVTCs", std::nullopt, nullptr},
      {"FinalizeVMPs", std::nullopt, nullptr},
      {"Compute", std::nullopt, nullptr},
  };
  for (const Documents documents : {OneVMR, ThreeFMRs, None, AslAndCal}) {
    for (const Step& step : steps) {
      SCOPED_TRACE(testing::Message() << "documents " << documents << ", " << step.command);
      ResetAndEmptyFolder();
      Protocol p;
      if (documents == OneVMR) {
        ASSERT_GE(OpenVMR("anatomy.vmr"), 0);
      }
      if (documents == ThreeFMRs) {
        for (const char* name : {"a.fmr", "b.fmr", "c.fmr"}) {
          ASSERT_GE(zrsim::addDocument("FMR", name), 0);
        }
      }
      // ASL and calibration series without a VMR, since a VMR would trigger the refusal.
      if (documents == AslAndCal) OpenData(p, 20, 1, true, "run1.fmr", false);
      std::vector<std::optional<std::string>> answers;
      // An answer is queued only where the check lets the command reach its dialog. The refused
      // setups must open no dialog at all.
      if (step.dialog && documents != OneVMR && documents != ThreeFMRs)
        answers.push_back(step.answer);
      // The third argument names the dialog function the answers are given to, the open-file
      // dialog when the step has none.
      const Outcome out =
          Run(step.command, answers, step.dialog ? step.dialog : "zrGetOpenFileName");
      ASSERT_FALSE(out.log.empty());
      EXPECT_EQ(Lines(out.log.begin(), out.log.begin() + 6), kSliceStart);
      EXPECT_TRUE(out.errors.empty()) << out.errors.front();
      EXPECT_EQ(out.counters.busyShown, out.counters.busyStopped);
      if (documents == OneVMR || documents == ThreeFMRs) {
        EXPECT_TRUE(out.result);
        EXPECT_EQ(out.boxes, Lines{documents == OneVMR ? kVmrBox : kFmrBox});
        // After the six start lines come two blank lines and the refusal, and nothing else.
        EXPECT_EQ(Lines(out.log.begin() + 6, out.log.end()),
                  (Lines{" ", " ", documents == OneVMR ? kVmrLine : kFmrLine}));
        EXPECT_TRUE(out.dialogs.empty());
        continue;
      }
      EXPECT_TRUE(out.boxes.empty()) << out.boxes.front();
      const std::string command = step.command;
      if (command == "FinalizeVTCs" || command == "FinalizeVMPs") {
        // No VMR to link a VTC to.
        EXPECT_FALSE(out.result);
        EXPECT_EQ(out.log.back(), "// ASL Plugin> VTC data file not created. Exiting plugin.");
      } else if (command == "Compute") {
        // Compute succeeds only with the ASL and calibration series open. With no documents it
        // logs that the ASL data are not loaded.
        EXPECT_EQ(out.result, documents == AslAndCal);
        if (documents == None) {
          EXPECT_EQ(out.log.back(), "// ASL Plugin> ASL data file not loaded.");
        }
      } else {
        EXPECT_TRUE(out.result);
      }
      if (command == "LoadASL") {
        // Only the file name of the answered path is stored: "/data/run1.fmr" becomes "run1.fmr".
        EXPECT_EQ(zrsim::stringParameter("ASLFileName"), "run1.fmr");
      }
    }
  }
}

// The computation on slice data: the maps on the ASL and calibration series under the base
// name, no derived series, the ASL samples untouched, true after the absolute map.
TEST_F(AslSlice, ComputationSavesBothMapsAndLeavesTheSamples) {
  for (const bool casl : {false, true}) {
    SCOPED_TRACE(casl ? "CASL" : "PASL");
    ResetAndEmptyFolder();
    Protocol p;
    p.casl = casl;
    // No VMR is opened, as the slice plug-in refuses one.
    OpenData(p, 20, 1, true, "run1.fmr", false);
    // A snapshot of the ASL samples, compared with the document after the run.
    const auto before = zrsim::seriesDocument(0);
    ASSERT_TRUE(before);
    const Outcome out = Run("Compute");
    EXPECT_TRUE(out.result);
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
    EXPECT_EQ(out.counters.busyShown, out.counters.busyStopped);
    // The last line is matched verbatim, spelling included.
    EXPECT_EQ(out.log.back(), "// ASL PLugin>  ASL (slice) data processing (aCBF) completed.");
    for (const auto& line : out.log) EXPECT_EQ(line.find("Forcing dM"), std::string::npos) << line;
    // Slice data produce the two maps and the settings file and no derived series.
    EXPECT_EQ(Files(), (std::set<std::string>{"run1_rCBF.map", "run1_aCBF.map", "ASL.settings"}));

    // The ASL samples byte for byte, and its record's storage code 3.
    const auto after = zrsim::seriesDocument(0);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->floats.size(), before->floats.size());
    // Byte comparison over 4 bytes per float sample, so even a change that compares equal as
    // floats would show.
    EXPECT_EQ(std::memcmp(after->floats.data(), before->floats.data(), 4 * before->floats.size()),
              0);
    EXPECT_EQ(after->name, before->name);
    zrSetAsCurrentDocument(0);
    FMR_Header h{};
    ASSERT_TRUE(zrGetHeaderOfCurrentFMR(&h));
    EXPECT_EQ(h.StorageCode, 3);

    // The relative map: the mean dM over brain voxels, without the bias; the absolute one the
    // flow, one extra calibration slice below.
    const auto relative = zrsim::fmrMaps(0);
    ASSERT_EQ(relative.size(), 1u);
    for (int v = 0; v < kPix * kSlices; v += 3)
      ASSERT_NEAR(relative[0].values[std::size_t(v)], double(DeltaM(v, p)), 2e-3) << "voxel " << v;
    const auto absolute = zrsim::fmrMaps(1);
    ASSERT_EQ(absolute.size(), 1u);
    for (int v = 0; v < kPix * kSlices; v += 3)
      ASSERT_NEAR(absolute[0].values[std::size_t(v + kPix)], double(Brain(v) ? Flow(v) : 0), 0.01)
          << "voxel " << v;
  }
}

}  // namespace
