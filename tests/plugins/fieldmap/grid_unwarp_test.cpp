// Coordinate grids, the trilinear sampler and the two one-dimensional resamplers, each against
// values the test computes itself (closed forms and long-double interpolation), with their
// NIfTI and AMR results read back from the files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gridunwarp.h"
#include "io_fixture.h"
#include "zrtest/nifti_writer.h"
#include "zrtest/support.h"

namespace {

using fieldmap_test::FieldmapIO;
using morvane::datahandler;
using morvane::fieldmapparams;

// NaN and infinity are used as coordinates, shifts and map positions so that each sampler's
// handling of inputs that are not finite numbers is checked against the helpers' own rules.
constexpr double kGridNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kGridInf = std::numeric_limits<double>::infinity();
// One 256 x 256 slice of an AMR file: bitmap header, palette, pixels.
constexpr std::size_t kGridAmrSlice = 54 + 1024 + 65536;

// The voxel-centre coordinate in long double.
long double GridCentre(long double index, long double fov, long double d) {
  // Worked case: index 0 with fov 8 and d 4 gives 0.5 * 8 / 4 - 4 = -3, and index 3 gives 3.5 * 2
  // - 4 = 3, which are the exact centres checked at the end of the first grid test.
  return (index + 0.5L) * fov / d - fov / 2.0L;
}

// A container of nx x ny x nz x nt values from fill(voxel index within the whole array).
template <typename Fill>
void GridImage(datahandler<double>& image, int nx, int ny, int nz, int nt, const std::string& name,
               Fill fill) {
  image.nx = nx;
  image.ny = ny;
  image.nz = nz;
  image.nt = nt;
  // nvox counts every volume, and nt of 0 still allocates one volume, so a header announcing no
  // volumes keeps an array that can be read.
  image.nvox = std::int64_t(nx) * ny * nz * std::max(nt, 1);
  image.voxelsize[0] = image.voxelsize[1] = image.voxelsize[2] = 2.0f;
  image.allocatedata(image.nvox);
  // fill gets the flat index across all volumes, so voxel v of volume t receives fill(t * nx * ny
  // * nz + v).
  for (std::int64_t i = 0; i < image.nvox; ++i) image.data[i] = fill(i);
  // In a void helper, ASSERT_TRUE only returns from this helper on failure; the calling test keeps
  // running with the container already filled.
  ASSERT_TRUE(image.name.assign(name));
}

// Copies every volume so that later comparisons hold a snapshot unaffected by in-place changes to
// image.data.
std::vector<double> GridValues(const datahandler<double>& image) {
  return std::vector<double>(image.data, image.data + image.nvox);
}

// Status 89 is the value every accepted case passes; RefusedInputs passes 91 to get a cancelled
// run.
fieldmapparams GridParams(int pedir, int status = 89) {
  fieldmapparams p;
  p.pedir = pedir;
  p.status = status;
  return p;
}

// Trilinear interpolation of an nx x ny x nz array (x fastest) in long double, the fractions
// rounded to single precision as the sampler defines them; 0 unless strictly inside.
long double GridTrilinear(const std::vector<double>& v, const int d[3], double ix, double iy,
                          double iz) {
  const double at[3] = {ix, iy, iz};
  long double f[3];
  long long base[3];
  for (int a = 0; a < 3; ++a) {
    // The negated comparison also rejects NaN, because every comparison with NaN is false; indices
    // exactly 0 or d - 1 count as outside, so the border samples to 0.
    if (!(at[a] > 0.0 && at[a] < d[a] - 1)) return 0.0L;
    base[a] = static_cast<long long>(std::floor(at[a]));
    // The fraction is rounded through float to match the sampler's single-precision weights, and
    // the rest of the sum stays in long double.
    f[a] = static_cast<float>(at[a] - std::floor(at[a]));
  }
  long double sum = 0.0L;
  // Bit a of corner selects the lower or upper neighbour on axis a, and the weight is the product
  // of f or 1 - f per axis. For example, f = (0.5, 0, 0) gives 0.5 to corners 0 and 1 and 0 to the
  // other six.
  for (int corner = 0; corner < 8; ++corner) {
    long double w = 1.0L;
    long long index[3];
    for (int a = 0; a < 3; ++a) {
      const int up = (corner >> a) & 1;
      w *= up ? f[a] : 1.0L - f[a];
      index[a] = base[a] + up;
    }
    // The flat index is x-fastest: (z * ny + y) * nx + x.
    sum += w * v[static_cast<std::size_t>((index[2] * d[1] + index[1]) * d[0] + index[0])];
  }
  return sum;
}

// The doubles of a ".nii" file's voxels.
std::vector<double> GridNiftiDoubles(const std::string& path, std::size_t count) {
  const auto seen = zrtest::ReadNiftiBytes(zrtest::ReadFileBytes(path));
  // Datatype 64 is the NIfTI code for 64-bit floats, so each voxel is read as 8 bytes.
  EXPECT_EQ(seen.datatype, 64);
  std::vector<double> values;
  // The loop stops early if the file holds fewer bytes, so a short file shows up as a size
  // mismatch in ExpectSameValues rather than as a read past the end.
  for (std::size_t i = 0; i < count && 8 * i + 8 <= seen.data.size(); ++i)
    values.push_back(zrtest::F64At(seen.data, 8 * i));
  return values;
}

void ExpectSameValues(const std::vector<double>& seen, const std::vector<double>& expected) {
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // An expected NaN cannot be compared with EXPECT_NEAR, so only NaN-ness is checked; other
    // values use a tolerance of 1e-12 that grows with the expected magnitude.
    if (std::isnan(expected[i]))
      EXPECT_TRUE(std::isnan(seen[i])) << i;
    else
      EXPECT_NEAR(seen[i], expected[i], 1e-12 * (1.0 + std::fabs(expected[i]))) << i;
  }
}

