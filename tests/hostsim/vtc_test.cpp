// The VTC linked to the current VMR, called the way the modules call it: files written byte by
// byte here, linked with their protocols, read and written in place, created, saved.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "stand_in_host.h"

namespace {
namespace fs = std::filesystem;

const char kPrt[] =
    "\nResolutionOfTime:   Volumes\n\nExperiment:         run\n\nNrOfConditions:     2\n\n"
    "Rest\n1\n   1   4\n\nTask\n1\n   5   8\n";

class HostVTCs : public StandInHost {
 protected:
  void SetUp() override {
    StandInHost::SetUp();
    ASSERT_GE(zrsim::addDocument("VMR", "anat.vmr"), 0);
  }

  // Writes the file and returns the values written, value t of voxel v at v * volumes + t.
  std::vector<double> write(const fs::path& path, const zrtest::VtcLayout& layout,
                            std::size_t dropBytes = 0) {
    fs::create_directories(path.parent_path());
    zrtest::ByteWriter w = zrtest::VtcHeader(layout);
    std::vector<double> values;
    int voxels = 1;  // a file of a hostile layout gets one voxel's data
    for (int axis = 0; axis < 3 && layout.resolution > 0; ++axis)
      voxels *= std::max(0, (layout.box[2 * axis + 1] - layout.box[2 * axis]) / layout.resolution);
    for (int v = 0; v < voxels; ++v)
      for (int t = 0; t < layout.volumes; ++t)
        values.push_back(layout.floatData() ? 0.25 * v - 3.5 * t : 100 * v + t);
    zrtest::AppendVtcValues(w, layout, values);
    w.Save(path.string(), w.size() - dropBytes);
    return values;
  }

  static std::string lastNote() { return zrsim::documentCallLog().back().note; }

  static VTC_Header header() {
    VTC_Header h;
    std::memset(&h, 0x5a, sizeof h);
    EXPECT_EQ(zrGetVTCOfCurrentVMR(&h), 1);
    return h;
  }

