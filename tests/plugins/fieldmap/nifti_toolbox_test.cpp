// The toolbox's NIfTI-1 writers (each file read back from its bytes by the test), the dialog
// reader and the float conversion, and complex images from pairs of FMR, VMR and NIfTI images.
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io_fixture.h"
#include "niftitoolbox.h"
#include "zrsim/series.h"
#include "zrtest/limited_folder.h"
#include "zrtest/nifti_writer.h"
#include "zrtest/series_files.h"
#include "zrtest/support.h"

namespace {

using fieldmap_test::FieldmapIO;
using morvane::datahandler;
using zrtest::ByteWriter;

// The line each failed NIfTI write logs. A test below counts it three times.
const std::string kWriteFailed = "Writing NIfTI image did not succeed.";

// Sets up an image in place: nvox counts nt 0 as one volume, each value i is i*1.5 - 7.25 (index 1
// gives -5.75, checked later), and the voxel sizes are fixed. A failed ASSERT here returns only
// from this helper.
template <typename T>
void Shape(datahandler<T>& image, int nx, int ny, int nz, int nt, const std::string& name) {
  image.nx = nx;
  image.ny = ny;
  image.nz = nz;
  image.nt = nt;
  image.nvox = std::int64_t(nx) * ny * nz * std::max(nt, 1);
  image.allocatedata(image.nvox);
  for (std::int64_t i = 0; i < image.nvox; ++i) image.data[i] = T(double(i) * 1.5 - 7.25);
  image.voxelsize[0] = 2.5f;
  image.voxelsize[1] = 3.0f;
  image.voxelsize[2] = 3.5f;
  image.voxelsize[3] = 2000.0f;
  // assign reports whether the name fit. The input tests show an over-long name is refused and
  // leaves the name empty.
  ASSERT_TRUE(image.name.assign(name));
}

// A matrix of 16 distinct values, 0.1*i - 0.7, with the last set to 1, so a misplaced srow entry
// shows.
morvane::mat44d Position() {
  morvane::mat44d m{};
  for (int i = 0; i < 16; ++i) m[size_t(i)] = 0.1 * i - 0.7;
  m[15] = 1.0;
  return m;
}

TEST_F(FieldmapIO, DoubleAndFloatNiftiWriters) {
  struct Case {
    const char* label;
    bool isfloat;
    int nt;
    bool position;
    int ndim, dim4;
  };
  // ndim and dim4 are the expected dim[0] and dim[4]. nt 0 and nt 1 both give 3 dimensions with
  // dim[4] = 1, and only nt > 1 gives 4.
  const Case cases[] = {
      {"double, three volumes", false, 3, true, 4, 3},
      {"double, nt 0", false, 0, false, 3, 1},
      {"float with a position", true, 1, true, 3, 1},
      {"float without a position, two volumes", true, 2, false, 4, 2},
      {"float, nt 0", true, 0, true, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    datahandler<double> doubles;
    datahandler<float> floats;
    bool written = false;
    if (c.isfloat) {
      Shape(floats, 3, 2, 2, c.nt, Path("phase.nii"));
      floats.hasposition = c.position;
      floats.position = Position();
      // The suffix goes before ".nii": phase.nii with "_b0" is written as phase_b0.nii, the file
      // read back below.
      written = morvane::writef2nii(&floats, "_b0");
    } else {
      Shape(doubles, 3, 2, 2, c.nt, Path("phase.nii"));
      doubles.hasposition = c.position;
      doubles.position = Position();
      written = morvane::writedouble2nii(&doubles, "_b0");
    }
    ASSERT_TRUE(written);
    const auto seen = zrtest::ReadNiftiBytes(zrtest::ReadFileBytes(Path("phase_b0.nii")));
    EXPECT_EQ(seen.sizeofHdr, 348);
    EXPECT_EQ(seen.magic, "n+1");
    EXPECT_EQ(seen.dim[0], c.ndim);
    EXPECT_EQ(seen.dim[1], 3);
    EXPECT_EQ(seen.dim[2], 2);
    EXPECT_EQ(seen.dim[3], 2);
    EXPECT_EQ(seen.dim[4], c.dim4);
    // Floats go out as datatype 16 (32 bits) and doubles as 64 (64 bits).
    EXPECT_EQ(seen.datatype, c.isfloat ? 16 : 64);
    EXPECT_EQ(seen.bitpix, c.isfloat ? 32 : 64);
    EXPECT_EQ(seen.pixdim[1], 2.5f);
    EXPECT_EQ(seen.pixdim[2], 3.0f);
    EXPECT_EQ(seen.pixdim[3], 3.5f);
    EXPECT_EQ(seen.pixdim[4], 2000.0f);
    // sform code 2 only with a position. The 12 srow values are the matrix's first three rows,
    // narrowed to float.
    EXPECT_EQ(seen.sformCode, c.position ? 2 : 0);
    if (c.position) {
      for (int i = 0; i < 12; ++i)
        EXPECT_EQ(seen.srow[size_t(i)], float(Position()[size_t(i)])) << i;
    }
    const std::int64_t n = 3 * 2 * 2 * std::max(c.nt, 1);
    ASSERT_GE(seen.data.size(), size_t(n) * (c.isfloat ? 4 : 8));
    for (std::int64_t i = 0; i < n; ++i) {
      if (c.isfloat)
        EXPECT_EQ(zrtest::F32At(seen.data, size_t(4 * i)), floats.data[i]) << i;
      else
        EXPECT_EQ(zrtest::F64At(seen.data, size_t(8 * i)), doubles.data[i]) << i;
    }
    const auto run = Finish();
    EXPECT_EQ(run.log,
              (std::vector<std::string>{"Write NIfTI image with name:", Path("phase_b0.nii")}));
    // Only the float writer without a position shows a "has no position!" box. The double writer
    // shows none even without one.
    EXPECT_EQ(run.boxes, (c.isfloat && !c.position ? std::vector<std::string>{"has no position!"}
                                                   : std::vector<std::string>{}));
  }
}

TEST_F(FieldmapIO, ComplexNiftiWriter) {
  struct Case {
    char representation;
    const char* file;
    const char* description;
    int nt, dim4;
  };
  // Representation '1' gives the _COMPLEX_POLAR file and '0' the _COMPLEX_RECTANGULAR file. The
  // integer 1, not the character '1', gives plain _COMPLEX and "Unknown". Unlike the other
  // writers, nt 0 is written here as dim[4] = 0.
  const Case cases[] = {
      {'1', "pair_COMPLEX_POLAR.nii", "Polar", 1, 1},
      {'0', "pair_COMPLEX_RECTANGULAR.nii", "Rectangular/cartesian", 0, 0},
      {1, "pair_COMPLEX.nii", "Unknown", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    datahandler<std::complex<double>> image;
    Shape(image, 2, 2, 1, c.nt, Path("pair.nii"));
    // Real part i + 0.5 and imaginary part -2i, stored as two doubles per voxel: 16 bytes, as the
    // reads below step through.
    for (std::int64_t i = 0; i < image.nvox; ++i) image.data[i] = {i + 0.5, -2.0 * i};
    image.representation = c.representation;
    image.hasposition = true;
    image.position = Position();
    ASSERT_TRUE(morvane::writecomplexnifti(&image));
    const auto seen = zrtest::ReadNiftiBytes(zrtest::ReadFileBytes(Path(c.file)));
    EXPECT_EQ(seen.datatype, 1792);
    EXPECT_EQ(seen.bitpix, 128);
    EXPECT_EQ(seen.dim[4], c.dim4);
    EXPECT_EQ(seen.sformCode, 0);  // the complex writer sets no sform
    for (std::int64_t i = 0; i < image.nvox; ++i) {
      EXPECT_EQ(zrtest::F64At(seen.data, size_t(16 * i)), i + 0.5);
      EXPECT_EQ(zrtest::F64At(seen.data, size_t(16 * i + 8)), -2.0 * i);
    }
    EXPECT_EQ(Finish().log,
              (std::vector<std::string>{"In writecomplexnifti(), representation:", c.description,
                                        "Write complex NIfTI image with name:", Path(c.file)}));
  }
}

// The folder "nofolder" does not exist, so all three writes fail.
TEST_F(FieldmapIO, NiftiWritesThatDidNotHappen) {
  datahandler<double> doubles;
  Shape(doubles, 2, 2, 2, 1, Path("nofolder/phase.nii"));
  datahandler<float> floats;
  Shape(floats, 2, 2, 2, 1, Path("nofolder/phase.nii"));
  floats.hasposition = true;
  datahandler<std::complex<double>> complexes;
  Shape(complexes, 2, 2, 2, 1, Path("nofolder/phase.nii"));
  EXPECT_FALSE(morvane::writedouble2nii(&doubles, "_x"));
  EXPECT_FALSE(morvane::writef2nii(&floats, "_x"));
  EXPECT_FALSE(morvane::writecomplexnifti(&complexes));
  const auto run = Finish();
  // One failure line per writer: three in all.
  EXPECT_EQ(std::count(run.log.begin(), run.log.end(), kWriteFailed), 3);
  // The containers keep their arrays (the images that viewed them are gone).
  EXPECT_EQ(doubles.data[1], -5.75);
  EXPECT_EQ(floats.data[1], -5.75f);
  EXPECT_TRUE(morvane::write2nii(&doubles, "_x"));
  EXPECT_EQ(dir_.Files(), std::set<std::string>{});
}

// Where std::filesystem::temp_directory_path points for the life of the object (TMPDIR).
class TemporaryFolderSetting {
 public:
  // Keeps any TMPDIR already set so the destructor can put it back.
  explicit TemporaryFolderSetting(const std::string& folder) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  // Restores the earlier TMPDIR, or removes it if there was none.
  ~TemporaryFolderSetting() {
    if (old_)
      setenv("TMPDIR", old_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  // Empty when TMPDIR was unset before.
  std::optional<std::string> old_;
};

// A write the system refuses, in the target's folder or in the temporary folder where
// nifticlib writes its copy first, leaves no part of the image under the target's name and
// the file that was there as it was; the log names the file and the system's reason after the
// old line. The temporary copy goes in every case.
TEST_F(FieldmapIO, NiftiWritesAreWholeOrNotLeft) {
  const zrtest::Bytes before = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  struct Case {
    const char* title;
    bool complex;
    bool readOnly;       // the target's folder read-only, else full
    bool temporaryFull;  // the target's folder is fine; the temporary folder is full
    bool fileBefore;
    const char* reason;
  };
  // Each case has exactly one cause of failure: a full target folder, a read-only target folder,
  // or a full temporary folder.
  const Case cases[] = {
      {"full, a new file", false, false, false, false, "No space left on device"},
      {"full, an empty file before", false, false, false, true, "No space left on device"},
      {"read-only, a file before", false, true, false, true, "Read-only file system"},
      {"read-only, a new complex file", true, true, false, false, "Read-only file system"},
      {"temporary folder full, a file before", false, false, true, true, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Both folders hold 64 KiB. If the system cannot provide them, the test is skipped with the
    // reason.
    zrtest::LimitedFolder disk(64 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    zrtest::LimitedFolder temporary(64 * 1024);
    if (!temporary.available()) GTEST_SKIP() << temporary.why();
    // Declared after both folders, so it is destroyed first and TMPDIR points back before the
    // temporary folder goes away.
    const TemporaryFolderSetting setting(temporary.path().string());
    const std::string name = c.complex ? "phase_COMPLEX_POLAR.nii" : "phase_b0.nii";
    // On the full disk the file before is empty: it holds no room the new image could be
    // written into in place.
    const zrtest::Bytes was = c.readOnly || c.temporaryFull ? before : zrtest::Bytes{};
    if (c.fileBefore) zrtest::WriteFileBytes(disk / name, was);
    // Fill(0) appears to fill the rest of the folder. The read-only case instead locks the folder
    // after the earlier file is in place.
    if (c.temporaryFull)
      temporary.Fill(0);
    else if (c.readOnly)
      disk.MakeReadOnly();
    else
      disk.Fill(0);

    std::vector<std::string> log;
    bool written = true;
    if (c.complex) {
      datahandler<std::complex<double>> image;
      Shape(image, 4, 4, 2, 1, disk / "phase.nii");
      image.representation = '1';
      written = morvane::writecomplexnifti(&image);
      log = {"In writecomplexnifti(), representation:", "Polar",
             "Write complex NIfTI image with name:"};
    } else {
      datahandler<double> image;
      Shape(image, 4, 4, 2, 1, disk / "phase.nii");
      written = morvane::writedouble2nii(&image, "_b0");
      log = {"Write NIfTI image with name:"};
    }
    EXPECT_FALSE(written);
    // The expected log is the writer's own lines, the target name, the failure line, and then the
    // name with the system's reason. The temporary folder is named only when it was the full one.
    log.push_back(disk / name);
    log.push_back(kWriteFailed);
    log.push_back(disk / name + ": " + c.reason +
                  (c.temporaryFull
                       ? " (writing its temporary copy in " + temporary.path().string() + ")"
                       : ""));
    EXPECT_EQ(Finish().log, log);
    if (c.fileBefore) {
      // The earlier file keeps its bytes and is the only entry in the folder.
      EXPECT_EQ(zrtest::ReadFileBytes(disk / name), was);
      EXPECT_EQ(disk.Names(), std::set<std::string>{name});
    } else {
      EXPECT_EQ(disk.Names(), std::set<std::string>{});
    }
    // No temporary copy is left in any case.
    EXPECT_EQ(temporary.Names(), std::set<std::string>{});
  }
}

// A written image goes through a link to the file it names, the link stays, and nifticlib's
// temporary copy is gone.
TEST_F(FieldmapIO, NiftiWriteThroughALinkLeavesNoTemporaryCopy) {
  const zrtest::TempDir temporary("fieldmap_nifti_tmp");
  const TemporaryFolderSetting setting(temporary.path().string());
  std::filesystem::create_directory(Path("real"));
  zrtest::WriteFileBytes(Path("real/kept.nii"), {1, 2, 3});
  // The link target is relative, so it resolves against the link's own folder to real/kept.nii.
  std::filesystem::create_symlink("real/kept.nii", Path("phase_b0.nii"));
  datahandler<double> image;
  Shape(image, 3, 2, 2, 1, Path("phase.nii"));
  ASSERT_TRUE(morvane::writedouble2nii(&image, "_b0"));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("phase_b0.nii")));
  const auto seen = zrtest::ReadNiftiBytes(zrtest::ReadFileBytes(Path("real/kept.nii")));
  EXPECT_EQ(seen.magic, "n+1");
  // 3*2*2 = 12 doubles: 96 data bytes in the linked file.
  ASSERT_EQ(seen.data.size(), 12u * 8u);
  for (std::int64_t i = 0; i < image.nvox; ++i)
    EXPECT_EQ(zrtest::F64At(seen.data, size_t(8 * i)), image.data[i]) << i;
  EXPECT_EQ(temporary.Files(), std::set<std::string>{});
  EXPECT_EQ(Finish().log,
            (std::vector<std::string>{"Write NIfTI image with name:", Path("phase_b0.nii")}));
}

TEST_F(FieldmapIO, RawFloatFile) {
  const std::vector<float> values = {1.5f, -2.25f, 3e7f};
  // Given "raw.nii", writeimg writes "raw.img": 12 bytes, three bare floats with no header.
  ASSERT_TRUE(morvane::writeimg(Path("raw.nii").c_str(), values.data(), 3));
  const auto bytes = zrtest::ReadFileBytes(Path("raw.img"));
  ASSERT_EQ(bytes.size(), 12u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(zrtest::F32At(bytes, 4 * i), values[i]);
  // A missing folder gives false and logs nothing.
  EXPECT_FALSE(morvane::writeimg(Path("nofolder/raw.img").c_str(), values.data(), 3));
  EXPECT_TRUE(Finish().log.empty());

  // A full disk leaves no empty file behind; a read-only folder keeps the file that was there.
  // Both give false and no message.
  const zrtest::Bytes before = {1, 2, 3, 4, 5};
  // Full folder: no file may be left. Read-only folder: the earlier file must stay as it was.
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only, a file before" : "full");
    zrtest::LimitedFolder disk(64 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    if (readOnly) {
      zrtest::WriteFileBytes(disk / "raw.img", before);
      disk.MakeReadOnly();
    } else {
      disk.Fill(0);
    }
    // The argument's .nii name again becomes the .img file checked below.
    EXPECT_FALSE(morvane::writeimg((disk / "raw.nii").c_str(), values.data(), 3));
    if (readOnly) {
      EXPECT_EQ(zrtest::ReadFileBytes(disk / "raw.img"), before);
    }
    // The file before, or the filler of the full disk, alone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.path()), {}), 1);
    EXPECT_TRUE(Finish().log.empty());
  }
}

// A small NIfTI-1 file of the datatype holding values 0..n-1 (negated for signed types).
void SaveNifti(const std::string& path, int datatype, int nx, int ny, int nz, int nt = 1) {
  zrtest::NiftiLayout layout;
  layout.dim = {4, int16_t(nx), int16_t(ny), int16_t(nz), int16_t(nt), 1, 1, 1};
  layout.datatype = int16_t(datatype);
  const int n = nx * ny * nz * nt;
  ByteWriter w = zrtest::NiftiHeader(layout);
  // The writer is made before bitpix is set, so every case that sets bitpix rebuilds the header.
  // DT_FLOAT32 keeps the layout's default.
  switch (datatype) {
    case 4:
      // int16 values are -i.
      layout.bitpix = 16;
      w = zrtest::NiftiHeader(layout);
      for (int i = 0; i < n; ++i) w.I16(-i);
      break;
    case 16:
      for (int i = 0; i < n; ++i) w.F32(i + 0.5f);
      break;
    // Complex 64: a float pair (i + 0.5, -i) per voxel.
    case 32:
      layout.bitpix = 64;
      w = zrtest::NiftiHeader(layout);
      for (int i = 0; i < n; ++i) w.F32(i + 0.5f).F32(-float(i));
      break;
    // Complex 128: a double pair (i + 0.25, -2i) per voxel.
    case 1792:
      layout.bitpix = 128;
      w = zrtest::NiftiHeader(layout);
      for (int i = 0; i < n; ++i) w.F64(i + 0.25).F64(-2.0 * i);
      break;
    // Every other datatype, 2 included, is written as uint8 values i.
    default:
      layout.bitpix = 8;
      w = zrtest::NiftiHeader(layout);
      for (int i = 0; i < n; ++i) w.U8(uint8_t(i));
  }
  w.Save(path);
}

TEST_F(FieldmapIO, NiftiThroughTheDialogAndAsFloats) {
  SaveNifti(Path("f.nii"), 16, 2, 2, 1);
  SaveNifti(Path("s.nii"), 4, 2, 2, 1);
  SaveNifti(Path("c.nii"), 1792, 2, 2, 1);
  SaveNifti(Path("u.nii"), 2, 2, 2, 1);
  zrtest::WriteFileText(Path("bad.nii"), "not an image");
  // Answers are used in order: a cancel, then bad.nii, f, s, c and u, one per dialog.
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  for (const char* name : {"bad.nii", "f.nii", "s.nii", "c.nii", "u.nii"})
    zrsim::queueAnswer("zrGetOpenFileName", Path(name));

  // A cancelled dialog and an unreadable file both leave the image marked as not read.
  EXPECT_EQ(morvane::getniftigui()->nifti_type, morvane::NIFTI_NOT_READ);
  EXPECT_EQ(morvane::getniftigui("Pick")->nifti_type, morvane::NIFTI_NOT_READ);

  // DT_FLOAT32: the image's own array.
  auto f = morvane::getniftigui("Pick");
  ASSERT_NE(f->nifti_type, morvane::NIFTI_NOT_READ);
  std::unique_ptr<float[]> converted;
  // For float32, getniidata returns the image's own array and leaves converted empty, so writing
  // through it changes the image.
  float* values = morvane::getniidata(f.get(), converted);
  ASSERT_EQ(values, static_cast<float*>(f->data));
  EXPECT_EQ(converted, nullptr);
  values[3] = 99.0f;
  EXPECT_EQ(static_cast<float*>(f->data)[3], 99.0f);

  auto s = morvane::getniftigui("Pick");
  // int16 is copied into converted, which owns it: -0, -1, -2, -3.
  values = morvane::getniidata(s.get(), converted);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values, converted.get());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(values[i], -float(i));

  auto c = morvane::getniftigui("Pick");
  // A complex image has no float view but a complex one: element 3 is (3 + 0.25, -2*3). A real
  // image has no complex view.
  EXPECT_EQ(morvane::getniidata(c.get(), converted), nullptr);
  ASSERT_NE(morvane::getniicdata(c.get()), nullptr);
  EXPECT_EQ(morvane::getniicdata(c.get())[3], std::complex<double>(3.25, -6.0));
  EXPECT_EQ(morvane::getniicdata(s.get()), nullptr);

  auto u = morvane::getniftigui("Pick");
  // The type is changed after reading, so only getniidata's refusal is tested.
  u->datatype = 128;  // RGB: not convertible
  EXPECT_EQ(morvane::getniidata(u.get(), converted), nullptr);

  const auto run = Finish();
  ASSERT_GE(run.dialogs.size(), 1u);
  // The dialog's texts are the prompt, an empty second text and the "*.*" filter.
  EXPECT_EQ(run.dialogs[0].texts,
            (std::vector<std::string>{"Please select a NIfTI-1 file (*.nii or *.hdr)", "", "*.*"}));
  // Each refusal is logged exactly once: bad.nii, the complex image and the RGB one.
  EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "Could not read NIfTI file."), 1);
  EXPECT_EQ(std::count(run.log.begin(), run.log.end(),
                       "Data are complex. Please use the morvane utility functions to split to two "
                       "files."),
            1);
  EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "Datatype not yet convertible"), 1);
  EXPECT_TRUE(run.errors.empty());
}

// A VMR file of DimX x DimY x DimZ voxels x + 2y + 5z + base, unversioned.
void SaveVmr(const std::string& path, int dx, int dy, int dz, int base) {
  // Three uint16 dimensions, then one uint8 per voxel with x fastest. Values wrap at 256.
  ByteWriter w;
  w.U16(dx).U16(dy).U16(dz);
  for (int z = 0; z < dz; ++z)
    for (int y = 0; y < dy; ++y)
      for (int x = 0; x < dx; ++x) w.U8(uint8_t(x + 2 * y + 5 * z + base));
  w.Save(path);
}

TEST_F(FieldmapIO, ComplexPairsFromFiles) {
  SaveVmr(Path("m.vmr"), 12, 2, 1, 10);
  SaveVmr(Path("p.vmr"), 12, 2, 1, 40);
  SaveVmr(Path("other.vmr"), 12, 3, 1, 40);
  SaveNifti(Path("re.nii"), 4, 3, 2, 1, 2);
  SaveNifti(Path("im.nii"), 2, 3, 2, 1);
  SaveNifti(Path("big.nii"), 2, 3, 3, 1);

  // Two VMR files, real and imaginary part.
  zrsim::queueAnswer("zrGetOpenFileName", Path("m.vmr"), "real image");
  zrsim::queueAnswer("zrGetOpenFileName", Path("p.vmr"), "imaginary image");
  datahandler<double> first, second;
  // '0' asks for real and imaginary images, and 20 reads two VMR files, as the labelled answers
  // show.
  ASSERT_TRUE(morvane::readcomplexpair(&first, &second, '0', 20));
  EXPECT_EQ(first.nx, 12);
  EXPECT_EQ(first.nvox, 24);
  EXPECT_EQ(first.name.str(), Path("m.vmr"));
  // Index 13 with DimX 12 is x = 1, y = 1: 1 + 2*1 + base.
  EXPECT_EQ(first.data[13], 1 + 2 + 10);
  EXPECT_EQ(second.data[13], 1 + 2 + 40);
  EXPECT_EQ(Finish().log.back(), "Similar image dimensions.");

  // Two NIfTI files chosen by the file-type dialog, magnitude and phase asked for; the first
  // volume of a 4-D image.
  zrsim::queueAnswer("zrGetIntegerInput", 1LL, "complex representation");
  zrsim::queueAnswer("zrGetIntegerInput", 3LL, "merge to complex");
  zrsim::queueAnswer("zrGetOpenFileName", Path("re.nii"), "magnitude image");
  zrsim::queueAnswer("zrGetOpenFileName", Path("im.nii"), "phase image");
  datahandler<double> a, b;
  // A 0 representation and a 0 file type are both asked by dialog. Answer 1 gives magnitude and
  // phase prompts, answer 3 the NIfTI files.
  ASSERT_TRUE(morvane::readcomplexpair(&a, &b, 0, 0));
  EXPECT_EQ(a.nt, 1);
  EXPECT_EQ(a.nvox, 6);
  // Only the first of re.nii's two volumes is kept. Index 5 holds -5 from int16 and 5 from uint8.
  EXPECT_EQ(a.data[5], -5.0);
  EXPECT_EQ(b.data[5], 5.0);
  EXPECT_EQ(a.voxelsize[0], 1.0f);
  EXPECT_TRUE(Finish().errors.empty());

  // Other dimensions: both images are read, then the pair fails.
  zrsim::queueAnswer("zrGetOpenFileName", Path("m.vmr"));
  zrsim::queueAnswer("zrGetOpenFileName", Path("other.vmr"));
  datahandler<double> c, d;
  // The dimensions differ (ny 2 against 3). Both images are still read before the pair fails.
  EXPECT_FALSE(morvane::readcomplexpair(&c, &d, '1', 20));
  EXPECT_EQ(d.ny, 3);
  EXPECT_EQ(Finish().log.back(), "Image dimensions are not similar.");
  zrsim::queueAnswer("zrGetOpenFileName", Path("im.nii"));
  zrsim::queueAnswer("zrGetOpenFileName", Path("big.nii"));
  // File type 1 reads two NIfTI files, here of 3x2 and 3x3 voxels.
  EXPECT_FALSE(morvane::readcomplexpair(&c, &d, '1', 1));
  EXPECT_EQ(Finish().log.back(), "Image dimensions are not similar.");

  // Cancelled dialogs and unknown file types.
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  // The first dialog is cancelled, and the call fails.
  zrsim::queueAnswer("zrGetOpenFileName", Path("p.vmr"));
  EXPECT_FALSE(morvane::readcomplexpair(&c, &d, '1', 20));
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "merge to complex");
  // With the file-type dialog cancelled the call fails. 7 is not a file type the function takes,
  // and that call fails too.
  EXPECT_FALSE(morvane::readcomplexpair(&c, &d, '1', 0));
  EXPECT_FALSE(morvane::readcomplexpair(&c, &d, '1', 7));
  // No representation came back: the images are read, the pair is not good.
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "complex representation");
  zrsim::queueAnswer("zrGetOpenFileName", Path("m.vmr"));
  zrsim::queueAnswer("zrGetOpenFileName", Path("p.vmr"));
  // The representation dialog is cancelled: both images are read but the pair is not accepted.
  EXPECT_FALSE(morvane::readcomplexpair(&c, &d, 0, 20));
  EXPECT_TRUE(Finish().errors.empty());
}