TEST(GridCoordinates, VoxelCentresInMillimetres) {
  struct Case {
    int dims[3];
    float fov[3];
  };
  const Case cases[] = {
      {{4, 3, 2}, {8.0f, 6.0f, 10.0f}},
      {{7, 5, 1}, {230.0f, 19.7f, 3.3f}},
      {{1, 1, 3}, {4.0f, 4.0f, 0.9f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dims[0] << " x " << c.dims[1] << " x " << c.dims[2]);
    const int n = c.dims[0] * c.dims[1] * c.dims[2];
    // Outputs are three consecutive blocks of n doubles (all x, then all y, then all z), which is
    // why the checks index a * n + v.
    std::vector<double> grid(3 * std::size_t(n)), shifted(3 * std::size_t(n)), shift(n);
    // The shift differs per voxel (0.37 v - 1.5), so a mix-up between voxels in the shifted grid
    // would be caught.
    for (int v = 0; v < n; ++v) shift[v] = 0.37 * v - 1.5;
    morvane::getGrid3D(c.dims, c.fov, grid.data());
    morvane::getGrid3DwithPixshiftmap(c.dims, c.fov, shifted.data(), shift.data());
    int v = 0;
    for (int k = 0; k < c.dims[2]; ++k)
      for (int j = 0; j < c.dims[1]; ++j)
        for (int i = 0; i < c.dims[0]; ++i, ++v) {
          const int index[3] = {i, j, k};
          for (int a = 0; a < 3; ++a) {
            const long double expected = GridCentre(index[a], c.fov[a], c.dims[a]);
            // fov is a float, so the tolerance is four float epsilons scaled by the field of view
            // on that axis.
            const double tolerance = 4.0 * std::numeric_limits<float>::epsilon() * c.fov[a];
            EXPECT_NEAR(grid[a * n + v], double(expected), tolerance) << a << " " << v;
            // Only the y coordinate moves, and it moves by minus the voxel's shift; x and z must
            // equal the plain grid.
            const long double moved = a == 1 ? expected - shift[v] : expected;
            EXPECT_NEAR(shifted[a * n + v], double(moved), tolerance) << a << " " << v;
          }
        }
  }
  // Four voxels over 8 mm: exact centres.
  const int dims[3] = {4, 1, 1};
  const float fov[3] = {8.0f, 2.0f, 2.0f};
  std::vector<double> grid(12);
  morvane::getGrid3D(dims, fov, grid.data());
  EXPECT_EQ(std::vector<double>(grid.begin(), grid.begin() + 4),
            (std::vector<double>{-3.0, -1.0, 1.0, 3.0}));
}

TEST(GridCoordinates, OneCoordinateBlockPerDirection) {
  const int dims[3] = {3, 4, 2};
  const float fov[3] = {9.0f, 6.0f, 5.0f};
  const int n = 24;
  // Directions -1 to 8 cover both sides of the known range 1 to 6. Unknown directions must return
  // false and leave the sentinel 1234.5 in every entry.
  for (int direction = -1; direction <= 8; ++direction) {
    SCOPED_TRACE(direction);
    std::vector<float> out(n, 1234.5f);
    const bool known = direction >= 1 && direction <= 6;
    EXPECT_EQ(morvane::getgrid1coordinate(dims, fov, out.data(), direction), known);
    if (!known) {
      EXPECT_EQ(out, std::vector<float>(n, 1234.5f));
      continue;
    }
    // Directions map to axes in pairs: 1 and 2 to x, 3 and 4 to y, 5 and 6 to z.
    const int axis = (direction - 1) / 2;
    int v = 0;
    for (int k = 0; k < dims[2]; ++k)
      for (int j = 0; j < dims[1]; ++j)
        for (int i = 0; i < dims[0]; ++i, ++v) {
          const int index[3] = {i, j, k};
          EXPECT_NEAR(out[v], double(GridCentre(index[axis], fov[axis], dims[axis])), 1e-5) << v;
        }
  }
}

TEST(GridSampling, MillimetresBackToIndices) {
  // A linear image: trilinear sampling reproduces it exactly inside the border.
  const int dims[3] = {4, 4, 4};
  const float fov[3] = {8.0f, 8.0f, 8.0f};
  std::vector<double> values(64);
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) values[(k * 4 + j) * 4 + i] = 1.0 + 2.0 * i + 3.0 * j + 5.0 * k;
  struct Case {
    double x, y, z, expected;
  };
  const Case cases[] = {
      {-1.0, -1.0, -1.0, 11.0},           // indices 1, 1, 1
      {-3.0, -1.0, -1.0, 0.0},            // x index 0: on the border
      {-1.0, -1.0, 3.0, 0.0},             // z index 3 = d - 1: on the border
      {0.0, 0.5, -0.2, 16.25},            // indices 1.5, 1.75, 1.4
      {1.0, 1.0, 1.0, 1.0 + 4 + 6 + 10},  // indices 2, 2, 2
      {-3.5, 0.0, 0.0, 0.0},              // outside
      {9.0, 0.0, 0.0, 0.0},
      {kGridNaN, 0.0, 0.0, 0.0},
      {0.0, kGridInf, 0.0, 0.0},
  };
  const int n = int(std::size(cases));
  // out is prefilled with -99 so that any point the sampler leaves unwritten fails its check.
  std::vector<double> points(3 * std::size_t(n)), out(n, -99.0);
  for (int p = 0; p < n; ++p) {
    // Points are passed as three blocks of n coordinates (all x, all y, all z), not as xyz
    // triples.
    points[p] = cases[p].x;
    points[n + p] = cases[p].y;
    points[2 * n + p] = cases[p].z;
  }
  morvane::evaluateGrid3D(dims, fov, values.data(), n, points.data(), out.data());
  for (int p = 0; p < n; ++p) EXPECT_NEAR(out[p], cases[p].expected, 1e-6) << p;

  // A grid's own coordinates sample the image at its voxels, the border to 0.
  std::vector<double> grid(3 * 64), sampled(64);
  morvane::getGrid3D(dims, fov, grid.data());
  morvane::evaluateGrid3D(dims, fov, values.data(), 64, grid.data(), sampled.data());
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        const int v = (k * 4 + j) * 4 + i;
        // A grid's own centres land exactly on integer indices, and 0 and 3 are border indices, so
        // only the 2 x 2 x 2 core keeps its value.
        const bool inside = i > 0 && i < 3 && j > 0 && j < 3 && k > 0 && k < 3;
        EXPECT_NEAR(sampled[v], inside ? values[v] : 0.0, 1e-9) << v;
      }
}

