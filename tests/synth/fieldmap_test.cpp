// The synthetic field map: the field against its closed form, the wrapped phase against the
// truth modulo 2 pi, the images against each other, and the files read back (.npy through the
// host's reader, .nii through a reader of the NIfTI-1 header written here).
#include "synth/fieldmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "zrfiles/npy.h"
#include "zrtest/support.h"

namespace {

using namespace zr::synth;
// Long double keeps the reference values more precise than the doubles and floats they are checked
// against.
constexpr long double kPi = std::numbers::pi_v<long double>;

// An unnormalised Gaussian with height 1 at the centre; one sigma away it is exp(-1/2), about
// 0.607.
long double Gauss(const int centre[3], long double sigma, int x, int y, int z) {
  const long double dx = x - centre[0], dy = y - centre[1], dz = z - centre[2];
  return std::exp(-(dx * dx + dy * dy + dz * dz) / (2 * sigma * sigma));
}

// Overrides only the grid, peak, width, echo-time difference and seed; voxel size, noise and
// intensities keep the FieldmapSettings defaults.
FieldmapSettings Settings(int nx, int ny, int nz, double peak, double sigma, double te,
                          uint64_t seed) {
  FieldmapSettings s;
  s.dims[0] = nx;
  s.dims[1] = ny;
  s.dims[2] = nz;
  s.peakHz = peak;
  s.sigma = sigma;
  s.echoTimeDiffMs = te;
  s.seed = seed;
  return s;
}

// The defaults, a single slice and three slices; the second matches the command run below argument
// for argument, so their data sets must be equal.
const FieldmapSettings kCases[] = {
    FieldmapSettings{},
    Settings(16, 12, 1, 250.0, 1.5, 2.46, 7),
    Settings(24, 16, 3, 120.0, 2.0, 5.0, 11),
};

TEST(SynthFieldmap, FieldPhaseAndImagesAgreeWithTheirDefinitions) {
  for (const auto& s : kCases) {
    SCOPED_TRACE(testing::Message() << s.dims[0] << "x" << s.dims[1] << "x" << s.dims[2]);
    const SynthFieldmap m = MakeFieldmap(s);
    const int nx = s.dims[0], ny = s.dims[1], nz = s.dims[2];
    // The product is taken in size_t so large grids do not overflow int.
    const std::size_t n = std::size_t(nx) * ny * nz;
    ASSERT_EQ(m.fieldHz.size(), n);
    ASSERT_EQ(m.wrappedPhase.size(), n);
    ASSERT_EQ(m.mask.size(), n);
    // The lobes sit a quarter of the width in from either side, within a voxel.
    EXPECT_LE(std::abs(m.positiveLobe[0] - nx / 4), 1);
    // Integer division sets the targets: for nx = 16 the positive lobe must lie at x 3 to 5 and
    // the negative lobe at 11 to 13.
    EXPECT_LE(std::abs(m.negativeLobe[0] - 3 * nx / 4), 1);
    // The lobe sits in the middle slice by integer division: 0 for one slice, 1 for three.
    EXPECT_EQ(m.positiveLobe[2], nz / 2);

    // Radians of phase per hertz, with the echo time in ms turned into seconds: 2.46 ms gives
    // about 0.0155 rad/Hz, so a 250 Hz peak reaches about 3.86 rad, past pi, and the phase wraps.
    const long double twoPiTe = 2 * kPi * s.echoTimeDiffMs / 1000;
    // The sentinels lie beyond any field value, so the first voxel replaces both.
    long double fieldMax = -1e30L, fieldMin = 1e30L;
    bool wraps = false;
    // v walks the arrays with x fastest, then y, then z, the order the generator stores them in.
    std::size_t v = 0;
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x, ++v) {
          // The closed form is the positive lobe's Gaussian minus the negative lobe's, scaled by
          // the peak in hertz.
          const long double field = s.peakHz * (Gauss(m.positiveLobe, s.sigma, x, y, z) -
                                                Gauss(m.negativeLobe, s.sigma, x, y, z));
          // The tolerance scales with the peak, so the check is relative for every case.
          ASSERT_NEAR(m.fieldHz[v], double(field), 1e-12 * s.peakHz) << v;
          ASSERT_NEAR(m.unwrappedPhase[v], double(twoPiTe * field), 1e-12) << v;
          fieldMax = std::max<long double>(fieldMax, m.fieldHz[v]);
          fieldMin = std::min<long double>(fieldMin, m.fieldHz[v]);
          // Wrapped into [-pi, pi), and equal to the truth up to a whole number of turns.
          const long double w = m.wrappedPhase[v];
          ASSERT_GE(w, -kPi) << v;
          ASSERT_LT(w, kPi) << v;
          const long double turns = (m.unwrappedPhase[v] - w) / (2 * kPi);
          // The difference between the unwrapped and wrapped phase must be a whole number of turns
          // to within a millionth of a turn.
          ASSERT_NEAR(double(turns), double(std::round(turns)), 1e-6) << v;
          // Records whether any voxel lies at least one turn from its wrapped value.
          wraps = wraps || std::round(turns) != 0;
          // Real and imaginary parts are the magnitude at the wrapped phase.
          const long double r = m.magnitude[v];
          // The tolerance grows with the magnitude because the parts are stored in single
          // precision.
          ASSERT_NEAR(m.real[v], double(r * std::cos(w)), 1e-6 * (1 + r)) << v;
          ASSERT_NEAR(m.imaginary[v], double(r * std::sin(w)), 1e-6 * (1 + r)) << v;
          ASSERT_GE(m.magnitude[v], 0.0f);
          // The object: the ellipsoid of 0.4 of the width and height through every slice.
          const long double ex = (x - (nx - 1) / 2.0L) / (0.4L * nx);
          const long double ey = (y - (ny - 1) / 2.0L) / (0.4L * ny);
          // The z semi-axis is half the depth plus half a voxel: with one slice ez is always 0,
          // and with three slices it is ±0.5 on the outer slices, so every slice meets the object.
          const long double ez = (z - (nz - 1) / 2.0L) / (nz / 2.0L + 0.5L);
          // The mask must hold exactly 1 inside, boundary included, and 0 outside.
          ASSERT_EQ(m.mask[v], ex * ex + ey * ey + ez * ez <= 1 ? 1 : 0) << v;
        }
    // The stated extremes: the lobes' heights, less at most the other lobe's tail.
    const long double dx = m.positiveLobe[0] - m.negativeLobe[0];
    const long double dy = m.positiveLobe[1] - m.negativeLobe[1];
    // The height of one lobe's Gaussian at the other lobe's centre, which is the most that lobe
    // can pull the other's peak down.
    const long double tail = std::exp(-(dx * dx + dy * dy) / (2 * s.sigma * s.sigma));
    // The positive Gaussian never exceeds 1 and the subtracted one is never negative, so no voxel
    // can exceed the peak.
    EXPECT_LE(fieldMax, s.peakHz);
    EXPECT_GE(fieldMax, s.peakHz * (1 - tail));
    EXPECT_GE(fieldMin, -s.peakHz);
    EXPECT_LE(fieldMin, -s.peakHz * (1 - tail));
    // For 16 voxels across with sigma 1.5 the lobes lie about 8 voxels apart, so tail is
    // exp(-64/4.5), about 7e-7; the bounds above then pin both extremes to almost exactly the
    // peak.
    EXPECT_LT(tail, 1e-4);
    // Every case's field is strong enough to wrap the phase.
    EXPECT_TRUE(wraps);

    // Bright object, dark background.
    long double inside = 0, outside = 0;
    // Counts the object's voxels, since mask bytes are 0 or 1.
    std::size_t in = 0;
    for (std::size_t i = 0; i < n; ++i) {
      (m.mask[i] ? inside : outside) += m.magnitude[i];
      in += m.mask[i];
    }
    // Both regions must be non-empty, or one of the two means below would divide by zero.
    ASSERT_GT(in, 0u);
    ASSERT_LT(in, n);
    // The object's mean magnitude must lie within five noise levels of its set intensity.
    EXPECT_NEAR(double(inside / in), s.objectIntensity, 5 * s.noise);
    EXPECT_LT(double(outside / (n - in)), s.background + 3 * s.noise);
  }
  // The seed names the data set.
  const SynthFieldmap a = MakeFieldmap(kCases[1]);
  // Equal settings must give equal data, bit for bit.
  EXPECT_EQ(a.magnitude, MakeFieldmap(kCases[1]).magnitude);
  FieldmapSettings other = kCases[1];
  other.seed = 8;
  // A different seed must change the magnitude.
  EXPECT_NE(a.magnitude, MakeFieldmap(other).magnitude);
}

