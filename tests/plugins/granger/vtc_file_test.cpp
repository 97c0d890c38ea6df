// VTC files as the engine reads them: headers written byte by byte (good ones, hostile ones,
// truncated ones), the z-slices streamed over a whole file, and VOI mean time courses against
// a direct computation from the file's bytes, including a sparse VTC whose data pass 2 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>

#include "GCMComputer.h"
#include "VtcFile.h"
#include "vtc_fixture.h"
#include "zr/host_report.h"
#include "zr/seed_clock.h"
#include "zrtest/support.h"

namespace {

using gcmtest::Layout;
using gcmtest::MakeVtc;
using gcmtest::VtcFixture;
using zrtest::VtcLayout;

// Opens the file in binary mode and hands it to gcm::readVTCHeader, closing it again whatever the
// reader decides. It returns false both when the file cannot be opened and when the reader refuses
// the header.
bool ReadHeader(const std::string& path, VTC_Header& header) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const bool ok = gcm::readVTCHeader(f, header);
  std::fclose(f);
  return ok;
}

// A v3 header with its version field replaced (the layout of later versions is version 3's).
zrtest::Bytes WithVersion(zrtest::Bytes bytes, int version) {
  // The version is stored little-endian in the first two bytes. For example, -3 becomes 0xFD then
  // 0xFF, since the shift keeps the sign bits.
  bytes[0] = uint8_t(version);
  bytes[1] = uint8_t(version >> 8);
  return bytes;
}

// One header case: a layout written by MakeVtc, an optional patch of its version field, whether
// the reader must accept the result, and field checks that run only for accepted headers.
struct HeaderCase {
  const char* name;
  VtcLayout layout;
  int patchedVersion;  // 0: as the layout says
  bool ok;
  // Left null for refused cases, because the loop skips to the next case before calling it.
  std::function<void(const VTC_Header&)> check;
};