TEST(GridSampling, TrilinearAgainstLongDouble) {
  const int dims[3] = {5, 4, 3};
  // The fixed seed makes the random points the same on every run.
  std::mt19937 random(71);
  std::uniform_real_distribution<double> value(-50.0, 50.0);
  std::vector<double> values(60);
  for (double& v : values) v = value(random);

  std::vector<double> ix, iy, iz;
  for (int p = 0; p < 200; ++p) {
    // Mostly inside, some past each end.
    ix.push_back(std::uniform_real_distribution<double>(-0.5, 4.5)(random));
    iy.push_back(std::uniform_real_distribution<double>(-0.5, 3.5)(random));
    iz.push_back(std::uniform_real_distribution<double>(-0.5, 2.5)(random));
  }
  // The first special point is voxel (2, 1, 1) itself, the 201st point, checked at out[200]. The
  // rest sit on faces at 0 or d - 1, are NaN or -infinity, or lie just inside the far corner.
  const double specials[][3] = {{2.0, 1.0, 1.0},      {0.0, 1.5, 1.0},       {4.0, 1.5, 1.0},
                                {1.5, 3.0, 1.0},      {1.5, 1.5, 0.0},       {1.5, 1.5, 2.0},
                                {kGridNaN, 1.0, 1.0}, {1.0, -kGridInf, 1.0}, {3.999, 2.999, 1.999}};
  for (const auto& s : specials) {
    ix.push_back(s[0]);
    iy.push_back(s[1]);
    iz.push_back(s[2]);
  }
  const int n = int(ix.size());
  std::vector<double> indices;
  indices.insert(indices.end(), ix.begin(), ix.end());
  indices.insert(indices.end(), iy.begin(), iy.end());
  indices.insert(indices.end(), iz.begin(), iz.end());
  std::vector<double> out(n, -99.0);
  // Unlike evaluateGrid3D, linearInterpolation3D takes voxel indices directly, again as three
  // blocks of n.
  morvane::linearInterpolation3D(dims, values.data(), n, indices.data(), out.data());
  int inside = 0;
  for (int p = 0; p < n; ++p) {
    const long double expected = GridTrilinear(values, dims, ix[p], iy[p], iz[p]);
    if (expected != 0.0L) ++inside;
    // The tolerance is scaled by 50, the largest magnitude a value can have.
    EXPECT_NEAR(out[p], double(expected), 1e-12 * 50) << p;
  }
  EXPECT_GT(inside, 50);  // the random points reach the interior
  // Voxel (2, 1, 1) has flat index (1 * 4 + 1) * 5 + 2 = 27.
  EXPECT_NEAR(out[200], values[(1 * 4 + 1) * 5 + 2], 1e-12);  // a voxel itself
}

