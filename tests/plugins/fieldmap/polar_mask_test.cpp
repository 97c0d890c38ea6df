// Magnitude and phase from a real and an imaginary FMR document (the generated field map's),
// the masking of an unwrapped phase by its magnitude, and the generator's NIfTI files through
// the plug-in's loader; all against the stand-in host with scripted picks.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "fieldmapio.h"
#include "io_fixture.h"
#include "phasescaling.h"
#include "synth/fieldmap.h"
#include "thresholdmasks.h"
#include "zrfiles/npy.h"
#include "zrsim/series.h"

namespace {

using fieldmap_test::FieldmapIO;
using namespace morvane;

class FieldmapPolarAndMask : public FieldmapIO {
 protected:
  // The generated data set in the test's folder, and its real and imaginary images opened as
  // float FMR documents 0 and 1 (as a scenario's {"type": "FMR", "npy": ...} documents are).
  void OpenRealAndImaginary(const zr::synth::FieldmapSettings& settings) {
    fieldmap_ = zr::synth::MakeFieldmap(settings);
    zr::synth::WriteFieldmap(fieldmap_, Path("fm"));
    for (const char* part : {"real", "imaginary"}) {
      zrsim::Series series;
      series.name = Path(std::string("fm_") + part + ".fmr");
      ASSERT_TRUE(zrsim::readSeriesValues(Path(std::string("fm_") + part + ".npy"), series));
      ASSERT_TRUE(series.floatData);
      ASSERT_GE(zrsim::addSeries(series), 0);
    }
  }

  zr::synth::SynthFieldmap fieldmap_;
};

TEST_F(FieldmapPolarAndMask, MagnitudeAndPhaseOfTheGeneratedImages) {
  zr::synth::FieldmapSettings settings;
  settings.dims[0] = 16;
  settings.dims[1] = 12;
  settings.dims[2] = 2;
  settings.sigma = 2.0;
  OpenRealAndImaginary(settings);
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "Please select the real image");
  zrsim::queueAnswer("zrGetIntegerInput", 1LL, "Please select the imaginary image");
  ASSERT_TRUE(convertcomplexnotation(49, "fm_real.fmr", "fm_imaginary.fmr"));

  const auto saves = Saves();
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0].texts,
            (std::vector<std::string>{"fm_real_magnitude.fmr", "fm_real_magnitude"}));
  EXPECT_EQ(saves[1].texts,
            (std::vector<std::string>{"fm_imaginary_phase.fmr", "fm_imaginary_phase"}));
  const std::vector<float> magnitude = SavedValues("fm_real_magnitude.fmr");
  const std::vector<float> phase = SavedValues("fm_imaginary_phase.fmr");
  const auto run = Finish();
  EXPECT_TRUE(run.errors.empty()) << run.errors.front();

  const std::size_t n = fieldmap_.magnitude.size();
  ASSERT_EQ(magnitude.size(), n);
  ASSERT_EQ(phase.size(), n);
  constexpr long double kPi = std::numbers::pi_v<long double>;
  bool fractional = false;
  for (std::size_t i = 0; i < n; ++i) {
    const long double re = fieldmap_.real[i], im = fieldmap_.imaginary[i];
    // Full precision: hypot and atan2 of the stored parts, then stored as float.
    EXPECT_NEAR(magnitude[i], double(std::hypot(re, im)), 1.2e-7 * magnitude[i]) << i;
    EXPECT_NEAR(phase[i], double(std::atan2(im, re)), 4e-7) << i;
    // Against the generator's truth: its magnitude, and its wrapped phase up to a turn.
    EXPECT_NEAR(magnitude[i], fieldmap_.magnitude[i], 1e-6 * fieldmap_.magnitude[i]) << i;
    const long double turn = (phase[i] - fieldmap_.wrappedPhase[i]) / (2 * kPi);
    EXPECT_NEAR(double(turn), double(std::round(turn)), 1e-6) << i;
    fractional = fractional || phase[i] != std::trunc(phase[i]);
  }
  EXPECT_TRUE(fractional);  // not cut to whole numbers
}