TEST(VtcHeader, FieldsOfEveryVersionAndLayout) {
  zrtest::TempDir dir("vtc_header");
  const std::string name300(300, 'n');
  std::vector<HeaderCase> cases;
  {
    // The box 57..63 at resolution 3 gives two grid voxels per axis. Data type 0 is expected back
    // as DataType 1.
    VtcLayout l = Layout(2, 0, 5, 3, {57, 63, 52, 58, 59, 65});
    l.source = "subject1.fmr";
    l.protocol = "task.prt";
    l.tr = 999.5f;
    cases.push_back({"version 2: 16-bit data, protocol name, TR rounded up", l, 0, true,
                     [](const VTC_Header& h) {
                       EXPECT_EQ(h.DataType, 1);
                       EXPECT_STREQ(h.ProtocolFileName, "task.prt");
                       EXPECT_STREQ(h.SourceFMRName, "subject1.fmr");
                       EXPECT_EQ(h.NrOfLinkedProtocols, 0);
                       EXPECT_EQ(h.TR, 1000);
                       EXPECT_EQ(h.NrOfVolumes, 5);
                       EXPECT_EQ(h.Resolution, 3);
                       EXPECT_EQ(h.XStart, 57);
                       EXPECT_EQ(h.XEnd, 63);
                       EXPECT_EQ(h.YStart, 52);
                       EXPECT_EQ(h.YEnd, 58);
                       EXPECT_EQ(h.ZStart, 59);
                       EXPECT_EQ(h.ZEnd, 65);
                     }});
  }
  {
    // Data type 2 is float data, which is expected back as DataType 2. The two flag bytes feed the
    // header's flag fields.
    VtcLayout l = Layout(3, 2, 4, 2, {0, 4, 0, 2, 0, 2});
    l.tr = 999.4f;
    l.flags[0] = 7;
    l.flags[1] = 200;
    cases.push_back({"version 3 without protocol, float data, TR rounded down", l, 0, true,
                     [](const VTC_Header& h) {
                       EXPECT_EQ(h.DataType, 2);
                       EXPECT_EQ(h.NrOfLinkedProtocols, 0);
                       EXPECT_STREQ(h.ProtocolFileName, "");
                       EXPECT_EQ(h.TR, 999);
                       EXPECT_EQ(h.ReferenceSpace, 200);  // the second byte stays
                     }});
  }
  {
    VtcLayout l = Layout(3, 1, 3, 1, {0, 2, 0, 2, 0, 1});
    l.protocols = 1;
    l.protocol = "linked.prt";
    cases.push_back({"version 3 with a protocol, 16-bit data", l, 0, true, [](const VTC_Header& h) {
                       EXPECT_EQ(h.DataType, 1);
                       EXPECT_EQ(h.NrOfLinkedProtocols, 1);
                       EXPECT_STREQ(h.ProtocolFileName, "linked.prt");
                     }});
  }
  {
    // Both names are 300 characters long, so the reader must cut them to their first 260
    // characters.
    VtcLayout l = Layout(3, 2, 2, 1, {0, 1, 0, 1, 0, 1});
    l.source = name300;
    l.protocols = 1;
    l.protocol = name300;
    cases.push_back({"names of 300 characters are shortened to the record's fields", l, 0, true,
                     [&](const VTC_Header& h) {
                       EXPECT_EQ(std::string(h.SourceFMRName), name300.substr(0, 260));
                       EXPECT_EQ(std::string(h.ProtocolFileName), name300.substr(0, 260));
                     }});
  }
  {
    VtcLayout l = Layout(3, 2, 2, 1, {0, 1, 0, 1, 0, 1});
    // The expected outcome follows the build: the reader accepts version 4 only when
    // gcm::variant() reports the multi-subject build.
    cases.push_back({"version 4: read like 3 by the multi-subject build only", l, 4,
                     gcm::variant().multiSubject,
                     [](const VTC_Header& h) { EXPECT_EQ(h.DataType, 2); }});
    cases.push_back({"version 1", l, 1, false, nullptr});
    cases.push_back({"version -3", l, -3, false, nullptr});
  }
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "case.vtc";
    VtcFixture f = MakeVtc(c.layout, path);
    // The patched bytes overwrite the good file. f keeps the unpatched bytes and the same data
    // offset, because only the first two bytes change.
    if (c.patchedVersion != 0) zrtest::WriteFileBytes(path, WithVersion(f.bytes, c.patchedVersion));
    VTC_Header h;
    // Filling the record with 0xAB means any field the reader fails to write cannot match its
    // expected value by chance. For example, Flag must really be set to 0.
    std::memset(&h, 0xAB, sizeof h);
    ASSERT_EQ(ReadHeader(path, h), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.Status, int(f.dataOffset));  // the data offset
    EXPECT_EQ(h.Flag, 0);
    c.check(h);
  }
}

// Opens one file as the engine's run does; the code and the error text.
std::pair<int, std::string> OpenThroughComputer(const std::string& path) {
  // Builds a one-condition parameter set named Task, with the path as both members of its VTC
  // pair, and runs openVTCFiles on it. A thrown gcm::Error becomes its code and message; success
  // becomes GCM_OK with empty text.
  gcm::GCM_Pars pars;
  pars.addCond("Task");
  pars.conds[0].addVTCPair(path, path);
  gcm::Plan plan;
  try {
    gcm::openVTCFiles(plan, pars);
  } catch (const gcm::Error& e) {
    return {e.code(), e.what()};
  }
  return {gcm::GCM_OK, ""};
}

// The exact text the engine reports for a refused header in condition Task. It is compared
// verbatim, so any change to the wording there fails the hostile-header test.
std::string HeaderError(const std::string& path) {
  return "Could not correctly read vtc-header file: " + path +
         "\nfor condition 'Task'\nN.B.:VTC version 2 required for this version of the "
         "GCM_Plugin!";
}

