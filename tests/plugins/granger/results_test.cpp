// The engine's whole run through the stand-in host's map store: the ".gcm" files read back with
// the host's container reader (names, types, thresholds, colours, extra values and the map
// data against the raw maps of the same run transformed here, FDR thresholds from a naive
// count), the ".log" text, and the codes and texts of runs that cannot write their files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "GCMComputer.h"
#include "GCMEarlierFile.h"
#include "GCMMapSink.h"
#include "HostMapSink.h"
#include "vemra_reference.h"
#include "vtc_fixture.h"
#include "zr/host_api.h"
#include "zr/host_records.h"
#include "zr/host_report.h"
#include "zr/report.h"
#include "zr/seed_clock.h"
#include "zrfiles/container.h"
#include "zrsim/host.h"
#include "zrtest/limited_folder.h"
#include "zrtest/support.h"

namespace {

namespace fs = std::filesystem;

// The result file of a VOI for the prefix "res": the multi-subject build names it "_VOI-".
std::string Res(const std::string& voi, const std::string& ext) {
  return std::string("res") + (gcm::variant().multiSubject ? "_VOI-" : "_") + voi + ext;
}

// Two-sided FDR thresholds by direct counting, one per q in ascending order; empty when the
// actual map has no nonzero value or the surrogate map none.
std::vector<double> NaiveFDR(std::vector<float> qs, const std::vector<double>& actual,
                             const std::vector<double>& surrogate, int cv) {
  std::vector<double> a, s;
  for (double v : actual)
    if (v != 0) a.push_back(std::fabs(v));
  for (double v : surrogate)
    if (v != 0) s.push_back(std::fabs(v));
  if (a.empty() || s.empty()) return {};
  std::sort(a.begin(), a.end());
  std::sort(qs.begin(), qs.end());
  const int N = int(a.size());
  const double c = cv == 2 ? std::log(double(N)) + 0.5772 : 1.0;
  std::vector<double> t(qs.size(), 0.0);
  std::vector<bool> open(qs.size(), true);
  for (int k = N - 1; k >= 0; --k) {
    const double P = double(std::count_if(s.begin(), s.end(), [&](double x) { return x > a[k]; })) /
                     double(s.size());
    for (std::size_t j = 0; j < qs.size(); ++j)
      if (open[j] && P > qs[j] / c * double(N - k) / N) {
        t[j] = a[std::min(k + 1, N - 1)];
        open[j] = false;
      }
  }
  return t;
}

class GcmResults : public testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    zrsim::setWorkdir(dir.path().string());
  }
  void Bind() {
    ASSERT_TRUE(InitZRAccess());
    ASSERT_GE(zrsim::addDocument("VMR"), 0);
  }
  // Two VTCs of 3 x 2 x 2 voxels and 40 volumes; VOIs "Ref" (two voxels) and "Other" (one).
  gcm::GCM_Pars Pars() {
    layout = gcmtest::Layout(3, 2, 40, 1, {0, 3, 0, 2, 0, 2});
    gcmtest::WriteVtc(layout, dir / "a.vtc", gcmtest::CourseValues(12, 40, 1));
    gcmtest::WriteVtc(layout, dir / "b.vtc", gcmtest::CourseValues(12, 40, 2));
    gcm::GCM_Pars pars;
    pars.XStart = 0, pars.XEnd = 3, pars.YStart = 0, pars.YEnd = 2, pars.ZStart = 0, pars.ZEnd = 2;
    pars.resolution = 1;
    pars.nVolsMax = 40;
    pars.NumSurrogateSimulations = 10;
    pars.NumDiscardedSimulatedTimePoints = 20;
    pars.ShowVerboseProgressLog = false;
    pars.resultPrefix = dir / "res";
    pars.mapTypes = {gcm::REF2VOX, gcm::VOX2REF, gcm::INST, gcm::DGCM, gcm::DGCM_IT, gcm::DGCM_RC};
    pars.qs = {0.01f, 0.05f, 0.1f};
    pars.DGCM_ITInstLowerThres = 0.02f;
    pars.DGCM_RCUpperThres = 0.6f;
    pars.addCond("Task");
    pars.conds[0].addVTCPair(dir / "a.vtc", dir / "a.vtc");
    pars.conds[0].vtcIntvSets[0].intvs = {{2, 18}, {21, 40}};
    pars.conds[0].addVTCPair(dir / "b.vtc", dir / "b.vtc");
    pars.conds[0].vtcIntvSets[1].intvs = {{1, 30}};
    pars.addCond("Rest");
    pars.conds[1].addVTCPair(dir / "b.vtc", dir / "b.vtc");
    pars.conds[1].vtcIntvSets[0].intvs = {{5, 40}};
    VOI_Header voi{};
    voi.NrOfVoxels = 2;
    std::strcpy(voi.Name, "Ref");
    pars.addVOI(0, voi, refVoxels, 0);
    voi.NrOfVoxels = 1;
    std::strcpy(voi.Name, "Other");
    pars.addVOI(1, voi, otherVoxels, 0);
    return pars;
  }
  zrtest::TempDir dir{"gcm_results"};
  // One clock for every run of a test, so that two runs draw the same surrogates.
  vemra_test::SeedClock clock{1765000000};
  zrtest::VtcLayout layout;
  const int refVoxels[6] = {0, 0, 0, 1, 1, 1};
  const int otherVoxels[3] = {2, 1, 0};
};