TEST(SynthFieldmap, RefusesSettingsWithoutAnImage) {
  // The narrow grid, no slices, zero sigma and zero echo-time difference must each be refused.
  for (const auto& s : {Settings(4, 12, 1, 100, 1, 2.46, 1), Settings(16, 12, 0, 100, 1, 2.46, 1),
                        Settings(16, 12, 1, 100, 0, 2.46, 1), Settings(16, 12, 1, 100, 1, 0, 1)})
    EXPECT_THROW(MakeFieldmap(s), std::invalid_argument);
}

// A NIfTI-1 single file of floats, read field by field from its bytes.
struct Nifti {
  // dims[0] holds the number of dimensions, and dims[1] onward hold the sizes.
  int dims[8] = {};
  int datatype = 0, bitpix = 0, sformCode = 0;
  // NIfTI-1 stores vox_offset as a float.
  float pixdim[8] = {}, voxOffset = 0, srowDiagonal[3] = {};
  std::string magic;
  // Every 4-byte float after the header, up to the end of the file.
  std::vector<float> values;
};

// NIfTI-1 header shorts are signed, so the 16-bit word is read back as signed.
int I16(const zrtest::Bytes& b, std::size_t at) {
  return int16_t(zrtest::U16At(b, at));
}

Nifti ReadNifti(const std::string& path) {
  const zrtest::Bytes b = zrtest::ReadFileBytes(path);
  Nifti nii;
  // 352 bytes are the 348-byte header plus the 4-byte extension flag that comes before single-file
  // data.
  EXPECT_GE(b.size(), 352u);
  // A short file fails the expectation above and returns an empty Nifti rather than reading past
  // the end.
  if (b.size() < 352) return nii;
  // sizeof_hdr, the first field, must be 348.
  EXPECT_EQ(zrtest::U32At(b, 0), 348u);
  // The dim array of eight shorts starts at byte 40.
  for (int k = 0; k < 8; ++k) nii.dims[k] = I16(b, 40 + 2 * k);
  nii.datatype = I16(b, 70);
  nii.bitpix = I16(b, 72);
  for (int k = 0; k < 8; ++k) nii.pixdim[k] = zrtest::F32At(b, 76 + 4 * k);
  nii.voxOffset = zrtest::F32At(b, 108);
  nii.sformCode = I16(b, 254);
  // srow_x, srow_y and srow_z are four floats each from byte 280, so the diagonal element of row r
  // lies at 280 + 16r + 4r; row 1's is at byte 300.
  for (int r = 0; r < 3; ++r) nii.srowDiagonal[r] = zrtest::F32At(b, 280 + 16 * r + 4 * r);
  // The magic string lies in the last four bytes of the 348-byte header.
  nii.magic.assign(reinterpret_cast<const char*>(&b[344]), 4);
  // A tail shorter than 4 bytes is dropped.
  for (std::size_t at = 352; at + 4 <= b.size(); at += 4)
    nii.values.push_back(zrtest::F32At(b, at));
  return nii;
}

