// POIs and surface maps of the stand-in host, called the way a module calls them.
#include "zrsim/surfaces.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "stand_in_host.h"
#include "zrfiles/container.h"
#include "zrfiles/npy.h"

namespace {
namespace fs = std::filesystem;

// A mesh of n vertices (their coordinates do not matter here).
int addMesh(const std::string& name, int vertices) {
  // Each vertex takes three floats, so 40 vertices give 120 coordinates; the returned value is
  // what the last test offsets by one to reach the next mesh added.
  return zrsim::addSRF({name, std::vector<float>(3 * vertices, 0.5f)});
}

// Value v of map m is offset + 10m + 0.25v, so mapsOf(3, 4, 100) puts 120.75 at map 2, vertex 3;
// these sums are exact in float, so the tests compare them with plain equality.
zrsim::SurfaceMapSet mapsOf(int count, int vertices, float offset) {
  zrsim::SurfaceMapSet set;
  for (int m = 0; m < count; ++m) {
    zrsim::SurfaceMap map{"S" + std::to_string(m + 1) + " : A", {}};
    for (int v = 0; v < vertices; ++v) map.values.push_back(offset + 10.0f * m + 0.25f * v);
    set.maps.push_back(std::move(map));
  }
  return set;
}

// The static string keeps the returned reference valid, but each call overwrites it; it needs at
// least one logged call, since back() on an empty log is undefined.
const std::string& lastNote() {
  static std::string note;
  note = zrsim::documentCallLog().back().note;
  return note;
}

TEST_F(StandInHost, POIsOfZeroAndFiveVerticesThroughTheExports) {
  addMesh("lh.srf", 40);
  zrsim::POISet set;
  // The "outside" POI holds 39, the mesh's last valid index, plus 40 and -1, which are the two
  // indices the note counts.
  set.pois = {{"empty", {}}, {"five", {3, 1, 4, 1, 5}}, {"outside", {39, 40, -1}}};
  ASSERT_TRUE(zrsim::writePOISet("set.poi.zrc", set));

  POIs_Header header;
  POI_Header poi;
  EXPECT_EQ(zrGetPOIs(&header), 0);  // nothing loaded
  EXPECT_EQ(lastNote(), "no POIs loaded");
  EXPECT_EQ(zrLoadPOIs("set.poi.zrc"), 1);
  // Indices outside the mesh are kept as stored and noted.
  EXPECT_EQ(lastNote(),
            "POI \"outside\": 2 vertex indices outside the current mesh of 40 vertices "
            "(the first 40)");
  // Only the "outside" POI draws a note, so the POI with no vertices and the one with a repeated
  // vertex load without remark.
  ASSERT_EQ(zrGetPOIs(&header), 1);
  EXPECT_EQ(header.NrOfPOIs, 3);
  // The stored name is the given relative name resolved against the work folder.
  EXPECT_EQ(std::string(header.POIFileName), (workdir_ / "set.poi.zrc").string());

  struct Expected {
    int index;
    const char* name;
    std::vector<int> vertices;
  };
  const Expected expected[] = {
      {0, "empty", {}}, {1, "five", {3, 1, 4, 1, 5}}, {2, "outside", {39, 40, -1}}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    // Filling with 0x5a makes any field the getter leaves unwritten show up as garbage instead of
    // a lucky zero.
    std::memset(&poi, 0x5a, sizeof poi);
    const int* vertices = zrGetPOI(e.index, &poi);
    ASSERT_NE(vertices, nullptr);  // an empty POI is an empty block, not null
    EXPECT_STREQ(poi.Name, e.name);
    ASSERT_EQ(poi.NrOfVertices, static_cast<int>(e.vertices.size()));
    EXPECT_EQ(std::vector<int>(vertices, vertices + poi.NrOfVertices), e.vertices);
  }
  // Both one below the first and one past the last of the three POIs; a failed call must still
  // clear the count and the name.
  for (int bad : {-1, 3}) {
    SCOPED_TRACE(bad);
    std::memset(&poi, 0x5a, sizeof poi);
    EXPECT_EQ(zrGetPOI(bad, &poi), nullptr);
    EXPECT_EQ(poi.NrOfVertices, 0);
    EXPECT_STREQ(poi.Name, "");
    EXPECT_EQ(lastNote(), "no POI " + std::to_string(bad) + " among 3");
  }

  // "poi:1" selects the POI at index 1, the five-vertex one, and writes its indices as a
  // one-dimensional int32 array.
  ASSERT_TRUE(zrsim::exportNpy("poi:1", "five.npy"));
  zrfiles::Array exported;
  std::string error;
  ASSERT_TRUE(zrfiles::readNpy(folder_ / "five.npy", exported, error)) << error;
  EXPECT_EQ(exported.dtype, zrfiles::DType::Int32);
  EXPECT_EQ(exported.shape, (std::vector<std::int64_t>{5}));
  zrsim::POI back;
  ASSERT_TRUE(zrsim::readPOIVertices("five.npy", back));
  EXPECT_EQ(back.vertices, expected[1].vertices);
  // Index 3 is one past the last POI, so this export fails; it is the only thing the test adds to
  // errors(), because the export calls leave notes and not errors.
  EXPECT_FALSE(zrsim::exportNpy("poi:3", "x.npy"));
  EXPECT_EQ(zrsim::errors().size(), 1u);
}

TEST_F(StandInHost, RefusedPOIFilesLeaveTheSetAsItWas) {
  ASSERT_TRUE(zrsim::writePOISet("good.zrc", {{{"P1", {1, 2}}}}));
  ASSERT_EQ(zrLoadPOIs("good.zrc"), 1);
  ASSERT_TRUE(
      zrsim::writePOISet("long.zrc", {{{std::string(sizeof(POI_Header::Name), 'n'), {1}}}}));
  // Five bytes with a NUL at position 1, so a C copy of the name would stop after "P".
  ASSERT_TRUE(zrsim::writePOISet("nul.zrc", {{{std::string("P\0one", 5), {1}}}}));
  // Containers the writer would not make: vertices of another type or shape, an array missing.
  zrfiles::Container container;
  container.kind = "POI set";
  container.fields["names"] = {"P1"};
  // The arrays are cleared on each call so one case's array never leaks into the next; an empty
  // shape writes no array at all.
  const auto write = [&](const char* name, const zrfiles::Array& array) {
    container.arrays.clear();
    if (!array.shape.empty()) container.arrays["poi_0"] = array;
    std::string error;
    ASSERT_TRUE(zrfiles::writeContainer(folder_ / name, container, error)) << error;
  };
  write("floats.zrc", zrfiles::makeArray(zrfiles::DType::Float32, {2}, std::vector<float>{1, 2}));
  write("pairs.zrc", zrfiles::makeArray(zrfiles::DType::Int32, {1, 2}, std::vector<int>{1, 2}));
  write("missing_array.zrc", {});
  container.kind = "VOI set";
  write("voi.zrc", zrfiles::makeArray(zrfiles::DType::Int32, {1}, std::vector<int>{1}));
  // The name alone already fills the POIFileName field before the work folder is put in front of
  // it.
  const std::string longPath = std::string(sizeof(POIs_Header::POIFileName), 'p') + ".zrc";

  const struct {
    std::string file;
    const char* note;
  } cases[] = {
      {"long.zrc", "POI 0 has no name that fits"},
      {"nul.zrc", "POI 0 has no name that fits"},
      {"floats.zrc", "needs an array \"poi_0\" of shape (n,), <i4"},
      {"pairs.zrc", "needs an array \"poi_0\" of shape (n,), <i4"},
      {"missing_array.zrc", "needs an array \"poi_0\""},
      {"voi.zrc", "not a POI set"},
      {"missing.zrc", "No such file"},
      {longPath, "does not fit the host's POI record"},
  };
  POIs_Header header;
  // Each refused file returns 0 and leaves the good.zrc set, its one POI and its file name in
  // place.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(zrLoadPOIs(c.file.c_str()), 0);
    EXPECT_NE(lastNote().find(c.note), std::string::npos) << lastNote();
    ASSERT_EQ(zrGetPOIs(&header), 1);
    EXPECT_EQ(header.NrOfPOIs, 1);
    EXPECT_EQ(std::string(header.POIFileName), (workdir_ / "good.zrc").string());
  }
  // Refusals through the export only leave notes; the same refusal through the control API on the
  // next line is counted as an error.
  EXPECT_TRUE(zrsim::errors().empty());
  EXPECT_FALSE(zrsim::loadPOIs("voi.zrc"));  // through the control API: a setup error
  EXPECT_EQ(zrsim::errors().size(), 1u);
}

