// The volume module's finalisations through the stand-in host: the T2s and dM VTCs trimmed to
// whole control/label pairs, and the relative and absolute CBF VTCs turned into volume maps,
// read back from the saved files with readers of their own.
#include <cmath>
#include <cstring>
#include <fstream>

#include "asl_module_fixture.h"
#include "synth/prt.h"
#include "zrfiles/container.h"
#include "zrfiles/npy.h"
#include "zrsim/analysis.h"
#include "zrsim/series.h"

namespace {
using namespace asl_test;

// A 4x3x2 box of 3 mm voxels.
constexpr int kNx = 4, kNy = 3, kNz = 2, kVoxels = kNx * kNy * kNz;
// Start and end per axis (X 30 to 42, Y 60 to 69, Z 90 to 96): spans of 12, 9 and 6 at 3 mm give
// the 4, 3 and 2 voxels above, and the resolution 3 the reads expect.
constexpr int kBox[6] = {30, 42, 60, 69, 90, 96};

// Voxel v's value at volume t: distinct for every voxel and volume.
double Value(int v, int t, double offset) {
  // For example, voxel 2 at volume 3 with offset 500 gives 523.
  return offset + 10.0 * v + t;
}

// Writes a VTC over kBox with kVoxels voxels, each voxel's whole time course before the next; a
// non-empty protocol name links one protocol, an empty one links none. dataType 2 is what the
// finalisation accepts; 1 makes it fail.
void WriteVtc(const std::string& path, int volumes, double offset, int dataType = 2,
              const std::string& protocol = "") {
  zrtest::VtcLayout layout;
  layout.dataType = dataType;
  layout.volumes = volumes;
  std::copy(std::begin(kBox), std::end(kBox), layout.box);
  layout.protocols = protocol.empty() ? 0 : 1;
  layout.protocol = protocol;
  std::vector<double> values;
  for (int v = 0; v < kVoxels; ++v)
    for (int t = 0; t < volumes; ++t) values.push_back(Value(v, t, offset));
  zrtest::ByteWriter w = zrtest::VtcHeader(layout);
  zrtest::AppendVtcValues(w, layout, values);
  w.Save(path);
}

// A saved VTC read byte by byte: version 3 header, then each voxel's values together.
struct ReadVtc {
  int version = 0, protocols = -1, dataType = 0, volumes = 0, resolution = 0;
  int box[6] = {};
  std::string protocol;
  std::vector<float> values;
};

// Walks the header field by field in the order written, skipping the fields the tests do not
// check, then reads every remaining 4-byte group as a float, whatever dataType says.
ReadVtc ReadBackVtc(const std::string& path) {
  const zrtest::Bytes b = zrtest::ReadFileBytes(path);
  ReadVtc r;
  std::size_t at = 0;
  // Each 16-bit field is read as signed and widened to int.
  const auto i16 = [&] {
    const int x = std::int16_t(zrtest::U16At(b, at));
    at += 2;
    return x;
  };
  const auto name = [&] {
    std::string s;
    while (at < b.size() && b[at] != 0) s.push_back(char(b[at++]));
    ++at;
    return s;
  };
  r.version = i16();
  name();  // source FMR
  r.protocols = i16();
  if (r.protocols != 0) r.protocol = name();
  i16();  // reference space
  r.dataType = i16();
  r.volumes = i16();
  r.resolution = i16();
  for (int& c : r.box) c = i16();
  at += 2 + 4;  // two flag bytes, TR
  // A trailing remainder of fewer than four bytes is ignored.
  for (; at + 4 <= b.size(); at += 4) r.values.push_back(zrtest::F32At(b, at));
  return r;
}

// Adds a 128-cube anatomy VMR and the output names, mask, bias and scaling the finalisations read.
// Tests that call ResetAndEmptyFolder must call OpenAnatomy again, since that resets the host.
class AslFinalize : public AslCommands {
 protected:
  void SetUp() override {
    AslCommands::SetUp();
    OpenAnatomy();
  }
  void OpenAnatomy() {
    zrsim::VMR vmr;
    vmr.name = "anatomy.vmr";
    vmr.dims[0] = vmr.dims[1] = vmr.dims[2] = 128;
    ASSERT_GE(zrsim::addVMR(vmr), 0);
    zrsim::setStringParameter("VMRFileName", "anatomy.vmr");
    zrsim::setStringParameter("T2sVTCFileName", "run1_T2s.vtc");
    zrsim::setStringParameter("dMVTCFileName", "run1_dM.vtc");
    zrsim::setStringParameter("rCBFVMPFileName", "run1_rCBF.vmp");
    zrsim::setStringParameter("aCBFVMPFileName", "run1_aCBF.vmp");
    // An empty mask name means no masking.
    zrsim::setStringParameter("MaskFileName", "");
    // The maps subtract this bias from each voxel's first volume.
    zrsim::setFloatParameter("FMRBias", 1000.0f);
    zrsim::setIntParameter("PSCScaling", 0);
  }
  bool Exists(const std::string& name) const { return fs::exists(dir_.path() / name); }
  // The log after the start and listing lines.
  static Lines Tail(const Outcome& out) {
    // Six start lines plus a listing of one document (three blank lines, one document line, three
    // blank lines) make 13 lines to skip.
    const std::size_t head = kStart.size() + Listing({{3, "VMR", "anatomy.vmr"}}).size();
    // A log shorter than that yields an empty tail instead of an iterator past the end.
    return Lines(out.log.begin() + long(std::min(head, out.log.size())), out.log.end());
  }
};

// The finalisation keeps the leading volumes and an even count: 81 and 80 volumes keep 78, and 5
// keep 2, which fits dropping two and rounding down to even (81 to 79 to 78, 5 to 3 to 2).
TEST_F(AslFinalize, VtcsKeepWholePairsWithoutProtocol) {
  for (const int volumes : {81, 80, 5}) {
    SCOPED_TRACE(testing::Message() << volumes << " volumes");
    const int kept = volumes == 5 ? 2 : 78;
    // A fresh folder and host on each pass, so the previous pass's outputs and temporaries are
    // gone.
    ResetAndEmptyFolder();
    OpenAnatomy();
    // The temporaries link this protocol, yet the outputs must link none.
    zr::synth::WritePrt((dir_.path() / "run1.prt").string(), zr::synth::PrtTime::Volumes, "ASL",
                        {{"Rest", {{1, 4}}}});
    WriteVtc("T2s.vtc", volumes, 500, 2, "run1.prt");
    WriteVtc("dM.vtc", volumes, 7000, 2, "run1.prt");
    const Outcome out = Run("FinalizeVTCs");
    EXPECT_TRUE(out.result);
    EXPECT_EQ(Tail(out), Lines{"// ASL Plugin> VTC data files finalized correctly ..."});
    EXPECT_EQ(out.counters.busyShown, out.counters.busyStopped);
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
    // Both temporary VTCs are removed on success.
    EXPECT_FALSE(Exists("T2s.vtc"));
    EXPECT_FALSE(Exists("dM.vtc"));
    for (const auto& [name, offset] :
         {std::pair<const char*, double>{"run1_T2s.vtc", 500}, {"run1_dM.vtc", 7000}}) {
      SCOPED_TRACE(name);
      const ReadVtc r = ReadBackVtc((dir_.path() / name).string());
      EXPECT_EQ(r.version, 3);
      EXPECT_EQ(r.volumes, kept);
      EXPECT_EQ(r.protocols, 0);  // "<none>": no linked protocol
      EXPECT_EQ(r.dataType, 2);
      EXPECT_EQ(r.resolution, 3);
      EXPECT_TRUE(std::equal(std::begin(kBox), std::end(kBox), r.box));
      ASSERT_EQ(r.values.size(), std::size_t(kVoxels * kept));
      // The kept values are each voxel's leading volumes, unchanged: voxel 1 of the T2s VTC reads
      // 510, 511 and so on up to 587.
      for (int v = 0; v < kVoxels; ++v)
        for (int t = 0; t < kept; ++t)
          ASSERT_EQ(r.values[std::size_t(v * kept + t)], float(Value(v, t, offset)))
              << "voxel " << v << " volume " << t;
    }
  }
}

TEST_F(AslFinalize, VtcFailuresKeepTheTemporaryFiles) {
  const char* kNotCreated = "// ASL Plugin> VTC data file not created. Exiting plugin.";
  const char* kNotCorrect = "// ASL Plugin> VTC data file not created correctly. Exiting plugin.";
  // Three volumes leave no whole pair by the counts above (three to one, rounded down to none), so
  // that run fails as not created correctly.
  const struct {
    const char* name;
    int t2sVolumes, dmVolumes;  // 0: file missing
    int dataType;
    const char* failing;  // a host function made to fail
    const char* line;
    // True only when the T2s output is finalised before the missing dM VTC is noticed.
    bool t2sWritten;
  } cases[] = {
      {"three volumes leave nothing", 3, 3, 2, nullptr, kNotCorrect, false},
      {"no T2s VTC", 0, 20, 2, nullptr, kNotCreated, false},
      {"no dM VTC", 20, 0, 2, nullptr, kNotCreated, true},
      {"16-bit data", 20, 20, 1, nullptr, kNotCorrect, false},
      {"link refused", 20, 20, 2, "zrLinkVTCToCurrentVMR", kNotCreated, false},
      {"header refused", 20, 20, 2, "zrGetHeaderOfVTCOfCurrentVMR", kNotCorrect, false},
      {"no data", 20, 20, 2, "zrGetVTCFloatDataOfCurrentVMR", kNotCorrect, false},
      {"save refused", 20, 20, 2, "zrSaveVTCOfCurrentVMR", kNotCorrect, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAndEmptyFolder();
    OpenAnatomy();
    if (c.t2sVolumes) WriteVtc("T2s.vtc", c.t2sVolumes, 500, c.dataType);
    if (c.dmVolumes) WriteVtc("dM.vtc", c.dmVolumes, 7000, c.dataType);
    // The named host function reports failure when the module calls it during this run.
    if (c.failing) zrsim::failHostFunction(c.failing);
    const Outcome out = Run("FinalizeVTCs");
    EXPECT_FALSE(out.result);
    EXPECT_EQ(Tail(out), Lines{c.line});
    EXPECT_EQ(out.counters.busyShown, out.counters.busyStopped);
    // The temporaries stay exactly when they were written.
    EXPECT_EQ(Exists("T2s.vtc"), c.t2sVolumes != 0);
    EXPECT_EQ(Exists("dM.vtc"), c.dmVolumes != 0);
    // Only the case without a dM VTC leaves a T2s output, because T2s is finalised first; no case
    // leaves a dM output.
    EXPECT_EQ(Exists("run1_T2s.vtc"), c.t2sWritten);
    EXPECT_FALSE(Exists("run1_dM.vtc"));
  }
}

// A saved map set read back: its fields and its one map's values.
struct ReadMaps {
  nlohmann::json fields;
  std::vector<float> values;
};

// Reads the container, checks that its data array holds one 2x3x4 map ordered z, y, x, and copies
// its bytes as floats, so values[v] lines up with voxel v of the VTCs.
ReadMaps ReadMapSet(const std::string& path) {
  zrfiles::Container c;
  std::string error;
  EXPECT_TRUE(zrfiles::readContainer(path, c, error)) << error;
  ReadMaps r;
  r.fields = c.fields;
  const zrfiles::Array& data = c.arrays["data"];
  EXPECT_EQ(data.shape, (std::vector<std::int64_t>{1, kNz, kNy, kNx}));
  // Four bytes per float; any remainder is dropped.
  r.values.resize(data.bytes.size() / 4);
  std::memcpy(r.values.data(), data.bytes.data(), r.values.size() * 4);
  return r;
}

// The bounding-box text logged for each map, matching kBox.
const char* kRelativeBox =
    "VMP bounding box for rCBF map:\nXStart=30, XEnd=42\nYStart=60, YEnd=69\nZStart=90, ZEnd=96\n";
const char* kAbsoluteBox =
    "VMP bounding box for aCBF map:\nXStart=30, XEnd=42\nYStart=60, YEnd=69\nZStart=90, ZEnd=96\n";

TEST_F(AslFinalize, MapsFromTheFirstVolumeLessTheBias) {
  // Every third voxel inside the mask.
  std::vector<std::uint8_t> inside(kVoxels);
  // v % 3 == 0 puts voxels 0, 3 and so on up to 21 inside: eight of the 24.
  for (int v = 0; v < kVoxels; ++v) inside[std::size_t(v)] = v % 3 == 0 ? 1 : 0;
  std::string error;
  ASSERT_TRUE(zrfiles::writeNpy((dir_.path() / "mask.npy").string(),
                                zrfiles::makeArray(zrfiles::DType::UInt8, {kNz, kNy, kNx}, inside),
                                error))
      << error;
  // The .msk file points at the npy data and carries kBox.
  zrsim::MaskFile maskFile;
  maskFile.npy = (dir_.path() / "mask.npy").string();
  maskFile.box.assign(std::begin(kBox), std::end(kBox));
  ASSERT_TRUE(zrsim::writeMask((dir_.path() / "brain.msk").string(), maskFile));

  const struct {
    const char* name;
    int psc;
    double relativeOffset;  // first volume of rCBF.vtc: offset + 10 v
    std::string mask;
    // masked: voxels outside the mask must read 0. wrongMask: the mask name does not load, so a
    // warning is logged before each map and every voxel is kept.
    bool masked, wrongMask;
  } cases[] = {
      {"percent of the largest mean dM", 0, 1000, "", false, false},
      {"mean dM", 1, 1000, "", false, false},
      {"all negative", 0, 600, "", false, false},
      {"masked", 0, 1000, "brain.msk", true, false},
      {"mask that does not load", 1, 1000, "missing.msk", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset rather than ResetAndEmptyFolder, so brain.msk and mask.npy stay; the previous case's
    // maps are removed by hand instead.
    Reset();
    for (const char* name : {"run1_rCBF.vmp", "run1_aCBF.vmp"}) fs::remove(dir_.path() / name);
    OpenAnatomy();
    zrsim::setIntParameter("PSCScaling", c.psc);
    zrsim::setStringParameter("MaskFileName", c.mask);
    // Only the first volume of these 4-volume VTCs enters the maps.
    WriteVtc("rCBF.vtc", 4, c.relativeOffset);
    WriteVtc("aCBF.vtc", 4, 1020);
    // The dM VTC carries the final name, the one relinked to the VMR at the end.
    WriteVtc("run1_dM.vtc", 4, 0);
    const Outcome out = Run("FinalizeVMPs");
    EXPECT_TRUE(out.result);
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
    EXPECT_EQ(out.counters.busyShown, out.counters.busyStopped);
    const std::string wrong =
        "// ASL Plugin> Wrong mask provided. Not using masking for generating maps ...";
    const std::string relink = "// ASL Plugin> Linking dM time-course VTC back to current VMR ...";
    Lines expected;
    if (c.wrongMask) expected.push_back(wrong);
    // The expected log: the relative map's box, a relink, the note on the absolute map and its
    // box, the success line and a final relink.
    expected =
        Join(expected, {" ", kRelativeBox, " ", relink,
                        "// ASL Plugin> CAL data provided. Creating aCBF volume map ...", " "});
    if (c.wrongMask) expected.push_back(wrong);
    expected = Join(expected, {" ", kAbsoluteBox, " ",
                               "// ASL Plugin> VMP data files finalized correctly ...", relink});
    EXPECT_EQ(Tail(out), expected);
    // Both temporary CBF VTCs are removed.
    EXPECT_FALSE(Exists("rCBF.vtc"));
    EXPECT_FALSE(Exists("aCBF.vtc"));

    const ReadMaps rel = ReadMapSet((dir_.path() / "run1_rCBF.vmp").string());
    const ReadMaps abs = ReadMapSet((dir_.path() / "run1_aCBF.vmp").string());
    double largest[2] = {0, 0};
    for (int v = 0; v < kVoxels; ++v) {
      const bool in = !c.masked || inside[std::size_t(v)];
      // Relative value: first volume less the bias 1000; with offset 1000, voxel 5 gives 1050 −
      // 1000 = 50, and with offset 600 every voxel is negative, the largest being −170 at voxel
      // 23.
      const double r = in ? c.relativeOffset + 10.0 * v - 1000 : 0;
      // Absolute value: 1020 + 10 v − 1000, so 20 at voxel 0 and 250 at voxel 23.
      const double a = in ? 20.0 + 10.0 * v : 0;
      ASSERT_EQ(rel.values[std::size_t(v)], float(r)) << "voxel " << v;
      ASSERT_EQ(abs.values[std::size_t(v)], float(a)) << "voxel " << v;
      // Unmasked with offset 1000 the largest values are 230 and 250, giving expected upper
      // thresholds of 115 and 125.
      largest[0] = std::max(largest[0], r);
      largest[1] = std::max(largest[1], a);
    }
    const nlohmann::json& rm = rel.fields["maps"][0];
    EXPECT_EQ(rm["name"],
              c.psc == 0 ? "Relative CBF map (% max average dM)" : "Relative CBF map (average dM)");
    EXPECT_EQ(rm["type"], c.psc == 0 ? 15 : 11);
    EXPECT_EQ(rm["display_setting"], 3);
    EXPECT_EQ(rm["lower_threshold"], 0.0);
    EXPECT_FLOAT_EQ(rm["upper_threshold"].get<float>(), float(largest[0] / 2));
    const nlohmann::json& am = abs.fields["maps"][0];
    EXPECT_EQ(am["name"], "Absolute CBF map [ml/100g/min]");
    EXPECT_EQ(am["type"], 15);
    EXPECT_EQ(am["display_setting"], 1);
    EXPECT_FLOAT_EQ(am["upper_threshold"].get<float>(), float(largest[1] / 2));
    for (const nlohmann::json* m : {&rm, &am}) {
      EXPECT_EQ((*m)["flag"], 1);
      EXPECT_EQ((*m)["use_own_colours"], 0);
      EXPECT_EQ((*m)["factor"], 1.0);
    }
    for (const ReadMaps* set : {&rel, &abs}) {
      // Both map sets carry kBox and resolution 3.
      EXPECT_EQ(set->fields["box"],
                nlohmann::json(std::vector<int>(std::begin(kBox), std::end(kBox))));
      EXPECT_EQ(set->fields["resolution"], 3);
    }
  }
  // All negative: the upper threshold is 0 (checked above as half the largest of 0 and them).
}

TEST_F(AslFinalize, WithoutAnAbsoluteMapNameTheRelativeMapStandsAndTheRunFails) {
  zrsim::setStringParameter("aCBFVMPFileName", "");
  WriteVtc("rCBF.vtc", 4, 1000);
  WriteVtc("aCBF.vtc", 4, 1020);
  WriteVtc("run1_dM.vtc", 4, 0);
  const Outcome out = Run("FinalizeVMPs");
  EXPECT_FALSE(out.result);
  EXPECT_EQ(Tail(out), (Lines{" ", kRelativeBox, " ",
                              "// ASL Plugin> Linking dM time-course VTC back to current VMR ...",
                              "// ASL Plugin> CAL data not provided. Exiting plugin."}));
  EXPECT_EQ(out.counters.busyShown, out.counters.busyStopped);
  EXPECT_TRUE(Exists("run1_rCBF.vmp"));
  EXPECT_FALSE(Exists("rCBF.vtc"));
  EXPECT_TRUE(Exists("aCBF.vtc"));
  // The dM VTC is the one linked at the end.
  std::vector<std::string> linked;
  // The host's document call log records each link; only successful ones are collected, and
  // texts.front() is the linked file name.
  for (const auto& call : zrsim::documentCallLog())
    if (call.call == "zrLinkVTCToCurrentVMR" && call.result) linked.push_back(call.texts.front());
  // rCBF.vtc is linked for the relative map, then run1_dM.vtc; aCBF.vtc never is.
  EXPECT_EQ(linked, (std::vector<std::string>{"rCBF.vtc", "run1_dM.vtc"}));
}

// One temporary missing at a time: each failure ends with its own last line, writes no absolute
// map and leaves aCBF.vtc as it was.
TEST_F(AslFinalize, MapFailures) {
  const struct {
    const char* name;
    bool relative, absolute, dm;
    const char* line;
  } cases[] = {
      {"no rCBF VTC", false, true, true,
       "// ASL Plugin> VTC data file not created. Exiting plugin."},
      {"no aCBF VTC", true, false, true,
       "// ASL Plugin> VTC data file not created. Exiting plugin."},
      {"no dM VTC", true, true, false,
       "// ASL Plugin> dM time-course VTC not created correctly. Exiting plugin."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAndEmptyFolder();
    OpenAnatomy();
    if (c.relative) WriteVtc("rCBF.vtc", 4, 1000);
    if (c.absolute) WriteVtc("aCBF.vtc", 4, 1020);
    if (c.dm) WriteVtc("run1_dM.vtc", 4, 0);
    const Outcome out = Run("FinalizeVMPs");
    EXPECT_FALSE(out.result);
    ASSERT_FALSE(out.log.empty());
    // Only the last line is compared, since the lines before it differ by case.
    EXPECT_EQ(out.log.back(), c.line);
    EXPECT_EQ(out.counters.busyShown, out.counters.busyStopped);
    EXPECT_FALSE(Exists("run1_aCBF.vmp"));
    EXPECT_EQ(Exists("aCBF.vtc"), c.absolute);
  }
}

}  // namespace

namespace {
using namespace asl_test;

// An output named like a file the step reads or removes: refused before anything is written,
// every file left as it was.
TEST_F(AslFinalize, AnOutputNamedLikeAnInputOrATemporaryFileIsRefused) {
  // Each case points one output parameter at a file the step reads or removes, also by way of "./"
  // or "sub/..", or at another input such as T2sVTCFileName = dM.vtc; the refusal names the output
  // as given and the input by its plain name.
  const struct {
    const char* command;
    const char* parameter;
    std::string value;
    std::string input;  // as the refusal names it
  } cases[] = {
      {"FinalizeVTCs", "T2sVTCFileName", "T2s.vtc", "T2s.vtc"},
      {"FinalizeVTCs", "dMVTCFileName", "./dM.vtc", "dM.vtc"},
      {"FinalizeVTCs", "T2sVTCFileName", "dM.vtc", "dM.vtc"},
      {"FinalizeVMPs", "rCBFVMPFileName", "rCBF.vtc", "rCBF.vtc"},
      {"FinalizeVMPs", "aCBFVMPFileName", "aCBF.vtc", "aCBF.vtc"},
      {"FinalizeVMPs", "rCBFVMPFileName", "run1_dM.vtc", "run1_dM.vtc"},
      {"FinalizeVMPs", "aCBFVMPFileName", "brain.msk", "brain.msk"},
      // Another spelling of the same file.
      {"FinalizeVMPs", "rCBFVMPFileName", "sub/../rCBF.vtc", "rCBF.vtc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.parameter + " = " + c.value);
    ResetAndEmptyFolder();
    OpenAnatomy();
    // sub exists so that "sub/../rCBF.vtc" resolves to rCBF.vtc through a real folder.
    fs::create_directory(dir_.path() / "sub");
    const char* files[] = {"T2s.vtc", "dM.vtc", "rCBF.vtc", "aCBF.vtc", "run1_dM.vtc"};
    // All five temporaries exist for either command, six volumes each, so their bytes can be
    // compared afterwards.
    for (const char* name : files) WriteVtc(name, 6, 1000);
    zrtest::WriteFileText(dir_.path() / "brain.msk", "a mask");
    std::map<std::string, zrtest::Bytes> before;
    for (const char* name : files) before[name] = zrtest::ReadFileBytes(dir_.path() / name);
    // With a mask set, brain.msk counts among the FinalizeVMPs inputs.
    zrsim::setStringParameter("MaskFileName", "brain.msk");
    zrsim::setStringParameter(c.parameter, c.value);
    const Outcome out = Run(c.command);
    EXPECT_FALSE(out.result);
    EXPECT_EQ(Tail(out), Lines{"// ASL Plugin> The output file \"" + c.value + "\" (" +
                               c.parameter + ") is the file \"" + c.input +
                               "\" that this step reads or removes. Exiting plugin."});
    EXPECT_EQ(out.counters.busyShown, out.counters.busyStopped);
    // Every input keeps its exact bytes.
    for (const char* name : files)
      EXPECT_EQ(zrtest::ReadFileBytes(dir_.path() / name), before[name]) << name;
    EXPECT_EQ(zrtest::ReadFileText(dir_.path() / "brain.msk"), "a mask");
    // Neither step creates any of its outputs.
    for (const char* name : {"run1_T2s.vtc", "run1_rCBF.vmp", "run1_aCBF.vmp"})
      EXPECT_FALSE(Exists(name)) << name;
  }
}

}  // namespace
