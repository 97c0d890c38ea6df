// The older and interactive forms of the pixel-shift correction through the stand-in host: the
// deformed grid per direction, the four-dimensional undistortion against interpolation done by
// the test (shifts pointing outside, maps of another shape), the dialog-driven pixel-shift map
// from an FMR document and from a NIfTI file, and the experimental NIfTI undistortion's trace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fieldmaptext.h"
#include "io_fixture.h"
#include "pixelshiftforms.h"
#include "zrsim/series.h"
#include "zrtest/nifti_writer.h"
#include "zrtest/support.h"

namespace {

using fieldmap_test::FieldmapIO;
using morvane::datahandler;
using morvane::fieldmapparams;

// Tests that run the pixel-shift routines on a simulated host. Inputs are built with PsFill
// (in-memory containers), PsNifti (files), and PsFloatSeries/addSeries (open documents). Dialog
// answers are queued before each call. Finish() then returns the run's log, dialogs, errors and
// message boxes, and the tests inspect the files left in the fixture directory. Expected voxel
// values come from the tests' own clamped linear interpolation along the phase-encoding axis.
// Outputs are deleted after each loop pass so that later "file absent" checks see only that pass's
// effect.
const double kPsNaN = std::numeric_limits<double>::quiet_NaN();

// A container of nx x ny x nz voxels and nt volumes, value f(x, y, z, t).
void PsFill(datahandler<double>& image, int nx, int ny, int nz, int nt, const std::string& name,
            const std::function<double(int, int, int, int)>& f) {
  image.nx = nx;
  image.ny = ny;
  image.nz = nz;
  image.nt = nt;
  // The int64 cast comes before the multiplication, so the voxel count is formed without int
  // overflow.
  image.nvox = std::int64_t(nx) * ny * nz * nt;
  image.allocatedata(image.nvox);
  image.voxelsize[0] = image.voxelsize[1] = image.voxelsize[2] = 2.0f;
  ASSERT_TRUE(image.name.assign(name));
  // Status 89 is what the routines accept as valid. The refusal tests swap in 91 and expect
  // nothing done.
  image.status = 89;
  // Values are stored with x fastest, then y, z and t, which is the same order the expectation
  // loops walk with their running index.
  std::int64_t v = 0;
  for (int t = 0; t < nt; ++t)
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) image.data[v++] = f(x, y, z, t);
}

// With these parameters, the tests expect a shift s to move a voxel by 1000 * s positions along
// the encoding axis.
fieldmapparams PsParams(int pedir) {
  fieldmapparams p;
  p.pedir = pedir;
  p.bandwidth = 20.0;
  p.echotimediff = 0.00246;
  p.status = 89;
  return p;
}

// Shifts of every kind: inside, far beyond either end, fractional, not finite.
double PsShift(int x, int y, int z) {
  // (x + 2y + 3z) % 7 cycles through the kinds. For example, (1,0,0) picks 0.02, which is a
  // 20-voxel move beyond any axis used here. (4,0,0) picks NaN. Non-negative coordinates keep the
  // index in 0..6.
  const double kinds[] = {0.0005, 0.02, -0.02, 0.00125, kPsNaN, -0.0007, 0.0};
  return kinds[(x + 2 * y + 3 * z) % 7];
}

