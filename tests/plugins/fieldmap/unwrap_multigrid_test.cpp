// The multigrid unwrapping's image steps against plain evaluations, the unwrapping of the
// generated field map's phase against its truth, and the interactive form with scripted picks;
// all through the stand-in host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "datahandler.h"
#include "fieldmapio.h"
#include "fmgsolver.h"
#include "io_fixture.h"
#include "multigrid.h"
#include "periodic_fft_solve.h"
#include "synth/fieldmap.h"
#include "zrsim/series.h"

namespace {

using namespace morvane;

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// A valid one-volume image owning its values.
void Fill(datahandler<double>& image, int nx, int ny, int nz, const std::vector<double>& values,
          const std::string& name = "image.fmr") {
  image.nx = nx;
  image.ny = ny;
  image.nz = nz;
  image.nt = std::int64_t(values.size()) / (std::int64_t(nx) * ny * nz);
  image.nvox = std::int64_t(values.size());
  image.allocatedata(image.nvox);
  std::copy(values.begin(), values.end(), image.data);
  image.name.assign(name);
  image.status = STATUS_VALID;
}
std::vector<double> Values(const datahandler<double>& image) {
  return std::vector<double>(image.data, image.data + image.nvox);
}
// The mean as a single-precision running sum, each step rounded to float.
float FloatMean(const std::vector<double>& values) {
  float sum = 0.0f;
  for (double v : values) sum = sum + float(v);
  return sum / float(values.size());
}
long double WrapPhase(long double phase) {
  return phase - 2 * kPi * std::floor((phase + kPi) / (2 * kPi));
}

class UnwrapMultigrid : public fieldmap_test::FieldmapIO {
 protected:
  // A float FMR document of the given shape and values; it becomes the current document.
  int Document(const std::string& name, int nx, int ny, int nz, const std::vector<float>& values) {
    zrsim::Series series;
    series.name = Path(name);
    series.dimX = nx;
    series.dimY = ny;
    series.slices = nz;
    series.floatData = true;
    series.floats = values;
    return zrsim::addSeries(series);
  }
  static bool Has(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
};

// A smooth phase whose periodic differences stay below pi, and its wrapped form.
struct SmoothPhase {
  int nx = 5, ny = 4, nz = 3;
  std::vector<long double> unwrapped;
  std::vector<double> wrapped;
  SmoothPhase() {
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          const long double phi = 2.5L * std::sin(2 * kPi * i / nx) +
                                  2.0L * std::cos(2 * kPi * j / ny) + 0.7L * k + 1.3L;
          unwrapped.push_back(phi);
          wrapped.push_back(double(WrapPhase(phi)));
        }
  }
  long double At(int i, int j, int k) const {
    return unwrapped[((k + nz) % nz * ny + (j + ny) % ny) * nx + (i + nx) % nx];
  }
};

TEST_F(UnwrapMultigrid, GradientsAreWrappedDifferencesAndTheirDivergenceTheLaplacian) {
  const SmoothPhase p;
  datahandler<double> phase;
  Fill(phase, p.nx, p.ny, p.nz, p.wrapped);
  const auto gx = computegradient(&phase, 1), gy = computegradient(&phase, 3),
             gz = computegradient(&phase, 5);
  for (const auto* g : {gx.get(), gy.get(), gz.get()}) {
    ASSERT_EQ(g->status, STATUS_VALID);
    ASSERT_EQ(g->nvox, phase.nvox);
  }
  const auto laplacian = getlaplacian(gx.get(), gy.get(), gz.get());
  ASSERT_EQ(laplacian->status, STATUS_VALID);
  for (int k = 0; k < p.nz; ++k)
    for (int j = 0; j < p.ny; ++j)
      for (int i = 0; i < p.nx; ++i) {
        const int v = (k * p.ny + j) * p.nx + i;
        const long double c = p.At(i, j, k);
        // The true difference to the next voxel plus 2 pi, whatever the wrapping.
        EXPECT_NEAR(gx->data[v], double(c - p.At(i + 1, j, k) + 2 * kPi), 1e-13) << v;
        EXPECT_NEAR(gy->data[v], double(c - p.At(i, j + 1, k) + 2 * kPi), 1e-13) << v;
        EXPECT_NEAR(gz->data[v], double(c - p.At(i, j, k + 1) + 2 * kPi), 1e-13) << v;
        for (const auto* g : {gx.get(), gy.get(), gz.get()}) {
          EXPECT_GE(g->data[v], 3.141592653589793);
          EXPECT_LT(g->data[v], 3 * 3.141592653589793);
        }
        const long double expected = 6 * c - p.At(i - 1, j, k) - p.At(i + 1, j, k) -
                                     p.At(i, j - 1, k) - p.At(i, j + 1, k) - p.At(i, j, k - 1) -
                                     p.At(i, j, k + 1);
        EXPECT_NEAR(laplacian->data[v], double(expected), 1e-12) << v;
      }
  const auto run = Finish();
  for (const char* line :
       {"X direction...", "Y direction...", "Z direction...", "Add 2nd difference for X...",
        "Add 2nd difference for Y...", "Add 2nd difference for Z..."})
    EXPECT_TRUE(Has(run.log, line)) << line;
}

TEST_F(UnwrapMultigrid, InvalidPhasesAndDirectionsGiveStatus94) {
  datahandler<double> phase;
  Fill(phase, 2, 2, 1, {0.1, 0.2, 0.3, 0.4});
  EXPECT_EQ(computegradient(&phase, 2)->status, STATUS_FAILED);
  EXPECT_EQ(Finish().log, std::vector<std::string>{"Unknown gradient direction."});

  phase.status = STATUS_UNREADABLE;
  for (int direction : {1, 3, 5}) EXPECT_EQ(computegradient(&phase, direction)->status, 94);
  EXPECT_EQ(computegradient(nullptr, 1)->status, STATUS_FAILED);
  // Neither form goes on to a Laplacian, a solve or a save.
  EXPECT_EQ(fullmultigridsolving(&phase, nullptr, false, 3, 3)->status, STATUS_FAILED);
  const auto u = unwrap_multigrid(&phase, nullptr, false, 3, 3);
  EXPECT_EQ(u->status, STATUS_FAILED);
  EXPECT_EQ(u->data, nullptr);
  EXPECT_TRUE(Saves().empty());
  const auto run = Finish();
  EXPECT_TRUE(Has(run.log, "Unvalid image."));
  EXPECT_FALSE(Has(run.log, "Get Laplacian..."));
  EXPECT_FALSE(Has(run.log, "Solve..."));

  // Gradients of different grids are not combined.
  datahandler<double> small, large;
  Fill(small, 2, 2, 1, {0, 0, 0, 0});
  Fill(large, 3, 2, 1, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(getlaplacian(&small, &large, &small)->status, STATUS_FAILED);
}

TEST_F(UnwrapMultigrid, MaskMeanAndShiftRefuseInvalidOrMismatchedImages) {
  datahandler<double> image, mask, other, reference;
  Fill(image, 2, 2, 1, {1, 2, 3, 4.5});
  Fill(other, 2, 1, 1, {1, 1});
  EXPECT_FALSE(applymask(&image, &other));
  EXPECT_EQ(Values(image), (std::vector<double>{1, 2, 3, 4.5}));
  Fill(mask, 2, 2, 1, {1, 0, 1, 0});
  mask.status = STATUS_FAILED;
  EXPECT_FALSE(applymask(&image, &mask));
  mask.status = STATUS_VALID;
  EXPECT_TRUE(applymask(&image, &mask));
  EXPECT_EQ(Values(image), (std::vector<double>{1, 0, 3, 0}));

  Fill(image, 2, 2, 1, {0.1, 0.2, 0.3, 0.7});
  const double mean = FloatMean({0.1, 0.2, 0.3, 0.7});
  EXPECT_TRUE(removemean(&image));
  EXPECT_EQ(Values(image), (std::vector<double>{0.1 - mean, 0.2 - mean, 0.3 - mean, 0.7 - mean}));

  Fill(image, 2, 2, 1, {1, 2, 3, 4});
  Fill(reference, 2, 2, 1, {-3, 0.25, 7, 2});
  const double shift = double(FloatMean({-3, 0.25, 7, 2})) - 2.5;
  EXPECT_TRUE(assumesmoothness(&reference, &image));
  EXPECT_EQ(Values(image), (std::vector<double>{1 + shift, 2 + shift, 3 + shift, 4 + shift}));

  reference.status = STATUS_UNREADABLE;
  EXPECT_FALSE(assumesmoothness(&reference, &image));
  image.status = STATUS_FAILED;
  EXPECT_FALSE(removemean(&image));
  EXPECT_EQ(Values(image), (std::vector<double>{1 + shift, 2 + shift, 3 + shift, 4 + shift}));
}

TEST_F(UnwrapMultigrid, FullmultigridSolvesTheFirstVolumeIntoOneVolume) {
  // Two volumes: only the first is the right-hand side, and the solution claims one volume.
  const int nx = 4, ny = 4, nz = 2, n = nx * ny * nz;
  std::vector<double> values(2 * n, 1000.0);
  long double mean = 0;
  for (int v = 0; v < n; ++v) mean += values[v] = std::sin(0.7 * v) + 0.1 * (v % 3);
  for (int v = 0; v < n; ++v) values[v] -= double(mean / n);
  datahandler<double> rhs;
  Fill(rhs, nx, ny, nz, values, "rhs.fmr");
  ASSERT_EQ(rhs.nt, 2);
  const auto u = fullmultigrid(&rhs, true, 30, 3);
  ASSERT_EQ(u->status, STATUS_VALID);
  EXPECT_EQ(u->nt, 1);
  EXPECT_EQ(u->nvox, n);
  EXPECT_EQ(u->name.str(), "rhs.fmr");
  fieldmap_test::PeriodicMembraneSolve exact(nx, ny, nz, 1e-4);
  const std::vector<double> reference =
      exact.solve(std::vector<double>(values.begin(), values.begin() + n));
  for (int v = 0; v < n; ++v) EXPECT_NEAR(u->data[v], reference[v], 1e-10) << v;

  const int dims[4] = {nx, ny, nz, 1};
  const std::string scratch = "Scratchsize: " + std::to_string(fmg_scratchsize(dims)) +
                              ", dims[0:4], dims[1: 4], dims[2: 2], dims[3: 1]";
  EXPECT_TRUE(Has(Finish().log, scratch)) << scratch;

  rhs.status = STATUS_UNREADABLE;
  EXPECT_EQ(fullmultigrid(&rhs, false, 3, 3)->status, STATUS_FAILED);
  datahandler<double> empty;
  empty.status = STATUS_VALID;
  EXPECT_EQ(fullmultigrid(&empty, false, 3, 3)->status, STATUS_FAILED);
}

TEST_F(UnwrapMultigrid, ConstantPhaseBecomesItsSinglePrecisionMean) {
  const int nx = 6, ny = 4, nz = 3, n = nx * ny * nz;
  const std::vector<double> values(n, 0.3);
  datahandler<double> phase;
  Fill(phase, nx, ny, nz, values, Path("flat.fmr"));
  ASSERT_GE(Document("current.fmr", nx, ny, nz, std::vector<float>(n, 0.0f)), 0);
  // Every difference is 0: each gradient is 2 pi to the last digit, the Laplacian zero.
  const auto gx = computegradient(&phase, 1);
  for (int v = 0; v < n; ++v) ASSERT_EQ(gx->data[v], 6.283185307179586) << v;
  const auto u = unwrap_multigrid(&phase, nullptr, false, 3, 3);
  ASSERT_EQ(u->status, STATUS_VALID);
  const double mean = FloatMean(values);
  EXPECT_NE(mean, 0.3);  // the running float sum is not exact
  for (int v = 0; v < n; ++v) EXPECT_EQ(u->data[v], mean) << v;
}

class UnwrapGenerated : public UnwrapMultigrid {
 protected:
  static constexpr int kNx = 64, kNy = 32, kNz = 16;

  void SetUp() override {
    UnwrapMultigrid::SetUp();
    zr::synth::FieldmapSettings settings;
    // Slices enough for the object (an ellipsoid) to hold the lobes in every slice where they
    // are strong, so the phase's Laplacian is nearly zero outside it.
    settings.dims[0] = kNx;
    settings.dims[1] = kNy;
    settings.dims[2] = kNz;
    settings.sigma = 1.5;
    fieldmap_ = zr::synth::MakeFieldmap(settings);
    zr::synth::WriteFieldmap(fieldmap_, Path("fm"));
    ASSERT_TRUE(getdatafromfile(Path("fm_phase.nii"), 1, &phase_, ""));
    ASSERT_TRUE(getdatafromfile(Path("fm_magnitude.nii"), 1, &magnitude_, ""));
    Finish();
  }
  int N() const { return int(fieldmap_.unwrappedPhase.size()); }
  // The true phase with periodic indices.
  long double Truth(int i, int j, int k) const {
    return fieldmap_
        .unwrappedPhase[((k + kNz) % kNz * kNy + (j + kNy) % kNy) * kNx + (i + kNx) % kNx];
  }
  // The largest difference from the true phase inside the object, after the constant that
  // unwrapping cannot know is taken out; and the phase wraps there.
  double ErrorInside(const std::vector<double>& u) const {
    long double offset = 0;
    int inside = 0;
    for (int v = 0; v < N(); ++v)
      if (fieldmap_.mask[v]) offset += u[v] - fieldmap_.unwrappedPhase[v], ++inside;
    offset /= inside;
    double error = 0;
    for (int v = 0; v < N(); ++v)
      if (fieldmap_.mask[v])
        error = std::max(error, double(std::fabs(u[v] - fieldmap_.unwrappedPhase[v] - offset)));
    return error;
  }
  void RemoveSaved(const std::string& base) {
    for (const char* ext : {".fmr", ".stc", ".amr"}) std::filesystem::remove(Path(base + ext));
  }

  zr::synth::SynthFieldmap fieldmap_;
  datahandler<double> phase_, magnitude_;
};

TEST_F(UnwrapGenerated, EqualsTheTruePhaseUpToAConstantAndIsSavedWithItsAMR) {
  const auto range =
      std::minmax_element(fieldmap_.unwrappedPhase.begin(), fieldmap_.unwrappedPhase.end());
  ASSERT_GT(*range.second, 1.5 * kPi);  // the phase wraps on both sides
  ASSERT_LT(*range.first, -1.5 * kPi);
  const std::string base = "fm_phase_unwrapped3vcyc3its_smoothed";
  fieldmap_test::PeriodicMembraneSolve exact(kNx, kNy, kNz, 1e-4);
  // Measured inside the object: 0.0017 rad unmasked (the 1e-4 term's pull on the smoothest
  // modes) and 0.014 rad with the Laplacian masked to the object, of a phase spanning 12 rad.
  for (const auto& [mask, tolerance] : {std::pair{false, 0.01}, std::pair{true, 0.05}}) {
    SCOPED_TRACE(mask ? "masked" : "unmasked");
    ASSERT_EQ(Document("fm_magnitude.fmr", kNx, kNy, kNz, fieldmap_.magnitude), 0);
    const auto u = unwrap_multigrid(&phase_, &magnitude_, mask, 3, 3);
    ASSERT_EQ(u->status, STATUS_VALID);
    ASSERT_EQ(u->nvox, N());
    const std::vector<double> values = Values(*u);
    EXPECT_LT(ErrorInside(values), tolerance);
    // The mean is the wrapped input's, both as single-precision means.
    EXPECT_NEAR(FloatMean(values), FloatMean(Values(phase_)), 2e-6);
    // Everywhere, the exact solution of the system the true phase gives: its Laplacian, kept
    // where the magnitude exceeds 200 when masked, less its mean.
    std::vector<double> b(N());
    long double mean = 0;
    for (int k = 0; k < kNz; ++k)
      for (int j = 0; j < kNy; ++j)
        for (int i = 0; i < kNx; ++i) {
          const int v = (k * kNy + j) * kNx + i;
          if (mask && !(fieldmap_.magnitude[v] > 200)) continue;
          b[v] = double(6 * Truth(i, j, k) - Truth(i - 1, j, k) - Truth(i + 1, j, k) -
                        Truth(i, j - 1, k) - Truth(i, j + 1, k) - Truth(i, j, k - 1) -
                        Truth(i, j, k + 1));
          mean += b[v];
        }
    for (double& x : b) x -= double(mean / N());
    const std::vector<double> expected = exact.solve(b);
    long double offset = 0;
    for (int v = 0; v < N(); ++v) offset += values[v] - expected[v];
    offset /= N();
    double difference = 0;
    for (int v = 0; v < N(); ++v)
      difference = std::max(difference, double(std::fabs(values[v] - expected[v] - offset)));
    EXPECT_LT(difference, 1e-3);

    EXPECT_EQ(u->name.str(), base + ".nii");
    const auto saves = Saves();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].texts.at(0), base + ".fmr");
    EXPECT_EQ(saves[0].result, 1);
    EXPECT_EQ(std::filesystem::file_size(Path(base + ".amr")), 2u + 66614u * kNz);
    EXPECT_NE(zrtest::ReadFileText(Path(base + ".fmr")).find(base + ".amr"), std::string::npos);
    const std::vector<float> saved = SavedValues(base + ".fmr");
    ASSERT_EQ(saved.size(), values.size());
    for (int v = 0; v < N(); ++v) ASSERT_EQ(saved[v], float(values[v])) << v;

    const auto run = Finish();
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    std::vector<std::string> steps = {"Compute x, y and z gradients...", "Get Laplacian..."};
    if (mask) steps.push_back("Compute and apply quality mask...");
    for (const char* line : {"Remove mean...", "Solve...", "Apply smoothing..."})
      steps.push_back(line);
    // The name the result was saved under, not the NIfTI input's extension.
    steps.push_back(base + ".fmr");
    auto at = run.log.begin();
    for (const std::string& line : steps) {
      at = std::find(at, run.log.end(), line);
      EXPECT_NE(at, run.log.end()) << line;
    }
    EXPECT_FALSE(Has(run.log,
                     "The quality mask does not fit the phase image: the Laplacian is "
                     "not masked."));
    RemoveSaved(base);
  }
}

