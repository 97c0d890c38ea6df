// The stand-in host's documents, called the way a module calls them: the workspace and the
// current VMR.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "stand_in_host.h"
#include "zrfiles/npy.h"

namespace {
namespace fs = std::filesystem;

// Collects the note of each document call in log order. A call with nothing to note leaves an
// empty string.
std::vector<std::string> notes() {
  std::vector<std::string> result;
  for (const auto& call : zrsim::documentCallLog()) result.push_back(call.note);
  return result;
}

// Type codes are FMR 1, DMR 2, VMR 3 and SRF 4. A missing index reads as type 0 with an empty type
// name.
TEST_F(StandInHost, WorkspaceCountsTypesNamesAndTheCurrentDocument) {
  struct Expected {
    const char* type;
    int code;
  };
  const Expected open[] = {{"FMR", 1}, {"DMR", 2}, {"VMR", 3}, {"SRF", 4}};

  // Empty: no documents, no current one, every index out of range.
  EXPECT_EQ(zrGetNumberOfDocsInWorkspace(), 0);
  // -1 means no document is current.
  EXPECT_EQ(zrGetIDOfCurrentDocument(), -1);
  EXPECT_EQ(zrGetDocumentType(0), 0);
  EXPECT_STREQ(zrGetDocumentTypeName(0), "");
  EXPECT_EQ(zrSetAsCurrentDocument(0), 0);
  EXPECT_EQ(zrGetIDOfCurrentDocument(), -1);

  // addDocument returns the new document's index and makes it current. After four documents the
  // current one is 3.
  for (const auto& e : open) EXPECT_GE(zrsim::addDocument(e.type), 0) << e.type;
  EXPECT_EQ(zrGetNumberOfDocsInWorkspace(), 4);
  EXPECT_EQ(zrGetIDOfCurrentDocument(), 3);  // the last one opened
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(open[i].type);
    EXPECT_EQ(zrGetDocumentType(i), open[i].code);
    EXPECT_STREQ(zrGetDocumentTypeName(i), open[i].type);
    EXPECT_EQ(zrSetAsCurrentDocument(i), 1);
    EXPECT_EQ(zrGetIDOfCurrentDocument(), i);
  }

  // A bad index changes nothing and is noted, not a setup error.
  for (int bad : {-1, 4, 1000}) {
    SCOPED_TRACE(bad);
    // The loop above ended with document 3 current, and each refusal leaves it there.
    EXPECT_EQ(zrSetAsCurrentDocument(bad), 0);
    EXPECT_EQ(zrGetIDOfCurrentDocument(), 3);
    EXPECT_EQ(zrGetDocumentType(bad), 0);
    EXPECT_STREQ(zrGetDocumentTypeName(bad), "");
  }
  EXPECT_TRUE(zrsim::errors().empty());
  // Only zrSetAsCurrentDocument calls go into this log, not the type queries. That gives 1 on the
  // empty workspace, plus 4 changes, plus 3 bad indices, for 8. texts holds the index as text, and
  // the note stays empty when the change succeeded.
  auto log = zrsim::documentCallLog();
  ASSERT_EQ(log.size(), 8u);  // the first refusal, four changes, three refusals
  EXPECT_EQ(log[0].note, "no document 0 in a workspace of 0");
  EXPECT_EQ(log[1].call, "zrSetAsCurrentDocument");
  EXPECT_EQ(log[1].texts, std::vector<std::string>{"0"});
  EXPECT_EQ(log[1].result, 1);
  EXPECT_EQ(log[1].note, "");
  EXPECT_EQ(log[5].texts, std::vector<std::string>{"-1"});
  EXPECT_EQ(log[7].note, "no document 1000 in a workspace of 4");
}