// Copies the array's raw bytes as host floats; any bytes beyond a whole number of floats are
// dropped.
std::vector<float> Floats(const zrfiles::Array& a) {
  std::vector<float> out(a.bytes.size() / 4);
  std::memcpy(out.data(), a.bytes.data(), out.size() * 4);
  return out;
}

TEST(SynthFieldmap, FilesReadBackAsWritten) {
  // The three-slice case, so the z extent is checked against something other than 1.
  const FieldmapSettings s = kCases[2];
  const SynthFieldmap m = MakeFieldmap(s);
  zrtest::TempDir dir("fieldmap");
  const std::string base = dir / "fm";
  WriteFieldmap(m, base);
  // One leading volume, then z, y and x, which matches the x-fastest order of the vectors.
  const std::vector<std::int64_t> shape = {1, s.dims[2], s.dims[1], s.dims[0]};
  // The table refers to m's vectors, which live until the end of the test.
  const struct {
    const char* suffix;
    const std::vector<float>& values;
  } images[] = {{"_phase", m.wrappedPhase},
                {"_magnitude", m.magnitude},
                {"_real", m.real},
                {"_imaginary", m.imaginary}};
  for (const auto& image : images) {
    SCOPED_TRACE(image.suffix);
    zrfiles::Array npy;
    std::string error;
    ASSERT_TRUE(zrfiles::readNpy(base + image.suffix + ".npy", npy, error)) << error;
    EXPECT_EQ(npy.dtype, zrfiles::DType::Float32);
    EXPECT_EQ(npy.shape, shape);
    // Exact equality: the files must hold the generated floats unchanged.
    EXPECT_EQ(Floats(npy), image.values);

    const Nifti nii = ReadNifti(base + image.suffix + ".nii");
    // "n+1" followed by a NUL marks a single-file NIfTI-1 image.
    EXPECT_EQ(nii.magic, std::string("n+1\0", 4));
    EXPECT_EQ(nii.dims[0], 3);
    EXPECT_EQ(nii.dims[1], s.dims[0]);
    EXPECT_EQ(nii.dims[2], s.dims[1]);
    EXPECT_EQ(nii.dims[3], s.dims[2]);
    // NIfTI datatype 16 is 32-bit float, which matches bitpix 32.
    EXPECT_EQ(nii.datatype, 16);
    EXPECT_EQ(nii.bitpix, 32);
    // The voxels start right after the header and extension flag.
    EXPECT_EQ(nii.voxOffset, 352.0f);
    for (int k = 0; k < 3; ++k) {
      // pixdim[0] is not a size, so the voxel sizes start at index 1.
      EXPECT_EQ(nii.pixdim[k + 1], s.voxelSize[k]);
      EXPECT_EQ(nii.srowDiagonal[k], s.voxelSize[k]);
    }
    // An sform code of 1, with a diagonal sform that holds the voxel sizes.
    EXPECT_EQ(nii.sformCode, 1);
    // The voxels, x fastest, equal the .npy array's.
    EXPECT_EQ(nii.values, Floats(npy));
  }
  // The truth arrays: phase and field as float32, and the mask as one byte per voxel.
  const struct {
    const char* file;
    zrfiles::DType type;
  } truths[] = {{"_truth_phase.npy", zrfiles::DType::Float32},
                {"_truth_field.npy", zrfiles::DType::Float32},
                {"_truth_mask.npy", zrfiles::DType::UInt8}};
  std::vector<zrfiles::Array> truth(3);
  for (int i = 0; i < 3; ++i) {
    std::string error;
    ASSERT_TRUE(zrfiles::readNpy(base + truths[i].file, truth[i], error)) << error;
    EXPECT_EQ(truth[i].dtype, truths[i].type);
    EXPECT_EQ(truth[i].shape, shape);
  }
  // The truths are stored as floats, so the reference is narrowed the same way before the exact
  // comparison.
  EXPECT_EQ(Floats(truth[0]), std::vector<float>(m.unwrappedPhase.begin(), m.unwrappedPhase.end()));
  EXPECT_EQ(Floats(truth[1]), std::vector<float>(m.fieldHz.begin(), m.fieldHz.end()));
  // The mask is compared byte for byte with the stored bytes.
  EXPECT_EQ(truth[2].bytes, m.mask);

  std::ifstream in(base + "_truth.json");
  const nlohmann::json summary = nlohmann::json::parse(in);
  EXPECT_EQ(summary["dims"], nlohmann::json({s.dims[0], s.dims[1], s.dims[2]}));
  EXPECT_EQ(summary["echo_time_difference_ms"], s.echoTimeDiffMs);
  EXPECT_EQ(summary["peak_hz"], s.peakHz);
  // The summary's extremes are those of the generated field.
  EXPECT_EQ(summary["field_max_hz"], *std::max_element(m.fieldHz.begin(), m.fieldHz.end()));
  EXPECT_EQ(summary["field_min_hz"], *std::min_element(m.fieldHz.begin(), m.fieldHz.end()));
  EXPECT_EQ(summary["positive_lobe"],
            nlohmann::json({m.positiveLobe[0], m.positiveLobe[1], m.positiveLobe[2]}));
  std::size_t inside = 0;
  for (auto bit : m.mask) inside += bit;
  // object_voxels is the count of set mask bytes.
  EXPECT_EQ(summary["object_voxels"], inside);

  // An unwritable place is reported with the file's name.
  EXPECT_THROW(WriteFieldmap(m, dir / "missing/fm"), std::runtime_error);
}