TEST_F(UnwrapGenerated, AQualityMaskOfAnotherSizeLeavesTheLaplacianUnmasked) {
  datahandler<double> small;
  Fill(small, 4, 4, 1, std::vector<double>(16, 1000.0));
  ASSERT_EQ(Document("fm_magnitude.fmr", kNx, kNy, kNz, fieldmap_.magnitude), 0);
  const auto u = unwrap_multigrid(&phase_, &small, true, 3, 3);
  ASSERT_EQ(u->status, STATUS_VALID);
  EXPECT_LT(ErrorInside(Values(*u)), 0.01);  // as unmasked
  EXPECT_TRUE(Has(Finish().log,
                  "The quality mask does not fit the phase image: the Laplacian is not masked."));
}

TEST_F(UnwrapGenerated, AResultTheHostDidNotSaveIsNoValidResult) {
  ASSERT_EQ(Document("fm_magnitude.fmr", kNx, kNy, kNz, fieldmap_.magnitude), 0);
  ASSERT_TRUE(zrsim::failHostFunction("zrSaveFMRAndSTC"));
  const auto u = unwrap_multigrid(&phase_, &magnitude_, false, 3, 3);
  EXPECT_EQ(u->status, STATUS_FAILED);
  EXPECT_FALSE(zrtest::FileExists(Path("fm_phase_unwrapped3vcyc3its_smoothed.fmr")));
  const auto run = Finish();
  EXPECT_TRUE(Has(run.log,
                  "The unwrapped phase fm_phase_unwrapped3vcyc3its_smoothed.nii could not be "
                  "saved."));
}