zrfiles::Container ReadSet(const std::string& path) {
  zrfiles::Container c;
  std::string error;
  EXPECT_TRUE(zrfiles::readContainer(path, c, error)) << path << ": " << error;
  return c;
}

std::vector<float> Floats(const zrfiles::Array& a) {
  std::vector<float> v(a.bytes.size() / 4);
  std::memcpy(v.data(), a.bytes.data(), v.size() * 4);
  return v;
}

TEST_F(GcmResults, MapSetsHoldTheTransformedRawMapsWithTheirThresholdsNamesAndColours) {
  Bind();
  gcm::GCM_Pars pars = Pars();
  // The same steps in the same order on a second plan give the raw maps of each VOI and
  // condition: the surrogate draws follow the same sequence as both runs see the fixture's clock.
  gcm::GCM_Pars rawPars = Pars();
  std::vector<std::vector<double>> raw;  // per (VOI, condition): 6 volumes of 12
  {
    zr::HostReport hostReport;
    std::ostringstream log;
    gcm::Plan plan = gcm::makePlan(rawPars, zr::seedClock(), hostReport);
    for (const auto& voi : rawPars.vois)
      for (const auto& cond : rawPars.conds) {
        const gcm::ConditionMaps maps = gcm::run(plan, voi, cond, rawPars, log, hostReport);
        std::vector<double> r;
        for (const gcm::Array3D<float>* m :
             {&maps.actual->ref2vox, &maps.actual->vox2ref, &maps.actual->inst,
              &maps.surrogate->ref2vox, &maps.surrogate->vox2ref, &maps.surrogate->inst})
          r.insert(r.end(), m->data(), m->data() + 12);
        raw.push_back(r);
      }
  }

  gcm::HostMapSink hostMaps;
  zr::HostReport hostReport;
  std::ostringstream err;
  ASSERT_EQ(gcm::computeGCMs(pars, zr::seedClock(), hostMaps, hostReport, err), gcm::GCM_OK)
      << err.str();
  EXPECT_EQ(dir.Files(),
            (std::set<std::string>{"a.vtc", "b.vtc", Res("Ref", ".gcm"), Res("Ref", ".log"),
                                   Res("Other", ".gcm"), Res("Other", ".log")}));
  NR_VMPs_Header after{};
  EXPECT_EQ(zrGetNRVMPsOfCurrentVMR(&after), nullptr) << "the run leaves no maps";

  const double S = 100, I = 0.02, U = 0.6;
  const char* suffix[6] = {"Ref2Vox", "Vox2Ref", "Inst", "dGCM", "dGCM IT", "dGCM RC"};
  const int own[4][4] = {{0x400000, 0xFF0000, 0, 0},
                         {0x004000, 0x00FF00, 0, 0},
                         {0x000040, 0x0000FF, 0, 0},
                         {0x400000, 0xFF0000, 0x004000, 0x00FF00}};
  const int colourOf[6] = {0, 1, 2, 3, 3, 3};
  int fdrMaps = 0;
  for (int v = 0; v < 2; ++v) {
    const zrfiles::Container set = ReadSet(dir / Res(pars.vois[v].name, ".gcm"));
    SCOPED_TRACE(pars.vois[v].name);
    EXPECT_EQ(set.fields["extra_names"],
              nlohmann::json({"thres q=0.010", "thres q=0.050", "thres q=0.100"}));
    const auto& maps = set.fields["maps"];
    ASSERT_EQ(maps.size(), 12u);
    const std::vector<float> data = Floats(set.arrays.at("data"));
    const std::vector<float> extras = Floats(set.arrays.at("extras"));
    ASSERT_EQ(data.size(), 12u * 12u);
    ASSERT_EQ(extras.size(), 12u * 3u);
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 6; ++k) {
        const int index = c * 6 + k;
        SCOPED_TRACE(testing::Message() << "map " << index);
        const auto& m = maps[index];
        EXPECT_EQ(m["name"], pars.conds[c].name + ": " + suffix[k]);
        EXPECT_EQ(m["type"], 101);
        EXPECT_EQ(m["use_own_colours"], 1);
        EXPECT_EQ(m["colours"],
                  nlohmann::json(std::vector<int>(own[colourOf[k]], own[colourOf[k]] + 4)));
        // The expected map and surrogate volume from the raw maps.
        const std::vector<double>& r = raw[std::size_t(v * 2 + c)];
        std::vector<double> want(12), sur(12);
        for (int i = 0; i < 12; ++i) {
          const double a[3] = {r[i], r[12 + i], r[24 + i]},
                       s[3] = {r[36 + i], r[48 + i], r[60 + i]};
          switch (k) {
            case 0:
            case 1:
            case 2:
              want[i] = S * a[k], sur[i] = S * s[k];
              break;
            case 3:
              want[i] = S * (a[0] - a[1]), sur[i] = S * (s[0] - s[1]);
              break;
            case 4:
              want[i] = a[2] < I ? 0 : S * (a[0] - a[1]);
              sur[i] = s[2] < I ? 0 : S * (s[0] - s[1]);
              break;
            default: {
              const double d = a[2] < I ? 0 : a[0] - a[1];
              const double q = std::fabs(d) + a[2] == 0 ? 0 : d / (std::fabs(d) + a[2]);
              want[i] = q > U ? 0 : q;
            }
          }
          EXPECT_NEAR(data[std::size_t(index) * 12 + i], want[i], 1e-4 * (1 + std::fabs(want[i])))
              << "voxel " << i;
        }
        const float* e = &extras[std::size_t(index) * 3];
        if (k == 5) {
          EXPECT_FLOAT_EQ(float(m["lower_threshold"]), 0.2f);
          EXPECT_FLOAT_EQ(float(m["upper_threshold"]), 0.6f);
          EXPECT_EQ(std::vector<float>(e, e + 3), std::vector<float>(3, 0.0f));
          continue;
        }
        const std::vector<double> t = NaiveFDR(pars.qs, want, sur, pars.CVConstantForFDR);
        if (t.empty()) {
          // No value to threshold: zeros.
          EXPECT_EQ(std::vector<float>(e, e + 3), std::vector<float>(3, 0.0f));
          EXPECT_EQ(m["lower_threshold"], 0.0);
          continue;
        }
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(e[j], t[j], 1e-4 * (1 + t[j])) << "q " << j;
        fdrMaps += t[0] > 0;
        EXPECT_NEAR(float(m["lower_threshold"]), t[0], 1e-4 * (1 + t[0]));
        EXPECT_NEAR(float(m["upper_threshold"]), (k == 2 ? 5 : 3) * t[0], 1e-3 * (1 + t[0]));
      }
  }
  EXPECT_GT(fdrMaps, 0) << "some map has a nonzero threshold";
}

