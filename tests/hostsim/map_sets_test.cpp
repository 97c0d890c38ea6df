// The volume maps of the current VMR, called the way the modules call them: created over a
// box, filled in place, their records applied, saved, loaded, added to and shrunk.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "stand_in_host.h"
#include "zrfiles/container.h"

namespace {
namespace fs = std::filesystem;

// Every map block made over box() holds exactly this many floats, for any start, since the box
// always spans 12 per axis; the loops that fill, zero or index data[0..63] rely on it, so changing
// the span in box() means changing this too.
constexpr int kVoxels = 64;  // box 0..12 at resolution 3: 4 x 4 x 4

// Each test starts with one VMR document, "anat.vmr", added as document 0; every NR-VMP call acts
// on the current VMR, and adding another document makes that one current, as the refusal test
// shows.
class HostMaps : public StandInHost {
 protected:
  void SetUp() override {
    // The base set-up runs first so the host starts from its reset state before the VMR is added.
    StandInHost::SetUp();
    ASSERT_GE(zrsim::addDocument("VMR", "anat.vmr"), 0);
  }

  // Fills every byte of the record with 0x5a first, so a field the host read besides the box and
  // the resolution would carry that junk into the results. A start of 3 gives the box 3..15, the
  // same 4 x 4 x 4 voxels over another place, which the add call refuses to join with a set at 0.
  static NR_VMPs_Header box(int start = 0) {
    NR_VMPs_Header set;
    std::memset(&set, 0x5a, sizeof set);  // only the box and the resolution are read
    set.XStart = set.YStart = set.ZStart = start;
    set.XEnd = set.YEnd = set.ZEnd = start + 12;
    set.Resolution = 3;
    return set;
  }

  // Creates `maps` maps of 5 time points and 2 extras whose values tell map, voxel and slot
  // apart, names them and saves the set.
  static void makeSet(int maps, const std::string& path, const std::string& prefix, int start = 0) {
    // The set is created on the current VMR and stays its set after the save, so callers that want
    // no set must delete it.
    NR_VMPs_Header set = box(start);
    ASSERT_EQ(zrCreateNRVMPsForCurrentVMR(maps, 5, 2, &set), 1);
    for (int m = 0; m < maps; ++m) {
      NR_VMP_Header map;
      // Writes through the returned data pointer and through the record's time-course and extra
      // arrays change the host's map in place.
      float* data = zrGetNRVMPOfCurrentVMR(m, &map);
      ASSERT_NE(data, nullptr);
      // Slots 100+t and 200+e keep time points and extras apart from voxels 0..63, so a value read
      // back shows which block it came from.
      for (int v = 0; v < kVoxels; ++v) data[v] = value(prefix, m, v);
      for (int t = 0; t < 5; ++t) map.TimeCourseValues[t] = value(prefix, m, 100 + t);
      for (int e = 0; e < 2; ++e) map.ExtraValues[e] = value(prefix, m, 200 + e);
      // The longest name made here is "SSS" plus one digit, well under ZR_MAX_TEXT.
      std::strcpy(map.MapName, (prefix + std::to_string(m)).c_str());
      map.MapType = 101;
      // Applies the filled record to map m, so its type of 101 and its name reach the saved file.
      ASSERT_EQ(zrSetNRVMPParametersOfCurrentVMR(m, &map), 1);
    }
    ASSERT_EQ(zrSaveNRVMPsOfCurrentVMR(path.c_str()), 1);
  }

  // The prefix length counts thousands, the map hundreds and the slot units, e.g. prefix "SS", map
  // 1, slot 104 gives (2000 + 300 + 104) * 0.5 = 1202. Slots stay below 300 and maps below 3, so
  // no two differ only in one part, and every value is half an integer under 2^24, exact in float.
  static float value(const std::string& prefix, int map, int slot) {
    return static_cast<float>(prefix.size() * 1000 + map * 300 + slot) * 0.5f;
  }