TEST(VtcHeader, HostileHeadersAreRefusedWithTheHeaderTextAndCode3) {
  zrtest::TempDir dir("vtc_hostile");
  // The good layout is version 3 with float data, 4 volumes, resolution 2 and a 0..4 box on each
  // axis: a 2 x 2 x 2 grid.
  const VtcLayout good = Layout(3, 2, 4, 2, {0, 4, 0, 4, 0, 4});
  struct Case {
    const char* name;
    std::function<void(VtcLayout&)> change;
    std::size_t cut = 0;  // bytes removed from the end of the file
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"resolution 0", [](VtcLayout& l) { l.resolution = 0; }},
      {"negative resolution", [](VtcLayout& l) { l.resolution = -2; }},
      {"XEnd below XStart", [](VtcLayout& l) { l.box[1] = -4; }},
      {"ZEnd below ZStart", [](VtcLayout& l) { l.box[4] = 10; }},
      {"a dimension of 0", [](VtcLayout& l) { l.box[3] = 1; }},
      {"no volumes", [](VtcLayout& l) { l.volumes = 0; }},
      {"negative volumes", [](VtcLayout& l) { l.volumes = -4; }},
      {"sizes larger than the file",
       [](VtcLayout& l) {
         // Resolution 1 with the widest 16-bit box and 32767 volumes claims vastly more data than
         // the 128 bytes that follow. The file size alone must therefore refuse it.
         l.resolution = 1;
         l.volumes = 32767;
         for (int i = 0; i < 6; i += 2) l.box[i] = -32768, l.box[i + 1] = 32767;
       }},
      {"data one byte short", [](VtcLayout&) {}, 1},
      {"TR not a number", [&](VtcLayout& l) { l.tr = nan; }},
      {"TR beyond an int", [](VtcLayout& l) { l.tr = 3e9f; }},
      {"two linked protocols", [](VtcLayout& l) { l.protocols = 2, l.protocol = "x.prt"; }},
      {"-1 linked protocols", [](VtcLayout& l) { l.protocols = -1, l.protocol = "x.prt"; }},
      {"version 5 with a version-2 layout", [](VtcLayout& l) { l.version = 5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VtcLayout l = good;
    c.change(l);
    // The version-5 case keeps the version-2 layout written here. So the other cases differ from
    // the good file only in the single field they change.
    zrtest::ByteWriter w = zrtest::VtcHeader(l);
    // The data of the good layout (2 x 2 x 2 voxels of 4 float volumes): a hostile header
    // claims more or less than the file holds.
    w.Zeros(2 * 2 * 2 * 4 * 4);
    const std::string path = dir / "hostile.vtc";
    // cut bytes are dropped from the end. With a cut of 1, only 127 of the 128 data bytes are
    // saved.
    w.Save(path, w.size() - c.cut);
    const auto [code, text] = OpenThroughComputer(path);
    // Every hostile case must fail the same way as a plain bad header, with the terminal code and
    // the header text rather than a crash or a different message.
    EXPECT_EQ(code, gcm::GCM_TERMINAL_ERROR);
    EXPECT_EQ(text, HeaderError(path));
  }
}

// Saves every proper prefix of a complete header, from 0 bytes up to one byte short. Version 3
// carries one linked protocol, so some cuts fall inside the protocol name.
TEST(VtcHeader, EveryTruncationOfAHeaderIsRefused) {
  zrtest::TempDir dir("vtc_truncated");
  for (int version : {2, 3}) {
    VtcLayout l = Layout(version, 2, 1, 1, {0, 1, 0, 1, 0, 1});
    l.protocols = version == 3 ? 1 : 0;
    l.protocol = "p.prt";
    const zrtest::ByteWriter header = zrtest::VtcHeader(l);
    for (std::size_t keep = 0; keep < header.size(); ++keep) {
      SCOPED_TRACE(testing::Message() << "version " << version << ", " << keep << " bytes");
      const std::string path = dir / "cut.vtc";
      header.Save(path, keep);
      VTC_Header h;
      EXPECT_FALSE(ReadHeader(path, h));
    }
  }
  // A file that does not exist fails earlier than the header read, with the open-error text
  // instead.
  const auto [code, text] = OpenThroughComputer(dir / "missing.vtc");
  EXPECT_EQ(code, gcm::GCM_TERMINAL_ERROR);
  EXPECT_EQ(text, "Could not open file: " + (dir / "missing.vtc") + "\nfor condition 'Task'");
}

// The first layout is a 3 x 2 x 4 grid of 5 float volumes; the second is a 4 x 3 x 2 grid of 3
// 16-bit volumes.
TEST(VtcFile, ZSlicesStreamEveryVoxelTimeCourseOfTheFile) {
  zrtest::TempDir dir("vtc_slices");
  for (const VtcLayout& l :
       {Layout(3, 2, 5, 2, {10, 16, 20, 24, 30, 38}), Layout(2, 0, 3, 1, {0, 4, 0, 3, 0, 2})}) {
    SCOPED_TRACE(l.version);
    const std::string path = dir / "slices.vtc";
    const VtcFixture f = MakeVtc(l, path, 9);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    VTC_Header h;
    ASSERT_TRUE(gcm::readVTCHeader(file, h));
    // The VtcFile is created from the header already read and the open stream, with the stream at
    // the end of the header.
    auto vtc = gcm::VtcFile::create(path, h, file);
    ASSERT_TRUE(vtc);
    EXPECT_EQ(vtc->path(), path);
    ASSERT_EQ(vtc->grid().dimX, f.dimX);
    ASSERT_EQ(vtc->grid().dimY, f.dimY);
    ASSERT_EQ(vtc->grid().dimZ, f.dimZ);
    // Must come before the first readZSlice, which reads one whole z-slice per call.
    ASSERT_TRUE(vtc->seekToData());
    for (int z = 0; z < f.dimZ; ++z) {
      // Within the loaded slice, the cursor is expected to visit x fastest, then y. firstValue is
      // volume 0 at the cursor, and copyVoxelToRow puts the voxel's whole course into row 1 from
      // column 1.
      ASSERT_TRUE(vtc->readZSlice());
      for (int y = 0; y < f.dimY; ++y)
        for (int x = 0; x < f.dimX; ++x) {
          EXPECT_EQ(vtc->firstValue(), float(f.value(x, y, z, 0)));
          vtc->copyVoxelToRow();
          for (int t = 0; t < f.nVols(); ++t)
            ASSERT_EQ(vtc->tcRow[1][1 + t], float(f.value(x, y, z, t))) << x << y << z << t;
          vtc->advanceCursor();
        }
    }
    EXPECT_FALSE(vtc->readZSlice());  // past the last slice
    // The engine goes over the data once per condition: a second pass starts again.
    ASSERT_TRUE(vtc->seekToData());
    ASSERT_TRUE(vtc->readZSlice());
    EXPECT_EQ(vtc->firstValue(), float(f.value(0, 0, 0, 0)));
  }
}

// A 4096 x 4096 slice of 32767 float volumes is about 2.2e12 bytes. create must reject it from the
// header alone, since it is given no file.
TEST(VtcFile, ASliceLargerThanTheBoundIsRefusedBeforeAllocation) {
  VTC_Header h{};
  h.NrOfVolumes = 32767;
  h.Resolution = 1;
  h.XEnd = h.YEnd = h.ZEnd = 4096;
  h.DataType = 2;
  EXPECT_FALSE(gcm::VtcFile::create("big.vtc", h, nullptr));
}

// One VOI: its voxels, the grid voxels the test expects them on with their weights, and the
// voxels expected outside the box.
struct VoiCase {
  // Voxel coordinates as flat x, y, z triples.
  const char* name;
  std::vector<int> voxels;
  int talairach;
  // Each weight is the number of the VOI's voxels that land on that grid voxel.
  std::vector<std::array<int, 4>> expected;  // x, y, z, weight
  // The number of VOI voxels expected to fall outside the grid.
  int skipped;
};

// A coordinate maps to q = (coordinate - start) / 2, rounded with halves going up. For example, x
// = 15 gives 2.5 and then 3, while x = 7 gives -1.5 and then -1, which lies outside.
TEST(VoiTimeCourse, MeansOverGridVoxelsAgainstTheFileBytes) {
  // Resolution 2, box x 10..20, y 4..12, z 0..6: grid 5 x 4 x 3.
  // clang-format off
  const VoiCase cases[] = {
      {"one voxel", {10, 4, 0}, 0, {{0, 0, 0, 1}}, 0},
      {"the same voxel twice", {12, 6, 2, 12, 6, 2}, 0, {{1, 1, 1, 2}}, 0},
      {"two VMR voxels rounding to one grid voxel", {14, 8, 4, 13, 7, 3}, 0, {{2, 2, 2, 2}}, 0},
      {"q = 2.5 rounds to 3", {15, 4, 0}, 0, {{3, 0, 0, 1}}, 0},
      {"q = -0.5 rounds to 0", {9, 4, 0}, 0, {{0, 0, 0, 1}}, 0},
      {"q = -1.5 rounds to -1, outside", {7, 4, 0, 10, 4, 0}, 0, {{0, 0, 0, 1}}, 1},
      {"q = 4.5 rounds to 5, outside", {19, 4, 0, 18, 4, 0}, 0, {{4, 0, 0, 1}}, 1},
      {"Talairach coordinates", {126, 116, 122, 128 - 4, 128 - 16, 128 - 10}, 1,
       {{1, 1, 1, 1}, {3, 3, 2, 1}}, 0},
      {"voxels outside the box are skipped",
       {10, 4, 0, 100, 4, 0, 10, 4, -5, 12, 6, 2, 12, 6, 2, 2147483647, -2147483647 - 1, 0}, 0,
       {{0, 0, 0, 1}, {1, 1, 1, 2}}, 3},
      {"every voxel outside", {0, 0, 0, 40, 4, 0}, 0, {}, 2},
  };
  // clang-format on
  zrtest::TempDir dir("voi_means");
  // The same box is tested with float data in version 3 and 16-bit data in version 2. The stream
  // is shared by every case.
  for (const VtcLayout& l :
       {Layout(3, 2, 7, 2, {10, 20, 4, 12, 0, 6}), Layout(2, 0, 7, 2, {10, 20, 4, 12, 0, 6})}) {
    const std::string path = dir / "voi.vtc";
    const VtcFixture f = MakeVtc(l, path, 3);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    VTC_Header h;
    ASSERT_TRUE(gcm::readVTCHeader(file, h));
    for (const VoiCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "version " << l.version << ": " << c.name);
      const int n = int(c.voxels.size() / 3);
      // A three-row, 1-based matrix pre-filled with -7. The call is told to write row 2 only.
      vemra::Matrix<float> tc(3, f.nVols(), 1, 1, -7.0f);
      std::vector<int> buffer(c.voxels.size());
      // Starting at -1 shows that the call really writes the count, even when it is 0.
      int skipped = -1;
      const bool ok = gcm::getVOITcFromVTC<float>(file, h, c.voxels.data(), n, c.talairach, tc, 2,
                                                  buffer.data(), &skipped);
      EXPECT_EQ(skipped, c.skipped);
      // The call must leave the stream at the data offset, since the next case reuses the same
      // stream.
      EXPECT_EQ(ftello(file), off_t(f.dataOffset));
      // The call reports failure exactly when no voxel of the VOI lands inside the grid.
      ASSERT_EQ(ok, !c.expected.empty());
      if (!ok) continue;
      for (int t = 0; t < f.nVols(); ++t) {
        // The weighted mean is recomputed in long double straight from the file's bytes, with a
        // relative tolerance of 1e-5.
        long double sum = 0, weight = 0;
        for (const auto& e : c.expected) {
          sum += e[3] * f.value(e[0], e[1], e[2], t);
          weight += e[3];
        }
        const long double mean = sum / weight;
        EXPECT_NEAR(tc[2][1 + t], double(mean), 1e-5 * (1 + std::fabs(double(mean)))) << t;
        EXPECT_EQ(tc[1][1 + t], -7.0f);  // the other rows untouched
        EXPECT_EQ(tc[3][1 + t], -7.0f);
      }
    }
    std::fclose(file);
  }
}