// Each case is refused at setup: addVMR or addDocument returns -1, the workspace stays empty, and
// exactly one error carries the reason.
TEST_F(StandInHost, DocumentsRefusedAtSetupAddNothing) {
  zrsim::VMR mismatch;
  mismatch.dims[0] = mismatch.dims[1] = mismatch.dims[2] = 2;
  // Dimensions 2 x 2 x 2 need 8 voxel bytes; only 7 are given.
  mismatch.voxels.assign(7, 1);
  zrsim::VMR flat;
  flat.dims[2] = 0;
  zrsim::VMR huge;  // 4 GiB, refused before anything is allocated
  // 2048 * 2048 * 1024 = 4294967296 one-byte voxels, which is 4 GiB.
  huge.dims[0] = huge.dims[1] = 2048;
  huge.dims[2] = 1024;
  zrsim::VMR crossOutside;
  // A VMR given by type alone is 256 along each axis (see
  // VMRHeaderVoxelsAndCrossAsTheHostHoldsThem). Indices therefore run 0 to 255, and 256 lies
  // outside.
  crossOutside.cross[1] = 256;
  zrsim::VMR longName;
  // "/" plus sizeof(FilePath) - 1 characters fills FilePath exactly, leaving no room for the NUL.
  // The pop_back below makes it fit.
  longName.name = "/" + std::string(sizeof(VMR_Header::FilePath) - 1, 'n');
  struct Case {
    const char* what;
    const zrsim::VMR* vmr;
    const char* type;  // for addDocument when vmr is null
    const char* error;
  };
  const Case cases[] = {
      {"voxels do not match the dimensions", &mismatch, nullptr, "7 voxel bytes given for 8"},
      {"a zero dimension", &flat, nullptr, "dimensions must be positive"},
      {"over the size limit", &huge, nullptr, "exceed the stand-in's document size limit"},
      {"cross outside", &crossOutside, nullptr, "cross position 256 lies outside"},
      {"name too long for the header", &longName, nullptr, "does not fit the document header"},
      {"unknown type", nullptr, "VTC", "is not one of FMR, DMR, VMR, SRF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zrsim::reset();
    int index = c.vmr ? zrsim::addVMR(*c.vmr) : zrsim::addDocument(c.type);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(zrGetNumberOfDocsInWorkspace(), 0);
    ASSERT_EQ(zrsim::errors().size(), 1u);
    EXPECT_NE(zrsim::errors()[0].find(c.error), std::string::npos) << zrsim::errors()[0];
  }
  // The longest name that fits, with its NUL, is taken.
  longName.name.pop_back();
  zrsim::reset();
  // The first document added after reset gets index 0.
  EXPECT_EQ(zrsim::addVMR(longName), 0);
  VMR_Header header;
  EXPECT_EQ(zrGetMainHeaderOfCurrentVMR(&header), 1);
  EXPECT_EQ(std::string(header.FilePath), longName.name);
}

// No current VMR in three ways: an empty workspace, only an FMR, or a VMR open but not current.
// Each time the three VMR calls return null or 0, leave dims and cross unchanged, and note "no
// current VMR" without a setup error.
TEST_F(StandInHost, WithoutACurrentVMRTheVMRCallsAnswerNullAndAreNoted) {
  VMR_Header header;
  int dims[3] = {7, 7, 7};
  int cross[3] = {5, 5, 5};
  const char* workspaces[] = {"empty", "an FMR is current", "a VMR is open, an FMR current"};
  for (const char* workspace : workspaces) {
    SCOPED_TRACE(workspace);
    zrsim::reset();
    // These compare pointers into workspaces, not string contents, which is why the test picks
    // cases by element.
    if (workspace != workspaces[0]) {
      if (workspace == workspaces[2]) zrsim::addDocument("VMR");
      zrsim::addDocument("FMR");
    }
    EXPECT_EQ(zrGetCurrentVMR(&dims[0], &dims[1], &dims[2]), nullptr);
    EXPECT_EQ(zrGetMainHeaderOfCurrentVMR(&header), 0);
    EXPECT_EQ(zrGetCrossPositionOfCurrentVMR(&cross[0], &cross[1], &cross[2]), 0);
    EXPECT_EQ(std::vector<int>(dims, dims + 3), (std::vector<int>{7, 7, 7}));  // untouched
    EXPECT_EQ(std::vector<int>(cross, cross + 3), (std::vector<int>{5, 5, 5}));
    EXPECT_EQ(zrsim::documentCalls(),
              (std::vector<std::string>{"zrGetCurrentVMR", "zrGetMainHeaderOfCurrentVMR",
                                        "zrGetCrossPositionOfCurrentVMR"}));
    EXPECT_EQ(notes(), std::vector<std::string>(3, "no current VMR"));
    EXPECT_TRUE(zrsim::errors().empty());
  }
}

TEST_F(StandInHost, VMRHeaderVoxelsAndCrossAsTheHostHoldsThem) {
  struct Case {
    const char* what;
    zrsim::VMR vmr;
    int cross[3];
  };
  // small is 5 x 4 x 3 = 60 voxels. The values 3 * i + 1 stay within one byte (at most 178).
  zrsim::VMR small;
  small.name = "anat/subject 1.vmr";
  small.dims[0] = 5;
  small.dims[1] = 4;
  small.dims[2] = 3;
  for (int i = 0; i < 60; ++i) small.voxels.push_back(static_cast<unsigned char>(3 * i + 1));
  small.voxelSize[0] = 0.5f;
  small.voxelSize[1] = 0.75f;
  small.voxelSize[2] = 2.0f;
  small.cross[0] = 4;
  small.cross[1] = 0;
  small.cross[2] = 2;
  const Case cases[] = {
      {"by type alone: 256^3 zeros", zrsim::VMR{}, {128, 128, 128}},
      {"dimensions, voxels, sizes and cross given", small, {4, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zrsim::reset();
    // reset is followed by setWorkdir so that names still resolve under workdir_. The header path
    // is workdir_/name, normalized, or empty when no name is given.
    zrsim::setWorkdir(workdir_.string());
    ASSERT_EQ(zrsim::addVMR(c.vmr), 0);
    const size_t count = size_t(c.vmr.dims[0]) * c.vmr.dims[1] * c.vmr.dims[2];
    std::vector<unsigned char> expected =
        c.vmr.voxels.empty() ? std::vector<unsigned char>(count, 0) : c.vmr.voxels;

    int dims[3] = {0, 0, 0};
    unsigned char* voxels = zrGetCurrentVMR(&dims[0], &dims[1], &dims[2]);
    ASSERT_NE(voxels, nullptr);
    EXPECT_EQ(std::vector<int>(dims, dims + 3), std::vector<int>(c.vmr.dims, c.vmr.dims + 3));
    EXPECT_EQ(std::vector<unsigned char>(voxels, voxels + count), expected);

    VMR_Header header;
    // The header is pre-filled with a nonzero byte so that any field the call fails to write would
    // show up in the comparisons.
    std::memset(&header, 0x5a, sizeof header);
    ASSERT_EQ(zrGetMainHeaderOfCurrentVMR(&header), 1);
    const std::string path =
        c.vmr.name.empty() ? "" : (workdir_ / c.vmr.name).lexically_normal().string();
    EXPECT_EQ(std::string(header.FilePath), path);
    EXPECT_EQ(std::vector<int>({header.DimX, header.DimY, header.DimZ}),
              std::vector<int>(c.vmr.dims, c.vmr.dims + 3));
    EXPECT_EQ(std::vector<float>({header.VoxelSizeX, header.VoxelSizeY, header.VoxelSizeZ}),
              std::vector<float>(c.vmr.voxelSize, c.vmr.voxelSize + 3));

    int cross[3] = {-5, -5, -5};
    EXPECT_EQ(zrGetCrossPositionOfCurrentVMR(&cross[0], &cross[1], &cross[2]), 1);
    EXPECT_EQ(std::vector<int>(cross, cross + 3), std::vector<int>(c.cross, c.cross + 3));

    // A plug-in writes the voxel at the cross in place (x fastest); the host sees it, also
    // after other documents were opened and the VMR made current again.
    const size_t at = (size_t(cross[2]) * dims[1] + cross[1]) * dims[0] + cross[0];
    // voxels points into the host's own storage. Writing through it changes the host's document,
    // which vmrDocument confirms below.
    voxels[at] = 250;
    expected[at] = 250;
    zrsim::addDocument("SRF");
    zrsim::addDocument("VMR", "second.vmr");
    // Repeated calls return the same pointer, and the second VMR's pointer differs. Making
    // document 0 current again brings back the first pointer.
    EXPECT_EQ(zrGetCurrentVMR(nullptr, nullptr, nullptr),
              zrGetCurrentVMR(nullptr, nullptr, nullptr));
    EXPECT_NE(zrGetCurrentVMR(nullptr, nullptr, nullptr), voxels);
    ASSERT_EQ(zrSetAsCurrentDocument(0), 1);
    EXPECT_EQ(zrGetCurrentVMR(nullptr, nullptr, nullptr), voxels);
    // vmrDocument returns the held VMR, or an empty optional when the index is not a VMR.
    auto held = zrsim::vmrDocument(0);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->voxels, expected);
    EXPECT_EQ(held->name, path);
    EXPECT_FALSE(zrsim::vmrDocument(1).has_value());  // the SRF
    // addDocument's second argument is the document name, resolved against the work folder.
    EXPECT_EQ(zrsim::documents()[2].name, (workdir_ / "second.vmr").string());
    EXPECT_TRUE(zrsim::errors().empty());
  }
}

// Meshes come from addSRF. zrGetScene returns 1 and writes NrOfMeshes when at least one mesh
// exists. When none exists it returns 0 but still writes NrOfMeshes as 0 over the 0x5a fill. The
// first mesh is current until zrSetCurrentSRF picks another. An out-of-range choice returns 0 and
// keeps the old one. With no meshes, currentMesh is -1.
TEST_F(StandInHost, MeshesBesideTheCurrentVMR) {
  SCENE_Header scene;
  SRF_Header srf;
  struct Case {
    std::vector<const char*> meshes;
    int choose;        // zrSetCurrentSRF argument, -1: none
    int chosenResult;  // its result
    const char* current;
  };
  const Case cases[] = {
      {{}, -1, 0, nullptr},
      {{"lh.srf"}, -1, 0, "lh.srf"},
      {{"lh.srf", "rh.srf"}, -1, 0, "lh.srf"},  // the first one unless another is chosen
      {{"lh.srf", "rh.srf"}, 1, 1, "rh.srf"},
      {{"lh.srf", "rh.srf"}, 2, 0, "lh.srf"},  // a bad index changes nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.meshes.size() << " meshes, choose " << c.choose);
    zrsim::reset();
    zrsim::setWorkdir(workdir_.string());
    for (const char* mesh : c.meshes) zrsim::addSRF({mesh, {0, 0, 0, 1, 0, 0}});
    zrsim::addDocument("VMR");  // current document: both a VMR and a mesh are there
    std::memset(&scene, 0x5a, sizeof scene);
    EXPECT_EQ(zrGetScene(&scene), c.meshes.empty() ? 0 : 1);
    EXPECT_EQ(scene.NrOfMeshes, int(c.meshes.size()));
    if (c.choose >= 0) {
      EXPECT_EQ(zrSetCurrentSRF(c.choose), c.chosenResult);
    }
    EXPECT_NE(zrGetCurrentVMR(nullptr, nullptr, nullptr), nullptr);
    if (!c.current) {
      EXPECT_EQ(zrGetCurrentSRF(&srf), 0);
      EXPECT_EQ(zrsim::currentMesh(), -1);
      continue;
    }
    ASSERT_EQ(zrGetCurrentSRF(&srf), 1);
    EXPECT_EQ(std::string(srf.FileName), (workdir_ / c.current).string());
    // Each mesh by index, as plug-ins list them.
    for (int m = 0; m < int(c.meshes.size()); ++m) {
      ASSERT_EQ(zrSetCurrentSRF(m), 1);
      ASSERT_EQ(zrGetCurrentSRF(&srf), 1);
      EXPECT_EQ(std::string(srf.FileName), (workdir_ / c.meshes[m]).string());
    }
  }
}

class HostFiles : public StandInHost {
 protected:
  // Builds protocol text with CRLF line endings: fixed header lines, then the count as
  // NrOfConditions, then the conditions text. The time resolution defaults to "usec".
  std::string prt(const std::string& conditions, int count, const char* resolution = "usec") {
    return "\r\nFileVersion:        2\r\n\r\nResolutionOfTime:   " + std::string(resolution) +
           "\r\n\r\nExperiment:         run1\r\n\r\nNrOfConditions:     " + std::to_string(count) +
           conditions;
  }
};

// "msec" reads as TimeResolution 2 and "Volumes" as 1. Intervals keep their numbers, 2000000 to
// 4000000 for the second interval of "Volume".
TEST_F(HostFiles, ProtocolLoadedReadAndRefused) {
  Protocol_Header header;
  ProtocolCondition_Header condition;
  EXPECT_EQ(zrGetProtocol(&header), 0);  // none yet
  zrtest::WriteFileText(folder_ / "two.prt",
                        prt("\r\n\r\nVolume\r\n2\r\n         0       2000000\r\n   2000000"
                            "       4000000\r\nColor:              255 0 0\r\n\r\nEmpty\r\n0",
                            2, "msec"));
  zrtest::WriteFileText(folder_ / "none.prt", prt("", 0, "Volumes"));
  zrtest::WriteFileText(folder_ / "long.prt",
                        prt("\r\n\r\nLong\r\n1\r\n         0    2147483648", 1));

  EXPECT_EQ(zrLoadProtocol("two.prt"), 1);  // relative: from the work folder
  ASSERT_EQ(zrGetProtocol(&header), 1);
  EXPECT_EQ(header.NrOfConditions, 2);
  EXPECT_STREQ(header.ExperimentName, "run1");
  EXPECT_EQ(header.TimeResolution, 2);
  zrGetProtocolCondition(0, &condition);
  EXPECT_STREQ(condition.Name, "Volume");
  ASSERT_EQ(condition.NrOfIntervals, 2);
  EXPECT_EQ(condition.IntervalStarts[1], 2000000);
  EXPECT_EQ(condition.IntervalEnds[1], 4000000);
  zrGetProtocolCondition(1, &condition);
  EXPECT_STREQ(condition.Name, "Empty");
  EXPECT_EQ(condition.NrOfIntervals, 0);
  // A bad condition index returns 0, an empty name, no intervals and a null IntervalStarts,
  // overwriting the fill pattern.
  for (int bad : {-1, 2}) {
    std::memset(&condition, 0x5a, sizeof condition);
    EXPECT_EQ(zrGetProtocolCondition(bad, &condition), 0);
    EXPECT_STREQ(condition.Name, "");
    EXPECT_EQ(condition.NrOfIntervals, 0);
    EXPECT_EQ(condition.IntervalStarts, nullptr);
  }

  // A refused file changes nothing: the protocol loaded before stays.
  for (const char* refused : {"long.prt", "missing.prt"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(zrLoadProtocol(refused), 0);
    ASSERT_EQ(zrGetProtocol(&header), 1);
    EXPECT_EQ(header.NrOfConditions, 2);
  }
  // An absolute path is taken as given. A protocol with 0 conditions loads and replaces the old
  // one.
  EXPECT_EQ(zrLoadProtocol((folder_ / "none.prt").c_str()), 1);  // 0 conditions is a protocol
  ASSERT_EQ(zrGetProtocol(&header), 1);
  EXPECT_EQ(header.NrOfConditions, 0);
  EXPECT_EQ(header.TimeResolution, 1);
  zrClearProtocol();
  EXPECT_EQ(zrGetProtocol(&header), 0);

  auto log = zrsim::documentCallLog();
  std::vector<std::string> loads;
  // texts[0] is the path exactly as passed, and result is the call's return value.
  for (const auto& call : log)
    if (call.call == "zrLoadProtocol")
      loads.push_back(call.texts[0] + " " + std::to_string(call.result));
  EXPECT_EQ(loads, (std::vector<std::string>{"two.prt 1", "long.prt 0", "missing.prt 0",
                                             (folder_ / "none.prt") + " 1"}));
  bool notedBound = false;
  for (const auto& call : log)
    notedBound = notedBound || call.note.find("2147483648 does not fit") != std::string::npos;
  EXPECT_TRUE(notedBound);
  // Refused loads are notes, not setup errors.
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(HostFiles, VOIsOfZeroAndFiveVoxels) {
  zrsim::VOISet set;
  set.referenceSpace = 3;
  // Voxels are stored flat as x, y, z triples: five triples make 15 ints.
  set.vois = {{"empty", {}}, {"five", {}}};
  for (int i = 0; i < 5; ++i)
    set.vois[1].voxels.insert(set.vois[1].voxels.end(), {100 + i, 50 - i, 7 * i});
  ASSERT_TRUE(zrsim::writeVOISet("set.voi.zrc", set));

  VOIs_Header header;
  VOI_Header voi;
  EXPECT_EQ(zrGetVOIs(&header), 0);  // nothing loaded
  EXPECT_EQ(zrLoadVOIs("set.voi.zrc"), 1);
  ASSERT_EQ(zrGetVOIs(&header), 1);
  EXPECT_EQ(header.NrOfVOIs, 2);
  EXPECT_EQ(std::string(header.VOIFileName), (workdir_ / "set.voi.zrc").string());
  EXPECT_EQ(header.ReferenceSpace, 3);

  // A VOI with no voxels still returns a non-null pointer. Only a bad index gives null, and it
  // also clears the header.
  int* voxels = zrGetVOI(0, &voi);
  EXPECT_NE(voxels, nullptr);  // an empty block, not null
  EXPECT_EQ(voi.NrOfVoxels, 0);
  EXPECT_STREQ(voi.Name, "empty");
  voxels = zrGetVOI(1, &voi);
  ASSERT_NE(voxels, nullptr);
  ASSERT_EQ(voi.NrOfVoxels, 5);
  EXPECT_STREQ(voi.Name, "five");
  EXPECT_EQ(std::vector<int>(voxels, voxels + 15), set.vois[1].voxels);
  for (int bad : {-1, 2}) {
    SCOPED_TRACE(bad);
    std::memset(&voi, 0x5a, sizeof voi);
    EXPECT_EQ(zrGetVOI(bad, &voi), nullptr);
    EXPECT_EQ(voi.NrOfVoxels, 0);
    EXPECT_STREQ(voi.Name, "");
  }
  // "voi:1" exports the second VOI as an Int32 array of shape 5 x 3, which is 15 * 4 = 60 bytes.
  // The bytes match those zrGetVOI returned.
  ASSERT_TRUE(zrsim::exportNpy("voi:1", "five.npy"));
  zrfiles::Array exported;
  std::string error;
  ASSERT_TRUE(zrfiles::readNpy(folder_ / "five.npy", exported, error)) << error;
  EXPECT_EQ(exported.dtype, zrfiles::DType::Int32);
  EXPECT_EQ(exported.shape, (std::vector<std::int64_t>{5, 3}));
  EXPECT_EQ(std::memcmp(exported.bytes.data(), voxels, 60), 0);

  // Refused loads leave the set as it was; the reason is noted.
  zrsim::VOISet longName;
  // The name fills VOI_Header::Name with no room for the NUL.
  longName.vois = {{std::string(sizeof(VOI_Header::Name), 'n'), {1, 2, 3}}};
  ASSERT_TRUE(zrsim::writeVOISet("long.zrc", longName));
  zrsim::VOISet nul;
  // A name with an embedded NUL is refused.
  nul.vois = {{std::string("V\0one", 5), {1, 2, 3}}};
  ASSERT_TRUE(zrsim::writeVOISet("nul.zrc", nul));
  zrsim::VOISet odd;
  odd.vois = {{"odd", {1, 2, 3}}};
  ASSERT_TRUE(zrsim::writeVOISet("odd.zrc", odd));
  std::string oddText = zrtest::ReadFileText(folder_ / "odd.zrc");
  oddText.replace(oddText.find("[1,3]"), 5, "[3,1]");  // voxels not in triplets
  zrtest::WriteFileText(folder_ / "odd.zrc", oddText);
  zrtest::WriteFileText(folder_ / "text.zrc", "not a container");
  // Each refusal returns 0, notes a reason and keeps the two-VOI set loaded. None of them is a
  // setup error.
  for (const char* refused : {"long.zrc", "nul.zrc", "odd.zrc", "text.zrc", "missing.zrc"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(zrLoadVOIs(refused), 0);
    EXPECT_FALSE(zrsim::documentCallLog().back().note.empty());
    ASSERT_EQ(zrGetVOIs(&header), 1);
    EXPECT_EQ(header.NrOfVOIs, 2);
  }
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(HostFiles, TheVMRFromNpyAndBackByteForByte) {
  // The .npy shape is (z, y, x), so the VMR dims come out as 5, 4, 3.
  zrfiles::Array input{zrfiles::DType::UInt8, {3, 4, 5}, {}};  // (z, y, x)
  for (int i = 0; i < 60; ++i) input.bytes.push_back(static_cast<std::uint8_t>(i * 11 + 5));
  std::string error;
  ASSERT_TRUE(zrfiles::writeNpy(folder_ / "anat.npy", input, error)) << error;
  zrsim::VMR vmr;
  vmr.name = "anat.vmr";
  ASSERT_TRUE(zrsim::readVMRVoxels("anat.npy", vmr));
  EXPECT_EQ(std::vector<int>(vmr.dims, vmr.dims + 3), (std::vector<int>{5, 4, 3}));
  ASSERT_EQ(zrsim::addVMR(vmr), 0);
  int dims[3];
  unsigned char* voxels = zrGetCurrentVMR(&dims[0], &dims[1], &dims[2]);
  ASSERT_NE(voxels, nullptr);
  // Voxel x = 3, y = 1, z = 2 sits at (2 * 4 + 1) * 5 + 3 = 48 in both arrays, because x varies
  // fastest.
  EXPECT_EQ(voxels[(2 * 4 + 1) * 5 + 3], input.bytes[(2 * 4 + 1) * 5 + 3]);  // x fastest
  // Exporting "vmr" writes the same bytes as the file the voxels came from.
  ASSERT_TRUE(zrsim::exportNpy("vmr", "out.npy"));
  EXPECT_EQ(zrtest::ReadFileBytes(folder_ / "out.npy"),
            zrtest::ReadFileBytes(folder_ / "anat.npy"));

  // Exports of nothing and .npy files of the wrong kind are setup errors.
  zrfiles::Array floats{zrfiles::DType::Float32, {2, 2, 2}, std::vector<std::uint8_t>(32)};
  ASSERT_TRUE(zrfiles::writeNpy(folder_ / "floats.npy", floats, error));
  zrsim::VMR other;
  EXPECT_FALSE(zrsim::readVMRVoxels("floats.npy", other));
  EXPECT_FALSE(zrsim::readVMRVoxels("missing.npy", other));
  EXPECT_FALSE(zrsim::exportNpy("vmr:7", "x.npy"));
  EXPECT_FALSE(zrsim::exportNpy("voi:0", "x.npy"));
  EXPECT_FALSE(zrsim::exportNpy("mesh", "x.npy"));
  EXPECT_EQ(zrsim::errors().size(), 5u);
  EXPECT_FALSE(zrtest::FileExists(folder_ / "x.npy"));
}

}  // namespace