  // Lists the current set's map names in order, or the one entry "(none)" when the current VMR has
  // no set.
  static std::vector<std::string> names() {
    std::vector<std::string> result;
    NR_VMPs_Header set;
    if (zrGetNRVMPsOfCurrentVMR(&set) == nullptr) return {"(none)"};
    for (int m = 0; m < set.NrOfMaps; ++m) {
      NR_VMP_Header map;
      // The index is below NrOfMaps, so the call finds the map and fills its record.
      zrGetNRVMPOfCurrentVMR(m, &map);
      result.push_back(map.MapName);
    }
    return result;
  }
};

TEST_F(HostMaps, CreatedBlocksHaveExactlyTheirSizes) {
  NR_VMPs_Header set = box();
  set.NrOfExtraMapNames = 7;  // the third argument decides, not this field
  ASSERT_EQ(zrCreateNRVMPsForCurrentVMR(3, 5, 2, &set), 1);
  // Overwriting the record with junk before the get makes every following check prove the get
  // filled that field, not that box() left it there.
  std::memset(&set, 0x5a, sizeof set);
  ASSERT_NE(zrGetNRVMPsOfCurrentVMR(&set), nullptr);
  EXPECT_EQ(set.NrOfMaps, 3);
  // Two extra-name buffers, following the extras argument of 2.
  EXPECT_EQ(set.NrOfExtraMapNames, 2);
  // Empty because the set was created, never saved or loaded.
  EXPECT_STREQ(set.VMPFileName, "");
  EXPECT_EQ(set.XEnd, 12);
  EXPECT_EQ(set.Resolution, 3);
  // Every name buffer takes ZR_MAX_TEXT bytes.
  ASSERT_NE(set.ExtraMapNames, nullptr);
  char* buffers[] = {set.VTCFileName, set.ProtocolFileName, set.VOIFileName, set.ExtraMapNames[0],
                     set.ExtraMapNames[1]};
  for (char* buffer : buffers) {
    ASSERT_NE(buffer, nullptr);
    EXPECT_STREQ(buffer, "");
    // Writing every byte of each buffer, ZR_MAX_TEXT - 1 letters and the terminator, runs past any
    // buffer made shorter, where AddressSanitizer reports it.
    std::memset(buffer, 'n', ZR_MAX_TEXT - 1);
    buffer[ZR_MAX_TEXT - 1] = '\0';
  }
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    NR_VMP_Header map;
    float* data = zrGetNRVMPOfCurrentVMR(m, &map);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(map.TimeCourseValues, nullptr);
    ASSERT_NE(map.ExtraValues, nullptr);
    // A created map starts at zero in each voxel and time point.
    for (int v = 0; v < kVoxels; ++v) EXPECT_EQ(data[v], 0.0f);
    for (int t = 0; t < 5; ++t) EXPECT_EQ(map.TimeCourseValues[t], 0.0f);
    // Each fill covers its whole block, voxels, 5 time points and 2 extras, so a block made too
    // small is overrun.
    std::fill(data, data + kVoxels, 1.0f);
    std::fill(map.TimeCourseValues, map.TimeCourseValues + 5, 2.0f);
    std::fill(map.ExtraValues, map.ExtraValues + 2, 3.0f);
    std::memset(map.MapName, 'm', ZR_MAX_TEXT);  // a name without its end reads to the end
  }
  NR_VMP_Header past;
  // Index 3 is one past the last of three maps; both it and -1 give null, and the call log keeps a
  // note for the refusal.
  EXPECT_EQ(zrGetNRVMPOfCurrentVMR(3, &past), nullptr);
  EXPECT_EQ(zrGetNRVMPOfCurrentVMR(-1, &past), nullptr);
  EXPECT_EQ(zrsim::documentCallLog().back().note, "no map -1 among 3");
  ASSERT_EQ(zrSaveNRVMPsOfCurrentVMR("full.vmp"), 1);
  ASSERT_EQ(zrLoadNRVMPsToCurrentVMR("full.vmp"), 1);
  NR_VMP_Header full;
  ASSERT_NE(zrGetNRVMPOfCurrentVMR(2, &full), nullptr);
  // The comparison takes exactly ZR_MAX_TEXT bytes, so it checks that save and load kept the whole
  // unterminated name and added no terminator inside it.
  EXPECT_EQ(std::string(full.MapName, ZR_MAX_TEXT), std::string(ZR_MAX_TEXT, 'm'));