TEST_F(FieldmapIO, ComplexPairFromTheCurrentFMR) {
  // A simulated series becomes the host's current FMR: 2 volumes of 2 slices of 3 x 2 voxels.
  zrsim::Series s;
  s.name = "run1.fmr";
  s.volumes = 2;
  s.slices = 2;
  s.dimX = 3;
  s.dimY = 2;
  for (int v = 0; v < 2; ++v)
    for (int z = 0; z < 2; ++z)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) s.words.push_back(int16_t(zrtest::seriesValue(v, z, y, x)));
  s.header = {{"TR", "1800"}};
  ASSERT_EQ(zrsim::addSeries(s), 0);
  zrtest::WriteFileBytes(Path("second.stc"), zrtest::stcBytes(2, 2, 3, 2));
  zrsim::queueAnswer("zrGetOpenFileName", Path("second.stc"), "phase image");
  datahandler<double> first, second;
  // Representation '1' with file type 21 takes the magnitude from the current FMR and asks for the
  // phase file.
  ASSERT_TRUE(morvane::readcomplexpair(&first, &second, '1', 21));
  EXPECT_EQ(first.nt, 1);
  EXPECT_EQ(first.nvox, 12);
  // Only the first volume is taken (nvox 3*2*2 = 12), and the header's TR of 1800 becomes the
  // fourth voxel size.
  EXPECT_EQ(first.voxelsize[3], 1800.0f);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(first.data[i], s.words[size_t(i)]) << i;
  // The second STC's values as stored, slice by slice.
  EXPECT_EQ(second.data[0], zrtest::seriesValue(0, 0, 0, 0));
  EXPECT_EQ(second.data[6], zrtest::seriesValue(1, 0, 0, 0));
  auto run = Finish();
  EXPECT_EQ(run.log.front(), "Get magnitude image from current FMR in Talvoro...");
  EXPECT_EQ(run.boxes, std::vector<std::string>{"Please select the phase image"});

  datahandler<double> c, d;
  // This call finds no current FMR and fails right after its first log line.
  EXPECT_FALSE(morvane::readcomplexpair(&c, &d, '0', 21));
  run = Finish();
  EXPECT_EQ(run.log, (std::vector<std::string>{"Get real image from current FMR in Talvoro...",
                                               "Could not get current FMR."}));
}

