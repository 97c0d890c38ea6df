// NIfTI-1 inputs, written byte by byte here: every accepted data type read value for value
// without the scaling, the shape and voxel sizes taken over, refused types and hostile headers
// failing with status 92 before anything is allocated for them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "datahandler.h"
#include "fieldmapio.h"
#include "io_fixture.h"
#include "zrtest/nifti_writer.h"

namespace {

using fieldmap_test::FieldmapIO;
using morvane::datahandler;

// One accepted NIfTI data type: its datatype code, its bitpix, a writer that appends three voxels
// in that type, and the doubles expected back.
struct TypeCase {
  const char* label;
  int16_t datatype, bitpix;
  std::function<void(zrtest::ByteWriter&)> voxels;
  std::vector<double> expected;
};

// Each type is tried at the ends of its range, for example -32768 and 32767 for DT_INT16 and
// 4294967295 for DT_UINT32, which a double holds exactly. For DT_FLOAT32 the expected values are
// double(0.1f) and double(3e38f), because the float is widened, not the decimal reread.
std::vector<TypeCase> TypeCases() {
  return {
      {"DT_UINT8", 2, 8, [](auto& w) { w.U8(0).U8(7).U8(255); }, {0, 7, 255}},
      {"DT_INT16", 4, 16, [](auto& w) { w.I16(-32768).I16(-1).I16(32767); }, {-32768, -1, 32767}},
      {"DT_INT32",
       8,
       32,
       [](auto& w) { w.I32(-5).I32(70000).I32(-2147483647); },
       {-5, 70000, -2147483647}},
      {"DT_FLOAT32",
       16,
       32,
       [](auto& w) { w.F32(-1.5f).F32(0.1f).F32(3e38f); },
       {-1.5, double(0.1f), double(3e38f)}},
      {"DT_FLOAT64", 64, 64, [](auto& w) { w.F64(-1e300).F64(0.1).F64(2.5); }, {-1e300, 0.1, 2.5}},
      {"DT_UINT16", 512, 16, [](auto& w) { w.U16(0).U16(65535).U16(1234); }, {0, 65535, 1234}},
      {"DT_UINT32",
       768,
       32,
       [](auto& w) { w.U32(0).U32(4294967295u).U32(70000); },
       {0, 4294967295.0, 70000}},
  };
}

TEST_F(FieldmapIO, EveryAcceptedTypeValueForValue) {
  for (const auto& c : TypeCases()) {
    SCOPED_TRACE(c.label);
    zrtest::NiftiLayout layout;
    // dim[0] = 4 gives four dimensions of 3 x 1 x 1 x 1, so nvox is 3.
    layout.dim = {4, 3, 1, 1, 1, 1, 1, 1};
    layout.datatype = c.datatype;
    layout.bitpix = c.bitpix;
    // pixdim[0] is the qfac slot. 2.5, 3 and 4 become voxelsize[0..2]. The 2.0 in pixdim[4] is not
    // carried over, since voxelsize[3] stays 0.
    layout.pixdim = {1, 2.5f, 3.0f, 4.0f, 2.0f, 0, 0, 0};
    zrtest::ByteWriter w = zrtest::NiftiHeader(layout);
    c.voxels(w);
    const std::string path = Path(std::string(c.label) + ".nii");
    w.Save(path);

    datahandler<double> image;
    // The read succeeds whether the last argument is a text, as here, or nullptr, as in the other
    // tests.
    EXPECT_TRUE(morvane::getdatafromfile(path, 1, &image, "unused"));
    EXPECT_EQ(image.status, morvane::STATUS_VALID);
    ASSERT_NE(image.data, nullptr);
    EXPECT_FALSE(image.nodata);
    EXPECT_EQ(image.nx, 3);
    EXPECT_EQ(image.ny, 1);
    EXPECT_EQ(image.nz, 1);
    EXPECT_EQ(image.nt, 1);
    EXPECT_EQ(image.nvox, 3);
    // bytespervalue is 8 for every file type, because the values are held as doubles.
    EXPECT_EQ(image.bytespervalue, 8);
    EXPECT_EQ(image.voxelsize[0], 2.5f);
    EXPECT_EQ(image.voxelsize[1], 3.0f);
    EXPECT_EQ(image.voxelsize[2], 4.0f);
    EXPECT_EQ(image.voxelsize[3], 0.0f);
    EXPECT_EQ(image.name.str(), path);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(image.data[i], c.expected[i]) << i;
    // Position, coordinate system and notation are not touched.
    EXPECT_FALSE(image.hasposition);
    EXPECT_EQ(image.coordsys, 0);
    EXPECT_EQ(image.representation, 1);
    const auto run = Finish();
    // Exactly three log lines are expected. The default layout carries no scaling that would add a
    // "raw values" line.
    EXPECT_EQ(run.log, (std::vector<std::string>{"Get data from file...", "Reading file:", path}));
  }
}

TEST_F(FieldmapIO, ShapesInFileOrder) {
  struct ShapeCase {
    const char* label;
    std::array<int16_t, 8> dim;
    int64_t nx, ny, nz, nt;
    // This is the product of dim[1] through dim[dim[0]].
    int written;  // values in the file
  };
  // 3-D: 2*3*2 = 12 values. 4-D: 2*3*2*2 = 24. 5-D: 2*1*1*2*3 = 12 written, but nt = 2 gives nvox
  // 4, so only values 0..3 are read.
  const ShapeCase cases[] = {
      {"3-D", {3, 2, 3, 2, 1, 1, 1, 1}, 2, 3, 2, 1, 12},
      {"4-D", {4, 2, 3, 2, 2, 1, 1, 1}, 2, 3, 2, 2, 24},
      // Beyond the fourth dimension only the first nx*ny*nz*nt values are taken.
      {"5-D", {5, 2, 1, 1, 2, 3, 1, 1}, 2, 1, 1, 2, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    zrtest::NiftiLayout layout;
    layout.dim = c.dim;
    // A time step of 7 in pixdim[4] still leaves voxelsize[3] at 0.
    layout.pixdim = {1, 1.5f, 2.0f, 3.0f, 7.0f, 1, 1, 1};
    zrtest::ByteWriter w = zrtest::NiftiHeader(layout);
    for (int i = 0; i < c.written; ++i) w.F32(float(i));
    const std::string path = Path(std::string(c.label) + ".nii");
    w.Save(path);
    datahandler<double> image;
    ASSERT_TRUE(morvane::getdatafromfile(path, 1, &image, nullptr));
    EXPECT_EQ(image.nx, c.nx);
    EXPECT_EQ(image.ny, c.ny);
    EXPECT_EQ(image.nz, c.nz);
    EXPECT_EQ(image.nt, c.nt);
    EXPECT_EQ(image.nvox, c.nx * c.ny * c.nz * c.nt);
    EXPECT_EQ(image.voxelsize[3], 0.0f);
    // data[i] == i shows the file order, x fastest, is kept with no reordering.
    for (int64_t i = 0; i < image.nvox; ++i) EXPECT_EQ(image.data[i], double(i));
  }
}

TEST_F(FieldmapIO, CompressedImageLoadsIdentically) {
  zrtest::NiftiLayout layout;
  // 4 x 3 x 2 x 2 gives 48 int16 voxels. The .gz file holds the very same bytes, gzip-compressed.
  layout.dim = {4, 4, 3, 2, 2, 1, 1, 1};
  layout.datatype = 4;
  layout.bitpix = 16;
  zrtest::ByteWriter w = zrtest::NiftiHeader(layout);
  // i*37 - 900 runs from -900 to 839. All values are distinct and fit int16, so a shifted or
  // mis-sized read would show.
  for (int i = 0; i < 48; ++i) w.I16(i * 37 - 900);
  w.Save(Path("plain.nii"));
  zrtest::WriteGzipFile(Path("packed.nii.gz"), w.bytes());

  datahandler<double> plain, packed;
  ASSERT_TRUE(morvane::getdatafromfile(Path("plain.nii"), 1, &plain, nullptr));
  ASSERT_TRUE(morvane::getdatafromfile(Path("packed.nii.gz"), 1, &packed, nullptr));
  // The stored name keeps the .gz ending as given.
  EXPECT_EQ(packed.name.str(), Path("packed.nii.gz"));
  ASSERT_EQ(packed.nvox, plain.nvox);
  EXPECT_EQ(packed.nt, 2);
  for (int64_t i = 0; i < plain.nvox; ++i) {
    EXPECT_EQ(plain.data[i], i * 37 - 900);
    EXPECT_EQ(packed.data[i], plain.data[i]);
  }
}

TEST_F(FieldmapIO, ScalingSlopeIsLoggedAndNotApplied) {
  // A slope of 2 or an intercept of 5 each log one "raw values" line. A slope of 0 (NIfTI's "no
  // scaling") and the identity 1/0 log none. The voxels stay 3 and -4 in every case.
  for (const auto& [slope, inter, logged] : {std::tuple{2.0f, 0.0f, true},
                                             {1.0f, 5.0f, true},
                                             {0.0f, 0.0f, false},
                                             {1.0f, 0.0f, false}}) {
    SCOPED_TRACE(std::to_string(slope) + " " + std::to_string(inter));
    zrtest::NiftiLayout layout;
    layout.dim = {3, 2, 1, 1, 1, 1, 1, 1};
    layout.sclSlope = slope;
    layout.sclInter = inter;
    zrtest::ByteWriter w = zrtest::NiftiHeader(layout);
    w.F32(3.0f).F32(-4.0f);
    w.Save(Path("scaled.nii"));
    datahandler<double> image;
    ASSERT_TRUE(morvane::getdatafromfile(Path("scaled.nii"), 1, &image, nullptr));
    EXPECT_EQ(image.data[0], 3.0);
    EXPECT_EQ(image.data[1], -4.0);
    const auto run = Finish();
    int slopeLines = 0;
    // Each line containing "raw values" adds its bool, counted as 0 or 1.
    for (const auto& line : run.log) slopeLines += line.find("raw values") != std::string::npos;
    EXPECT_EQ(slopeLines, logged ? 1 : 0);
  }
}

TEST_F(FieldmapIO, RefusedTypesWithTheirMessages) {
  struct Refused {
    const char* label;
    int16_t datatype, bitpix;
    const char* message;
  };
  // Codes 32 and 1792 are the two complex types, refused with the advice to split them. Codes 256
  // (signed 8-bit) and 1024 (signed 64-bit) are refused as not convertible.
  const Refused cases[] = {
      {"complex 64", 32, 64,
       "Data are complex. Please use the morvane utility functions to split to two files."},
      {"complex 128", 1792, 128,
       "Data are complex. Please use the morvane utility functions to split to two files."},
      {"signed 8-bit", 256, 8, "Datatype not yet convertible"},
      {"signed 64-bit", 1024, 64, "Datatype not yet convertible"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    zrtest::NiftiLayout layout;
    layout.dim = {3, 2, 1, 1, 1, 1, 1, 1};
    layout.datatype = c.datatype;
    layout.bitpix = c.bitpix;
    zrtest::ByteWriter w = zrtest::NiftiHeader(layout);
    // Enough bytes for both voxels (32 for complex 128), so the refusal comes from the type alone
    // and not from a short file.
    w.Zeros(2 * c.bitpix / 8);
    const std::string path = Path("refused.nii");
    w.Save(path);
    datahandler<double> image;
    EXPECT_FALSE(morvane::getdatafromfile(path, 1, &image, nullptr));
    EXPECT_EQ(image.status, morvane::STATUS_UNREADABLE);
    EXPECT_EQ(image.data, nullptr);
    const auto run = Finish();
    // The refusal text is the last line, right after the three reading lines.
    EXPECT_EQ(run.log, (std::vector<std::string>{"Get data from file...", "Reading file:", path,
                                                 c.message}));
  }
}

// Every case writes a file the reader must turn down: status unreadable, no array, and "Could not
// read NIfTI file." as the last log line.
TEST_F(FieldmapIO, UnreadableAndHostileFilesRefused) {
  struct Hostile {
    const char* label;
    std::function<void(const std::string&)> write;
  };
  // Writes a header with the given shape and type, then only voxelBytes bytes of 1s, fewer than
  // the header asks for.
  auto withHeader = [](std::array<int16_t, 8> dim, int16_t datatype, int16_t bitpix,
                       int voxelBytes) {
    return [=](const std::string& path) {
      zrtest::NiftiLayout layout;
      layout.dim = dim;
      layout.datatype = datatype;
      layout.bitpix = bitpix;
      zrtest::ByteWriter w = zrtest::NiftiHeader(layout);
      w.Fill(1, static_cast<size_t>(voxelBytes));
      w.Save(path);
    };
  };
  // "Short data block": 4*4*4 float32 need 256 bytes, and 40 are given. "Beyond the fourth": the
  // 64 bytes hold all 16 values of the first four dimensions but not the 16 * 10^9 announced over
  // all seven, and that file is refused too.
  const Hostile cases[] = {
      {"missing file", [](const std::string&) {}},
      {"not a NIfTI file",
       [](const std::string& p) { zrtest::WriteFileText(p, "FileVersion: 6\n"); }},
      {"header cut short", [](const std::string& p) { zrtest::NiftiHeader({}).Save(p, 200); }},
      {"short data block", withHeader({3, 4, 4, 4, 1, 1, 1, 1}, 16, 32, 40)},
      // 32767^4 doubles: over 9 * 10^18 bytes announced by a file of a few bytes.
      {"huge dimensions", withHeader({4, 32767, 32767, 32767, 32767, 1, 1, 1}, 64, 64, 8)},
      {"more values beyond the fourth dimension than the file holds",
       withHeader({7, 2, 2, 2, 2, 1000, 1000, 1000}, 16, 32, 64)},
      // 2^32 values announced by a compressed file: the cap refuses it before any allocation.
      {"compressed over the cap",
       [](const std::string& p) {
         zrtest::NiftiLayout layout;
         layout.dim = {3, 2048, 2048, 1024, 1, 1, 1, 1};
         layout.datatype = 2;
         layout.bitpix = 8;
         zrtest::ByteWriter w = zrtest::NiftiHeader(layout);
         // The 4096 data bytes written are nowhere near the 2^32 the header announces.
         w.Zeros(4096);
         zrtest::WriteGzipFile(p + ".gz", w.bytes());
       }},
      // Under the cap, but 2^31 - 4 Mi bytes announced by a file of a few hundred: deflate cannot
      // expand it that far, so it is refused before its 16 GiB of doubles are allocated.
      {"compressed, more than its size can inflate to",
       [](const std::string& p) {
         zrtest::NiftiLayout layout;
         layout.dim = {3, 2048, 2048, 511, 1, 1, 1, 1};
         layout.datatype = 2;
         layout.bitpix = 8;
         zrtest::ByteWriter w = zrtest::NiftiHeader(layout);
         w.Zeros(4096);
         zrtest::WriteGzipFile(p + ".gz", w.bytes());
       }},
      // A compressed file's data block is only known to be short once it is read.
      {"compressed, one value short",
       [](const std::string& p) {
         zrtest::NiftiLayout layout;
         layout.dim = {3, 4, 4, 4, 1, 1, 1, 1};
         zrtest::ByteWriter w = zrtest::NiftiHeader(layout);
         // 4*4*4 = 64 float32 are announced and 63 written.
         for (int i = 0; i < 63; ++i) w.F32(float(i) + 0.5f);
         zrtest::WriteGzipFile(p + ".gz", w.bytes());
       }},
      {"compressed, its stream cut in half",
       [](const std::string& p) {
         zrtest::NiftiLayout layout;
         layout.dim = {3, 32, 24, 6, 1, 1, 1, 1};
         zrtest::ByteWriter w = zrtest::NiftiHeader(layout);
         // 32*24*6 = 4608 varied floats, so the compressed stream is long and halving it stops
         // inside the data.
         for (int i = 0; i < 32 * 24 * 6; ++i) w.F32(std::sin(0.37f * float(i)) * 1000.0f);
         zrtest::WriteGzipFile(p + ".gz", w.bytes());
         zrtest::Bytes packed = zrtest::ReadFileBytes(p + ".gz");
         packed.resize(packed.size() / 2);
         zrtest::WriteFileBytes(p + ".gz", packed);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = Path("hostile.nii");
    // Both names are removed first, because the .gz existence test below picks the name to read. A
    // .gz left by an earlier case would be read instead, and "missing file" must find nothing.
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".gz");
    c.write(path);
    // Compressed cases write only path + ".gz". The others write only path.
    const std::string name = std::filesystem::exists(path + ".gz") ? path + ".gz" : path;
    datahandler<double> image;
    EXPECT_FALSE(morvane::getdatafromfile(name, 1, &image, nullptr));
    EXPECT_EQ(image.status, morvane::STATUS_UNREADABLE);
    EXPECT_EQ(image.data, nullptr);
    const auto run = Finish();
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log.back(), "Could not read NIfTI file.");
  }
}

// The header of a little-endian single-file image with every field of more than one byte
// reversed: the same image as a big-endian machine writes it (the voxels are the caller's).
zrtest::Bytes BigEndianHeader(zrtest::Bytes bytes) {
  // A run of count header fields, each size bytes wide, starting at byte offset.
  struct Field {
    std::size_t offset, size, count;
  };
  // sizeof_hdr, dim, intent_p1..3, intent_code .. slice_start, pixdim, vox_offset .. scl_inter,
  // slice_end, cal_max .. glmin, qform_code and sform_code, quatern_b .. qoffset_z, srow_x .. z.
  const Field fields[] = {{0, 4, 1},   {40, 2, 8},  {56, 4, 3},  {68, 2, 4},
                          {76, 4, 8},  {108, 4, 3}, {120, 2, 1}, {124, 4, 6},
                          {252, 2, 2}, {256, 4, 6}, {280, 4, 12}};
  // Each field is reversed on its own. For dim, {40, 2, 8} reverses bytes 40-41, then 42-43, and
  // so on up to 54-55. The bytes come in by value, so the caller's header is untouched.
  for (const Field& f : fields)
    for (std::size_t i = 0; i < f.count; ++i)
      std::reverse(bytes.begin() + f.offset + i * f.size,
                   bytes.begin() + f.offset + (i + 1) * f.size);
  return bytes;
}

// Values come out the same whatever the file's byte order and compression; values that are not
// finite become 0, as nifticlib's own reading makes them.
TEST_F(FieldmapIO, ByteOrderCompressionAndValuesThatAreNotFinite) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    int16_t datatype, bitpix;
    std::vector<double> values, expected;
  };
  // NaN, infinity and minus infinity are expected as 0. 3e38 is first narrowed to float, so
  // double(3e38f) is expected.
  const Case cases[] = {
      {"DT_FLOAT32",
       16,
       32,
       {1.5, -2.25, kNaN, kInf, -kInf, 3e38},
       {1.5, -2.25, 0, 0, 0, double(3e38f)}},
      {"DT_FLOAT64", 64, 64, {-1e300, kNaN, kInf, 0.1, -kInf, 7}, {-1e300, 0, 0, 0.1, 0, 7}},
      {"DT_INT16", 4, 16, {-2, 300, 32767, -32768, 0, 1}, {-2, 300, 32767, -32768, 0, 1}},
      {"DT_UINT32", 768, 32, {4294967295.0, 1, 0, 65536, 7, 9}, {4294967295.0, 1, 0, 65536, 7, 9}},
  };
  // 4 types x 2 byte orders x 2 compressions give 16 reads of the same values.
  for (const auto& c : cases)
    for (bool big : {false, true})
      for (bool packed : {false, true}) {
        SCOPED_TRACE(std::string(c.label) + (big ? " big-endian" : " little-endian") +
                     (packed ? ", compressed" : ""));
        zrtest::NiftiLayout layout;
        // 3 x 2 x 1 = 6 voxels, one for each of the six values per case.
        layout.dim = {3, 3, 2, 1, 1, 1, 1, 1};
        layout.datatype = c.datatype;
        layout.bitpix = c.bitpix;
        zrtest::Bytes bytes = zrtest::NiftiHeader(layout).bytes();
        if (big) bytes = BigEndianHeader(bytes);
        // Bytes per value from bitpix: 2 for int16, 4 for float32 and uint32, 8 for float64.
        const std::size_t size = std::size_t(c.bitpix / 8);
        for (double v : c.values) {
          unsigned char value[8];
          // Each value is copied in the machine's own byte order. For the big-endian case its
          // bytes are then reversed, matching the reversed header.
          if (c.datatype == 16) {
            const float f = float(v);
            std::memcpy(value, &f, 4);
          } else if (c.datatype == 64) {
            std::memcpy(value, &v, 8);
          } else if (c.datatype == 4) {
            const int16_t i = int16_t(v);
            std::memcpy(value, &i, 2);
          } else {
            // 4294967295.0 converts exactly, because it is the largest uint32_t.
            const uint32_t u = uint32_t(v);
            std::memcpy(value, &u, 4);
          }
          if (big) std::reverse(value, value + size);
          bytes.insert(bytes.end(), value, value + size);
        }
        const std::string path = Path(packed ? "order.nii.gz" : "order.nii");
        if (packed)
          zrtest::WriteGzipFile(path, bytes);
        else
          zrtest::WriteFileBytes(path, bytes);
        datahandler<double> image;
        ASSERT_TRUE(morvane::getdatafromfile(path, 1, &image, nullptr));
        ASSERT_EQ(image.nvox, 6);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
          EXPECT_EQ(image.data[i], c.expected[i]) << i;
        Finish();
      }
}

// 600 characters is past the longest name a container takes, so the read is refused.
TEST_F(FieldmapIO, NameLongerThanAContainerHoldsIsRefused) {
  // A folder path that makes the file name 600 characters long.
  std::filesystem::path folder = dir_.path();
  while (folder.string().size() < 580) folder /= std::string(90, 'd');
  // Folders of 90 'd's are added until the path reaches 580 characters. "/image.nii" then brings
  // the file name past 511, as the ASSERT below checks.
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "image.nii").string();
  ASSERT_GT(path.size(), 511u);
  zrtest::NiftiLayout layout;
  zrtest::ByteWriter w = zrtest::NiftiHeader(layout);
  w.F32(1.0f);
  w.Save(path);
  datahandler<double> image;
  EXPECT_FALSE(morvane::getdatafromfile(path, 1, &image, nullptr));
  EXPECT_EQ(image.status, morvane::STATUS_UNREADABLE);
  // An empty name shows the over-long name was refused, not cut to fit.
  EXPECT_TRUE(image.name.empty());  // refused, not cut
  EXPECT_EQ(image.data, nullptr);
}