TEST(GridSampling, MapIntoCoordinateBlocks) {
  datahandler<double> map;
  GridImage(map, 3, 2, 2, 1, "map.nii", [](std::int64_t v) { return 100.0 + 0.5 * double(v); });
  const int n = 12;
  for (int direction : {0, 1, 2, 3, 4, 5, 6, 9}) {
    SCOPED_TRACE(direction);
    fieldmapparams params = GridParams(direction);
    std::vector<float> grid(3 * n, -1.0f);
    // The grid is float while the map is double, so expected values are rounded through float
    // before the exact comparison.
    morvane::datahandlergrid2gridkevo(&map, grid.data(), &params);
    // An axis of -1 means no block takes map values (directions 0 and 9), so all three blocks must
    // hold plain indices.
    const int axis = direction >= 1 && direction <= 6 ? (direction - 1) / 2 : -1;
    int v = 0;
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i, ++v) {
          const int index[3] = {i, j, k};
          for (int a = 0; a < 3; ++a)
            EXPECT_EQ(grid[a * n + v], a == axis ? float(100.0 + 0.5 * v) : float(index[a]))
                << a << " " << v;
        }
  }
  // A map without a whole volume leaves the grid as it was.
  map.nvox = 11;
  fieldmapparams params = GridParams(3);
  std::vector<float> grid(3 * n, -1.0f);
  morvane::datahandlergrid2gridkevo(&map, grid.data(), &params);
  EXPECT_EQ(grid, std::vector<float>(3 * n, -1.0f));
}