  // No time points and no extras: no arrays, no extra-name buffers.
  set = box();
  // A second create replaces the three-map set; with 0 time points and 0 extras the record's
  // arrays come back null, so a caller must check them before use.
  ASSERT_EQ(zrCreateNRVMPsForCurrentVMR(1, 0, 0, &set), 1);
  ASSERT_NE(zrGetNRVMPsOfCurrentVMR(&set), nullptr);
  EXPECT_EQ(set.ExtraMapNames, nullptr);
  NR_VMP_Header map;
  ASSERT_NE(zrGetNRVMPOfCurrentVMR(0, &map), nullptr);
  EXPECT_EQ(map.TimeCourseValues, nullptr);
  EXPECT_EQ(map.ExtraValues, nullptr);
  // The refused indexes above are only notes in the call log, not setup errors.
  EXPECT_TRUE(zrsim::errors().empty());
}

// The extra-name buffer is a heap block of exactly ZR_MAX_TEXT bytes: the first byte past it must
// be reported.
TEST_F(HostMaps, AWriteOnePastANameBufferIsCaught) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs AddressSanitizer";
#else
  // The threadsafe style runs the test again from its start in the child, so the set-up and the
  // create happen there too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  NR_VMPs_Header set = box();
  ASSERT_EQ(zrCreateNRVMPsForCurrentVMR(1, 0, 1, &set), 1);
  ASSERT_NE(zrGetNRVMPsOfCurrentVMR(&set), nullptr);
  char* name = set.ExtraMapNames[0];
  // Writing through a volatile pointer keeps the compiler from dropping the out-of-range store.
  EXPECT_DEATH(
      {
        volatile char* at = name;
        at[ZR_MAX_TEXT] = 'x';
      },
      "heap-buffer-overflow");
#endif
}