// A header may announce more values than this machine holds as doubles (here more than the
// 4 GiB the sanitizer's allocator gives this program): the read fails naming the file and what
// it needs, and the line is kept for the command's error text, instead of an exception ending
// the command with "std::bad_alloc". An image of 64 MiB beside it is read.
TEST_F(FieldmapIO, AnImageLargerThanMemoryHoldsIsAFailedReadNamingItsSize) {
#if !defined(__SANITIZE_ADDRESS__)
  // Without the sanitizer's allocation cap, the 5 GiB allocation could succeed and the expected
  // failure would not happen.
  GTEST_SKIP() << "relies on the sanitizer's allocation cap (ASAN_OPTIONS of its ctest entry)";
#endif
  // Sparse files: the voxels take no room on disk.
  auto write = [&](const std::string& name, int16_t slices) {
    zrtest::NiftiLayout layout;
    layout.dim = {3, 1024, 1024, slices, 1, 1, 1, 1};
    layout.datatype = 2;  // DT_UINT8
    layout.bitpix = 8;
    zrtest::NiftiHeader(layout).Save(Path(name));
    // Each file is the 352-byte single-file header offset plus 1024*1024*slices voxel bytes.
    // resize_file fills the rest with zeros.
    std::filesystem::resize_file(Path(name), 352 + std::uintmax_t{1024} * 1024 * slices);
  };
  // 1024*1024*640 = 671088640 values, times 8 bytes, is 5120 MiB: the numbers the expected line
  // names.
  write("huge.nii", 640);  // 5 GiB as doubles
  morvane::runfiles files;
  datahandler<double> image;
  EXPECT_FALSE(morvane::getdatafromfile(Path("huge.nii"), 1, &image, nullptr));
  EXPECT_EQ(image.status, morvane::STATUS_UNREADABLE);
  EXPECT_EQ(image.data, nullptr);
  const std::string line =
      "Not enough memory to read " + Path("huge.nii") + ": its 671088640 values need 5120 MiB.";
  const auto log = zrsim::logLines();
  EXPECT_NE(std::find(log.begin(), log.end(), line), log.end());
  EXPECT_EQ(morvane::runfiles::unreadable(), line);

  write("large.nii", 8);  // 64 MiB as doubles
  datahandler<double> large;
  ASSERT_TRUE(morvane::getdatafromfile(Path("large.nii"), 1, &large, nullptr));
  EXPECT_EQ(large.nvox, 1024 * 1024 * 8);
  // The sparse part of the file reads back as zeros, so the last voxel is 0.
  EXPECT_EQ(large.data[large.nvox - 1], 0.0);
  EXPECT_EQ(morvane::runfiles::unreadable(), line);  // the first such line is kept
}

}  // namespace
