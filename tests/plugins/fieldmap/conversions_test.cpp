// The toolbox's conversion menu through the stand-in host: notation changes of complex pairs
// written as complex NIfTI images (read back from their bytes), the scaling of an FMR document
// to radians by each method and of a NIfTI image to cycles, against formulas of the test.
#include "conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io_fixture.h"
#include "zrsim/series.h"
#include "zrtest/nifti_writer.h"
#include "zrtest/support.h"

namespace {

using fieldmap_test::FieldmapIO;

// Pi in long double, so the expected values are formed in extended precision before they are
// compared at 1e-9.
constexpr long double kConvPi = 3.14159265358979323846L;
// The prompt text passed with every queued answer to the file-type question, including the
// cancelled one.
constexpr const char* kFileTypePrompt = "merge to complex";

// A float NIfTI-1 file of nx x ny x nz voxels and nt volumes.
void ConvNifti(const std::string& path, int nx, int ny, int nz, int nt,
               const std::vector<float>& values) {
  zrtest::NiftiLayout layout;
  // `dim[0]` is 4 only when there is more than one volume; unused dimensions are 1.
  layout.dim = {
      int16_t(nt > 1 ? 4 : 3), int16_t(nx), int16_t(ny), int16_t(nz), int16_t(nt), 1, 1, 1};
  // Voxel spacing 2 x 2.5 x 3 and a time step of 1.5, so the outputs' `pixdim` can be checked
  // against these values.
  layout.pixdim = {1, 2.0f, 2.5f, 3.0f, 1.5f, 0, 0, 0};
  zrtest::ByteWriter w = zrtest::NiftiHeader(layout);
  // The voxels follow the header as 32-bit floats in the given order; the caller must pass
  // nx*ny*nz*nt of them.
  for (float v : values) w.F32(v);
  w.Save(path);
}

// The values mapped linearly from [min(0, smallest), max(0, largest)] onto [-pi, pi].
std::vector<long double> OntoPlusMinusPi(const std::vector<float>& v) {
  // Both limits start at 0, so 0 is always inside the range. For `second`, lo = -2048 and hi =
  // 2048, so -2048 maps to -pi, 0 to 0 and 2048 to pi.
  long double lo = 0, hi = 0;
  for (float x : v) {
    lo = std::min<long double>(lo, x);
    hi = std::max<long double>(hi, x);
  }
  std::vector<long double> out;
  // Worked value: x = 1024 gives -pi + 3072 * 2pi / 4096 = pi/2.
  for (float x : v) out.push_back(-kConvPi + (x - lo) * 2 * kConvPi / (hi - lo));
  return out;
}

std::vector<std::complex<double>> ComplexValues(const zrtest::NiftiSeen& seen) {
  // Each `std::complex<double>` is two doubles, 16 bytes, real part first; bytes past the last
  // whole multiple of 16 are dropped.
  std::vector<std::complex<double>> out(seen.data.size() / 16);
  std::memcpy(out.data(), seen.data.data(), out.size() * 16);
  return out;
}

TEST_F(FieldmapIO, NotationChangesWrittenAsComplexNifti) {
  const std::vector<float> first = {1.0f, 2.5f, -3.0f, 4.0f, 0.5f, 7.0f};
  const std::vector<float> second = {-2048.0f, 0.0f, 1024.0f, 2048.0f, -100.0f, 3.0f};
  ConvNifti(Path("a.nii"), 3, 2, 1, 1, first);
  ConvNifti(Path("b.nii"), 3, 2, 1, 1, second);
  // A polar pair's phase is expected to be scaled to radians before the merge, so the expected
  // phases are computed once here.
  const std::vector<long double> radians = OntoPlusMinusPi(second);
  struct Case {
    const char* label;
    int id;  // convertimage id, or -1: convertcomplexnotation(target)
    int target;
    bool polarInput;     // the pair asked for: magnitude and phase (else real and imaginary)
    long long notation;  // the answer to the notation question; 0: not asked, -1: cancelled
    bool ok;
    const char* file;
    char written;  // the notation of the values written: 'p', 'r', or 'u' unchanged
  };
  // The file is read in every case, including the refused ones, so each case is expected to leave
  // its merged file on disk. Answering magnitude + phase to a polar pair leaves its values as
  // merged ('u').
  const Case cases[] = {
      {"menu 40", 40, 0, true, 0, true, "a_COMPLEX_RECTANGULAR.nii", 'r'},
      {"menu 41", 41, 0, false, 0, true, "a_COMPLEX_POLAR.nii", 'p'},
      {"asked, real + imaginary", -1, 0, true, 2, true, "a_COMPLEX_RECTANGULAR.nii", 'r'},
      {"asked, magnitude + phase", -1, 0, true, 1, true, "a_COMPLEX_POLAR.nii", 'u'},
      {"asked, cancelled", -1, 0, true, -1, false, "a_COMPLEX_POLAR.nii", 'u'},
      {"invalid target", -1, 7, true, 0, false, "a_COMPLEX_POLAR.nii", 'u'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The same file-type answer is queued in every case, followed by the two image names whose
    // prompts depend on the pair asked for.
    zrsim::queueAnswer("zrGetIntegerInput", 3LL, kFileTypePrompt);
    zrsim::queueAnswer("zrGetOpenFileName", Path("a.nii"),
                       c.polarInput ? "magnitude image" : "real image");
    zrsim::queueAnswer("zrGetOpenFileName", Path("b.nii"),
                       c.polarInput ? "phase image" : "imaginary image");
    if (c.notation > 0)
      zrsim::queueAnswer("zrGetIntegerInput", c.notation, "change complex notation");
    // `std::nullopt` is the cancelled notation question.
    if (c.notation < 0)
      zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "change complex notation");
    const bool ok =
        c.id > 0 ? morvane::convertimage(c.id) : morvane::convertcomplexnotation(c.target);
    EXPECT_EQ(ok, c.ok);
    const auto seen = zrtest::ReadNiftiBytes(zrtest::ReadFileBytes(Path(c.file)));
    // NIfTI datatype 1792 is complex128, hence 128 bits per voxel: two 64-bit doubles.
    EXPECT_EQ(seen.datatype, 1792);
    EXPECT_EQ(seen.bitpix, 128);
    EXPECT_EQ(seen.dim[1], 3);
    EXPECT_EQ(seen.dim[2], 2);
    EXPECT_EQ(seen.dim[3], 1);
    const auto values = ComplexValues(seen);
    ASSERT_EQ(values.size(), first.size());
    for (size_t i = 0; i < values.size(); ++i) {
      // The pair as merged: a polar pair's phase scaled to radians first.
      const long double p = first[i], q = c.polarInput ? radians[i] : second[i];
      long double re = p, im = q;
      // Worked value for 'r': first[0] = 1 and radians[0] = -pi (from -2048), so re = cos(-pi) =
      // -1 and im is about 0.
      if (c.written == 'r') {
        re = p * std::cos(q);
        im = p * std::sin(q);
      } else if (c.written == 'p') {
        re = std::hypot(p, q);
        im = std::atan2(q, p);
      }
      EXPECT_NEAR(values[i].real(), double(re), 1e-9) << i;
      EXPECT_NEAR(values[i].imag(), double(im), 1e-9) << i;
    }
    const auto run = Finish();
    EXPECT_TRUE(run.errors.empty());
    // The file type and the two file names are always asked; a queued notation answer adds a
    // fourth dialog.
    EXPECT_EQ(run.dialogs.size(), c.notation != 0 ? 4u : 3u);
    if (c.id > 0) {
      // Only the menu path through `convertimage` logs this heading first.
      EXPECT_EQ(run.log.at(0), "Image conversion...");
    }
    // Removing the file makes each later case that reads the same name prove that it wrote the
    // file again.
    std::filesystem::remove(Path(c.file));
  }
  // A cancelled file type: no pair, no file.
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, kFileTypePrompt);
  EXPECT_FALSE(morvane::convertimage(40));
  EXPECT_FALSE(zrtest::FileExists(Path("a_COMPLEX_POLAR.nii")));
  EXPECT_FALSE(zrtest::FileExists(Path("a_COMPLEX_RECTANGULAR.nii")));
  EXPECT_TRUE(Finish().errors.empty());
  // Ids without a routine.
  for (int id : {39, 44, 45}) EXPECT_FALSE(morvane::convertimage(id)) << id;
  EXPECT_TRUE(Finish().dialogs.empty());
}