TEST_F(UnwrapGenerated, InteractiveFormRescalesUnwrapsMasksAndSaves) {
  // The phase as a scanner stores it: 0 .. 4095 for -pi .. pi.
  const int n = N();
  std::vector<float> stored(n);
  float largest = 0;
  for (int v = 0; v < n; ++v) {
    stored[v] = float((fieldmap_.wrappedPhase[v] + kPi) * 4095 / (2 * kPi));
    largest = std::max(largest, stored[v]);
  }
  ASSERT_GT(largest, 3.2f);
  // What the linear scaling makes of it, with the scaling's own digits of pi.
  const long double scalingPi = 3.14159265358979L;
  std::vector<double> radians(n);
  for (int v = 0; v < n; ++v)
    radians[v] = double(stored[v] * (2 * scalingPi / largest) - scalingPi);
  // The same unwrapping of those radians called directly.
  datahandler<double> direct;
  Fill(direct, kNx, kNy, kNz, radians, Path("direct.fmr"));
  ASSERT_EQ(Document("current.fmr", kNx, kNy, kNz, std::vector<float>(n, 0.0f)), 0);
  const auto expected = unwrap_multigrid(&direct, nullptr, false, 3, 3);
  ASSERT_EQ(expected->status, STATUS_VALID);
  Finish();

  std::vector<float> epi(n);
  for (int v = 0; v < n; ++v) epi[v] = fieldmap_.mask[v] ? 1000.0f : 0.0f;
  ASSERT_EQ(Document("fm_stored.fmr", kNx, kNy, kNz, stored), 0);
  ASSERT_EQ(Document("fm_magnitude.fmr", kNx, kNy, kNz, fieldmap_.magnitude), 1);
  ASSERT_EQ(Document("fm_epi.fmr", kNx, kNy, kNz, epi), 2);
  // The unwrapped phase carries the base name it was saved under, so the masking writes its
  // AMR file into the working folder: the test's own, for this call.
  const std::filesystem::path working = std::filesystem::current_path();
  std::filesystem::current_path(Path(""));
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "Please select the phase image to unwrap");
  zrsim::queueAnswer("zrGetIntegerInput", 1LL, "Please select the magnitude image for masking");
  zrsim::queueAnswer("zrGetIntegerInput", 2LL,
                     "Please select the EPI or magnitude image to use as mask");
  EXPECT_TRUE(selectunwrapmethod(65));
  std::filesystem::current_path(working);

  const std::string base = "fm_stored_unwrapped3vcyc3its_smoothed";
  const auto saves = Saves();
  ASSERT_EQ(saves.size(), 3u);
  EXPECT_EQ(saves[0].texts.at(0), base + ".fmr");
  EXPECT_EQ(saves[1].texts.at(0), base + "_masked.fmr");
  EXPECT_EQ(saves[2].texts.at(0), base + "_unwrapped_mskd.fmr");
  for (const auto& save : saves) EXPECT_EQ(save.result, 1) << save.texts.at(0);
  EXPECT_TRUE(zrtest::FileExists(Path("fm_epimask.amr")));
  EXPECT_TRUE(zrtest::FileExists(Path(base + ".amr")));
  EXPECT_TRUE(zrtest::FileExists(Path(base + "_masked.amr")));
  const std::vector<float> masked = SavedValues(base + "_unwrapped_mskd.fmr");
  ASSERT_EQ(masked.size(), std::size_t(n));
  for (int v = 0; v < n; ++v) {
    if (fieldmap_.mask[v])
      ASSERT_NEAR(masked[v], expected->data[v], 1e-5) << v;
    else
      ASSERT_EQ(masked[v], 0.0f) << v;
  }
  std::vector<double> inside(masked.begin(), masked.end());
  // Against the truth too: the scaling's step of 2 pi 4095 / largest instead of 2 pi at a wrap
  // adds to the solver's error (0.0017 rad unscaled).
  EXPECT_LT(ErrorInside(inside), 0.05);  // measured 0.018

  const auto run = Finish();
  EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  EXPECT_EQ(run.dialogs.size(), 3u);
  EXPECT_TRUE(Has(run.log, "Scale to radians between -pi and pi..."));
}