// Values are picked so any conversion shows: one float step above 0.1f, NaN, infinity, negative
// zero and colours of -1 and the int32 minimum must all come back unchanged after set, save and
// load.
TEST_F(HostMaps, RecordsApplyBitForBitAndSurviveSaveAndLoad) {
  NR_VMPs_Header set = box();
  ASSERT_EQ(zrCreateNRVMPsForCurrentVMR(2, 5, 2, &set), 1);
  ASSERT_NE(zrGetNRVMPsOfCurrentVMR(&set), nullptr);
  // The set's name buffers are written through the pointers the get handed out, then read back
  // after the reload.
  std::strcpy(set.VTCFileName, "run.vtc");
  std::strcpy(set.ProtocolFileName, "run.prt");
  std::strcpy(set.VOIFileName, "regions.voi");
  std::strcpy(set.ExtraMapNames[0], "thres q=0.050");
  std::strcpy(set.ExtraMapNames[1], "thres q=0.010");
  set.DisplayRange1 = -4;
  set.DisplayRange2 = 17;
  // Applies the display range -4 to 17 to the set.
  ASSERT_EQ(zrSetNRVMPsParamsDisplayRange(&set), 1);

  NR_VMP_Header map;
  float* data = zrGetNRVMPOfCurrentVMR(1, &map);
  ASSERT_NE(data, nullptr);
  // Keeps the time-course pointer, since the record's pointer fields are nulled before the record
  // is applied.
  float* timeCourse = map.TimeCourseValues;
  data[63] = -1.25f;
  timeCourse[4] = 8.5f;
  map.ExtraValues[1] = std::numeric_limits<float>::infinity();
  std::strcpy(map.MapName, "Subject A: INST");
  map.MapType = 101;
  // One float step above 0.1f, which a round trip through fewer decimal digits would turn back
  // into 0.1f.
  map.LowerThreshold = std::nextafter(0.1f, 1.0f);
  map.UpperThreshold = std::numeric_limits<float>::quiet_NaN();
  map.DF1 = 12;
  map.DF2 = -3;
  map.DisplaySetting = 3;
  const std::int32_t colours[4] = {zr::pack_rgb(64, 0, 0), zr::pack_rgb(255, 0, 0), -1,
                                   std::numeric_limits<std::int32_t>::min()};
  // The colours are compared byte for byte after the reload, so negative and extreme values must
  // keep their bits.
  std::memcpy(map.Colours, colours, sizeof colours);
  map.UseOwnColours = 1;
  // Negative zero equals 0.0f under ==, so after the reload its sign is checked with signbit
  // instead.
  map.Factor = -0.0f;
  map.Flag = 1;
  map.TimeCourseValues = nullptr;  // pointers in the record are never applied
  map.ExtraValues = nullptr;
  ASSERT_EQ(zrSetNRVMPParametersOfCurrentVMR(1, &map), 1);
  // Keeps the exact threshold that was applied, to compare the reloaded one against it.
  const NR_VMP_Header applied = map;
  ASSERT_EQ(zrSaveNRVMPsOfCurrentVMR("maps.vmp"), 1);
  // After the delete the VMR has no set, so the get returns null.
  ASSERT_EQ(zrDeleteNRVMPsOfCurrentVMR(), 1);
  EXPECT_EQ(zrGetNRVMPsOfCurrentVMR(&set), nullptr);

  set = box();
  ASSERT_EQ(zrCreateNRVMPsForCurrentVMR(1, 0, 0, &set), 1);
  ASSERT_EQ(zrLoadNRVMPsToCurrentVMR("maps.vmp"), 1);  // replaces the set
  {
    ASSERT_NE(zrGetNRVMPsOfCurrentVMR(&set), nullptr);
    // The loaded set records the file's full path in the work folder, not the relative name passed
    // in.
    EXPECT_STREQ(set.VMPFileName, (workdir_ / "maps.vmp").c_str());
    EXPECT_EQ(set.NrOfMaps, 2);
    EXPECT_EQ(set.DisplayRange1, -4);
    EXPECT_EQ(set.DisplayRange2, 17);
    EXPECT_STREQ(set.VTCFileName, "run.vtc");
    EXPECT_STREQ(set.ProtocolFileName, "run.prt");
    EXPECT_STREQ(set.VOIFileName, "regions.voi");
    ASSERT_EQ(set.NrOfExtraMapNames, 2);
    EXPECT_STREQ(set.ExtraMapNames[1], "thres q=0.010");
    NR_VMP_Header read;
    const float* readData = zrGetNRVMPOfCurrentVMR(1, &read);
    ASSERT_NE(readData, nullptr);
    EXPECT_EQ(readData[63], -1.25f);
    // Only voxel 63 was written; the zeros from creation survive the save and the load.
    EXPECT_EQ(readData[0], 0.0f);
    EXPECT_EQ(read.TimeCourseValues[4], 8.5f);
    EXPECT_EQ(read.ExtraValues[1], std::numeric_limits<float>::infinity());
    EXPECT_STREQ(read.MapName, "Subject A: INST");
    EXPECT_EQ(read.MapType, 101);
    EXPECT_EQ(read.LowerThreshold, applied.LowerThreshold);
    EXPECT_TRUE(std::isnan(read.UpperThreshold));
    EXPECT_EQ(read.DF1, 12);
    EXPECT_EQ(read.DF2, -3);
    EXPECT_EQ(read.DisplaySetting, 3);
    EXPECT_EQ(std::memcmp(read.Colours, colours, sizeof colours), 0);
    EXPECT_EQ(read.UseOwnColours, 1);
    EXPECT_TRUE(std::signbit(read.Factor));
    EXPECT_EQ(read.Flag, 1);
  }
  EXPECT_TRUE(zrsim::errors().empty());
}