TEST(SynthFieldmap, CommandWritesTheSameDataSet) {
  zrtest::TempDir dir("fieldmap-cli");
  // Runs the built program in the temporary directory, so its outputs land there under the prefix
  // fm.
  const zrtest::ProgramRun run = zrtest::RunProgram(
      zrtest::ShellQuote(ZRSYNTH_PROGRAM) +
          " fieldmap --out fm --dims 16 12 1 --peak 250 --sigma 1.5 --te 2.46 --seed 7",
      dir.path());
  // A zero exit status is required; on failure the program's error output is shown.
  ASSERT_EQ(run.status, 0) << run.err;
  zrfiles::Array phase;
  std::string error;
  ASSERT_TRUE(zrfiles::readNpy(dir / "fm_phase.npy", phase, error)) << error;
  // Equal settings, seed included, mean the program's phase equals the library's for kCases[1].
  EXPECT_EQ(Floats(phase), MakeFieldmap(kCases[1]).wrappedPhase);
  // The remaining files are only checked for existence.
  for (const char* name : {"fm_magnitude.nii", "fm_real.nii", "fm_imaginary.nii",
                           "fm_truth_field.npy", "fm_truth.json"})
    EXPECT_TRUE(zrtest::FileExists(dir / name)) << name;
  // A 2 x 2 x 1 grid is below the minimum, so the run must fail with status 1 and this message.
  const zrtest::ProgramRun refused = zrtest::RunProgram(
      zrtest::ShellQuote(ZRSYNTH_PROGRAM) + " fieldmap --out fm --dims 2 2 1", dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.FirstErrorLine(),
            "zrsynth: the field map needs at least 8 x 4 x 1 and at most 2^26 voxels");
}