// A one-slice 16-bit FMR document of the values, `volumes` times over.
zrsim::Series ConvSeries(const std::string& name, const std::vector<int16_t>& words, int volumes) {
  zrsim::Series s;
  s.name = name;
  s.volumes = volumes;
  // Two slices of 3 x 2 give 12 words per volume, and the words are repeated once for each volume.
  s.slices = 2;
  s.dimX = 3;
  s.dimY = 2;
  for (int v = 0; v < volumes; ++v) s.words.insert(s.words.end(), words.begin(), words.end());
  // The output names checked below, such as ph_radTOR.nii and ph_rad.amr, begin with this prefix.
  s.header = {{"Prefix", "\"ph\""},
              {"InplaneResolutionX", "2.0"},
              {"InplaneResolutionY", "2.5"},
              {"SliceThickness", "3"}};
  return s;
}

TEST_F(FieldmapIO, ScaleDocumentToRadiansByEachMethod) {
  const std::vector<int16_t> words = {-2000, -3, 0, 17, 900, 3000, 1, 2, -1500, 45, 2048, -2048};
  std::vector<float> v(words.begin(), words.end());
  const std::vector<long double> linear = OntoPlusMinusPi(v);
  // Limits measured from 0: here lo = -2048 and hi = 3000.
  long double lo = 0, hi = 0;
  for (float x : v) {
    lo = std::min<long double>(lo, x);
    hi = std::max<long double>(hi, x);
  }
  struct Case {
    long long method;
    const char* nifti;
    bool amr;
  };
  // Each method writes its own file suffix; an AMR copy is requested only for methods 1 and 4.
  const Case cases[] = {{1, "ph_radTOR.nii", true},
                        {2, "ph_radASN.nii", false},
                        {3, "ph_radRNG.nii", false},
                        {4, "ph_radBIT.nii", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ASSERT_EQ(zrsim::addSeries(ConvSeries(Path("ph.fmr"), words, 1)), 0);
    zrsim::queueAnswer("zrGetIntegerInput", c.method, "scaling to radians");
    zrsim::queueAnswer("zrYesNoMessageBox", c.amr ? 1LL : 0LL, "Save result also to AMR?");
    // The menu's id 42 and the routine itself.
    EXPECT_TRUE(c.method == 2 ? morvane::convertimage(42) : morvane::scale2radians_gui());
    const auto seen = zrtest::ReadNiftiBytes(zrtest::ReadFileBytes(Path(c.nifti)));
    // Datatype 64 is float64, which gives 8 bytes per value below; the dim array {3, 3, 2, 2, 1}
    // is three spatial axes of 3 x 2 x 2 and one volume.
    EXPECT_EQ(seen.datatype, 64);
    EXPECT_EQ((std::vector<int16_t>(seen.dim.begin(), seen.dim.begin() + 5)),
              (std::vector<int16_t>{3, 3, 2, 2, 1}));
    EXPECT_FLOAT_EQ(seen.pixdim[1], 2.0f);
    EXPECT_FLOAT_EQ(seen.pixdim[2], 2.5f);
    ASSERT_EQ(seen.data.size(), v.size() * 8);
    for (size_t i = 0; i < v.size(); ++i) {
      long double want = 0;
      switch (c.method) {
        case 1:
          want = linear[i];
          break;
        case 2:
          // The value is folded into [0, 2pi): v = -3 gives asin(sin(-3)), about -0.1416, and
          // adding 2pi gives about 6.1416.
          want = std::asin(std::sin((long double)v[i]));
          if (want < 0) want += 2 * kConvPi;
          break;
        case 3:
          // The same map as method 1, written out: v = 3000 gives 2pi * 5048 / 5048 - pi = pi.
          want = 2 * kConvPi * (v[i] - lo) / (hi - lo) - kConvPi;
          break;
        default:
          // A fixed divisor that does not bound the result: 2048 maps to pi, and 3000 to about
          // 1.46 pi.
          want = v[i] * kConvPi / 2048;
      }
      EXPECT_NEAR(zrtest::F64At(seen.data, i * 8), double(want), 1e-9) << i;
    }
    // The AMR file is expected exactly when the yes/no answer was 1, and it is removed so that the
    // next case checks a fresh state.
    EXPECT_EQ(zrtest::FileExists(Path("ph_rad.amr")), c.amr);
    std::filesystem::remove(Path("ph_rad.amr"));
    const auto run = Finish();
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(run.dialogs.size(), 2u);
  }
}

TEST_F(FieldmapIO, ScaleToRadiansRefusals) {
  const std::vector<int16_t> words(12, 5);
  // No series has been added yet, so the routine logs this message and opens no dialog.
  EXPECT_FALSE(morvane::scale2radians_gui());
  EXPECT_EQ(Finish().log, std::vector<std::string>{"Could not get current FMR."});
  // Two volumes: refused before any dialog.
  ASSERT_EQ(zrsim::addSeries(ConvSeries(Path("two.fmr"), words, 2)), 0);
  EXPECT_FALSE(morvane::scale2radians_gui());
  auto run = Finish();
  EXPECT_TRUE(run.dialogs.empty());
  EXPECT_TRUE(run.errors.empty());
  // A cancelled method menu.
  ASSERT_EQ(zrsim::addSeries(ConvSeries(Path("one.fmr"), words, 1)), 0);
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "scaling to radians");
  EXPECT_FALSE(morvane::scale2radians_gui());
  run = Finish();
  EXPECT_EQ(run.log.back(), "Scaling cancelled by user.");
  EXPECT_FALSE(zrtest::FileExists(Path("one_radTOR.nii")));
}