TEST_F(StandInHost, SurfaceMapsBelongToTheCurrentMesh) {
  SMPs_Header header;
  SMP_Header map;
  ASSERT_TRUE(zrsim::writeSurfaceMapSet("three.zrc", mapsOf(2, 3, 0.0f)));
  ASSERT_TRUE(zrsim::writeSurfaceMapSet("four.zrc", mapsOf(3, 4, 100.0f)));

  // No mesh: every call fails and is noted.
  EXPECT_EQ(zrLoadSMPsToCurrentSRF("three.zrc"), 0);
  EXPECT_EQ(lastNote(), "no mesh loaded");
  EXPECT_EQ(zrGetSMPsOfCurrentSRF(&header), 0);
  EXPECT_EQ(zrDeleteSMPsOfCurrentSRF(), 0);

  addMesh("lh.srf", 3);
  addMesh("rh.srf", 4);
  // Two meshes exist, the first still current, and neither has maps yet.
  EXPECT_EQ(zrGetSMPsOfCurrentSRF(&header), 0);  // a mesh without maps
  EXPECT_EQ(lastNote(), "no surface maps on the current mesh");
  ASSERT_EQ(zrLoadSMPsToCurrentSRF("three.zrc"), 1);  // onto the first mesh
  ASSERT_EQ(zrSetCurrentSRF(1), 1);
  EXPECT_EQ(zrGetSMPsOfCurrentSRF(&header), 0);       // the second has none
  // The maps have 3 values each, and the mesh they would join has 4 vertices.
  EXPECT_EQ(zrLoadSMPsToCurrentSRF("three.zrc"), 0);  // 3 vertices do not fit 4
  EXPECT_EQ(lastNote(),
            (workdir_ / "three.zrc").string() + ": maps of 3 vertices do not fit a mesh of 4");
  ASSERT_EQ(zrLoadSMPsToCurrentSRF("four.zrc"), 1);

  const struct {
    int mesh, maps, vertices;
    const char* file;
    float offset;
  } meshes[] = {{0, 2, 3, "three.zrc", 0.0f}, {1, 3, 4, "four.zrc", 100.0f}};
  for (const auto& m : meshes) {
    SCOPED_TRACE(m.file);
    ASSERT_EQ(zrSetCurrentSRF(m.mesh), 1);
    // Poisoning the header shows whether every field is written on success.
    std::memset(&header, 0x5a, sizeof header);
    ASSERT_EQ(zrGetSMPsOfCurrentSRF(&header), 1);
    EXPECT_EQ(header.NrOfMaps, m.maps);
    EXPECT_EQ(header.NrOfVertices, m.vertices);
    EXPECT_EQ(std::string(header.SMPFileName), (workdir_ / m.file).string());
    for (int i = 0; i < m.maps; ++i) {
      const float* values = zrGetSMPOfCurrentSRF(i, &map);
      ASSERT_NE(values, nullptr);
      EXPECT_EQ(std::string(map.MapName), "S" + std::to_string(i + 1) + " : A");
      for (int v = 0; v < m.vertices; ++v)
        EXPECT_EQ(values[v], m.offset + 10.0f * i + 0.25f * v) << "map " << i << " vertex " << v;
    }
    // -1 and m.maps lie just outside the valid range 0 to m.maps - 1.
    for (int bad : {-1, m.maps}) {
      std::memset(&map, 0x5a, sizeof map);
      EXPECT_EQ(zrGetSMPOfCurrentSRF(bad, &map), nullptr);
      ASSERT_NE(map.MapName, nullptr);  // a plug-in copying the name finds an empty one
      EXPECT_STREQ(map.MapName, "");
    }
  }

  // Exports of the current mesh's maps.
  ASSERT_TRUE(zrsim::exportNpy("smps", "all.npy"));
  // "smp:2" is the third map of the current mesh, which at this point is mesh 1, the one loaded
  // from four.zrc.
  ASSERT_TRUE(zrsim::exportNpy("smp:2", "third.npy"));
  zrsim::SurfaceMapSet back;
  // Three names for the three rows of the exported array, each row becoming one map.
  ASSERT_TRUE(zrsim::readSurfaceMaps("all.npy", {"a", "b", "c"}, back));
  const auto expected = mapsOf(3, 4, 100.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back.maps[i].values, expected.maps[i].values);
  zrfiles::Array third;
  std::string error;
  ASSERT_TRUE(zrfiles::readNpy(folder_ / "third.npy", third, error)) << error;
  EXPECT_EQ(third.shape, (std::vector<std::int64_t>{4}));
  // 16 bytes are the four float values of the four-vertex map.
  EXPECT_EQ(std::memcmp(third.bytes.data(), expected.maps[2].values.data(), 16), 0);

  // Deleting empties the current mesh's set only.
  EXPECT_EQ(zrDeleteSMPsOfCurrentSRF(), 1);
  EXPECT_EQ(zrGetSMPsOfCurrentSRF(&header), 0);
  // The current mesh now has no maps, so this export fails; it is the single error counted below.
  EXPECT_FALSE(zrsim::exportNpy("smp:0", "x.npy"));
  ASSERT_EQ(zrSetCurrentSRF(0), 1);
  // Mesh 0 keeps the maps it was given from three.zrc.
  EXPECT_EQ(zrGetSMPsOfCurrentSRF(&header), 1);
  EXPECT_EQ(zrsim::errors().size(), 1u);  // the export of nothing
}