bool PsLogged(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Directions 1 to 6 deform along x, y, z in pairs. Anything else is refused with status 94.
TEST_F(FieldmapIO, DeformedGridPerDirection) {
  const int nx = 4, ny = 3, nz = 2;
  datahandler<double> shifts;
  PsFill(shifts, nx, ny, nz, 1, Path("map.nii"),
         [](int x, int y, int z, int) { return 0.001 * (x - 2 * y + 3 * z) + 0.0004; });
  for (int pedir = 1; pedir <= 6; ++pedir) {
    SCOPED_TRACE(pedir);
    fieldmapparams params = PsParams(pedir);
    const auto grid = morvane::deformgrid1dim(&shifts, &params);
    ASSERT_EQ(grid->status, 89);
    EXPECT_EQ(grid->nx, nx);
    EXPECT_EQ(grid->nz, nz);
    // The routine writes its grid next to the input as map_deformedgrid1dim.nii (plus .amr).
    // Datatype 64 means 8-byte doubles, and these must match the returned grid bit for bit.
    const auto seen =
        zrtest::ReadNiftiBytes(zrtest::ReadFileBytes(Path("map_deformedgrid1dim.nii")));
    EXPECT_EQ(seen.datatype, 64);
    ASSERT_EQ(seen.data.size(), size_t(nx * ny * nz) * 8);
    int v = 0;
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x, ++v) {
          const int along[] = {x, y, z};
          const long double s = 0.001L * (x - 2 * y + 3 * z) + 0.0004L;
          // The axis is (pedir - 1) / 2. Odd directions add 1000 * s and even ones subtract it.
          // Example: pedir 3 at (1,1,0) gives s = -0.0006, so the expected value is y + (-0.6) =
          // 0.4.
          const long double want = along[(pedir - 1) / 2] + (pedir % 2 == 1 ? 1000 : -1000) * s;
          EXPECT_NEAR(grid->data[v], double(want), 1e-9) << x << y << z;
          EXPECT_EQ(zrtest::F64At(seen.data, size_t(v) * 8), grid->data[v]);
        }
    EXPECT_TRUE(zrtest::FileExists(Path("map_deformedgrid1dim.amr")));
    // Removing the outputs lets the next direction's read, and the refusal loop's absence check,
    // see only fresh files.
    std::filesystem::remove(Path("map_deformedgrid1dim.nii"));
    std::filesystem::remove(Path("map_deformedgrid1dim.amr"));
    EXPECT_EQ(Finish().log.at(0), "Deforming grid...");
  }
  // Zero, too large and negative directions each give status 94, write no file, and log the
  // formatted refusal.
  for (int pedir : {0, 7, -2}) {
    fieldmapparams params = PsParams(pedir);
    EXPECT_EQ(morvane::deformgrid1dim(&shifts, &params)->status, 94) << pedir;
    EXPECT_FALSE(zrtest::FileExists(Path("map_deformedgrid1dim.nii")));
    EXPECT_TRUE(PsLogged(Finish().log, morvane::formattext("Unknown phase encoding direction %d: "
                                                           "no grid is deformed.",
                                                           pedir)));
  }
  // Dimensions are set but no data is allocated, and this is also refused with 94.
  datahandler<double> empty;
  empty.nx = empty.ny = empty.nz = 2;
  fieldmapparams params = PsParams(1);
  EXPECT_EQ(morvane::deformgrid1dim(&empty, &params)->status, 94);
}