// The one-dimensional resamplers, with their files in the test's folder.
class GridUnwarp : public FieldmapIO {
 protected:
  std::set<std::string> Written() const { return dir_.Files(); }
  void ExpectAmr(const std::string& name, int slices) {
    const zrtest::Bytes amr = zrtest::ReadFileBytes(Path(name));
    // An AMR file is a two-byte slice count followed by one fixed-size block per slice.
    ASSERT_EQ(amr.size(), 2 + std::size_t(slices) * kGridAmrSlice);
    // The count is read little-endian.
    EXPECT_EQ(amr[0] | amr[1] << 8, slices);
  }
};

TEST_F(GridUnwarp, RowsMoveByTheShiftFraction) {
  for (int pedir : {3, 4}) {
    SCOPED_TRACE(pedir);
    const int nx = 4, ny = 9, nz = 2, n = nx * ny * nz;
    datahandler<double> image, map;
    GridImage(image, nx, ny, nz, 2, Path("epi.nii"),
              [](std::int64_t v) { return std::sin(0.7 * double(v)) * 40.0 + 0.25 * double(v); });
    // There are nine shifts for 72 voxels, so voxel v gets shifts[v % 9] and every shift appears
    // in every slice.
    const double shifts[] = {1250.0, 400.0, 999.5, 3000.0, -0.3, -2.75, 0.0, kGridNaN, 0.001};
    GridImage(map, nx, ny, nz, 1, Path("map.nii"),
              [&](std::int64_t v) { return shifts[v % std::size(shifts)]; });
    const std::vector<double> before = GridValues(image);

    std::vector<double> expected(n, 0.0);
    for (int z = 0; z < nz; ++z)
      for (int y = 3; y <= ny - 4; ++y)
        for (int x = 0; x < nx; ++x) {
          const int v = (z * ny + y) * nx + x;
          long double s = map.data[v];
          // Positive shifts are divided by 1000 and others are used as they are. For example, 1250
          // becomes 1.25, and at y = 4 the fraction of 5.25 is 0.25, giving 0.75 times the row
          // above plus 0.25 times the row itself. A shift of -0.3 at y = 3 gives a fraction of
          // 0.7, and 3000 gives a fraction of 0.
          if (s > 0) s /= 1000.0L;
          long double f = 0.0L;  // a shift that is no number moves nothing
          if (!std::isnan(map.data[v])) f = (s + y) - std::floor(s + y);
          // With f = 0 the value is the row above's, before[v - nx].
          expected[v] = double((1.0L - f) * before[v - nx] + f * before[v]);
        }

    fieldmapparams params = GridParams(pedir);
    auto result = morvane::unwarp1dim(&map, &image, &params);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 89);
    // The result holds only the first volume, even though the image has two.
    EXPECT_EQ(result->nt, 1);
    ExpectSameValues(GridValues(*result), expected);
    // The first volume is replaced (rows outside 3 .. ny - 4 by zeros), the second kept.
    const std::vector<double> after = GridValues(image);
    ExpectSameValues(std::vector<double>(after.begin(), after.begin() + n), expected);
    ExpectSameValues(std::vector<double>(after.begin() + n, after.end()),
                     std::vector<double>(before.begin() + n, before.end()));
    ExpectSameValues(GridNiftiDoubles(Path("epi_unwarped1dim.nii"), n), expected);
    ExpectAmr("epi_unwarped1dim.amr", nz);
    const auto run = Finish();
    // One pair of message boxes surrounds the single volume that is processed.
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"Before setvol", "After setvol"}));
    // The outputs are removed so that the next pedir reads the files it wrote itself.
    std::filesystem::remove(Path("epi_unwarped1dim.nii"));
    std::filesystem::remove(Path("epi_unwarped1dim.amr"));
  }
}