TEST_F(StandInHost, RefusedSurfaceMapFilesChangeNothing) {
  addMesh("lh.srf", 2);
  ASSERT_TRUE(zrsim::writeSurfaceMapSet("good.zrc", mapsOf(1, 2, 0.0f)));
  ASSERT_EQ(zrLoadSMPsToCurrentSRF("good.zrc"), 1);

  zrsim::SurfaceMapSet nul = mapsOf(1, 2, 0.0f);
  // Four bytes with a NUL in the middle.
  nul.maps[0].name = std::string("S1\0A", 4);
  ASSERT_TRUE(zrsim::writeSurfaceMapSet("nul.zrc", nul));
  zrsim::SurfaceMapSet longName = mapsOf(1, 2, 0.0f);
  // ZR_MAX_TEXT characters leave no room for the NUL, so the host refuses the name; one fewer
  // fits, as the end of the test shows.
  longName.maps[0].name = std::string(ZR_MAX_TEXT, 'n');
  ASSERT_TRUE(zrsim::writeSurfaceMapSet("long.zrc", longName));
  zrfiles::Container container;
  container.kind = "surface-map set";
  // Two names are given, so an array with any other row count does not match them.
  container.fields["names"] = {"a", "b"};
  const auto write = [&](const char* name, const zrfiles::Array& maps) {
    container.arrays["maps"] = maps;
    std::string error;
    ASSERT_TRUE(zrfiles::writeContainer(folder_ / name, container, error)) << error;
  };
  // One row of maps against two names.
  write("names.zrc", zrfiles::makeArray(zrfiles::DType::Float32, {1, 2}, std::vector<float>{1, 2}));
  // Int32 values where float32 maps are expected.
  write("ints.zrc",
        zrfiles::makeArray(zrfiles::DType::Int32, {2, 2}, std::vector<int>{1, 2, 3, 4}));
  // A one-dimensional array with no rows of maps.
  write("flat.zrc",
        zrfiles::makeArray(zrfiles::DType::Float32, {4}, std::vector<float>{1, 2, 3, 4}));

  const struct {
    const char* file;
    const char* note;
  } cases[] = {
      {"nul.zrc", "map 0 has no name the host can hold"},
      {"long.zrc", "map 0 has no name the host can hold"},
      {"names.zrc", "not a surface-map set"},
      {"ints.zrc", "not a surface-map set"},
      {"flat.zrc", "not a surface-map set"},
      {"missing.zrc", "No such file"},
  };
  SMPs_Header header;
  SMP_Header map;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(zrLoadSMPsToCurrentSRF(c.file), 0);
    EXPECT_NE(lastNote().find(c.note), std::string::npos) << lastNote();
    ASSERT_EQ(zrGetSMPsOfCurrentSRF(&header), 1);
    EXPECT_EQ(header.NrOfMaps, 1);
    // The ternary avoids reading map.MapName after a failed call, turning a failure into a plain
    // mismatch.
    EXPECT_STREQ(zrGetSMPOfCurrentSRF(0, &map) != nullptr ? map.MapName : "", "S1 : A");
  }
  // The longest name the host holds, with its NUL, is taken.
  longName.maps[0].name.pop_back();
  ASSERT_TRUE(zrsim::writeSurfaceMapSet("longest.zrc", longName));
  ASSERT_EQ(zrLoadSMPsToCurrentSRF("longest.zrc"), 1);
  ASSERT_NE(zrGetSMPOfCurrentSRF(0, &map), nullptr);
  // ZR_MAX_TEXT - 1 characters plus the NUL fill the host's text bound exactly.
  EXPECT_EQ(std::strlen(map.MapName), ZR_MAX_TEXT - 1);

  // The control API refuses what the export refuses, and maps of unequal length.
  EXPECT_TRUE(zrsim::errors().empty());
  EXPECT_FALSE(zrsim::loadSurfaceMaps("ints.zrc"));
  EXPECT_FALSE(zrsim::loadSurfaceMaps("good.zrc", 5));  // no such document
  zrsim::SurfaceMapSet ragged = mapsOf(2, 2, 0.0f);
  ragged.maps[1].values.pop_back();
  EXPECT_FALSE(zrsim::writeSurfaceMapSet("ragged.zrc", ragged));
  EXPECT_FALSE(zrsim::readSurfaceMaps("missing.npy", {}, ragged));
  // The four errors come from the int data, the missing document, the ragged set and the missing
  // npy file.
  EXPECT_EQ(zrsim::errors().size(), 4u);
}