TEST_F(FieldmapPolarAndMask, NothingSavedWithoutBothImagesOrTwoSaves) {
  zr::synth::FieldmapSettings settings;
  settings.dims[0] = 8;
  settings.dims[1] = 4;
  settings.dims[2] = 1;
  settings.sigma = 1.0;
  // The imaginary pick cancelled: false, and nothing saved.
  OpenRealAndImaginary(settings);
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "Please select the real image");
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "Please select the imaginary image");
  EXPECT_FALSE(convertcomplexnotation(49, "fm_real.fmr", "fm_imaginary.fmr"));
  EXPECT_TRUE(Saves().empty());
  EXPECT_FALSE(zrtest::FileExists(Path("fm_real_magnitude.fmr")));
  Finish();

  // The host refuses the second save: the phase file does not exist, so false.
  OpenRealAndImaginary(settings);
  ASSERT_TRUE(zrsim::failHostFunction("zrSaveFMRAndSTC", 1));
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "Please select the real image");
  zrsim::queueAnswer("zrGetIntegerInput", 1LL, "Please select the imaginary image");
  EXPECT_FALSE(convertcomplexnotation(49, "fm_real.fmr", "fm_imaginary.fmr"));
  ASSERT_EQ(zrsim::failedCalls().size(), 1u);
  EXPECT_EQ(zrsim::failedCalls()[0].callNumber, 2);
  EXPECT_TRUE(zrtest::FileExists(Path("fm_real_magnitude.fmr")));
  EXPECT_FALSE(zrtest::FileExists(Path("fm_imaginary_phase.fmr")));
  Finish();

  // Documents of different shapes have no voxel pairs: false, nothing saved.
  OpenRealAndImaginary(settings);
  zrsim::Series other;
  other.name = Path("small_imaginary.fmr");
  other.dimX = 4;
  other.dimY = 4;
  other.floatData = true;
  other.floats.assign(16, 1.0f);
  ASSERT_EQ(zrsim::addSeries(other), 2);
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "Please select the real image");
  zrsim::queueAnswer("zrGetIntegerInput", 2LL, "Please select the imaginary image");
  EXPECT_FALSE(convertcomplexnotation(49, "fm_real.fmr", "small_imaginary.fmr"));
  EXPECT_TRUE(Saves().empty());
  const auto run = Finish();
  EXPECT_NE(run.log.back().find("differ in size"), std::string::npos) << run.log.back();
}

// An image and its magnitude as the driver holds them after unwrapping, with the current FMR
// document of their shape that the result is saved into.
struct Masking {
  datahandler<double> image, magnitude;
};

void Fill(datahandler<double>& c, int nx, int ny, const std::string& name,
          const std::vector<double>& values) {
  c.nx = nx;
  c.ny = ny;
  c.nz = 1;
  c.nt = 1;
  c.nvox = nx * ny;
  c.allocatedata(c.nvox);
  std::copy(values.begin(), values.end(), c.data);
  c.name.assign(name);
  c.status = 89;
}

// The current FMR document the masked 4 x 2 image is saved into; its index in the workspace.
int AddCurrentDocument(const std::string& name) {
  zrsim::Series document;
  document.name = name;
  document.dimX = 4;
  document.dimY = 2;
  document.floatData = true;
  document.floats.assign(8, 0.0f);
  return zrsim::addSeries(document);
}

TEST_F(FieldmapPolarAndMask, MaskImageZeroesAtOrBelowTheThresholdAndSavesTheResult) {
  const struct {
    double threshold;
    std::vector<double> magnitude;
    std::vector<double> expected;
  } cases[] = {
      // A magnitude of exactly 200 zeroes its voxel.
      {200.0, {199.9, 200.0, 200.1, 4000, -5, 300, 1e4, 0}, {0, 0, 3, 4, 0, 6, 7, 0}},
      // Below -32768 the threshold is 300.
      {-40000.0, {299.9, 300.0, 300.1, 4000, -5, 200, 1e4, 0}, {0, 0, 3, 4, 0, 0, 7, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    ASSERT_EQ(AddCurrentDocument(Path("current.fmr")), 0);
    Masking m;
    Fill(m.image, 4, 2, Path("ph_unwrapped.fmr"), {1, 2, 3, 4, 5, 6, 7, 8});
    Fill(m.magnitude, 4, 2, Path("magn.fmr"), c.magnitude);
    EXPECT_TRUE(maskimage(&m.image, &m.magnitude, c.threshold, 4000.0));
    EXPECT_EQ(std::vector<double>(m.image.data, m.image.data + 8), c.expected);
    EXPECT_TRUE(zrtest::FileExists(Path("magnmask.amr")));
    EXPECT_TRUE(zrtest::FileExists(Path("ph_unwrapped_masked.amr")));
    const auto saves = Saves();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].texts.at(0), "ph_unwrapped_masked.fmr");
    EXPECT_EQ(saves[0].result, 1);
    // The saved document names its AMR file, and holds the masked values.
    const std::string header = zrtest::ReadFileText(Path("ph_unwrapped_masked.fmr"));
    EXPECT_NE(header.find("ph_unwrapped_masked.amr"), std::string::npos) << header;
    const std::vector<float> saved = SavedValues("ph_unwrapped_masked.fmr");
    EXPECT_EQ(saved, std::vector<float>(c.expected.begin(), c.expected.end()));
    const auto run = Finish();
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    bool maskSummary = false, nameLogged = false;
    for (const auto& line : run.log) {
      maskSummary = maskSummary || line.rfind("Values of mask:", 0) == 0;
      nameLogged = nameLogged || line == "ph_unwrapped_masked.fmr";
    }
    EXPECT_TRUE(maskSummary);
    EXPECT_TRUE(nameLogged);
    for (const char* name : {"magnmask.amr", "ph_unwrapped_masked.amr", "ph_unwrapped_masked.fmr",
                             "ph_unwrapped_masked.stc"})
      std::filesystem::remove(Path(name));
  }
}