TEST_F(GcmResults, LogTextOfARunWithEveryVoxelSkipped) {
  Bind();
  gcm::GCM_Pars pars = Pars();
  pars.vois.resize(1);
  pars.conds.resize(1);
  pars.conds[0].vtcIntvSets.resize(1);
  pars.mapTypes = {gcm::REF2VOX, gcm::DGCM_IT};
  pars.qs = {0.05f, 0.1f};
  pars.FirstTimePointInclusionThres = 60000;
  gcm::HostMapSink hostMaps;
  zr::HostReport hostReport;
  std::ostringstream err;
  ASSERT_EQ(gcm::computeGCMs(pars, zr::seedClock(), hostMaps, hostReport, err), gcm::GCM_OK)
      << err.str();
  std::ifstream in(dir / Res("Ref", ".log"), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string a = dir / "a.vtc";
  const std::string golden = "Created by GCM-plugin version " +
                             std::string(gcm::variant().version) +
                             "\n\n"
                             "Global parameter values \n"
                             "------------------------\n"
                             "MapTypesComputed= REF2VOX DGCM_IT \n"
                             "DGCM_ITInstLowerThres= 0.02\n"
                             "QThresholdsForFDR= 0.05 0.1 \n"
                             "CVConstantForFDR= 2\n"
                             "ShowVerboseProgressLog= 0\n"
                             "MapScaleFactor= 100\n"
                             "AutoRegressionOrder= 1\n"
                             "FirstTimePointInclusionThres= 60000\n"
                             "NumSurrogateSimulations= 10\n"
                             "NumDiscardedSimulatedTimePoints= 20\n"
                             "\n"
                             "VOI: Ref\n"
                             "********\n"
                             "\n"
                             "\tCondition: Task\n"
                             "\t---------------\n"
                             "\tVTC: " +
                             a +
                             "\n"
                             "\tintv(s):\n"
                             "\t\t2\t-\t18\n"
                             "\t\t21\t-\t40\n"
                             "\n"
                             "\tTotal nr. time-points: 37\n"
                             "\tEffective nr. time-points: 35\n"
                             "\tVoxels skipped: 12\t(100%)\n"
                             "\tVoxels ill-defined: 0\t(0%)\n"
                             "\tSurrogates ill-defined: 0\t(0%)\n" +
                             std::string(1, '\0');
  EXPECT_EQ(text, golden);
  // Nothing to threshold: zeros.
  const zrfiles::Container set = ReadSet(dir / Res("Ref", ".gcm"));
  EXPECT_EQ(Floats(set.arrays.at("extras")), std::vector<float>(4, 0.0f));
  EXPECT_EQ(set.fields["maps"][0]["lower_threshold"], 0.0);
}

TEST_F(GcmResults, RatioMapAloneComputesNoThresholdAndUnsortedQsKeepNamesWithValues) {
  Bind();
  {
    gcm::GCM_Pars pars = Pars();
    pars.mapTypes = {gcm::DGCM_RC};
    gcm::HostMapSink hostMaps;
    zr::HostReport hostReport;
    std::ostringstream err;
    ASSERT_EQ(gcm::computeGCMs(pars, zr::seedClock(), hostMaps, hostReport, err), gcm::GCM_OK)
        << err.str();
    const zrfiles::Container set = ReadSet(dir / Res("Ref", ".gcm"));
    ASSERT_EQ(set.fields["maps"].size(), 2u);
    EXPECT_EQ(Floats(set.arrays.at("extras")), std::vector<float>(6, 0.0f));
    EXPECT_EQ(set.fields["maps"][1]["name"], "Rest: dGCM RC");
  }
  {
    gcm::GCM_Pars pars = Pars();
    std::istringstream ini("QThresholdsForFDR= 0.2 0.01 0.05\n");
    std::ostringstream msg;
    ASSERT_TRUE(gcm::loadINIFile(ini, pars, msg)) << msg.str();
    pars.mapTypes = {gcm::REF2VOX};
    pars.vois.resize(1);
    gcm::HostMapSink hostMaps;
    zr::HostReport hostReport;
    std::ostringstream err;
    ASSERT_EQ(gcm::computeGCMs(pars, zr::seedClock(), hostMaps, hostReport, err), gcm::GCM_OK)
        << err.str();
    const zrfiles::Container set = ReadSet(dir / Res("Ref", ".gcm"));
    EXPECT_EQ(set.fields["extra_names"],
              nlohmann::json({"thres q=0.010", "thres q=0.050", "thres q=0.200"}));
    const std::vector<float> e = Floats(set.arrays.at("extras"));
    ASSERT_EQ(e.size(), 6u);
    // A larger q never gives a larger threshold.
    for (int m = 0; m < 2; ++m) {
      EXPECT_GE(e[m * 3], e[m * 3 + 1]);
      EXPECT_GE(e[m * 3 + 1], e[m * 3 + 2]);
      EXPECT_GT(e[m * 3], 0.0f);
    }
  }
}

TEST_F(GcmResults, RunsThatCannotWriteTheirFilesFailWithTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(gcm::GCM_Pars&, const zrtest::TempDir&)> setup;
    int code;
    std::vector<std::string> texts;
  };
  const std::string longName(300, 'v');
  const Case cases[] = {
      {"no condition",
       [](gcm::GCM_Pars& p, const zrtest::TempDir&) { p.conds.clear(); },
       2,
       {"An invalid number of maps have to be computed: 0",
        "Number of conditions, and/or number of map types were possibly invalid"}},
      {"creation refused",
       [](gcm::GCM_Pars&, const zrtest::TempDir&) {
         zrsim::failHostFunction("zrCreateNRVMPsForCurrentVMR");
       },
       3,
       {"Could not create an CMP map-structure to write GCM results"}},
      {"missing folder",
       [](gcm::GCM_Pars& p, const zrtest::TempDir& d) { p.resultPrefix = d / "none/res"; },
       3,
       {"Could not write the GCM map file '", "none/" + Res("Ref", ".gcm'")}},
      {"directory in place of the log",
       [](gcm::GCM_Pars&, const zrtest::TempDir& d) {
         fs::create_directory(d / Res("Ref", ".log"));
       },
       3,
       {"Could not write the GCM log file '", Res("Ref", ".log': Is a directory")}},
      {"host save hidden with a stale file",
       [](gcm::GCM_Pars&, const zrtest::TempDir& d) {
         std::ofstream(d / Res("Ref", ".gcm")) << "stale";
       },
       3,
       {"Could not write the GCM map file '", Res("Ref", ".gcm'")}},
      {"map name longer than the host's buffer",
       [](gcm::GCM_Pars& p, const zrtest::TempDir&) { p.conds[1].name.assign(20000, 'c'); },
       3,
       {"does not fit the host's map name"}},
      {"300-byte VOI name",
       [&](gcm::GCM_Pars& p, const zrtest::TempDir&) { p.vois[1].name = longName; },
       3,
       {"The name of VOI '" + longName + "' is longer than 255 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrsim::reset();
    zrtest::TempDir d{"gcm_fail"};
    const bool hideSave = std::string(c.name).find("hidden") != std::string::npos;
    if (hideSave) zrsim::hideName("zrSaveNRVMPsOfCurrentVMR");
    Bind();
    gcm::GCM_Pars pars = Pars();
    pars.resultPrefix = d / "res";
    c.setup(pars, d);
    gcm::HostMapSink hostMaps;
    zr::HostReport hostReport;
    std::ostringstream err;
    EXPECT_EQ(gcm::computeGCMs(pars, zr::seedClock(), hostMaps, hostReport, err), c.code);
    for (const std::string& t : c.texts)
      EXPECT_NE(err.str().find(t), std::string::npos) << err.str();
    // A map that was not written is never reported as written.
    if (err.str().find("GCM map file") != std::string::npos) {
      for (const std::string& line : zrsim::logLines())
        EXPECT_EQ(line.find("Written data: "), std::string::npos) << line;
    }
    NR_VMPs_Header after{};
    EXPECT_EQ(zrGetNRVMPsOfCurrentVMR(&after), nullptr);
  }
}

TEST_F(GcmResults, VoiNamesWithSlashesStayInThePrefixFolder) {
  Bind();
  gcm::GCM_Pars pars = Pars();
  fs::create_directory(dir / "out");
  pars.resultPrefix = dir / "out/res";
  pars.mapTypes = {gcm::INST};
  pars.vois[0].name = "a/b";
  pars.vois[1].name = "../x";
  gcm::HostMapSink hostMaps;
  zr::HostReport hostReport;
  std::ostringstream err;
  ASSERT_EQ(gcm::computeGCMs(pars, zr::seedClock(), hostMaps, hostReport, err), gcm::GCM_OK)
      << err.str();
  EXPECT_EQ(dir.Files(),
            (std::set<std::string>{"a.vtc", "b.vtc", "out", "out/" + Res("a_b", ".gcm"),
                                   "out/" + Res("a_b", ".log"), "out/" + Res(".._x", ".gcm"),
                                   "out/" + Res(".._x", ".log")}));
  bool logged = false;
  for (const std::string& line : zrsim::logLines())
    logged = logged || line.find("Written data: " + (dir / ("out/" + Res(".._x", ".gcm")))) !=
                           std::string::npos;
  EXPECT_TRUE(logged);
}

// The same run into a recording sink and report, without the host's map store: the sets it
// saves hold the maps the host wrote to its files, bit for bit, and the report gets the
// host's log lines of the run, in order.
TEST_F(GcmResults, RecordingSinkAndReportGetWhatTheHostGets) {
  Bind();
  gcm::GCM_Pars hostPars = Pars();
  hostPars.ShowVerboseProgressLog = true;
  const std::size_t logBefore = zrsim::logLines().size();
  {
    gcm::HostMapSink hostMaps;
    zr::HostReport hostReport;
    std::ostringstream err;
    ASSERT_EQ(gcm::computeGCMs(hostPars, zr::seedClock(), hostMaps, hostReport, err), gcm::GCM_OK)
        << err.str();
  }
  const std::vector<std::string> all = zrsim::logLines();
  const std::vector<std::string> hostLines(all.begin() + std::ptrdiff_t(logBefore), all.end());
  std::vector<zrfiles::Container> files;
  for (const auto& voi : hostPars.vois) files.push_back(ReadSet(dir / Res(voi.name, ".gcm")));

  gcm::GCM_Pars pars = Pars();
  pars.ShowVerboseProgressLog = true;
  gcm::RecordingMapSink maps(12);
  zr::RecordingReport report;
  std::ostringstream err;
  ASSERT_EQ(gcm::computeGCMs(pars, zr::seedClock(), maps, report, err), gcm::GCM_OK) << err.str();
  EXPECT_EQ(report.lines(), hostLines);
  EXPECT_GT(hostLines.size(), 6u) << "the verbose run logs its steps";
  EXPECT_EQ(report.count(zr::RecordingReport::Kind::Warning), 0u);
  // One clear before each VOI's set and one at the end.
  EXPECT_EQ(maps.clears, 3);
  EXPECT_TRUE(maps.maps.empty());
  ASSERT_EQ(maps.saved.size(), 2u);
  for (std::size_t v = 0; v < 2; ++v) {
    SCOPED_TRACE(pars.vois[v].name);
    const gcm::RecordingMapSink::SavedSet& set = maps.saved[v];
    const zrfiles::Container& file = files[v];
    EXPECT_EQ(set.path, dir / Res(pars.vois[v].name, ".gcm"));
    EXPECT_EQ(set.header.XEnd, 3);
    EXPECT_EQ(set.header.YEnd, 2);
    EXPECT_EQ(set.header.ZEnd, 2);
    EXPECT_EQ(set.header.Resolution, 1);
    EXPECT_EQ(nlohmann::json(set.extraNames), file.fields["extra_names"]);
    const auto& fileMaps = file.fields["maps"];
    ASSERT_EQ(set.maps.size(), fileMaps.size());
    const std::vector<float> data = Floats(file.arrays.at("data"));
    const std::vector<float> extras = Floats(file.arrays.at("extras"));
    for (std::size_t i = 0; i < set.maps.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "map " << i);
      const gcm::RecordingMapSink::Map& m = set.maps[i];
      EXPECT_EQ(m.name, fileMaps[i]["name"]);
      EXPECT_EQ(m.header.MapType, fileMaps[i]["type"]);
      EXPECT_EQ(m.header.LowerThreshold, float(fileMaps[i]["lower_threshold"]));
      EXPECT_EQ(m.header.UpperThreshold, float(fileMaps[i]["upper_threshold"]));
      EXPECT_EQ(std::vector<int>(m.header.Colours, m.header.Colours + 4),
                fileMaps[i]["colours"].get<std::vector<int>>());
      EXPECT_EQ(m.header.UseOwnColours, fileMaps[i]["use_own_colours"]);
      EXPECT_EQ(m.values, std::vector<float>(data.begin() + std::ptrdiff_t(i * 12),
                                             data.begin() + std::ptrdiff_t(i * 12 + 12)));
      EXPECT_EQ(m.extraValues, std::vector<float>(extras.begin() + std::ptrdiff_t(i * 3),
                                                  extras.begin() + std::ptrdiff_t(i * 3 + 3)));
    }
  }
}

// A sink that refuses a step ends the run with the step's text, writes no ".log" and leaves
// the sink cleared; a map name longer than the sink's text buffers is refused, not cut.
TEST_F(GcmResults, RefusedSinkStepsEndTheRunWithTheirText) {
  struct Case {
    const char* what;
    std::function<void(gcm::RecordingMapSink&, gcm::GCM_Pars&)> prepare;
    std::string text;
  };
  const std::string longName(300, 'c');
  const std::vector<Case> cases = {
      {"create", [](auto& m, auto&) { m.failCreate = true; },
       "Could not create an CMP map-structure to write GCM results"},
      {"access", [](auto& m, auto&) { m.failAccess = true; },
       "Could not get access to created CMP map-structure for write GCM results"},
      {"parameters", [](auto& m, auto&) { m.failSetParameters = true; },
       "Could not set the parameters of the GCM map 'Task: Ref2Vox'"},
      {"save", [](auto& m, auto&) { m.failSave = true; },
       "Could not write the GCM map file '" + dir / Res("Ref", ".gcm") + "'"},
      {"long map name", [&](auto&, auto& p) { p.conds[0].name = longName; },
       "The name of the map of condition '" + longName +
           "' does not fit the host's map name (256 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gcm::GCM_Pars pars = Pars();
    gcm::RecordingMapSink maps(12);
    c.prepare(maps, pars);
    zr::RecordingReport report;
    std::ostringstream err;
    EXPECT_EQ(gcm::computeGCMs(pars, zr::seedClock(), maps, report, err), gcm::GCM_TERMINAL_ERROR);
    EXPECT_EQ(err.str(), c.text);
    for (const std::string& line : report.lines())
      EXPECT_EQ(line.find("Written"), std::string::npos) << line;
    EXPECT_TRUE(maps.saved.empty());
    EXPECT_TRUE(maps.maps.empty()) << "the run clears the sink at its end";
    EXPECT_FALSE(fs::exists(dir / Res("Ref", ".log")));
  }
}

// The ".log" file in a full or read-only folder: the run fails naming the file and the
// system's reason, leaves nothing under the log's name, keeps a log of an earlier run as it
// was, and says nothing of a log written; with room, both logs are written whole.
TEST_F(GcmResults, ALogThatCannotBeWrittenLeavesNothingAndKeepsTheOneBefore) {
  struct Case {
    const char* what;
    bool earlier;   // a log of an earlier run is there
    int leave;      // bytes left free, or -1 for a read-only folder
    std::string reason;  // empty: the run succeeds
  };
  const Case cases[] = {
      {"full, no earlier log", false, 0, "No space left on device"},
      {"full, an earlier empty log", true, 0, "No space left on device"},
      {"read-only, an earlier log", true, -1, "Read-only file system"},
      {"room for the logs", true, 64 * 1024, ""},
  };
  const std::string earlier = "the log of an earlier run\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrtest::LimitedFolder disk(128 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const std::string ref = disk / Res("Ref", ".log"), other = disk / Res("Other", ".log");
    // On the full disk the earlier log is empty: it holds no room the new one could be written
    // into in place.
    const std::string before = c.leave == 0 ? "" : earlier;
    if (c.earlier) zrtest::WriteFileText(ref, before);
    disk.LeaveFree(c.leave);
    gcm::GCM_Pars pars = Pars();
    pars.resultPrefix = disk / "res";
    gcm::RecordingMapSink maps(12);  // the maps stay in memory: only the logs go to the folder
    zr::RecordingReport report;
    std::ostringstream err;
    const int code = gcm::computeGCMs(pars, zr::seedClock(), maps, report, err);
    const std::set<std::string> names = disk.Names();
    if (c.reason.empty()) {
      ASSERT_EQ(code, gcm::GCM_OK) << err.str();
      EXPECT_EQ(names, (std::set<std::string>{Res("Ref", ".log"), Res("Other", ".log")}));
      for (const std::string& log : {ref, other}) {
        const std::string text = zrtest::ReadFileText(log);
        ASSERT_FALSE(text.empty()) << log;
        EXPECT_EQ(text.rfind("Created by GCM-plugin version ", 0), 0u);
        EXPECT_EQ(text.back(), '\0');
      }
      continue;
    }
    EXPECT_EQ(code, gcm::GCM_TERMINAL_ERROR);
    EXPECT_EQ(err.str(), "Could not write the GCM log file '" + ref + "': " + c.reason);
    EXPECT_EQ(names, c.earlier ? std::set<std::string>{Res("Ref", ".log")} : std::set<std::string>{});
    if (c.earlier) {
      EXPECT_EQ(zrtest::ReadFileText(ref), before);
    }
    // The map, saved, is reported; the log, not written, is not.
    ASSERT_EQ(maps.saved.size(), 1u);
    const std::vector<std::string> lines = report.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find("Written data: " + (disk / Res("Ref", ".gcm"))) != std::string::npos;
    }));
    for (const std::string& line : lines) EXPECT_EQ(line.find("Written  log"), std::string::npos);
  }
}