TEST_F(FieldmapIO, Undistort4dClampsShiftsPointingOutside) {
  const int nx = 6, ny = 4, nz = 3, nt = 2;
  const auto epiValue = [](int x, int y, int z, int t) {
    return 100.0 + 7.0 * x + 3.0 * y - 5.0 * z + 50.0 * t + ((x * 5 + y * 3 + z) % 4) * 0.75;
  };
  // Direction 1 moves forward along x and direction 6 moves backward along z, covering both signs
  // and two axes.
  for (int pedir : {1, 6}) {
    SCOPED_TRACE(pedir);
    datahandler<double> epi, shifts;
    PsFill(epi, nx, ny, nz, nt, Path("epi.nii"), epiValue);
    PsFill(shifts, nx, ny, nz, 1, Path("map.nii"),
           [](int x, int y, int z, int) { return PsShift(x, y, z); });
    fieldmapparams params = PsParams(pedir);
    EXPECT_TRUE(morvane::undistort4d(&shifts, &epi, &params));

    const int length = pedir == 1 ? nx : nz;
    std::vector<double> want;
    for (int t = 0; t < nt; ++t)
      for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
          for (int x = 0; x < nx; ++x) {
            const int along = pedir == 1 ? x : z;
            const double s = PsShift(x, y, z);
            double p = pedir == 1 ? along + 1000.0 * s : along - 1000.0 * s;
            // Targets are clamped to [0, length - 1], and a non-finite shift leaves the voxel
            // where it is. Example: pedir 1 at (1,0,0) has s = 0.02, so p = 21, which clamps to 5,
            // the last column.
            p = std::isfinite(p) ? std::min(std::max(p, 0.0), double(length - 1)) : along;
            // When p is a whole number, lo equals hi and f is 0, so the sample is taken unblended.
            const int lo = int(std::floor(p)), hi = int(std::ceil(p));
            const double f = p - lo;
            const auto at = [&](int i) {
              return pedir == 1 ? epiValue(i, y, z, t) : epiValue(x, y, i, t);
            };
            want.push_back((1 - f) * at(lo) + f * at(hi));
          }
    // undistort4d overwrites the EPI in place. The saved file has to repeat those exact doubles.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(epi.data[i], want[i], 1e-9) << i;
    const auto seen = zrtest::ReadNiftiBytes(zrtest::ReadFileBytes(Path("epi_undistort.nii")));
    // The output is four-dimensional with nt volumes, even though the map has one.
    EXPECT_EQ(seen.dim[0], 4);
    EXPECT_EQ(seen.dim[4], nt);
    ASSERT_EQ(seen.data.size(), want.size() * 8);
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(zrtest::F64At(seen.data, i * 8), epi.data[i]) << i;
    std::filesystem::remove(Path("epi_undistort.nii"));
    const auto run = Finish();
    EXPECT_EQ(run.log.at(0), "Undistort 4D...");
    EXPECT_TRUE(PsLogged(run.log,
                         "Position after correction: \n\t1.000000\t0.000000\t0.000000\t"
                         "0.000000\n\t0.000000\t1.000000\t0.000000\t0.000000\n\t0.000000"
                         "\t0.000000\t1.000000\t0.000000\n\t0.000000\t0.000000\t0.000000"
                         "\t1.000000\n"));
    // One confirmation box is expected per successful run.
    EXPECT_EQ(run.boxes, std::vector<std::string>{"Saved undistorted EPI!"});
  }

  // A map of another shape, an unknown direction, parameters not valid: the EPI untouched,
  // nothing saved.
  struct Refusal {
    const char* label;
    int mapx;
    int pedir;
    int status;
  };
  // A map narrower by one or wider by two, direction 8, or parameter status 91 must each return
  // false with no side effect.
  for (const Refusal r :
       {Refusal{"smaller map", nx - 1, 1, 89}, Refusal{"larger map", nx + 2, 5, 89},
        Refusal{"direction 8", nx, 8, 89}, Refusal{"cancelled", nx, 1, 91}}) {
    SCOPED_TRACE(r.label);
    datahandler<double> epi, shifts;
    PsFill(epi, nx, ny, nz, nt, Path("epi.nii"), epiValue);
    PsFill(shifts, r.mapx, ny, nz, 1, Path("map.nii"),
           [](int x, int y, int z, int) { return PsShift(x, y, z); });
    fieldmapparams params = PsParams(r.pedir);
    params.status = r.status;
    EXPECT_FALSE(morvane::undistort4d(&shifts, &epi, &params));
    // ASSERT stops at the first changed voxel, since one change already proves the EPI was
    // touched.
    std::int64_t v = 0;
    for (int t = 0; t < nt; ++t)
      for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
          for (int x = 0; x < nx; ++x, ++v) ASSERT_EQ(epi.data[v], epiValue(x, y, z, t));
    EXPECT_FALSE(zrtest::FileExists(Path("epi_undistort.nii")));
    EXPECT_TRUE(Finish().boxes.empty());
  }
}

// A float NIfTI-1 file of one volume, value f(x, y, z), with voxel sizes and an sform.
void PsNifti(const std::string& path, int nx, int ny, int nz,
             const std::function<float(int, int, int)>& f, float dy = 2.0f) {
  zrtest::NiftiLayout layout;
  // One volume (dim[4] = 1), so the file holds nx * ny * nz floats written in x-fastest order.
  layout.dim = {3, int16_t(nx), int16_t(ny), int16_t(nz), 1, 1, 1, 1};
  layout.pixdim = {1, 2.0f, dy, 3.0f, 0, 0, 0, 0};
  layout.sformCode = 2;
  // The sform diagonal of 2, 2.5, 3 and offsets of -30, -40, -50 are exactly what the "Position
  // before correction" log is expected to print. Its y spacing of 2.5 differs from pixdim's dy.
  layout.srow = {2, 0, 0, -30, 0, 2.5f, 0, -40, 0, 0, 3, -50};
  zrtest::ByteWriter w = zrtest::NiftiHeader(layout);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) w.F32(f(x, y, z));
  w.Save(path);
}