TEST_F(FieldmapPolarAndMask, MaskImageRefusesAMagnitudeOfAnotherSizeOrAFailedSave) {
  ASSERT_EQ(AddCurrentDocument(Path("current.fmr")), 0);
  Masking m;
  Fill(m.image, 4, 2, Path("ph_unwrapped.fmr"), {1, 2, 3, 4, 5, 6, 7, 8});
  Fill(m.magnitude, 3, 2, Path("magn.fmr"), {0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(maskimage(&m.image, &m.magnitude, 200.0, 4000.0));
  EXPECT_EQ(std::vector<double>(m.image.data, m.image.data + 8),
            (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(Saves().empty());
  EXPECT_FALSE(zrtest::FileExists(Path("magnmask.amr")));
  EXPECT_FALSE(zrtest::FileExists(Path("ph_unwrapped_masked.amr")));
  auto run = Finish();
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(),
            "Magnitude image (3 x 2 x 1) and image (4 x 2 x 1) differ in size: no mask applied, "
            "nothing saved.");

  // The host does not save the result: the masking reports it.
  ASSERT_EQ(AddCurrentDocument(Path("current.fmr")), 0);
  Fill(m.magnitude, 4, 2, Path("magn.fmr"), {500, 500, 500, 500, 0, 0, 0, 0});
  ASSERT_TRUE(zrsim::failHostFunction("zrSaveFMRAndSTC"));
  EXPECT_FALSE(maskimage(&m.image, &m.magnitude, 200.0, 4000.0));
  EXPECT_EQ(std::vector<double>(m.image.data, m.image.data + 8),
            (std::vector<double>{1, 2, 3, 4, 0, 0, 0, 0}));
  EXPECT_FALSE(zrtest::FileExists(Path("ph_unwrapped_masked.fmr")));
}

TEST_F(FieldmapPolarAndMask, GeneratedNiftiFilesLoadAsTheirArrays) {
  zr::synth::FieldmapSettings settings;
  settings.dims[0] = 12;
  settings.dims[1] = 8;
  settings.dims[2] = 3;
  settings.sigma = 1.5;
  const auto fieldmap = zr::synth::MakeFieldmap(settings);
  zr::synth::WriteFieldmap(fieldmap, Path("fm"));
  for (const char* part : {"_phase", "_magnitude", "_real", "_imaginary"}) {
    SCOPED_TRACE(part);
    datahandler<double> image;
    ASSERT_TRUE(getdatafromfile(Path(std::string("fm") + part + ".nii"), 1, &image, ""));
    zrfiles::Array npy;
    std::string error;
    ASSERT_TRUE(zrfiles::readNpy(Path(std::string("fm") + part + ".npy"), npy, error)) << error;
    EXPECT_EQ(image.nx, 12);
    EXPECT_EQ(image.ny, 8);
    EXPECT_EQ(image.nz, 3);
    EXPECT_EQ(image.nt, 1);
    EXPECT_EQ(image.voxelsize[0], settings.voxelSize[0]);
    ASSERT_EQ(std::size_t(image.nvox) * 4, npy.bytes.size());
    std::vector<float> values(std::size_t(image.nvox));
    std::memcpy(values.data(), npy.bytes.data(), npy.bytes.size());
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(image.data[i], values[i]) << i;
  }
}

}  // namespace