// An earlier run's map and log in a full or read-only folder, or beside a host without a save:
// the save fails naming the map, the earlier map is under its name as it was, its log stays and
// no new log is written, nothing else is left; with room both VOIs' new maps and logs stand and
// nothing of the earlier map stays, not even under a hidden name.
TEST_F(GcmResults, AnEarlierMapStaysUntilTheNewOneIsSaved) {
  struct Case {
    const char* what;
    int leave;  // bytes left free, or -1 for a read-only folder
    bool hideSave;
    bool saved;
  };
  const Case cases[] = {
      {"full folder", 0, false, false},
      {"read-only folder", -1, false, false},
      {"host without a save", 64 * 1024, true, false},
      {"room for the new maps", 64 * 1024, false, true},
  };
  const std::string earlierMap = "an earlier, smaller map", earlierLog = "its log\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrsim::reset();
    zrsim::setWorkdir(dir.path().string());
    if (c.hideSave) zrsim::hideName("zrSaveNRVMPsOfCurrentVMR");
    Bind();
    zrtest::LimitedFolder disk(128 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const std::string map = disk / Res("Ref", ".gcm"), log = disk / Res("Ref", ".log");
    zrtest::WriteFileText(map, earlierMap);
    zrtest::WriteFileText(log, earlierLog);
    disk.LeaveFree(c.leave);
    gcm::GCM_Pars pars = Pars();
    pars.resultPrefix = disk / "res";
    gcm::HostMapSink hostMaps;
    zr::HostReport hostReport;
    std::ostringstream err;
    const std::size_t logBefore = zrsim::logLines().size();
    const int code = gcm::computeGCMs(pars, zr::seedClock(), hostMaps, hostReport, err);
    const std::vector<std::string> lines = zrsim::logLines();
    if (c.saved) {
      ASSERT_EQ(code, gcm::GCM_OK) << err.str();
      EXPECT_EQ(disk.Names(), (std::set<std::string>{Res("Ref", ".gcm"), Res("Ref", ".log"),
                                                     Res("Other", ".gcm"), Res("Other", ".log")}));
      EXPECT_EQ(ReadSet(map).fields["maps"].size(), 12u);
      EXPECT_EQ(zrtest::TextOrMissing(log).rfind("Created by GCM-plugin version ", 0), 0u);
      continue;
    }
    EXPECT_EQ(code, gcm::GCM_TERMINAL_ERROR);
    EXPECT_EQ(err.str(), "Could not write the GCM map file '" + map + "'");
    EXPECT_EQ(disk.Names(), (std::set<std::string>{Res("Ref", ".gcm"), Res("Ref", ".log")}));
    EXPECT_EQ(zrtest::TextOrMissing(map), earlierMap);
    EXPECT_EQ(zrtest::TextOrMissing(log), earlierLog);
    for (std::size_t i = logBefore; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].find("Written"), std::string::npos) << lines[i];
  }
}