TEST_F(GridUnwarp, OtherDirectionsWriteZeros) {
  // Only pedir 3 and 4 move rows; every other value, including 0 and 7, gives an all-zero result
  // while the files are still written.
  for (int pedir : {1, 2, 5, 6, 0, 7}) {
    SCOPED_TRACE(pedir);
    datahandler<double> image, map;
    GridImage(image, 8, 8, 3, 1, Path("run.nii"), [](std::int64_t v) { return 3.0 + double(v); });
    GridImage(map, 8, 8, 3, 1, Path("map.nii"), [](std::int64_t) { return 1500.0; });
    const std::vector<double> before = GridValues(image);
    fieldmapparams params = GridParams(pedir);
    auto result = morvane::unwarp1dim(&map, &image, &params);
    EXPECT_EQ(result->status, 89);
    ExpectSameValues(GridValues(*result), std::vector<double>(192, 0.0));
    EXPECT_EQ(GridValues(image), before);
    ExpectSameValues(GridNiftiDoubles(Path("run_unwarped1dim.nii"), 192),
                     std::vector<double>(192, 0.0));
    ExpectAmr("run_unwarped1dim.amr", 3);
    // No volume is processed, so no message boxes are shown.
    EXPECT_TRUE(Finish().boxes.empty());
    std::filesystem::remove(Path("run_unwarped1dim.nii"));
    std::filesystem::remove(Path("run_unwarped1dim.amr"));
  }
}

// Inputs both resamplers refuse: nothing written, the image untouched.
struct GridRefusal {
  // Each row changes one thing from an accepted call, which is status 89, an owned 6 x 8 x 2 map
  // and an owned image.
  const char* label;
  int status;
  bool mapview, imageview;
  int mapdims[3];
  bool logged;  // a map of another shape is named in the log
};
const GridRefusal kGridRefusals[] = {
    {"cancelled parameters", 91, false, false, {6, 8, 2}, false},
    {"map viewing another array", 89, true, false, {6, 8, 2}, false},
    {"image viewing another array", 89, false, true, {6, 8, 2}, false},
    {"map one column short", 89, false, false, {5, 8, 2}, true},
    {"map one row short", 89, false, false, {6, 7, 2}, true},
    {"map of one slice", 89, false, false, {6, 8, 1}, true},
    {"map larger", 89, false, false, {7, 8, 2}, true},
};

// Each refusal is run through both resamplers, with three pedir values per case.
TEST_F(GridUnwarp, RefusedInputs) {
  for (const bool interpolate : {false, true}) {
    for (const auto& c : kGridRefusals) {
      SCOPED_TRACE(testing::Message() << c.label << (interpolate ? ", interpolate1d" : ""));
      datahandler<double> image, map;
      GridImage(image, 6, 8, 2, 2, Path("img.nii"), [](std::int64_t v) { return double(v); });
      GridImage(map, c.mapdims[0], c.mapdims[1], c.mapdims[2], 1, Path("map.nii"),
                [](std::int64_t) { return 0.5; });
      // foreign is declared outside the if so that the array the map views stays alive for the
      // whole case.
      std::vector<double> foreign;
      if (c.mapview) {
        foreign = GridValues(map);
        map.viewdata(foreign.data());
      }
      std::vector<double> ownvalues = GridValues(image);
      if (c.imageview) image.viewdata(ownvalues.data());
      // image.data points at ownvalues in the view case, so the snapshot is taken through the
      // pointer rather than from ownvalues.
      const std::vector<double> before(image.data, image.data + image.nvox);
      const std::set<std::string> files = Written();
      for (int pedir : {1, 3, 5}) {
        fieldmapparams params = GridParams(pedir, c.status);
        if (interpolate) {
          EXPECT_FALSE(morvane::interpolate1d(&map, &image, &params));
        } else {
          auto result = morvane::unwarp1dim(&map, &image, &params);
          ASSERT_TRUE(result);
          // 94 is the status a refused unwarp1dim reports in its result.
          EXPECT_EQ(result->status, 94);
        }
      }
      EXPECT_EQ(std::vector<double>(image.data, image.data + image.nvox), before);
      EXPECT_EQ(Written(), files);
      const auto run = Finish();
      EXPECT_TRUE(run.boxes.empty());
      int mismatch = 0;
      for (const auto& line : run.log)
        if (line.find("does not match the image") != std::string::npos) ++mismatch;
      // Each of the three calls logs one line for a map of another shape, hence 3 lines.
      EXPECT_EQ(mismatch, c.logged ? 3 : 0);
    }
  }
}