// ---- the distorted EPI --------------------------------------------------------------------

// The value at a fractional position along one axis of a volume, by linear interpolation
// between the neighbouring samples, positions clamped to the line.
double AlongAxis(const std::vector<float>& volume, const int n[3], int axis, int x, int y, int z,
                 double position) {
  // Clamping makes any position outside the line read the nearest end sample.
  position = std::min(std::max(position, 0.0), double(n[axis] - 1));
  const int below = int(std::floor(position));
  // At the last sample, above equals below and w is 0, so no index past the end is read.
  const int above = std::min(below + 1, n[axis] - 1);
  auto at = [&](int k) {
    int p[3] = {x, y, z};
    p[axis] = k;
    // Index (z ny + y) nx + x, the same x-fastest layout as the generated volumes.
    return double(volume[(std::size_t(p[2]) * n[1] + p[1]) * n[0] + p[0]]);
  };
  const double w = position - below;
  // For position 2.25: below 2, above 3, w 0.25, so the result is 0.75 of sample 2 plus 0.25 of
  // sample 3.
  return (1 - w) * at(below) + w * at(above);
}

TEST(SynthFieldmap, EpiIsUndoneByMovingValuesBackAlongTheDirection) {
  const FieldmapSettings s = Settings(24, 20, 8, 400.0, 3.0, 2.46, 5);
  const SynthFieldmap m = MakeFieldmap(s);
  // Must equal the dims passed to Settings above, because the walk below indexes the generator's
  // arrays with them.
  const int n[3] = {24, 20, 8};
  const std::size_t voxels = 24 * 20 * 8;
  // Six directions: pairs along x, y and z, with odd numbers positive and even numbers negative
  // (see axis and sign below).
  for (int pedir = 1; pedir <= 6; ++pedir) {
    SCOPED_TRACE(pedir);
    EpiSettings e;
    e.pedir = pedir;
    e.volumes = 2;
    e.bandwidthHz = 150.0;
    const SynthEpi epi = MakeDistortedEpi(m, e);
    ASSERT_EQ(epi.distorted.size(), 2 * voxels);
    ASSERT_EQ(epi.undistorted.size(), 2 * voxels);
    for (std::size_t v = 0; v < voxels; ++v)
      ASSERT_DOUBLE_EQ(epi.shiftPixels[v], m.fieldHz[v] / 150.0) << v;
    // A 400 Hz peak over 150 Hz per pixel gives about 2.67 pixels.
    EXPECT_NEAR(epi.maxShiftPixels, 400.0 / 150.0, 0.2);
    // Volume 1 is volume 0 two per cent brighter.
    for (std::size_t v = 0; v < voxels; v += 97)
      ASSERT_NEAR(epi.distorted[voxels + v], 1.02 * epi.distorted[v], 1e-3) << v;

    // Reading each distorted volume at y + s(y) (the direction's sign) gives the truth back,
    // up to the interpolation's error; the distorted volume itself is far from it.
    const int axis = (pedir - 1) / 2;
    const double sign = pedir % 2 == 1 ? 1.0 : -1.0;
    // The first volume, so AlongAxis reads with volume-0 indices.
    const std::vector<float> volume0(epi.distorted.begin(), epi.distorted.begin() + voxels);
    double before = 0, after = 0;
    std::size_t v = 0;
    for (int z = 0; z < n[2]; ++z)
      for (int y = 0; y < n[1]; ++y)
        for (int x = 0; x < n[0]; ++x, ++v) {
          // Only voxels inside the object are scored.
          if (!m.mask[v]) continue;
          const int at[3] = {x, y, z};
          // For pedir 2 at x = 10 with a shift of 1.3, the corrected value is read at x = 8.7.
          const double position = at[axis] + sign * epi.shiftPixels[v];
          // Beyond the first or last slice the distorted series holds nothing to read.
          if (position < 0 || position > n[axis] - 1) continue;
          const double corrected = AlongAxis(volume0, n, axis, x, y, z, position);
          // before sums how far the distorted volume lies from the truth; after sums how far the
          // corrected values lie.
          before += std::fabs(epi.distorted[v] - epi.undistorted[v]);
          after += std::fabs(corrected - epi.undistorted[v]);
        }
    EXPECT_GT(before, 0.0);
    // Reading back along the direction must remove at least 80 per cent of the distortion error.
    EXPECT_LT(after, 0.2 * before) << before << " " << after;
  }
}