// A sink whose save does what the case says: what a host's save may do around the earlier map.
class ScriptedSaveSink : public gcm::RecordingMapSink {
 public:
  using RecordingMapSink::RecordingMapSink;
  std::function<bool(const std::string&)> onSave;
  bool save(const std::string& path) override {
    return onSave(path) && RecordingMapSink::save(path);
  }
};

// The earlier map while the host saves and after: during the save the result's name is free
// and the earlier map waits whole under a hidden name in the same folder; a failed save that
// left part of a file gets the earlier map back over it; a save that answers yes but leaves the
// earlier map untouched (a folder that refuses the move aside) is no save; and where the
// earlier map cannot take its name back, the failure says where it stays and why.
TEST_F(GcmResults, TheEarlierMapAroundTheHostsSave) {
  const std::string earlierMap = "an earlier, smaller map", earlierLog = "its log\n";
  // The hidden names in the folder that hold the earlier map.
  auto earlierAside = [&](const zrtest::LimitedFolder& disk, const std::string& voi) {
    std::vector<std::string> held;
    for (const std::string& name : disk.Names())
      if (name != Res(voi, ".gcm") && name.rfind(".", 0) == 0 &&
          zrtest::TextOrMissing(disk / name) == earlierMap)
        held.push_back(name);
    return held;
  };
  struct Case {
    const char* what;
    bool readOnly;  // the folder is read-only from the start
    std::function<bool(const std::string&, zrtest::LimitedFolder&)> save;
    std::string mapAfter;  // what stands under the map's name at the end; "" for nothing
    bool saved;
    std::string voi = "Ref";  // the name of the first VOI
  };
  // A name near the 255 bytes of a file name: the hidden one must fit as well.
  const std::string longVoi(235, 'r');
  auto findsTheEarlierMapAside = [&](const std::string& voi) {
    return [&, voi](const std::string& path, zrtest::LimitedFolder& disk) {
      if (path != disk / Res(voi, ".gcm")) return true;
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
      EXPECT_EQ(earlierAside(disk, voi).size(), 1u);
      zrtest::WriteFileText(path, "the new map");
      return true;
    };
  };
  const Case cases[] = {
      {"the save finds the name free and the earlier map aside", false,
       findsTheEarlierMapAside("Ref"), "the new map", true},
      {"a long result name", false, findsTheEarlierMapAside(longVoi), "the new map", true, longVoi},
      {"a failed save leaves part of a file", false,
       [](const std::string& path, zrtest::LimitedFolder&) {
         zrtest::WriteFileText(path, "part");
         return false;
       },
       earlierMap, false},
      {"a save that answers yes and writes nothing, read-only folder", true,
       [](const std::string&, zrtest::LimitedFolder&) { return true; }, earlierMap, false},
      {"the folder turns read-only during a failed save", false,
       [](const std::string&, zrtest::LimitedFolder& disk) {
         disk.MakeReadOnly();
         return false;
       },
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrtest::LimitedFolder disk(128 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const std::string map = disk / Res(c.voi, ".gcm"), log = disk / Res(c.voi, ".log");
    zrtest::WriteFileText(map, earlierMap);
    zrtest::WriteFileText(log, earlierLog);
    if (c.readOnly) disk.MakeReadOnly();
    gcm::GCM_Pars pars = Pars();
    pars.resultPrefix = disk / "res";
    pars.vois.resize(c.saved ? 2 : 1);
    pars.vois[0].name = c.voi;
    ScriptedSaveSink maps(12);
    maps.onSave = [&](const std::string& path) { return c.save(path, disk); };
    zr::RecordingReport report;
    std::ostringstream err;
    const int code = gcm::computeGCMs(pars, zr::seedClock(), maps, report, err);
    const std::set<std::string> names = disk.Names();
    if (c.saved) {
      ASSERT_EQ(code, gcm::GCM_OK) << err.str();
      EXPECT_EQ(zrtest::TextOrMissing(map), c.mapAfter);
      EXPECT_EQ(names, (std::set<std::string>{Res(c.voi, ".gcm"), Res(c.voi, ".log"),
                                              Res("Other", ".log")}));
      EXPECT_NE(zrtest::TextOrMissing(log), earlierLog);
      continue;
    }
    EXPECT_EQ(code, gcm::GCM_TERMINAL_ERROR);
    EXPECT_EQ(zrtest::TextOrMissing(log), earlierLog);
    for (const std::string& line : report.lines())
      EXPECT_EQ(line.find("Written"), std::string::npos) << line;
    if (!c.mapAfter.empty()) {
      EXPECT_EQ(err.str(), "Could not write the GCM map file '" + map + "'");
      EXPECT_EQ(zrtest::TextOrMissing(map), c.mapAfter);
      EXPECT_EQ(names, (std::set<std::string>{Res(c.voi, ".gcm"), Res(c.voi, ".log")}));
      continue;
    }
    const std::vector<std::string> held = earlierAside(disk, c.voi);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(err.str(), "Could not write the GCM map file '" + map +
                             "'; the earlier map stays as '" + (disk / held[0]) +
                             "': Read-only file system");
    EXPECT_EQ(names, (std::set<std::string>{held[0], Res(c.voi, ".log")}));
  }
}

// A map named by a link is not followed: the link itself waits aside while the host saves, so
// the new map stands as a plain file under the link's name and the file the link named is left
// as it was; a save that fails gives the link back.
TEST(GcmEarlierFile, AMapNamedByALinkIsSavedAsAPlainFileAndTheLinkedFileIsLeft) {
  zrtest::TempDir dir("gcm_earlier");
  zrtest::WriteFileText(dir / "kept.gcm", "the linked map");
  fs::create_symlink("kept.gcm", dir.path() / "res_Ref.gcm");
  const std::string map = dir / "res_Ref.gcm";
  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "the save succeeds" : "the save fails");
    {
      gcm::EarlierFile earlier(map);
      EXPECT_FALSE(fs::exists(fs::symlink_status(map)));
      if (saved) {
        zrtest::WriteFileText(map, "the new map");
        earlier.drop();
      } else {
        EXPECT_EQ(earlier.putBack(), "");
      }
    }
    EXPECT_EQ(fs::is_symlink(map), !saved);
    EXPECT_EQ(zrtest::ReadFileText(map), saved ? "the new map" : "the linked map");
    EXPECT_EQ(zrtest::ReadFileText(dir / "kept.gcm"), "the linked map");
    EXPECT_EQ(zrtest::NamesIn(dir.path()), (std::set<std::string>{"kept.gcm", "res_Ref.gcm"}));
  }
}

}  // namespace