TEST(VoiTimeCourse, AFarVoxelOfASparseVtcPast2GiB) {
  // 128 x 128 x 66 voxels of 500 float volumes: 2.16 GB of voxel data; only the header, the
  // first voxel and the last voxel are written (the rest is a hole in the file).
  zrtest::TempDir dir("vtc_sparse");
  const VtcLayout l = Layout(3, 2, 500, 1, {0, 128, 0, 128, 0, 66});
  const zrtest::ByteWriter header = zrtest::VtcHeader(l);
  const off_t voxelBytes = 500 * 4;
  const off_t lastVoxel = off_t(128) * 128 * 66 - 1;
  const off_t total = off_t(header.size()) + (lastVoxel + 1) * voxelBytes;
  // The last voxel starts 2,162,686,000 bytes into the file, above 2^31. This holds only if the
  // reader seeks with 64-bit offsets.
  ASSERT_GT(off_t(header.size()) + lastVoxel * voxelBytes, off_t(1) << 31);
  std::vector<float> first(500), last(500);
  for (int t = 0; t < 500; ++t) first[t] = 1000.0f + t, last[t] = -3.5f * t + 0.25f;
  const std::string path = dir / "sparse.vtc";
  {
    // Writes only the header and the two voxel courses at their offsets. ftruncate then extends
    // the file to the full size the header claims.
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, header.bytes().data(), header.size(), 0), ssize_t(header.size()));
    ASSERT_EQ(::pwrite(fd, first.data(), voxelBytes, off_t(header.size())), ssize_t(voxelBytes));
    ASSERT_EQ(::pwrite(fd, last.data(), voxelBytes, off_t(header.size()) + lastVoxel * voxelBytes),
              ssize_t(voxelBytes));
    ASSERT_EQ(::ftruncate(fd, total), 0);
    ::close(fd);
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  VTC_Header h;
  ASSERT_TRUE(gcm::readVTCHeader(file, h));
  // The first triple is the last grid voxel (127, 127, 65) and the second is voxel (0, 0, 0). With
  // n = 1 only the first is read; with n = 2 both are averaged.
  const int voxels[6] = {127, 127, 65, 0, 0, 0};
  vemra::Matrix<float> tc(1, 500, 1, 1);
  std::vector<int> buffer(6);
  ASSERT_TRUE(gcm::getVOITcFromVTC<float>(file, h, voxels, 1, 0, tc, 1, buffer.data()));
  for (int t = 0; t < 500; ++t) ASSERT_EQ(tc[1][1 + t], last[t]) << t;
  ASSERT_TRUE(gcm::getVOITcFromVTC<float>(file, h, voxels, 2, 0, tc, 1, buffer.data()));
  for (int t = 0; t < 500; ++t) ASSERT_EQ(tc[1][1 + t], (last[t] + first[t]) / 2) << t;
  std::fclose(file);
}

// Element [i][j][k] sits at i * 20 + j * 5 + k. For example, e = 23 gives i = 1, j = 0, k = 3 and
// the value 103.
TEST(Array3D, AddressesXFastestInOneBlock) {
  gcm::Array3D<float> owned(3, 4, 5);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j)
      for (unsigned k = 0; k < 5; ++k) owned[i][j][k] = float(100 * i + 10 * j + k);
  for (unsigned e = 0; e < 60; ++e)
    EXPECT_EQ(owned.data()[e], float(100 * (e / 20) + 10 * (e / 5 % 4) + e % 5));
  std::vector<float> block(24, 0.0f);
  // A view over a caller's block: with false it addresses the block in place. [1][2][3] is offset
  // 1 * 12 + 2 * 4 + 3 = 23.
  gcm::Array3D<float> view(2, 3, 4, block.data(), false);
  view[1][2][3] = 9.0f;
  EXPECT_EQ(block[23], 9.0f);
  EXPECT_EQ(view.d1() * view.d2() * view.d3(), 24u);
}

}  // namespace