TEST(SynthFieldmap, EpiRefusesFoldingShiftsAndUnknownDirections) {
  const SynthFieldmap m = MakeFieldmap(Settings(24, 20, 4, 400.0, 3.0, 2.46, 5));
  struct Case {
    const char* label;
    int pedir, volumes;
    double bandwidth;
  };
  // At 40 Hz per pixel the 400 Hz peak moves voxels about 10 pixels along y, which is 20 voxels
  // long.
  const Case cases[] = {{"shifts that fold", 3, 2, 40.0},
                        {"direction 7", 7, 2, 200.0},
                        {"direction 0", 0, 2, 200.0},
                        {"no volume", 3, 0, 200.0},
                        {"zero bandwidth", 3, 2, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EpiSettings e;
    e.pedir = c.pedir;
    e.volumes = c.volumes;
    e.bandwidthHz = c.bandwidth;
    // Each case must be refused with invalid_argument.
    EXPECT_THROW(MakeDistortedEpi(m, e), std::invalid_argument);
  }
}

TEST(SynthFieldmap, CommandWritesTheEpiOnlyWhenAsked) {
  zrtest::TempDir dir("fieldmap-epi");
  const std::string command = zrtest::ShellQuote(ZRSYNTH_PROGRAM) +
                              " fieldmap --out fm --dims 16 12 3 --peak 250 --sigma 1.5";
  // Without EPI options the run must succeed and leave no EPI output.
  ASSERT_EQ(zrtest::RunProgram(command, dir.path()).status, 0);
  EXPECT_FALSE(zrtest::FileExists(dir / "fm_epi.nii"));
  EXPECT_FALSE(zrtest::FileExists(dir / "fm_epi_truth.json"));
  const zrtest::ProgramRun run =
      zrtest::RunProgram(command + " --epi-volumes 3 --pedir 2 --bandwidth 120", dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // The command passes no --te or --seed, so these values must be the ones the program uses
  // without them for the arrays below to match.
  FieldmapSettings s = Settings(16, 12, 3, 250.0, 1.5, 2.46, 1);
  const SynthFieldmap m = MakeFieldmap(s);
  EpiSettings e;
  e.volumes = 3;
  e.pedir = 2;
  e.bandwidthHz = 120.0;
  const SynthEpi epi = MakeDistortedEpi(m, e);
  // Shapes are volumes, z, y and x; the shift maps have one volume, and both shift files hold the
  // same values.
  const struct {
    const char* file;
    std::vector<std::int64_t> shape;
    std::vector<float> values;
  } arrays[] = {
      {"fm_epi.npy", {3, 3, 12, 16}, epi.distorted},
      {"fm_truth_epi.npy", {3, 3, 12, 16}, epi.undistorted},
      {"fm_truth_shift.npy", {1, 3, 12, 16}, {epi.shiftPixels.begin(), epi.shiftPixels.end()}},
      {"fm_pixshift.npy", {1, 3, 12, 16}, {epi.shiftPixels.begin(), epi.shiftPixels.end()}},
  };
  for (const auto& a : arrays) {
    SCOPED_TRACE(a.file);
    zrfiles::Array npy;
    std::string error;
    ASSERT_TRUE(zrfiles::readNpy(dir / a.file, npy, error)) << error;
    EXPECT_EQ(npy.shape, a.shape);
    EXPECT_EQ(Floats(npy), a.values);
  }
  const Nifti nii = ReadNifti(dir / "fm_epi.nii");
  // The EPI NIfTI is four-dimensional, with the volume count in dims[4].
  EXPECT_EQ(nii.dims[0], 4);
  EXPECT_EQ(nii.dims[4], 3);
  EXPECT_EQ(nii.values, epi.distorted);
  EXPECT_EQ(ReadNifti(dir / "fm_pixshift.nii").values,
            std::vector<float>(epi.shiftPixels.begin(), epi.shiftPixels.end()));
  std::ifstream in(dir / "fm_epi_truth.json");
  const nlohmann::json summary = nlohmann::json::parse(in);
  EXPECT_EQ(summary["phase_encoding_direction"], 2);
  EXPECT_EQ(summary["volumes"], 3);
  EXPECT_EQ(summary["bandwidth_hz_per_pixel"], 120.0);
  // A refused EPI leaves no file behind.
  zrtest::TempDir other("fieldmap-epi-refused");
  const zrtest::ProgramRun refused =
      zrtest::RunProgram(command + " --epi-volumes 2 --pedir 9", other.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.FirstErrorLine(), "zrsynth: the phase-encoding direction must be 1 to 6");
  // The refusal comes before anything is written, so not even the field-map images exist.
  EXPECT_FALSE(zrtest::FileExists(other / "fm_phase.nii"));
}

}  // namespace