  static int conditions() {
    Protocol_Header protocol{};
    return zrGetProtocol(&protocol) ? protocol.NrOfConditions : -1;
  }
};

zrtest::VtcLayout layoutOf(int version, int dataType, int protocols, const std::string& protocol) {
  zrtest::VtcLayout l;
  l.version = version;
  l.source = "/data/run1.fmr";
  l.dataType = dataType;
  l.protocols = protocols;
  l.protocol = protocol;
  l.volumes = 3;
  l.resolution = 3;
  l.box[0] = 100, l.box[1] = 106, l.box[2] = 90, l.box[3] = 99, l.box[4] = 30, l.box[5] = 33;
  return l;
}

TEST_F(HostVTCs, EveryFieldAtItsOffsetAndTheDataInVoxelOrder) {
  struct Case {
    const char* what;
    zrtest::VtcLayout layout;
    float tr;
    int recordTR;
    std::uint8_t bytes[2];
    int fieldAt52;
    int linked;  // +320
  };
  const Case cases[] = {
      {"version 2, 16-bit", layoutOf(2, 0, 0, "<none>"), 999.5f, 1000, {0, 0}, 0, 0},
      {"version 3, float, no protocol", layoutOf(3, 2, 0, ""), 999.4f, 999, {7, 201}, 201, 0},
      {"version 3, 16-bit, protocol", layoutOf(3, 1, 1, "<none>"), 2000.0f, 2000, {1, 3}, 3, 1},
      {"version 3, other data type", layoutOf(3, 5, 0, ""), 0.49f, 0, {0, 0}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zrtest::VtcLayout layout = c.layout;
    layout.tr = c.tr;
    layout.flags[0] = c.bytes[0];
    layout.flags[1] = c.bytes[1];
    const auto values = write(workdir_ / "run.vtc", layout);
    ASSERT_EQ(zrLinkVTCToCurrentVMR("run.vtc", 0), 1) << lastNote();
    const VTC_Header h = header();
    EXPECT_EQ(h.Status, static_cast<int>(zrtest::VtcHeader(layout).size()));  // data offset
    EXPECT_EQ(h.NrOfVolumes, 3);
    EXPECT_EQ(h.Flag, 0);
    EXPECT_EQ(h.TR, c.recordTR);
    const int box[] = {h.XStart, h.XEnd, h.YStart, h.YEnd, h.ZStart, h.ZEnd};
    EXPECT_TRUE(std::equal(box, box + 6, layout.box));
    EXPECT_EQ(h.Resolution, 3);
    const bool floats = layout.floatData();
    EXPECT_EQ(h.DataType, layout.version == 2 ? 1 : layout.dataType);
    EXPECT_EQ(h.ReferenceSpace, c.fieldAt52);
    EXPECT_EQ(h.NrOfLinkedProtocols, c.linked);
    EXPECT_STREQ(h.ProtocolFileName, layout.protocol.c_str());
    EXPECT_STREQ(h.SourceFMRName, "/data/run1.fmr");
    // 2 x 3 x 1 voxels of 3 volumes; the other getter has nothing.
    ASSERT_EQ(values.size(), 18u);
    if (floats) {
      EXPECT_EQ(zrGetVTCIntDataOfCurrentVMR(), nullptr);
      const float* data = zrGetVTCFloatDataOfCurrentVMR();
      ASSERT_NE(data, nullptr);
      for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(data[i], float(values[i])) << i;
    } else {
      EXPECT_EQ(zrGetVTCFloatDataOfCurrentVMR(), nullptr);
      const short* data = zrGetVTCIntDataOfCurrentVMR();
      ASSERT_NE(data, nullptr);
      for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(data[i], values[i]) << i;
    }
  }
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(HostVTCs, SixteenBitWordsPassUnchangedAndAreReadOnFirstUse) {
  zrtest::VtcLayout layout = layoutOf(3, 1, 0, "");
  layout.volumes = 2;
  layout.box[1] = 103, layout.box[3] = 93, layout.box[5] = 33;  // one voxel
  zrtest::ByteWriter w = zrtest::VtcHeader(layout);
  zrtest::AppendVtcValues(w, layout, {40000, 7});
  w.Save(workdir_ / "words.vtc");
  ASSERT_EQ(zrLinkVTCToCurrentVMR("words.vtc", 1), 1);
  // The data are read when first asked for: what the file holds then.
  zrtest::ByteWriter later = zrtest::VtcHeader(layout);
  zrtest::AppendVtcValues(later, layout, {40000, 65535});
  later.Save(workdir_ / "words.vtc");
  const short* data = zrGetVTCIntDataOfCurrentVMR();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(static_cast<std::uint16_t>(data[0]), 40000);
  EXPECT_EQ(static_cast<std::uint16_t>(data[1]), 65535);
  // Written in place, read back in place.
  const_cast<short*>(data)[1] = 12;
  EXPECT_EQ(zrGetVTCIntDataOfCurrentVMR()[1], 12);
  EXPECT_EQ(zrsim::documentCallLog().front().texts,
            (std::vector<std::string>{"words.vtc", "1"}));  // the second argument, recorded
}

TEST_F(HostVTCs, TheLinkedProtocolBecomesTheHostsAndLoadsAgainFromTheRecord) {
  fs::create_directories(workdir_ / "sub" / "prt");
  zrtest::WriteFileText(workdir_ / "sub" / "prt" / "run.prt", kPrt);
  write(workdir_ / "sub" / "run.vtc", layoutOf(3, 2, 1, "prt/run.prt"));
  ASSERT_EQ(zrLinkVTCToCurrentVMR("sub/run.vtc", 0), 1) << lastNote();
  EXPECT_EQ(conditions(), 2);
  const VTC_Header h = header();
  const std::string resolved = (workdir_ / "sub" / "prt" / "run.prt").lexically_normal().string();
  EXPECT_STREQ(h.ProtocolFileName, resolved.c_str());
  zrClearProtocol();
  EXPECT_EQ(zrLoadProtocol(h.ProtocolFileName), 1);
  EXPECT_EQ(conditions(), 2);

  // No protocol, or one that cannot be loaded: linked, and the host's protocol is cleared.
  struct Case {
    const char* what;
    zrtest::VtcLayout layout;
    const char* record;
    const char* note;
  };
  const std::string missing = (workdir_ / "sub" / "gone.prt").string();
  const Case cases[] = {
      {"<none>", layoutOf(3, 2, 1, "<none>"), "<none>", ""},
      {"empty", layoutOf(3, 2, 1, ""), "", ""},
      {"none linked", layoutOf(3, 2, 0, ""), "", ""},
      {"version 2 <none>", layoutOf(2, 0, 0, "<none>"), "<none>", ""},
      {"missing", layoutOf(3, 2, 1, "gone.prt"), missing.c_str(), "the protocol was not loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(zrsim::loadProtocol((workdir_ / "sub" / "prt" / "run.prt").string()));
    write(workdir_ / "sub" / "other.vtc", c.layout);
    EXPECT_EQ(zrLinkVTCToCurrentVMR((workdir_ / "sub" / "other.vtc").c_str(), 0), 1);
    EXPECT_NE(lastNote().find(c.note), std::string::npos) << lastNote();
    EXPECT_EQ(conditions(), -1);
    EXPECT_STREQ(header().ProtocolFileName, c.record);
  }
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(HostVTCs, HostileFilesAreRefusedAndTheLinkStaysAsItWas) {
  write(workdir_ / "good.vtc", layoutOf(3, 2, 0, ""));
  ASSERT_EQ(zrLinkVTCToCurrentVMR("good.vtc", 0), 1);
  auto hugeBox = layoutOf(3, 2, 0, "");
  hugeBox.resolution = 1;
  hugeBox.box[0] = hugeBox.box[2] = hugeBox.box[4] = -32768;
  hugeBox.box[1] = hugeBox.box[3] = hugeBox.box[5] = 32767;
  hugeBox.volumes = 32767;
  auto backwards = layoutOf(3, 2, 0, "");
  backwards.box[3] = 80;
  auto noResolution = layoutOf(3, 2, 0, "");
  noResolution.resolution = 0;
  auto version4 = layoutOf(3, 2, 0, "");
  version4.version = 4;
  auto longSource = layoutOf(3, 2, 0, "");
  longSource.source = std::string(261, 's');
  auto negativeVolumes = layoutOf(3, 2, 0, "");
  negativeVolumes.volumes = -2;
  auto badTR = layoutOf(3, 2, 0, "");
  badTR.tr = std::nanf("");
  // A protocol name of 240 characters resolved against a deep folder exceeds the record.
  const fs::path deep = workdir_ / std::string(40, 'd');
  auto longPath = layoutOf(3, 2, 1, std::string(240, 'p'));

  struct Case {
    const char* what;
    zrtest::VtcLayout layout;
    fs::path path;
    std::size_t drop;
    const char* note;
  };
  const Case cases[] = {
      {"two protocols", layoutOf(3, 2, 2, "a.prt"), workdir_ / "bad.vtc", 0, "2 linked protocols"},
      // With or without a name after it, a negative count is no count.
      {"-1 protocols and a name", layoutOf(3, 2, -1, "a.prt"), workdir_ / "bad.vtc", 0,
       "-1 linked protocols: a count cannot be negative"},
      {"-1 protocols", layoutOf(3, 2, -1, ""), workdir_ / "bad.vtc", 0,
       "-1 linked protocols: a count cannot be negative"},
      {"one byte short", layoutOf(3, 2, 0, ""), workdir_ / "bad.vtc", 1, "shorter than its header"},
      {"header cut", layoutOf(3, 2, 0, ""), workdir_ / "bad.vtc", 74, "ends inside"},
      {"huge box", hugeBox, workdir_ / "bad.vtc", 0, "limit of 2 GiB"},
      {"box backwards", backwards, workdir_ / "bad.vtc", 0, "ends before it starts"},
      {"resolution 0", noResolution, workdir_ / "bad.vtc", 0, "below 1"},
      {"version 4", version4, workdir_ / "bad.vtc", 0, "version 4"},
      {"source of 261", longSource, workdir_ / "bad.vtc", 0, "longer than 260"},
      {"negative volumes", negativeVolumes, workdir_ / "bad.vtc", 0, "negative number"},
      {"TR not a number", badTR, workdir_ / "bad.vtc", 0, "TR"},
      {"protocol path over 260", longPath, deep / "bad.vtc", 0, "longer than 260"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "huge box") {
      // Only the header: the size check comes before anything is read or allocated.
      zrtest::VtcHeader(c.layout).Save(c.path.string());
    } else {
      write(c.path, c.layout, c.drop);
    }
    EXPECT_EQ(zrLinkVTCToCurrentVMR(c.path.c_str(), 0), 0);
    EXPECT_NE(lastNote().find(c.note), std::string::npos) << lastNote();
    EXPECT_EQ(header().XStart, 100);  // good.vtc stays linked
  }
  EXPECT_EQ(zrLinkVTCToCurrentVMR("absent.vtc", 0), 0);

  // Without a current VMR: every row gives its failure value.
  ASSERT_GE(zrsim::addDocument("FMR", "run.fmr"), 0);
  VTC_Header h;
  EXPECT_EQ(zrLinkVTCToCurrentVMR("good.vtc", 0), 0);
  EXPECT_EQ(lastNote(), "no current VMR");
  EXPECT_EQ(zrGetHeaderOfVTCOfCurrentVMR(&h), 0);
  EXPECT_EQ(h.Status, -1);
  EXPECT_EQ(zrSetHeaderOfVTCOfCurrentVMR(&h), 0);
  EXPECT_EQ(zrCreateVTCForCurrentVMR(3, &h), 0);
  EXPECT_EQ(zrGetVTCFloatDataOfCurrentVMR(), nullptr);
  EXPECT_EQ(zrGetVTCIntDataOfCurrentVMR(), nullptr);
  EXPECT_EQ(zrSaveVTCOfCurrentVMR("x.vtc"), 0);
  EXPECT_FALSE(fs::exists(workdir_ / "x.vtc"));
  // A VMR without a VTC: -1.
  ASSERT_GE(zrsim::addDocument("VMR", "second.vmr"), 0);
  EXPECT_EQ(zrGetVTCOfCurrentVMR(&h), 0);
  EXPECT_EQ(h.Status, -1);
  EXPECT_TRUE(zrsim::errors().empty());
}

// The finalising sequence of the ASL plug-ins: link, keep the first Tk volumes in a VTC
// created with "<none>", store the header, save, link the saved file.
TEST_F(HostVTCs, CreateFillSetSaveAndLinkTheSavedFile) {
  zrtest::WriteFileText(workdir_ / "run.prt", kPrt);
  zrtest::VtcLayout source = layoutOf(3, 2, 1, "run.prt");
  source.volumes = 7;
  source.tr = 1999.6f;
  source.skipped = 5;
  source.flags[0] = 4, source.flags[1] = 9;
  const auto values = write(workdir_ / "T2s.vtc", source);
  ASSERT_EQ(zrLinkVTCToCurrentVMR("T2s.vtc", 1), 1);
  VTC_Header h = header();
  const int tn = h.NrOfVolumes, tk = tn / 2 * 2 - 2, voxels = 6;
  ASSERT_EQ(tk, 4);
  const float* all = zrGetVTCFloatDataOfCurrentVMR();
  std::vector<float> kept;
  for (int v = 0; v < voxels; ++v)
    for (int t = 0; t < tk; ++t) kept.push_back(all[v * tn + t]);
  h.NrOfVolumes = tk;
  ASSERT_TRUE(zr::set_text(h.ProtocolFileName, "<none>"));
  ASSERT_EQ(zrCreateVTCForCurrentVMR(tk, &h), 1);
  EXPECT_EQ(header().Status, 0);  // created, not from a file
  float* target = zrGetVTCFloatDataOfCurrentVMR();
  ASSERT_NE(target, nullptr);
  for (float value : std::vector<float>(target, target + voxels * tk)) EXPECT_EQ(value, 0.0f);
  std::memcpy(target, kept.data(), kept.size() * sizeof(float));
  EXPECT_EQ(conditions(), 2);  // the linked VTC's protocol, until the header says "<none>"
  ASSERT_EQ(zrSetHeaderOfVTCOfCurrentVMR(&h), 1);
  EXPECT_EQ(conditions(), -1);
  ASSERT_EQ(zrSaveVTCOfCurrentVMR("T2s_final.vtc"), 1);

  zrtest::VtcLayout expected = source;
  expected.protocols = 0;  // "<none>": no protocol linked
  expected.skipped = 0;    // a created VTC has none of the fields the record lacks
  expected.flags[0] = 0;
  expected.volumes = tk;
  expected.tr = 2000.0f;  // the record's TR
  zrtest::ByteWriter bytes = zrtest::VtcHeader(expected);
  std::vector<double> keptValues(kept.begin(), kept.end());
  zrtest::AppendVtcValues(bytes, expected, keptValues);
  EXPECT_EQ(zrtest::ReadFileBytes(workdir_ / "T2s_final.vtc"), bytes.bytes());
  for (int t = 0; t < tk; ++t) EXPECT_EQ(keptValues[5 * tk + t], values[5 * tn + t]);

  ASSERT_EQ(zrLinkVTCToCurrentVMR("T2s_final.vtc", 1), 1);
  h = header();
  EXPECT_EQ(h.Status, static_cast<int>(zrtest::VtcHeader(expected).size()));
  EXPECT_EQ(h.NrOfVolumes, tk);
  EXPECT_EQ(h.ReferenceSpace, 9);
  EXPECT_EQ(h.NrOfLinkedProtocols, 0);
  EXPECT_TRUE(zrsim::errors().empty());
}

// A name with ".." after a linked folder is the file the system opens under it: beside the
// folder the link leads to, not beside the link. A save there must not land in the work folder
// (where a plug-in may then remove it as one of its inputs).
TEST_F(HostVTCs, AParentAfterALinkedFolderIsTheLinkedFoldersParent) {
  write(workdir_ / "T2s.vtc", layoutOf(3, 2, 0, ""));
  fs::create_directories(workdir_ / "other" / "sub");
  fs::create_symlink("other/sub", workdir_ / "lnk");
  ASSERT_EQ(zrLinkVTCToCurrentVMR("T2s.vtc", 1), 1);
  ASSERT_EQ(zrSaveVTCOfCurrentVMR("lnk/../T2s_final.vtc"), 1);
  EXPECT_TRUE(fs::exists(workdir_ / "other" / "T2s_final.vtc"));
  EXPECT_FALSE(fs::exists(workdir_ / "T2s_final.vtc"));
  // Linked again by that name, it is the saved file.
  ASSERT_EQ(zrLinkVTCToCurrentVMR("lnk/../T2s_final.vtc", 1), 1);
  EXPECT_EQ(header().NrOfVolumes, layoutOf(3, 2, 0, "").volumes);
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(HostVTCs, AProtocolSetThroughTheRecordLinksItAndValueFieldsAreStored) {
  zrtest::WriteFileText(workdir_ / "run.prt", kPrt);
  write(workdir_ / "run.vtc", layoutOf(3, 2, 0, ""));
  ASSERT_EQ(zrLinkVTCToCurrentVMR("run.vtc", 0), 1);
  EXPECT_EQ(conditions(), -1);
  VTC_Header h = header();
  ASSERT_TRUE(zr::set_text(h.ProtocolFileName, "run.prt"));  // against the work folder
  h.Flag = 1;
  h.NrOfLinkedProtocols = 1;
  h.TR = 1500;
  h.ReferenceSpace = 2;
  ASSERT_TRUE(zr::set_text(h.SourceFMRName, "other.fmr"));
  h.XEnd = 200;  // never changes the box
  h.NrOfVolumes = 99;
  ASSERT_EQ(zrSetVTCParametersOfCurrentVMR(&h), 1);
  EXPECT_NE(lastNote().find("kept"), std::string::npos);
  EXPECT_EQ(conditions(), 2);
  const VTC_Header now = header();
  EXPECT_STREQ(now.ProtocolFileName, (workdir_ / "run.prt").c_str());
  EXPECT_EQ(now.Flag, 1);
  EXPECT_EQ(now.NrOfLinkedProtocols, 1);
  EXPECT_EQ(now.TR, 1500);
  EXPECT_EQ(now.ReferenceSpace, 2);
  EXPECT_STREQ(now.SourceFMRName, "other.fmr");
  EXPECT_EQ(now.XEnd, 106);
  EXPECT_EQ(now.NrOfVolumes, 3);
  EXPECT_EQ(zrLoadProtocol(now.ProtocolFileName), 1);

  // Refused: a name without its end, a byte field that is not a byte, a path too long.
  VTC_Header bad = now;
  std::memset(bad.SourceFMRName, 'x', sizeof bad.SourceFMRName);
  EXPECT_EQ(zrSetHeaderOfVTCOfCurrentVMR(&bad), 0);
  bad = now;
  bad.ReferenceSpace = 256;
  EXPECT_EQ(zrSetHeaderOfVTCOfCurrentVMR(&bad), 0);
  bad = now;
  ASSERT_TRUE(zr::set_text(bad.ProtocolFileName, std::string(260, 'q')));
  EXPECT_EQ(zrSetHeaderOfVTCOfCurrentVMR(&bad), 0);
  EXPECT_EQ(conditions(), 2);
  EXPECT_STREQ(header().SourceFMRName, "other.fmr");
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(HostVTCs, CreateRefusesBoxesWithoutVoxelsOrOverTheLimitAndSaveKeepsItsOwnFile) {
  VTC_Header h{};
  h.Resolution = 3;
  h.XEnd = h.YEnd = h.ZEnd = 6;
  h.DataType = 2;
  struct Case {
    const char* what;
    int volumes;
    void (*change)(VTC_Header&);
    const char* note;
  };
  const Case cases[] = {
      {"no volumes", 0, [](VTC_Header&) {}, "0 volumes"},
      {"data type 3", 2, [](VTC_Header& r) { r.DataType = 3; }, "data type 3"},
      {"flat box", 2, [](VTC_Header& r) { r.ZEnd = 2; }, "without voxels"},
      {"resolution 0", 2, [](VTC_Header& r) { r.Resolution = 0; }, "resolution 0"},
      {"over 2 GiB", 32767,
       [](VTC_Header& r) {
         r.Resolution = 1;
         r.XEnd = r.YEnd = 200;
         r.ZEnd = 200;
       },
       "limit of 2 GiB"},
      {"over 16 bits", 2, [](VTC_Header& r) { r.XEnd = 40000; }, "16 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VTC_Header record = h;
    c.change(record);
    EXPECT_EQ(zrCreateVTCForCurrentVMR(c.volumes, &record), 0);
    EXPECT_NE(lastNote().find(c.note), std::string::npos) << lastNote();
    VTC_Header none;
    EXPECT_EQ(zrGetVTCOfCurrentVMR(&none), 0);
  }

  // Saved over the file it was linked from: the data were read first.
  const auto values = write(workdir_ / "own.vtc", layoutOf(3, 2, 0, ""));
  ASSERT_EQ(zrLinkVTCToCurrentVMR("own.vtc", 0), 1);
  float* data = zrGetVTCFloatDataOfCurrentVMR();
  data[0] = 42.0f;
  ASSERT_EQ(zrSaveVTCOfCurrentVMR("own.vtc"), 1);
  ASSERT_EQ(zrSaveVTCOfCurrentVMR("own.vtc"), 1);
  ASSERT_EQ(zrLinkVTCToCurrentVMR("own.vtc", 0), 1);
  data = zrGetVTCFloatDataOfCurrentVMR();
  EXPECT_EQ(data[0], 42.0f);
  for (std::size_t i = 1; i < values.size(); ++i) EXPECT_EQ(data[i], float(values[i]));
  EXPECT_EQ(zrSaveVTCOfCurrentVMR(""), 0);
  EXPECT_TRUE(zrsim::errors().empty());
}

}  // namespace