// The question texts that the queued yes/no answers are given with.
constexpr const char* kParamsQuestion = "Is acquisition parameters file";
constexpr const char* kB0Question = "Use opened Talvoro B0 fieldmap";

// 4 x 3 x 2 is 24 floats, the same count PsHertz returns. The Prefix header holds the quoted file
// stem.
zrsim::Series PsFloatSeries(const std::string& name, const std::vector<float>& values) {
  zrsim::Series s;
  s.name = name;
  s.dimX = 4;
  s.dimY = 3;
  s.slices = 2;
  s.floatData = true;
  s.floats = values;
  s.header = {{"Prefix", "\"" + std::filesystem::path(name).stem().string() + "\""}};
  return s;
}

std::vector<float> PsHertz() {
  std::vector<float> hz;
  // The values run from -35 (i = 0) to 45.5 (i = 23) in steps of 3.5.
  for (int i = 0; i < 24; ++i) hz.push_back(3.5f * float(i - 10));
  return hz;
}

// The parameter file sets bandwidth 20 and direction 3. Series 0 is chosen as the B0 map, and each
// saved value must be the hertz value divided by the bandwidth, e.g. -35 / 20 = -1.75.
TEST_F(FieldmapIO, PixelShiftMapFromParameterFileAndFmr) {
  zrtest::WriteFileText(Path("fieldmapparams.txt"),
                        "~~~ fieldmap parameters file ~~~\n\ndifference_in_echo_time_sec:\n"
                        "0.00246\neffective_pe_bandwidth_hz:\n20\nphase_encoding_direction:\n3\n");
  ASSERT_EQ(zrsim::addSeries(PsFloatSeries(Path("run_b0.fmr"), PsHertz())), 0);
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL, kParamsQuestion);
  zrsim::queueAnswer("zrGetOpenFileName", Path("fieldmapparams.txt"), "fieldmap parameters file");
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL, kB0Question);
  zrsim::queueAnswer("zrGetIntegerInput", 0LL, "Please select the B0 fieldmap (*_b0.fmr)");
  EXPECT_TRUE(morvane::computepixelshiftmap_gui());
  const auto run = Finish();
  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(PsLogged(run.log, Path("run_b0_pxshift.fmr")));
  const std::vector<float> saved = SavedValues("run_b0_pxshift.fmr");
  const std::vector<float> hz = PsHertz();
  ASSERT_EQ(saved.size(), hz.size());
  for (size_t i = 0; i < hz.size(); ++i) EXPECT_FLOAT_EQ(saved[i], hz[i] / 20.0f) << i;
}

TEST_F(FieldmapIO, PixelShiftMapFromDialogsAndNifti) {
  // 3.5 * (x + 4y + 12z - 10) is PsHertz at linear index x + 4y + 12z, so both map sources share
  // one expectation.
  PsNifti(Path("fpm.nii"), 4, 3, 2,
          [](int x, int y, int z) { return 3.5f * float(x + 4 * y + 12 * z - 10); });
  // The current FMR document of the map's shape receives the results.
  ASSERT_EQ(zrsim::addSeries(PsFloatSeries(Path("carrier.fmr"), std::vector<float>(24, 1.0f))), 0);
  zrsim::queueAnswer("zrYesNoMessageBox", 0LL, kParamsQuestion);
  zrsim::queueAnswer("zrGetIntegerInput", 4LL, "phase encoding direction");
  zrsim::queueAnswer("zrGetFloatInput", 25.0, "bandwidth");
  zrsim::queueAnswer("zrGetFloatInput", 2.46, "difference in echo time");
  // Values typed into the dialogs are written to the chosen file. The test checks the bandwidth 25
  // and direction 4 lines.
  zrsim::queueAnswer("zrGetSaveFileName", Path("saved_params.txt"), "save the parameters");
  zrsim::queueAnswer("zrYesNoMessageBox", 0LL, kB0Question);
  zrsim::queueAnswer("zrGetOpenFileName", Path("fpm.nii"), "B0 fieldmap image");
  EXPECT_TRUE(morvane::computepixelshiftmap_gui());
  const auto run = Finish();
  EXPECT_TRUE(run.errors.empty());
  const std::string params = zrtest::ReadFileText(Path("saved_params.txt"));
  EXPECT_NE(params.find("effective_pe_bandwidth_hz:\n25\nphase_encoding_direction:\n4\n"),
            std::string::npos)
      << params;
  const std::vector<float> saved = SavedValues("fpm_pxshift.fmr");
  const std::vector<float> hz = PsHertz();
  ASSERT_EQ(saved.size(), hz.size());
  for (size_t i = 0; i < hz.size(); ++i) EXPECT_FLOAT_EQ(saved[i], hz[i] / 25.0f) << i;
}

