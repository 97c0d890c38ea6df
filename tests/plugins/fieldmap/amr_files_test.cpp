// AMR files byte for byte against a writer built here from the format's layout: direct 256 x
// 256 slices, enlarged 128 and 64 slices, black slices of other shapes, the file length, the
// rescale of the first volume and the file names.
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "datahandler.h"
#include "fieldmapio.h"
#include "io_fixture.h"
#include "zrtest/limited_folder.h"

namespace {

using fieldmap_test::FieldmapIO;
using morvane::datahandler;
using Pixels = std::vector<unsigned char>;  // 256 x 256, row 0 first

// The file a slice list makes: the slice count, then per slice the bitmap headers field by
// field, the grey palette and the pixels.
zrtest::Bytes AmrFile(const std::vector<Pixels>& slices) {
  zrtest::ByteWriter w;
  w.I16(static_cast<int32_t>(slices.size()));
  for (const Pixels& pixels : slices) {
    w.U8('B').U8('M').U32(66614).U16(0).U16(0).U32(1078);
    w.U32(40).U32(256).U32(256).U16(1).U16(8).U32(0).U32(65536).U32(2834).U32(2834);
    w.U32(256).U32(256);
    for (int i = 0; i < 256; ++i) w.U8(i).U8(i).U8(i).U8(0);
    w.Raw(pixels.data(), pixels.size());
  }
  return w.bytes();
}

// An image of one or more volumes, value(x, y, z, t) given.
void Fill(datahandler<double>& image, int nx, int ny, int nz, int nt,
          const std::function<double(int, int, int, int)>& value) {
  image.nx = nx;
  image.ny = ny;
  image.nz = nz;
  image.nt = nt;
  image.nvox = std::int64_t{nx} * ny * nz * nt;
  image.allocatedata(image.nvox);
  for (int t = 0; t < nt; ++t)
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
          image.data[((std::int64_t{t} * nz + z) * ny + y) * nx + x] = value(x, y, z, t);
}

// The enlarged slice of whole values q (0..255) of an n x n slice, each output pixel computed
// on its own: along the row the ramp from the previous value in scan order, across rows the
// average with the neighbouring rows.
Pixels Enlarged(int n, const std::function<int(int, int)>& q) {
  const int f = 256 / n;
  auto ramp = [&](int r, int column) {
    const int x = column / f, k = column % f;
    const float c = static_cast<float>(q(x, r));
    const float p = x > 0 ? static_cast<float>(q(x - 1, r))
                          : (r > 0 ? static_cast<float>(q(n - 1, r - 1)) : 0.0f);
    return static_cast<int>(
               std::floor(p + static_cast<float>(k) * (c - p) / static_cast<float>(f) + 0.5)) &
           255;
  };
  Pixels pixels(65536);
  for (int row = 0; row < 256; ++row)
    for (int column = 0; column < 256; ++column) {
      const int r = row / f;
      int v;
      if (r == 0)
        v = ramp(0, column);
      else if (r < n - 1)
        v = (ramp(r - 1, column) + ramp(r, column) + ramp(r + 1, column)) / 3;
      else
        v = (ramp(r - 1, column) + ramp(r, column)) / 2;
      pixels[row * 256 + column] = static_cast<unsigned char>(v);
    }
  return pixels;
}

TEST_F(FieldmapIO, DirectAndEnlargedSlices) {
  // Values 0..255 with both ends present: the scale to 0..255 leaves them as they are.
  auto pattern = [](int x, int y, int z) { return (3 * x + 5 * y + 7 * z) % 256; };
  for (const int n : {256, 128, 64}) {
    SCOPED_TRACE(n);
    datahandler<double> image;
    Fill(image, n, n, 2, 2, [&](int x, int y, int z, int t) {
      return t == 0 ? pattern(x, y, z) : 1000.0;  // the second volume is not shown
    });
    ASSERT_TRUE(image.name.assign(Path("run1.fmr")));
    EXPECT_TRUE(morvane::save2amr(&image, "_b0"));
    std::vector<Pixels> slices;
    for (int z = 0; z < 2; ++z) {
      if (n == 256) {
        Pixels direct(65536);
        for (int i = 0; i < 65536; ++i)
          direct[i] = static_cast<unsigned char>(pattern(i % 256, i / 256, z));
        slices.push_back(direct);
      } else {
        slices.push_back(Enlarged(n, [&](int x, int y) { return pattern(x, y, z); }));
      }
    }
    const zrtest::Bytes written = zrtest::ReadFileBytes(Path("run1_b0.amr"));
    EXPECT_EQ(written.size(), 2u + 66614u * 2u);
    EXPECT_TRUE(written == AmrFile(slices));
    std::filesystem::remove(Path("run1_b0.amr"));
  }
}

TEST_F(FieldmapIO, EnlargementRampsFromThePreviousValueInScanOrder) {
  // Every row the same: 0, 40, 80, ..., the last value 252. The first output byte of each row
  // repeats the last source value of the row above; of the slice's first row, 0.
  const int n = 64;
  auto q = [](int x, int) { return x == n - 1 ? 252 : 4 * x; };
  datahandler<double> image;
  Fill(image, n, n, 1, 1, [&](int x, int y, int, int) { return q(x, y); });
  image.data[1] = 255;  // both ends present, so the values are not rescaled
  ASSERT_TRUE(image.name.assign(Path("ramp.fmr")));
  ASSERT_TRUE(morvane::save2amr(&image));
  const zrtest::Bytes written = zrtest::ReadFileBytes(Path("ramp.amr"));
  ASSERT_EQ(written.size(), 2u + 66614u);
  auto pixel = [&](int row, int column) { return written[2 + 1078 + row * 256 + column]; };
  // Rows 0..3 come from source row 0 alone: its first byte starts from 0.
  EXPECT_EQ(pixel(0, 0), 0);
  // From source row 2 on the three rows around are alike: the first byte is the last value
  // of the row above, 252, and the ramp runs from it towards 0 in steps of a quarter.
  EXPECT_EQ(pixel(8, 0), 252);
  EXPECT_EQ(pixel(8, 1), static_cast<int>(std::floor(252 - 252 / 4.0 + 0.5)));
  EXPECT_EQ(pixel(8, 3), static_cast<int>(std::floor(252 - 3 * 252 / 4.0 + 0.5)));
  EXPECT_TRUE(written == AmrFile({Enlarged(
                             n, [&](int x, int y) { return x == 1 && y == 0 ? 255 : q(x, y); })}));
}

TEST_F(FieldmapIO, OtherShapesGiveBlackSlices) {
  struct Case {
    int nx, ny;
    bool logged;
  };
  const Case cases[] = {{96, 96, false}, {64, 128, false}, {300, 300, true}, {256, 300, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny));
    datahandler<double> image;
    Fill(image, c.nx, c.ny, 3, 1, [](int x, int y, int, int) { return x + y + 1.0; });
    ASSERT_TRUE(image.name.assign(Path("shape.nii")));
    EXPECT_TRUE(morvane::save2amr(&image));
    const zrtest::Bytes written = zrtest::ReadFileBytes(Path("shape.amr"));
    EXPECT_TRUE(written == AmrFile(std::vector<Pixels>(3, Pixels(65536, 0))));
    const auto run = Finish();
    const std::vector<std::string> tooLarge(
        3, "Save to AMR not available for image matrix larger than 256.");
    EXPECT_EQ(run.log, c.logged ? tooLarge : std::vector<std::string>{});
  }
}