TEST_F(FieldmapIO, RadiansToHertzBesideTheInput) {
  std::vector<float> values;
  // 24 values fill 3 x 2 x 2 voxels of two volumes; they run from -3.1 upward in steps of 0.37.
  for (int i = 0; i < 24; ++i) values.push_back(0.37f * float(i) - 3.1f);
  std::filesystem::create_directories(Path("d"));
  // Two volumes: only the first is converted.
  ConvNifti(Path("d/x.nii"), 3, 2, 2, 2, values);
  zrsim::queueAnswer("zrGetOpenFileName", Path("d/x.nii"), "NIfTI image in radians");
  EXPECT_TRUE(morvane::convertimage(43));
  // The output is expected beside the input, in the same folder, with "_hz" added to the name.
  const auto seen = zrtest::ReadNiftiBytes(zrtest::ReadFileBytes(Path("d/x_hz.nii")));
  EXPECT_EQ(seen.datatype, 64);
  EXPECT_EQ((std::vector<int16_t>(seen.dim.begin(), seen.dim.begin() + 5)),
            (std::vector<int16_t>{3, 3, 2, 2, 1}));
  EXPECT_FLOAT_EQ(seen.pixdim[3], 3.0f);
  ASSERT_EQ(seen.data.size(), 12u * 8);
  for (size_t i = 0; i < 12; ++i)
    EXPECT_DOUBLE_EQ(zrtest::F64At(seen.data, i * 8), double(values[i]) / 6.28318530717958) << i;
  // Nothing inside a folder named after the input.
  EXPECT_FALSE(std::filesystem::exists(Path("d/x")));
  EXPECT_TRUE(Finish().errors.empty());

  // A cancelled dialog and a file that is not NIfTI.
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt, "NIfTI image in radians");
  EXPECT_FALSE(morvane::radians2hertz_gui());
  // The text is not a NIfTI file: the conversion must fail and write no output.
  zrtest::WriteFileText(Path("d/bad.nii"), "not an image");
  zrsim::queueAnswer("zrGetOpenFileName", Path("d/bad.nii"), "NIfTI image in radians");
  EXPECT_FALSE(morvane::radians2hertz_gui());
  EXPECT_FALSE(zrtest::FileExists(Path("d/bad_hz.nii")));
  EXPECT_TRUE(Finish().errors.empty());
}

}  // namespace