TEST_F(StandInHost, SurfaceMapsFromNpyLoadOntoAMeshByDocument) {
  zrfiles::Array maps{zrfiles::DType::Float32, {2, 3}, {}};
  // The NaN sits in the second row and is checked with isnan, because NaN never compares equal to
  // itself.
  const std::vector<float> values{1.5f, -2.0f, 0.0f, 4.0f, NAN, 6.25f};
  maps = zrfiles::makeArray(zrfiles::DType::Float32, {2, 3}, values);
  std::string error;
  ASSERT_TRUE(zrfiles::writeNpy(folder_ / "maps.npy", maps, error)) << error;
  zrsim::SurfaceMapSet set;
  // Two rows with one name are refused, and the refusal is recorded as an error.
  EXPECT_FALSE(zrsim::readSurfaceMaps("maps.npy", {"only one name"}, set));
  ASSERT_TRUE(zrsim::readSurfaceMaps("maps.npy", {"A_1", "A_2"}, set));
  ASSERT_TRUE(zrsim::writeSurfaceMapSet("maps.zrc", set));

  zrsim::addDocument("VMR");
  const int lh = addMesh("lh.srf", 3);
  addMesh("rh.srf", 3);
  // Document 0 is the VMR added first.
  EXPECT_FALSE(zrsim::loadSurfaceMaps("maps.zrc", 0));      // a VMR is not a mesh
  ASSERT_TRUE(zrsim::loadSurfaceMaps("maps.zrc", lh + 1));  // the second mesh, not current
  SMPs_Header header;
  // The current mesh is still the first, which got no maps.
  EXPECT_EQ(zrGetSMPsOfCurrentSRF(&header), 0);
  ASSERT_EQ(zrSetCurrentSRF(1), 1);
  ASSERT_EQ(zrGetSMPsOfCurrentSRF(&header), 1);
  SMP_Header map;
  const float* second = zrGetSMPOfCurrentSRF(1, &map);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(map.MapName, "A_2");
  EXPECT_EQ(second[0], 4.0f);
  EXPECT_TRUE(std::isnan(second[1]));
  EXPECT_EQ(second[2], 6.25f);
  // The two errors are the one-name read and the load onto the VMR.
  EXPECT_EQ(zrsim::errors().size(), 2u);
}

}  // namespace