TEST_F(FieldmapIO, FirstVolumeScaledFromZero) {
  struct Case {
    const char* label;
    std::function<double(int, int)> value;
    int at0, atLast;  // pixels of the first and last voxel
  };
  const Case cases[] = {
      // 100 maps to 127.5 (pixel 128) and 200 to 255: the minimum is taken as 0.
      {"100..200",
       [](int x, int y) {
         return x == 0 && y == 0 ? 100.0 : (x == 255 && y == 255 ? 200.0 : 150.0);
       },
       128, 255},
      {"all zero", [](int, int) { return 0.0; }, 0, 0},
      // [-50, 50] onto 0..255: -50 to 0, 50 to 255.
      {"both signs",
       [](int x, int y) { return x == 0 && y == 0 ? -50.0 : (x == 255 && y == 255 ? 50.0 : 0.0); },
       0, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    datahandler<double> image;
    Fill(image, 256, 256, 1, 1, [&](int x, int y, int, int) { return c.value(x, y); });
    ASSERT_TRUE(image.name.assign(Path("scaled.fmr")));
    ASSERT_TRUE(morvane::save2amr(&image));
    const zrtest::Bytes written = zrtest::ReadFileBytes(Path("scaled.amr"));
    ASSERT_EQ(written.size(), 2u + 66614u);
    EXPECT_EQ(written[2 + 1078], c.at0);
    EXPECT_EQ(written[2 + 1078 + 65535], c.atLast);
    if (std::string(c.label) == "all zero") {
      EXPECT_TRUE(written == AmrFile({Pixels(65536, 0)}));
    }
  }
}

TEST_F(FieldmapIO, FloatImagesAndNames) {
  datahandler<float> image;
  image.nx = image.ny = 128;
  image.nz = 1;
  image.nt = 2;
  image.nvox = 128 * 128 * 2;
  image.allocatedata(image.nvox);
  for (std::int64_t i = 0; i < image.nvox; ++i)
    image.data[i] = i < 128 * 128 ? static_cast<float>(i % 256) : -5000.0f;
  ASSERT_TRUE(image.name.assign(Path("mag.nii")));
  EXPECT_TRUE(morvane::save2amr(&image, true, "mask"));
  EXPECT_TRUE(morvane::save2amr(&image, false, "ignored"));
  const auto expected = AmrFile({Enlarged(128, [](int x, int y) { return (y * 128 + x) % 256; })});
  // The suffix goes before the extension, which then becomes ".amr".
  EXPECT_TRUE(zrtest::ReadFileBytes(Path("magmask.amr")) == expected);
  EXPECT_TRUE(zrtest::ReadFileBytes(Path("mag.amr")) == expected);
  const auto run = Finish();
  EXPECT_EQ(run.log, (std::vector<std::string>{"Saving AMR file...", "Saving AMR file..."}));
}

TEST_F(FieldmapIO, UnwritableAmrFile) {
  datahandler<double> image;
  Fill(image, 4, 4, 1, 1, [](int x, int, int, int) { return x; });
  ASSERT_TRUE(image.name.assign(Path("missing/folder/run1.fmr")));
  EXPECT_FALSE(morvane::save2amr(&image));
  EXPECT_EQ(Finish().log, (std::vector<std::string>{
                              "Error while writing AMR file",
                              Path("missing/folder/run1.amr") + ": No such file or directory"}));
}

// An AMR file is written whole or not at all. On a full disk or in a read-only folder the
// write fails: nothing is left under the AMR's name (no cut file for the host to show), an AMR
// file that was there stays as it was, and the log names the file and the system's reason after
// its usual line. With just room for it, the file is written as anywhere else.
TEST_F(FieldmapIO, AnAmrFileIsWrittenWholeOrNotAtAll) {
  // Two slices of 256 x 256: 2 + 2 * 66614 bytes, 33 pages of 4 KiB.
  constexpr std::uint64_t kAmrBytes = 2 + 2 * 66614;
  constexpr std::uint64_t kAmrPages = (kAmrBytes + 4095) / 4096 * 4096;
  auto image = [](datahandler<double>& volume, const std::string& name) {
    Fill(volume, 256, 256, 2, 1, [](int x, int y, int z, int) { return (x + 3 * y + z) % 256; });
    return volume.name.assign(name);
  };
  datahandler<double> elsewhere;
  ASSERT_TRUE(image(elsewhere, Path("run1.fmr")));
  ASSERT_TRUE(morvane::save2amr(&elsewhere, "_b0"));
  const zrtest::Bytes whole = zrtest::ReadFileBytes(Path("run1_b0.amr"));
  ASSERT_EQ(whole.size(), kAmrBytes);
  Finish();

  const zrtest::Bytes old = {'o', 'l', 'd', ' ', 'A', 'M', 'R'};
  struct Case {
    const char* title;
    bool readOnly;
    bool before;          // an AMR file of the same name was there
    std::uint64_t leave;  // bytes left free on the full disk
    const char* reason;   // empty: the write succeeds
  } cases[] = {
      {"a full disk, no file before", false, false, kAmrBytes / 2, "No space left on device"},
      {"a full disk, an AMR file before", false, true, kAmrBytes / 2, "No space left on device"},
      {"a disk one page short", false, false, kAmrPages - 4096, "No space left on device"},
      {"a read-only folder, no file before", true, false, 0, "Read-only file system"},
      {"a read-only folder, an AMR file before", true, true, 0, "Read-only file system"},
      {"just room for it", false, false, kAmrPages, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    zrtest::LimitedFolder disk(512 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const std::string amr = disk / "run1_b0.amr";
    if (c.before) zrtest::WriteFileBytes(amr, old);
    if (c.readOnly)
      disk.MakeReadOnly();
    else
      disk.Fill(c.leave);
    datahandler<double> volume;
    ASSERT_TRUE(image(volume, disk / "run1.fmr"));
    const bool written = morvane::save2amr(&volume, "_b0");
    const auto run = Finish();
    if (*c.reason == '\0') {
      EXPECT_TRUE(written);
      EXPECT_TRUE(run.log.empty());
      EXPECT_TRUE(zrtest::ReadFileBytes(amr) == whole);
      EXPECT_EQ(zrtest::NamesIn(disk.path()), std::set<std::string>{"run1_b0.amr"});
      continue;
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(run.log,
              (std::vector<std::string>{"Error while writing AMR file", amr + ": " + c.reason}));
    if (c.before) {
      EXPECT_EQ(zrtest::NamesIn(disk.path()), std::set<std::string>{"run1_b0.amr"});
      EXPECT_TRUE(zrtest::ReadFileBytes(amr) == old);
    } else {
      EXPECT_EQ(zrtest::NamesIn(disk.path()), std::set<std::string>{});
    }
  }
}

}  // namespace