// The value interpolate1d gives voxel (x, y, z) of a volume, computed here: along x and z the
// map's position clamped to the image (the voxel's own index when it is no finite number),
// along y the fraction alone with row 0 paired with itself.
long double GridShifted(const std::vector<double>& volume, const int d[3], int axis, int x, int y,
                        int z, double p) {
  // at reads one volume, x fastest.
  auto at = [&](int i, int j, int k) { return volume[std::size_t((k * d[1] + j) * d[0] + i)]; };
  if (axis == 1) {
    // Along y only the fraction of the map value counts; a value that is not finite gives f = 0,
    // that is, the row above.
    const long double f = std::isfinite(p) ? p - std::floor(p) : 0.0;
    return (1.0L - f) * at(x, std::max(y - 1, 0), z) + f * at(x, y, z);
  }
  const int along = axis == 0 ? x : z;
  const double last = d[axis] - 1;
  // Along x and z the position is clamped to the image: -7 becomes 0, 1e300 becomes the last
  // index, and NaN or infinity falls back to the voxel's own index.
  const double position = !std::isfinite(p) ? along : p < 0.0 ? 0.0 : p > last ? last : p;
  const int lo = int(std::floor(position)), hi = int(std::ceil(position));
  const long double f = position - lo;
  const long double low = axis == 0 ? at(lo, y, z) : at(x, y, lo);
  const long double high = axis == 0 ? at(hi, y, z) : at(x, y, hi);
  // When f is 0 the low voxel is returned alone. Example: position 2.25 on x gives 0.75 * at(2) +
  // 0.25 * at(3).
  return f == 0.0L ? low : (1.0L - f) * low + f * high;
}

TEST_F(GridUnwarp, InterpolateEveryVolumeInPlace) {
  const int d[3] = {5, 4, 3};
  const int n = 60, nt = 3;
  // Offsets from each voxel's own index: inside, between voxels, far outside, no number.
  const double offsets[] = {0.25,      -0.6, 1.5,  -7.0,   1e300, kGridNaN, kGridInf,
                            -kGridInf, 0.0,  2.75, -1e300, 3.0,   -0.999};
  for (int pedir = 1; pedir <= 6; ++pedir) {
    SCOPED_TRACE(pedir);
    const int axis = (pedir - 1) / 2;
    datahandler<double> image, map;
    GridImage(image, d[0], d[1], d[2], nt, Path("vols.nii"),
              [](std::int64_t v) { return std::cos(0.3 * double(v)) * 25.0 - 0.1 * double(v); });
    GridImage(map, d[0], d[1], d[2], 1, Path("pos.nii"), [&](std::int64_t v) {
      const int x = int(v % d[0]), y = int(v / d[0] % d[1]), z = int(v / (d[0] * d[1]));
      const int along[3] = {x, y, z};
      // The map holds an absolute position along the axis, the voxel's own index plus an offset,
      // not a displacement.
      return along[axis] + offsets[v % std::size(offsets)];
    });
    const std::vector<double> before = GridValues(image);
    std::vector<double> expected(before.size());
    for (int t = 0; t < nt; ++t) {
      // Every volume is resampled from its own original values with the same single-volume map.
      const std::vector<double> volume(before.begin() + t * n, before.begin() + (t + 1) * n);
      int v = 0;
      for (int z = 0; z < d[2]; ++z)
        for (int y = 0; y < d[1]; ++y)
          for (int x = 0; x < d[0]; ++x, ++v)
            expected[std::size_t(t * n + v)] =
                double(GridShifted(volume, d, axis, x, y, z, map.data[v]));
    }
    fieldmapparams params = GridParams(pedir);
    // interpolate1d returns a bool and overwrites every volume of the image in place.
    EXPECT_TRUE(morvane::interpolate1d(&map, &image, &params));
    ExpectSameValues(GridValues(image), expected);
    // The file holds the last volume's result.
    ExpectSameValues(GridNiftiDoubles(Path("vols_unwarped1dim.nii"), n),
                     std::vector<double>(expected.end() - n, expected.end()));
    ExpectAmr("vols_unwarped1dim.amr", d[2]);
    const auto run = Finish();
    std::vector<std::string> boxes;
    // Only the y direction shows message boxes, one pair per volume.
    if (axis == 1)
      for (int t = 0; t < nt; ++t) {
        boxes.push_back("Before setvol");
        boxes.push_back("After setvol");
      }
    EXPECT_EQ(run.boxes, boxes);
  }
}