// The multi-subject pass: load subject 1's two maps, then per later subject add its two and
// delete the one not wanted, so that map k - 1 is subject k's.
TEST_F(HostMaps, LoadAddAndDeleteOneAsTheMultiSubjectPassUsesThem) {
  // Subject k's file holds two maps with a prefix of k letters 'S', so each subject's values
  // differ.
  const int subjects = 3;
  for (int k = 1; k <= subjects; ++k)
    makeSet(2, "s" + std::to_string(k) + ".gcm", std::string(k, 'S'));
  // The same two-map set over the box shifted to start at 3, for the add that must be refused.
  makeSet(2, "shifted.gcm", "X", 3);
  // Both passes start with the VMR holding no set.
  ASSERT_EQ(zrDeleteNRVMPsOfCurrentVMR(), 1);

  for (bool instPass : {true, false}) {
    SCOPED_TRACE(instPass ? "INST" : "dGCM");
    for (int k = 1; k <= subjects; ++k) {
      const std::string file = "s" + std::to_string(k) + ".gcm";
      // Subject 1 is loaded, which replaces whatever set is there, including the previous pass's
      // result; later subjects are added after the maps already present.
      ASSERT_EQ(
          k == 1 ? zrLoadNRVMPsToCurrentVMR(file.c_str()) : zrAddNRVMPsToCurrentVMR(file.c_str()),
          1);
      // For INST, subject 1 gives [1a, 1b] and deleting index 1 leaves [1a]; subject 2 gives [1a,
      // 2a, 2b] and deleting 2 leaves [1a, 2a]. For dGCM, deleting index k - 1 removes the first
      // map of the subject just added, so its second map stays at k - 1.
      ASSERT_EQ(zrDeleteNRVMPMap(instPass ? k : k - 1), 1);
      NR_VMP_Header map;
      ASSERT_NE(zrGetNRVMPOfCurrentVMR(k - 1, &map), nullptr);
      // The name is bounded by ZR_MAX_TEXT and applied to the map by the call that follows.
      std::snprintf(map.MapName, ZR_MAX_TEXT, "Subject %d: %s", k, instPass ? "INST" : "dGCM");
      ASSERT_EQ(zrSetNRVMPParametersOfCurrentVMR(k - 1, &map), 1);
    }
    // A set over another box is refused and nothing changes.
    EXPECT_EQ(zrAddNRVMPsToCurrentVMR("shifted.gcm"), 0);
    // The refusal's note says the boxes differ.
    EXPECT_NE(zrsim::documentCallLog().back().note.find("differ"), std::string::npos);
    const char* kind = instPass ? "INST" : "dGCM";
    EXPECT_EQ(names(), (std::vector<std::string>{std::string("Subject 1: ") + kind,
                                                 std::string("Subject 2: ") + kind,
                                                 std::string("Subject 3: ") + kind}));
    for (int k = 1; k <= subjects; ++k) {
      NR_VMP_Header map;
      const float* data = zrGetNRVMPOfCurrentVMR(k - 1, &map);
      const std::string prefix(k, 'S');
      const int source = instPass ? 0 : 1;  // which of the subject's two maps stayed
      // E.g. subject 2 in the INST pass keeps map 0 of prefix "SS": (2000 + 0 + 63) * 0.5 =
      // 1031.5.
      EXPECT_EQ(data[kVoxels - 1], value(prefix, source, kVoxels - 1)) << k;
      EXPECT_EQ(map.TimeCourseValues[4], value(prefix, source, 104)) << k;
      EXPECT_EQ(map.ExtraValues[1], value(prefix, source, 201)) << k;
    }
    // Each pass's three-map set is saved under its own name.
    ASSERT_EQ(zrSaveNRVMPsOfCurrentVMR(instPass ? "RFX-INST.vmp" : "RFX-dGCM.vmp"), 1);
  }
  // Three maps remain, so index 3 and -1 are both refused and the count stays 3.
  EXPECT_EQ(zrDeleteNRVMPMap(3), 0);
  EXPECT_EQ(zrDeleteNRVMPMap(-1), 0);
  EXPECT_EQ(names().size(), 3u);
  EXPECT_TRUE(zrsim::errors().empty());
}