TEST_F(FieldmapIO, PixelShiftMapGuiRefusals) {
  // The parameter file's dialog cancelled: nothing else is asked.
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL, kParamsQuestion);
  // std::nullopt answers a dialog as cancelled. Only two dialogs may appear in total.
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt, "fieldmap parameters file");
  EXPECT_FALSE(morvane::computepixelshiftmap_gui());
  auto run = Finish();
  EXPECT_EQ(run.dialogs.size(), 2u);
  EXPECT_TRUE(run.errors.empty());
  // The direction dialog cancelled: no file written, nothing else asked.
  zrsim::queueAnswer("zrYesNoMessageBox", 0LL, kParamsQuestion);
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt, "phase encoding direction");
  EXPECT_FALSE(morvane::computepixelshiftmap_gui());
  run = Finish();
  EXPECT_EQ(run.dialogs.size(), 2u);
  EXPECT_TRUE(run.errors.empty());
  // An unreadable B0 file.
  zrtest::WriteFileText(Path("fieldmapparams.txt"),
                        "~~~ fieldmap parameters file ~~~\n\ndifference_in_echo_time_sec:\n"
                        "0.00246\neffective_pe_bandwidth_hz:\n20\nphase_encoding_direction:\n3\n");
  // Text that cannot be read as an image. The call fails with no error recorded and no _pxshift
  // file written.
  zrtest::WriteFileText(Path("broken.nii"), "no image here");
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL, kParamsQuestion);
  zrsim::queueAnswer("zrGetOpenFileName", Path("fieldmapparams.txt"), "fieldmap parameters file");
  zrsim::queueAnswer("zrYesNoMessageBox", 0LL, kB0Question);
  zrsim::queueAnswer("zrGetOpenFileName", Path("broken.nii"), "B0 fieldmap image");
  EXPECT_FALSE(morvane::computepixelshiftmap_gui());
  run = Finish();
  EXPECT_TRUE(run.errors.empty());
  EXPECT_FALSE(zrtest::FileExists(Path("broken_pxshift.fmr")));
}

// The EPI's value at a voxel: exact in single precision.
float PsEpi(int x, int y, int z) {
  // Integers up to 33 + 40 + 1000 are exact in float, so EXPECT_EQ on formatted traces can hold.
  return float(x + 10 * y + 100 * z);
}

