// zrsynth mdss: its files load into the stand-in host as the plug-in finds them, the names
// carry the study and class the truth gives, and maps of one class are more alike than maps of
// different classes. zrsynth mdss-summary's distances against a hand-made transcript.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "MDSSLabels.h"
#include "mdss_test_support.h"
#include "synth/mdss.h"
#include "zr/host_api.h"
#include "zr/host_records.h"
#include "zrsim/analysis.h"
#include "zrsim/surfaces.h"

namespace mdss_test {
namespace {

using nlohmann::json;

// json::parse throws if the stream is empty or does not hold valid JSON.
json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  return json::parse(in);
}

// Every map's name and values as the host hands them out.
struct HostMaps {
  // Kept in parallel with values: entry m of both belongs to map m, in the host's order.
  std::vector<std::string> names;
  // Widened to long double so that PearsonLD works on the same precision for volume and surface
  // maps.
  std::vector<std::vector<long double>> values;
};

HostMaps VolumeMaps() {
  HostMaps maps;
  NR_VMPs_Header set{};
  EXPECT_NE(zrGetNRVMPsOfCurrentVMR(&set), nullptr);
  // Voxels per map: the extent of each axis divided by the resolution, multiplied together. For
  // example, extents of 0 to 30 at resolution 3 give 10 × 10 × 10 = 1000 values.
  const int n = (set.XEnd - set.XStart) / set.Resolution *
                ((set.YEnd - set.YStart) / set.Resolution) *
                ((set.ZEnd - set.ZStart) / set.Resolution);
  for (int m = 0; m < set.NrOfMaps; ++m) {
    NR_VMP_Header header{};
    // The call fills the map's header, which gives the name, and returns its n floats.
    const float* data = zrGetNRVMPOfCurrentVMR(m, &header);
    maps.names.emplace_back(header.MapName);
    maps.values.emplace_back(data, data + n);
  }
  return maps;
}

HostMaps SurfaceMaps() {
  HostMaps maps;
  SMPs_Header set{};
  // A nonzero return means the current surface has a map set, which fills set.NrOfMaps and
  // set.NrOfVertices.
  EXPECT_NE(zrGetSMPsOfCurrentSRF(&set), 0);
  for (int m = 0; m < set.NrOfMaps; ++m) {
    SMP_Header header{};
    const float* data = zrGetSMPOfCurrentSRF(m, &header);
    maps.names.emplace_back(header.MapName);
    // A surface map holds one value per vertex of the mesh.
    maps.values.emplace_back(data, data + set.NrOfVertices);
  }
  return maps;
}

// Names against the truth, then the mean |r| of same-class pairs against different-class ones.
void ExpectLabelledAndSeparated(const HostMaps& maps, const json& truth, const std::string& file) {
  // at() throws if the truth has no entry for this file. The entries are in the same order as the
  // host's maps.
  const json& expected = truth.at("maps").at(file);
  ASSERT_EQ(maps.names.size(), expected.size());
  long double same = 0, different = 0;
  int nSame = 0, nDifferent = 0;
  for (std::size_t m = 0; m < maps.names.size(); ++m) {
    EXPECT_EQ(maps.names[m], expected[m].at("name").get<std::string>());
    // The name must split into study and class label, or the map cannot be matched to its class.
    const auto label = mdss::splitLabel(maps.names[m]);
    ASSERT_TRUE(label) << maps.names[m];
    EXPECT_EQ(label->label, truth["classes"][expected[m]["class"].get<int>()].get<std::string>());
    const std::string study = truth["studies"][expected[m]["study"].get<int>()];
    // The trial form numbers the studies from 1.
    EXPECT_TRUE(label->study == study + " " ||
                label->study == std::to_string(expected[m]["study"].get<int>() + 1))
        << label->study;
    // Starting at m + 1 counts each unordered pair once and skips a map paired with itself.
    for (std::size_t k = m + 1; k < maps.names.size(); ++k) {
      const long double r = std::fabs(PearsonLD(maps.values[m], maps.values[k]));
      if (expected[m]["class"] == expected[k]["class"])
        same += r, ++nSame;
      else
        different += r, ++nDifferent;
    }
  }
  ASSERT_GT(nSame, 0);
  ASSERT_GT(nDifferent, 0);
  // Same-class maps must be more alike on average by a margin of at least 0.3 in mean |r|.
  EXPECT_GT(same / nSame, different / nDifferent + 0.3L);
}

TEST(ZrsynthMdss, FilesLoadIntoTheHostLabelledAsTheTruthSays) {
  zrtest::TempDir dir("zrsynth_mdss");
  const zrtest::ProgramRun run =
      zrtest::RunProgram(std::string(ZRSYNTH_PROGRAM) +
                             " mdss --out m --studies 3 --classes 2 --dims 5,4,3 --vertices 30",
                         dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const json truth = ReadJson(dir.path() / "m_truth.json");

  // The host is reset and pointed at the program's folder before access is set up, so the loads
  // below resolve files there.
  zrsim::reset();
  zrsim::setWorkdir(dir.path().string());
  ASSERT_TRUE(InitZRAccess());
  zrsim::SRF mesh;
  ASSERT_TRUE(zrsim::readVertices(dir / "m_mesh.npy", mesh));
  EXPECT_EQ(mesh.vertices.size(), 90u);
  // A surface and a volume document are opened first so that both the .smp and the .vmp maps have
  // a document to load into.
  ASSERT_GE(zrsim::addSRF(mesh), 0);
  ASSERT_GE(zrsim::addDocument("VMR"), 0);
  // Both naming forms are loaded in turn and must both split into the study and class the truth
  // gives.
  for (const char* form : {"study", "trial"}) {
    SCOPED_TRACE(form);
    const std::string vmp = std::string("m_") + form + ".vmp",
                      smp = std::string("m_") + form + ".smp";
    ASSERT_TRUE(zrsim::loadMapSet(dir / vmp));
    ExpectLabelledAndSeparated(VolumeMaps(), truth, vmp);
    ASSERT_TRUE(zrsim::loadSurfaceMaps(dir / smp));
    ExpectLabelledAndSeparated(SurfaceMaps(), truth, smp);
  }
  // The mask fits the maps; the regions hold what the truth lists.
  EXPECT_TRUE(zrsim::loadMask(1, dir / "m_mask.zrc"));
  ASSERT_TRUE(zrsim::loadVOIs(dir / "m_vois.zrc"));
  VOI_Header voi{};
  ASSERT_NE(zrGetVOI(0, &voi), nullptr);
  EXPECT_EQ(std::string(voi.Name), "Block");
  EXPECT_EQ(std::size_t(voi.NrOfVoxels), truth["regions"]["Block"].size());
  ASSERT_TRUE(zrsim::loadPOIs(dir / "m_pois.zrc"));
  POI_Header poi{};
  const int* vertices = zrGetPOI(0, &poi);
  ASSERT_NE(vertices, nullptr);
  EXPECT_EQ(std::vector<int>(vertices, vertices + poi.NrOfVertices),
            truth["regions"]["Patch"].get<std::vector<int>>());
  // gtest streams the message only when the expectation fails, so front() is called only when
  // there is at least one error.
  EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
}

TEST(ZrsynthMdss, SummaryMeasuresDistancesWithinAndBetweenClasses) {
  zrtest::TempDir dir("mdss_summary");
  // Four maps: classes 0, 1, 0, 1 at the corners of a 3 x 4 rectangle, in map order.
  json truth;
  truth["maps"]["s.vmp"] = json::array();
  // Classes alternate 0, 1, 0, 1, so maps 0 and 2 share a class, and so do maps 1 and 3.
  for (int m = 0; m < 4; ++m) truth["maps"]["s.vmp"].push_back({{"class", m % 2}});
  const std::vector<float> x = {0, 3, 0, 3}, y = {0, 0, 4, 4};
  json transcript;
  transcript["plots"] = json::array(
      {{{"title", "by class"},
        {"calls", {{{"call", "zrPlotPoints"}, {"arguments", {4, x, y, "Faces"}}}}}},
       {{"title", "all maps"},
        {"calls", {{{"call", "zrPlotPoints"}, {"arguments", {4, x, y, "Unclassified"}}}}}}});
  std::ofstream(dir / "t.json") << transcript.dump();
  std::ofstream(dir / "truth.json") << truth.dump();
  // The map file name selects the truth entry whose classes are paired with the plotted points.
  const auto summaries = zr::synth::SummariseMdss(dir / "t.json", dir / "truth.json", "s.vmp");
  ASSERT_EQ(summaries.size(), 1u);
  // Only one summary comes back, the all-maps plot, even though the transcript holds two plots.
  EXPECT_EQ(summaries[0].title, "all maps");
  EXPECT_EQ(summaries[0].points, 4);
  // Within: (0,0)-(0,4) and (3,0)-(3,4), 4 each; between: 3, 5, 5, 3.
  EXPECT_DOUBLE_EQ(summaries[0].within, 4.0);
  // Between-class mean is (3 + 5 + 5 + 3) / 4 = 4, the same as within, so the classes do not
  // separate.
  EXPECT_DOUBLE_EQ(summaries[0].between, 4.0);
  EXPECT_FALSE(summaries[0].Separates());
  // A map file with no entry in the truth throws rather than giving a summary.
  EXPECT_THROW(zr::synth::SummariseMdss(dir / "t.json", dir / "truth.json", "other.vmp"),
               std::runtime_error);
}

}  // namespace
}  // namespace mdss_test