TEST_F(GridUnwarp, InterpolateWithoutDirectionOrVolumesWritesZeros) {
  struct Case {
    int pedir, nt;
  };
  // pedir 0, 7 and -3 lie outside 1 to 6, and nt 0 with pedir 3 has no volume announced; all four
  // cases return true without changing the image.
  for (const Case c : {Case{0, 2}, Case{7, 1}, Case{-3, 1}, Case{3, 0}}) {
    SCOPED_TRACE(testing::Message() << c.pedir << " " << c.nt);
    datahandler<double> image, map;
    GridImage(image, 4, 4, 2, c.nt, Path("none.nii"), [](std::int64_t v) { return 1.0 + v; });
    GridImage(map, 4, 4, 2, 1, Path("map.nii"), [](std::int64_t) { return 2.5; });
    const std::vector<double> before = GridValues(image);
    fieldmapparams params = GridParams(c.pedir);
    EXPECT_TRUE(morvane::interpolate1d(&map, &image, &params));
    EXPECT_EQ(GridValues(image), before);
    ExpectSameValues(GridNiftiDoubles(Path("none_unwarped1dim.nii"), 32),
                     std::vector<double>(32, 0.0));
    // Zeros are still written to both files.
    ExpectAmr("none_unwarped1dim.amr", 2);
    std::filesystem::remove(Path("none_unwarped1dim.nii"));
    std::filesystem::remove(Path("none_unwarped1dim.amr"));
    // Finish is called to close the run, and its boxes are not checked here.
    Finish();
  }
}

TEST_F(GridUnwarp, MissingValuesAreRefused) {
  // A header that promises more than the arrays hold is never read past.
  datahandler<double> image, map;
  GridImage(image, 4, 4, 2, 2, Path("short.nii"), [](std::int64_t v) { return double(v); });
  GridImage(map, 4, 4, 2, 1, Path("map.nii"), [](std::int64_t) { return 1.0; });
  // nvox still holds two volumes, so nt = 3 announces one more volume than the array has.
  image.nt = 3;  // two volumes held
  fieldmapparams params = GridParams(1);
  EXPECT_FALSE(morvane::interpolate1d(&map, &image, &params));
  image.nt = 2;
  // The map is one voxel short of the 4 x 4 x 2 image.
  map.nvox = 31;
  EXPECT_FALSE(morvane::interpolate1d(&map, &image, &params));
  params.pedir = 3;
  EXPECT_EQ(morvane::unwarp1dim(&map, &image, &params)->status, 94);
  // Null inputs are refused too, and unwarp1dim still returns a result carrying status 94.
  EXPECT_EQ(morvane::unwarp1dim(&map, nullptr, &params)->status, 94);
  EXPECT_FALSE(morvane::interpolate1d(nullptr, &image, &params));
  // None of these refused calls writes a file.
  EXPECT_EQ(Written(), std::set<std::string>{});
}

}  // namespace