TEST_F(FieldmapIO, ExperimentalUndistortionClampsRows) {
  // Five rows match the five entries of rows. The expected trace lines are the ny lines logged at
  // column 32 of slice 10.
  const int nx = 34, ny = 5, nz = 11;
  // Rows move by these many rows: beyond the first row, a quarter, beyond the last, not at all
  // (not finite), half a row back.
  const double rows[] = {-3.0, 0.25, 10.0, kPsNaN, -0.5};
  PsNifti(Path("epi.nii"), nx, ny, nz, PsEpi);
  // Map values in thousandths of a row times the map's y voxel size (2).
  PsNifti(Path("shift.nii"), nx, ny, nz, [&](int, int y, int) { return float(rows[y] * 2000.0); });
  zrtest::WriteFileText(Path("fieldmapparams.txt"),
                        "~~~ fieldmap parameters file ~~~\n\ndifference_in_echo_time_sec:\n"
                        "0.00246\neffective_pe_bandwidth_hz:\n20\nphase_encoding_direction:\n3\n");
  const auto before = zrtest::ReadFileBytes(Path("epi.nii"));
  zrsim::queueAnswer("zrGetOpenFileName", Path("epi.nii"), "EPI image");
  zrsim::queueAnswer("zrGetOpenFileName", Path("shift.nii"), "pixelshift image");
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL, kParamsQuestion);
  zrsim::queueAnswer("zrGetOpenFileName", Path("fieldmapparams.txt"), "fieldmap parameters file");
  EXPECT_TRUE(morvane::undistort3d_gui());
  const auto run = Finish();
  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(PsLogged(run.log,
                       "Position before correction: \n\t2.000000\t0.000000\t0.000000\t"
                       "-30.000000\n\t0.000000\t2.500000\t0.000000\t-40.000000\n\t0.000000"
                       "\t0.000000\t3.000000\t-50.000000\n\t0.000000\t0.000000\t0.000000"
                       "\t1.000000\n"));
  std::vector<std::string> traces;
  for (const auto& line : run.log)
    if (line.rfind("k: ", 0) == 0) traces.push_back(line);
  ASSERT_EQ(traces.size(), size_t(ny));
  for (int j = 0; j < ny; ++j) {
    // Rows are clamped to [0, 4], and NaN stays put. Example: j = 1 gives pos 1.25, lo 1, hi 2, w
    // 0.25, so the value is 0.75 * 1042 + 0.25 * 1052 = 1044.5. Row 2 (+10) clamps to 4, and row 0
    // (-3) clamps to 0.
    double pos = std::isfinite(rows[j]) ? j + rows[j] : j;
    pos = std::min(std::max(pos, 0.0), double(ny - 1));
    const double lo = std::floor(pos), hi = std::ceil(pos), w = pos - lo;
    const double value = (1 - w) * PsEpi(32, int(lo), 10) + w * PsEpi(32, int(hi), 10);
    EXPECT_EQ(traces[size_t(j)],
              morvane::formattext("k: %i,i:%i,j:%i,tmp:%f,floor(tmp: %f),ceil(tmp:%f),weight: "
                                  "%f, unwarped: %f",
                                  10, 32, j, pos, lo, hi, w, value));
  }
  // Nothing is saved, and the input stays as it was.
  std::vector<std::string> files;
  // Only the three inputs may remain in the directory, proving no output file was written.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"epi.nii", "fieldmapparams.txt", "shift.nii"}));
  EXPECT_EQ(zrtest::ReadFileBytes(Path("epi.nii")), before);
}

// Each refusal is identified by how many dialogs appeared before the false return.
TEST_F(FieldmapIO, ExperimentalUndistortionRefusals) {
  PsNifti(Path("epi.nii"), 12, 4, 3, PsEpi);
  // One row fewer than the EPI, so it is rejected as a map of another shape.
  PsNifti(Path("small.nii"), 12, 3, 3, PsEpi);
  // The EPI not read: false at once.
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt, "EPI image");
  EXPECT_FALSE(morvane::undistort3d_gui());
  auto run = Finish();
  EXPECT_EQ(run.dialogs.size(), 1u);
  EXPECT_TRUE(run.errors.empty());
  // The map not read, or of another shape: false before the parameters are asked.
  for (const char* map : {"missing.nii", "small.nii"}) {
    SCOPED_TRACE(map);
    zrsim::queueAnswer("zrGetOpenFileName", Path("epi.nii"), "EPI image");
    zrsim::queueAnswer("zrGetOpenFileName", Path(map), "pixelshift image");
    EXPECT_FALSE(morvane::undistort3d_gui());
    run = Finish();
    EXPECT_EQ(run.dialogs.size(), 2u);
    EXPECT_TRUE(run.errors.empty());
  }
  // Parameters not valid.
  zrsim::queueAnswer("zrGetOpenFileName", Path("epi.nii"), "EPI image");
  // The EPI file doubles as a map of the same shape, so the parameter dialog is reached and
  // cancelled.
  zrsim::queueAnswer("zrGetOpenFileName", Path("epi.nii"), "pixelshift image");
  zrsim::queueAnswer("zrYesNoMessageBox", 1LL, kParamsQuestion);
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt, "fieldmap parameters file");
  EXPECT_FALSE(morvane::undistort3d_gui());
  EXPECT_TRUE(Finish().errors.empty());
}

}  // namespace