TEST_F(UnwrapGenerated, InteractiveFormStopsWithoutAPhaseOrAfterAFailedUnwrapping) {
  // The phase pick cancelled: both picks are asked, nothing is unwrapped.
  ASSERT_EQ(Document("fm_magnitude.fmr", kNx, kNy, kNz, fieldmap_.magnitude), 0);
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "Please select the phase image");
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "Please select the magnitude image");
  EXPECT_FALSE(selectunwrapmethod(64));
  EXPECT_TRUE(Saves().empty());
  auto run = Finish();
  EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  EXPECT_EQ(run.dialogs.size(), 2u);
  EXPECT_FALSE(Has(run.log, "Solve..."));

  // The unwrapped phase not saved: false, and no mask is asked for.
  std::vector<float> phase(fieldmap_.wrappedPhase.begin(), fieldmap_.wrappedPhase.end());
  ASSERT_EQ(Document("fm_phase.fmr", kNx, kNy, kNz, phase), 0);
  ASSERT_EQ(Document("fm_magnitude.fmr", kNx, kNy, kNz, fieldmap_.magnitude), 1);
  ASSERT_TRUE(zrsim::failHostFunction("zrSaveFMRAndSTC"));
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "Please select the phase image");
  zrsim::queueAnswer("zrGetIntegerInput", 1LL, "Please select the magnitude image");
  EXPECT_FALSE(unwrap_multigrid_gui());
  run = Finish();
  EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  EXPECT_EQ(run.dialogs.size(), 2u);
  EXPECT_TRUE(Has(run.log, "Solve..."));
  EXPECT_FALSE(Has(run.log, "Scale to radians between -pi and pi..."));

  // Other menu ids ask nothing.
  for (int id : {0, 60, 63, 66}) EXPECT_FALSE(selectunwrapmethod(id)) << id;
  run = Finish();
  EXPECT_TRUE(run.dialogs.empty());
  EXPECT_TRUE(run.errors.empty());
}

}  // namespace