// Each refused create must leave the earlier set as it was and log a note with the cause; then
// every map call fails while the current document is no VMR.
TEST_F(HostMaps, RefusalsAndTheFailureValuesWithoutAVMR) {
  NR_VMPs_Header set = box();
  struct Case {
    const char* what;
    int maps, timePoints, extras;
    void (*change)(NR_VMPs_Header&);
    const char* note;
  };
  const Case cases[] = {
      {"no maps", 0, 0, 0, [](NR_VMPs_Header&) {}, "0 maps"},
      {"negative time points", 1, -1, 0, [](NR_VMPs_Header&) {}, "negative"},
      {"flat box", 1, 0, 0, [](NR_VMPs_Header& s) { s.ZEnd = 2; }, "without voxels"},
      {"box backwards", 1, 0, 0, [](NR_VMPs_Header& s) { s.XEnd = -5; }, "ends before"},
      {"resolution 0", 1, 0, 0, [](NR_VMPs_Header& s) { s.Resolution = 0; }, "below 1"},
      {"over 2 GiB", 1000, 0, 0,
       [](NR_VMPs_Header& s) {
         s.XStart = s.YStart = s.ZStart = -2000000000;
         s.XEnd = s.YEnd = s.ZEnd = 2000000000;
         s.Resolution = 1;
       },
       "limit of 2 GiB"},
      {"names over 2 GiB", 1, 0, 200000, [](NR_VMPs_Header&) {}, "limit of 2 GiB"},
  };
  // A valid one-map set made first is what each refusal must leave untouched.
  ASSERT_EQ(zrCreateNRVMPsForCurrentVMR(1, 0, 0, &set), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case changes its own copy, so no change carries into the next case.
    NR_VMPs_Header record = set;
    c.change(record);
    // The maps, time-point and extras counts come from the case, the box from the changed record.
    EXPECT_EQ(zrCreateNRVMPsForCurrentVMR(c.maps, c.timePoints, c.extras, &record), 0);
    EXPECT_NE(zrsim::documentCallLog().back().note.find(c.note), std::string::npos)
        << zrsim::documentCallLog().back().note;
    NR_VMPs_Header now;
    ASSERT_NE(zrGetNRVMPsOfCurrentVMR(&now), nullptr);  // the set made before stays
    EXPECT_EQ(now.NrOfMaps, 1);
  }
  // Files that are no map set: refused, the present set stays.
  zrtest::WriteFileText(workdir_ / "text.vmp", "not a container");
  // A real container of another kind, so the load must check the kind, not only the format.
  zrsim::VOISet vois;
  ASSERT_TRUE(zrsim::writeVOISet("vois.zrc", vois));
  // Not a container, a container of the wrong kind and a missing file: load and add both refuse
  // each one.
  for (const char* file : {"text.vmp", "vois.zrc", "absent.vmp"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(zrLoadNRVMPsToCurrentVMR(file), 0);
    EXPECT_EQ(zrAddNRVMPsToCurrentVMR(file), 0);
    // One name means the one-map set was neither replaced nor added to.
    EXPECT_EQ(names().size(), 1u);
  }

  // The FMR becomes the current document, so every map call below finds no VMR and returns its
  // failure value.
  ASSERT_GE(zrsim::addDocument("FMR", "run.fmr"), 0);
  NR_VMP_Header map;
  EXPECT_EQ(zrCreateNRVMPsForCurrentVMR(1, 0, 0, &set), 0);
  EXPECT_EQ(zrGetNRVMPsOfCurrentVMR(&set), nullptr);
  EXPECT_EQ(zrGetNRVMPOfCurrentVMR(0, &map), nullptr);
  EXPECT_EQ(zrSetNRVMPParametersOfCurrentVMR(0, &map), 0);
  EXPECT_EQ(zrSetNRVMPsParamsDisplayRange(&set), 0);
  EXPECT_EQ(zrSaveNRVMPsOfCurrentVMR("x.vmp"), 0);
  EXPECT_EQ(zrLoadNRVMPsToCurrentVMR("x.vmp"), 0);
  EXPECT_EQ(zrAddNRVMPsToCurrentVMR("x.vmp"), 0);
  EXPECT_EQ(zrDeleteNRVMPMap(0), 0);
  EXPECT_EQ(zrDeleteNRVMPsOfCurrentVMR(), 0);
  EXPECT_EQ(zrsim::documentCallLog().back().note, "no current VMR");
  // The refused save writes no file.
  EXPECT_FALSE(fs::exists(workdir_ / "x.vmp"));
  // The VMR's set is its own: back on it, the maps are there.
  ASSERT_TRUE(zrsim::setCurrentDocument(0));
  EXPECT_EQ(names().size(), 1u);
  EXPECT_TRUE(zrsim::errors().empty());
}

// A file that is no map set: the note names the first field that is wrong.
TEST_F(HostMaps, TheNoteNamesTheFieldThatMakesAFileNoMapSet) {
  // A valid saved set is read back as a container, and each case breaks one field of a copy of it.
  makeSet(1, "good.vmp", "m");
  zrfiles::Container good;
  std::string error;
  ASSERT_TRUE(zrfiles::readContainer((workdir_ / "good.vmp").string(), good, error)) << error;
  const std::string head = "not a map set (kind \"NR-VMP set\" with its fields): ";
  struct Case {
    const char* what;
    void (*change)(zrfiles::Container&);
    const char* reason;
  };
  const Case cases[] = {
      {"another kind", [](zrfiles::Container& c) { c.kind = "VOI set"; },
       "the kind is \"VOI set\""},
      {"five box values", [](zrfiles::Container& c) { c.fields["box"].erase(0); },
       "field \"box\" must hold six whole numbers"},
      {"resolution as text", [](zrfiles::Container& c) { c.fields["resolution"] = "3"; },
       "field \"resolution\" must be a whole number"},
      {"no time points", [](zrfiles::Container& c) { c.fields.erase("time_points"); },
       "field \"time_points\" must be a whole number"},
      {"VTC name a number", [](zrfiles::Container& c) { c.fields["vtc_name"] = 7; },
       "field \"vtc_name\" must be a text that fits"},
      {"maps an object", [](zrfiles::Container& c) { c.fields["maps"] = nlohmann::json::object(); },
       "field \"maps\" must be a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zrfiles::Container bad = good;
    c.change(bad);
    // The broken container is written as a valid container file, so only its fields make it no map
    // set.
    ASSERT_TRUE(zrfiles::writeContainer((workdir_ / "bad.vmp").string(), bad, error)) << error;
    EXPECT_EQ(zrLoadNRVMPsToCurrentVMR("bad.vmp"), 0);
    const std::string note = zrsim::documentCallLog().back().note;
    // The note starts with the fixed head and then names the broken field.
    EXPECT_NE(note.find(head + c.reason), std::string::npos) << note;
  }
}

// A map set is not written over a file the workspace holds open; its own file it may be.
TEST_F(HostMaps, SavingOverAFileTheWorkspaceHoldsIsRefused) {
  makeSet(1, "own.vmp", "m");
  // Loading makes own.vmp the set's own file, so saving over it is allowed.
  ASSERT_EQ(zrLoadNRVMPsToCurrentVMR("own.vmp"), 1);
  EXPECT_EQ(zrSaveNRVMPsOfCurrentVMR("own.vmp"), 1);
  zrsim::VOISet vois;
  ASSERT_TRUE(zrsim::writeVOISet("vois.zrc", vois));
  // Loading the VOI set makes the workspace hold vois.zrc.
  ASSERT_TRUE(zrsim::loadVOIs("vois.zrc"));
  // Another VMR with a set of its own from other.vmp.
  ASSERT_GE(zrsim::addDocument("VMR", "second.vmr"), 0);
  // Document 1 gets its own set, saved to other.vmp, which becomes the file of that set.
  makeSet(1, "other.vmp", "o");
  // Back on document 0, whose set belongs to own.vmp.
  ASSERT_TRUE(zrsim::setCurrentDocument(0));
  // The folder must exist for "sub/../other.vmp" to be a path the system can resolve.
  fs::create_directory(workdir_ / "sub");
  struct Case {
    std::string path, held;
  };
  const Case cases[] = {
      {"anat.vmr", "the file of open document 0"},
      {"vois.zrc", "the VOI set"},
      {"other.vmp", "the map set of open document 1"},
      {"sub/../other.vmp", "the map set of open document 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Gives anat.vmr some bytes, so the check after each refusal compares real content.
    zrtest::WriteFileText(workdir_ / "anat.vmr", "anatomy");
    const auto before = zrtest::ReadFileBytes(workdir_ / fs::path(c.path).lexically_normal());
    EXPECT_EQ(zrSaveNRVMPsOfCurrentVMR(c.path.c_str()), 0);
    // The note names the lexically normal full path, so "sub/../other.vmp" is reported as
    // other.vmp in the work folder.
    const std::string target = (workdir_ / c.path).lexically_normal().string();
    EXPECT_EQ(zrsim::documentCallLog().back().note,
              target + " is " + c.held + ": it is not written over");
    // The refused save left the held file's bytes as they were.
    EXPECT_EQ(zrtest::ReadFileBytes(workdir_ / fs::path(c.path).lexically_normal()), before);
  }
  EXPECT_TRUE(zrsim::errors().empty());
}

}  // namespace