TEST_F(FieldmapIO, ComplexImageFromOneFileOrTwo) {
  SaveNifti(Path("c128.nii"), 1792, 2, 2, 1);
  SaveNifti(Path("c64.nii"), 32, 2, 2, 1);
  // Both complex widths come back as complex doubles with representation 1. Element i is (i +
  // 0.25, -2i) for the 128-bit file and (i + 0.5, -i) for the 64-bit one.
  for (const char* name : {"c128.nii", "c64.nii"}) {
    SCOPED_TRACE(name);
    // Yes means one complex file. The answers are queued for the dialogs the call opens.
    zrsim::queueAnswer("zrYesNoMessageBox", 1LL);
    zrsim::queueAnswer("zrGetIntegerInput", 2LL);
    zrsim::queueAnswer("zrGetOpenFileName", Path(name));
    datahandler<std::complex<double>> out;
    ASSERT_TRUE(morvane::readcomplexdata(&out));
    EXPECT_EQ(out.representation, 1);
    EXPECT_EQ(out.nvox, 4);
    EXPECT_EQ(out.bytespervalue, 16);
    EXPECT_EQ(out.name.str(), Path(name));
    const bool wide = std::string(name) == "c128.nii";
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(out.data[i],
                std::complex<double>(i + (wide ? 0.25 : 0.5), -(wide ? 2.0 : 1.0) * i));
    EXPECT_TRUE(Finish().errors.empty());
  }

  // Cancelled file dialog.
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL);
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt);
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt);
  datahandler<std::complex<double>> none;
  EXPECT_FALSE(morvane::readcomplexdata(&none));
  // A cancelled read leaves the representation at 0.
  EXPECT_EQ(none.representation, 0);
  EXPECT_EQ(Finish().log.back(), "No image read, stop retrieving complex file...");

  // Two VMR files, real and imaginary: merged pairs.
  SaveVmr(Path("re.vmr"), 12, 1, 1, 3);
  SaveVmr(Path("im.vmr"), 12, 1, 1, 60);
  // No means two real files. The merge answer 2 reads VMR files, and each voxel pairs re.vmr's i +
  // 3 with im.vmr's i + 60.
  zrsim::queueAnswer("zrYesNoMessageBox", 0LL);
  zrsim::queueAnswer("zrGetIntegerInput", 2LL);
  zrsim::queueAnswer("zrGetIntegerInput", 2LL, "merge to complex");
  zrsim::queueAnswer("zrGetOpenFileName", Path("re.vmr"));
  zrsim::queueAnswer("zrGetOpenFileName", Path("im.vmr"));
  datahandler<std::complex<double>> merged;
  ASSERT_TRUE(morvane::readcomplexdata(&merged));
  EXPECT_EQ(merged.nvox, 12);
  // The merged image takes the first file's name.
  EXPECT_EQ(merged.name.str(), Path("re.vmr"));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(merged.data[i], std::complex<double>(i + 3, i + 60));
  EXPECT_TRUE(Finish().errors.empty());
}

}  // namespace
