// Grid-based one-dimensional unwarping of the toolbox.
#include "gridunwarp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "niftitoolbox.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

// Shape of a three-dimensional grid; a count() of 0 marks dimensions that are unusable.
struct gridshape {
  std::int64_t nx = 0, ny = 0, nz = 0;
  std::int64_t count() const { return nx * ny * nz; }
};

// Null dims, or any dimension below 1, gives the all-zero shape, never a partly filled one.
gridshape shapeof(int const dims[3]) {
  gridshape s;
  if (dims == nullptr || dims[0] < 1 || dims[1] < 1 || dims[2] < 1) return s;
  s.nx = dims[0];
  s.ny = dims[1];
  s.nz = dims[2];
  return s;
}

// Voxel-centre coordinates along one axis, in single precision as the grids define them.
std::vector<float> centres(std::int64_t d, float fov) {
  std::vector<float> c(static_cast<std::size_t>(d));
  const float step = fov / static_cast<float>(d);
  for (std::int64_t i = 0; i < d; ++i)
    c[static_cast<std::size_t>(i)] = (static_cast<float>(i) + 0.5f) * step - fov / 2.0f;
  return c;
}

// 0, 1 or 2 for x, y, z; -1 for a direction outside 1..6.
int axisof(int direction) {
  // Directions come in pairs per axis: 1 and 2 give x, 3 and 4 give y, 5 and 6 give z.
  return direction >= 1 && direction <= 6 ? (direction - 1) / 2 : -1;
}

bool holdsvalues(const datahandler<double>* image, std::int64_t values) {
  return image->data != nullptr && values > 0 && image->nvox >= values;
}

// Whether a resampler may run: valid parameters, inputs that own their data, and a map of the
// image's shape (else logged: the map would be read outside its array).
bool usableinputs(const datahandler<double>* map, const datahandler<double>* image,
                  const fieldmapparams* params) {
  // The size comparison runs only after the validity checks pass, so the log is written only for a
  // real shape mismatch.
  if (params == nullptr || params->status != STATUS_VALID || map == nullptr || image == nullptr ||
      map->nodata || image->nodata)
    return false;
  if (map->nx != image->nx || map->ny != image->ny || map->nz != image->nz) {
    zrLogText(formattext("The map (%lld x %lld x %lld) does not match the image (%lld x %lld x "
                         "%lld): nothing is unwarped.",
                         static_cast<long long>(map->nx), static_cast<long long>(map->ny),
                         static_cast<long long>(map->nz), static_cast<long long>(image->nx),
                         static_cast<long long>(image->ny), static_cast<long long>(image->nz))
                  .c_str());
    return false;
  }
  return true;
}

// Whether the map holds a whole volume and the image `volumes` of them (logged when not).
bool holdsdata(const datahandler<double>* map, const datahandler<double>* image,
               std::int64_t volumes) {
  // One volume is nx*ny*nz of the image. The map needs that many values and the image that many
  // times volumes; for example 64x64x30 with 10 volumes needs 122880 and 1228800.
  const std::int64_t n = image->nx * image->ny * image->nz;
  if (n > 0 && holdsvalues(map, n) && holdsvalues(image, n * volumes)) return true;
  zrLogText("The map or the image holds fewer values than its header says: nothing is unwarped.");
  return false;
}

// One volume with the image's header and no values yet.
std::unique_ptr<datahandler<double>> volumeheader(const datahandler<double>& image) {
  // nt is set to 1 and nvox to one volume, so the result always describes a single volume whatever
  // the image's nt is.
  auto result = std::make_unique<datahandler<double>>();
  image.copyheader(result.get());
  result->nt = 1;
  result->nvox = image.nx * image.ny * image.nz;
  return result;
}

void writeunwarped(datahandler<double>* result) {
  writedouble2nii(result, kUnwarpedSuffix);
  save2amr(result, kUnwarpedSuffix);
}

// The fraction of a shifted position; a position that is not finite has none.
double fractionof(double position) {
  // The fraction counts up from the floor: 3.25 gives 0.25, and -0.25 gives 0.75.
  return std::isfinite(position) ? position - std::floor(position) : 0.0;
}

}  // namespace

void getGrid3D(int const dims[3], float const fov[3], double* grid) {
  getGrid3DwithPixshiftmap(dims, fov, grid, nullptr);
}

// grid must hold three planes of n doubles: x coordinates, then y, then z, for voxels in x-fastest
// order. When pixshift (n values) is given, the y plane is moved down by it: centre 25 with shift
// 1.5 gives 23.5.
void getGrid3DwithPixshiftmap(int const dims[3], float const fov[3], double* grid,
                              double* pixshift) {
  const gridshape s = shapeof(dims);
  if (s.count() == 0 || fov == nullptr || grid == nullptr) return;
  const std::vector<float> cx = centres(s.nx, fov[0]), cy = centres(s.ny, fov[1]),
                           cz = centres(s.nz, fov[2]);
  const std::int64_t n = s.count();
  std::int64_t v = 0;
  for (std::int64_t k = 0; k < s.nz; ++k)
    for (std::int64_t j = 0; j < s.ny; ++j)
      for (std::int64_t i = 0; i < s.nx; ++i, ++v) {
        grid[v] = cx[static_cast<std::size_t>(i)];
        grid[n + v] = cy[static_cast<std::size_t>(j)] - (pixshift != nullptr ? pixshift[v] : 0.0);
        grid[2 * n + v] = cz[static_cast<std::size_t>(k)];
      }
}

// Writes one axis's centre for each voxel. The result is false only for an unknown direction;
// unusable dims or null pointers write nothing and still return true.
bool getgrid1coordinate(int const dims[3], float const fov[3], float* out, int direction) {
  const int axis = axisof(direction);
  if (axis < 0) return false;
  const gridshape s = shapeof(dims);
  if (s.count() == 0 || fov == nullptr || out == nullptr) return true;
  const std::int64_t length = axis == 0 ? s.nx : (axis == 1 ? s.ny : s.nz);
  const std::vector<float> c = centres(length, fov[axis]);
  std::int64_t v = 0;
  for (std::int64_t k = 0; k < s.nz; ++k)
    for (std::int64_t j = 0; j < s.ny; ++j)
      for (std::int64_t i = 0; i < s.nx; ++i, ++v)
        out[v] = c[static_cast<std::size_t>(axis == 0 ? i : (axis == 1 ? j : k))];
  return true;
}

// Turns physical points, given as three planes of n values, into fractional indices by inverting
// centres(): (point + fov/2)/step - 0.5. For example -75 with fov 200 over 4 voxels gives 25/50 -
// 0.5 = 0. The values are then interpolated there.
void evaluateGrid3D(int const dims[3], float const fov[3], double* values, int n, double* points,
                    double* out) {
  const gridshape s = shapeof(dims);
  if (n < 1 || fov == nullptr || points == nullptr || out == nullptr) return;
  if (s.count() == 0) {
    // Unusable dims give all zeros rather than leaving out untouched.
    std::fill(out, out + n, 0.0);
    return;
  }
  const std::int64_t d[3] = {s.nx, s.ny, s.nz};
  std::vector<double> indices(static_cast<std::size_t>(3) * static_cast<std::size_t>(n));
  for (int a = 0; a < 3; ++a) {
    const double f = fov[a];
    const double step = f / static_cast<double>(d[a]);
    for (int p = 0; p < n; ++p) {
      const std::size_t at =
          static_cast<std::size_t>(a) * static_cast<std::size_t>(n) + static_cast<std::size_t>(p);
      indices[at] = (points[at] + f / 2.0) / step - 0.5;
    }
  }
  linearInterpolation3D(dims, values, n, indices.data(), out);
}

// Trilinear interpolation on a grid stored x fastest. Points on the border, outside the grid or
// NaN get 0.
void linearInterpolation3D(int const dims[3], double* values, int n, double* indices, double* out) {
  if (n < 1 || indices == nullptr || out == nullptr) return;
  const gridshape s = shapeof(dims);
  const double* ix = indices;
  const double* iy = indices + n;
  const double* iz = indices + 2 * static_cast<std::int64_t>(n);
  const std::int64_t plane = s.nx * s.ny;
  for (int p = 0; p < n; ++p) {
    out[p] = 0.0;
    // Strictly inside: NaN fails these comparisons too, and both neighbours exist.
    if (values == nullptr || !(ix[p] > 0.0 && ix[p] < static_cast<double>(s.nx - 1)) ||
        !(iy[p] > 0.0 && iy[p] < static_cast<double>(s.ny - 1)) ||
        !(iz[p] > 0.0 && iz[p] < static_cast<double>(s.nz - 1)))
      continue;
    const double x0 = std::floor(ix[p]), y0 = std::floor(iy[p]), z0 = std::floor(iz[p]);
    // Index 2.25 gives x0 = 2 and fx = 0.25; the fractions are rounded through float before use.
    const double fx = static_cast<float>(ix[p] - x0), fy = static_cast<float>(iy[p] - y0),
                 fz = static_cast<float>(iz[p] - z0);
    // The cell's low corner. +1, +nx and +plane reach the x, y and z neighbours, and the strict
    // bounds above keep x0 + 1 <= nx - 1 along each axis.
    const std::int64_t base = static_cast<std::int64_t>(z0) * plane +
                              static_cast<std::int64_t>(y0) * s.nx + static_cast<std::int64_t>(x0);
    const double* c = values + base;
    const double front = (1.0 - fy) * ((1.0 - fx) * c[0] + fx * c[1]) +
                         fy * ((1.0 - fx) * c[s.nx] + fx * c[s.nx + 1]);
    const double back = (1.0 - fy) * ((1.0 - fx) * c[plane] + fx * c[plane + 1]) +
                        fy * ((1.0 - fx) * c[plane + s.nx] + fx * c[plane + s.nx + 1]);
    out[p] = (1.0 - fz) * front + fz * back;
  }
}

// grid receives three float planes of n values. Each plane holds the voxel index along its axis,
// except the phase-encoding axis, which takes the map's value. Without params or with an unknown
// direction, all three planes hold plain indices.
void datahandlergrid2gridkevo(datahandler<double>* map, float* grid, fieldmapparams* params) {
  if (map == nullptr || grid == nullptr || map->nx < 1 || map->ny < 1 || map->nz < 1) return;
  const std::int64_t n = map->nx * map->ny * map->nz;
  if (map->data == nullptr || map->nvox < n) return;
  const int axis = axisof(params != nullptr ? params->pedir : 0);
  std::int64_t v = 0;
  for (std::int64_t k = 0; k < map->nz; ++k)
    for (std::int64_t j = 0; j < map->ny; ++j)
      for (std::int64_t i = 0; i < map->nx; ++i, ++v) {
        const std::int64_t index[3] = {i, j, k};
        for (int a = 0; a < 3; ++a)
          grid[a * n + v] =
              a == axis ? static_cast<float>(map->data[v]) : static_cast<float>(index[a]);
      }
}

// Always returns a one-volume container. Missing or mismatched inputs give a failed status; a
// direction other than 3 or 4 gives zeros. Otherwise the values come from shifted rows, and the
// result also replaces volume 0 of the image.
std::unique_ptr<datahandler<double>> unwarp1dim(datahandler<double>* map,
                                                datahandler<double>* image,
                                                fieldmapparams* params) {
  if (image == nullptr) {
    auto none = std::make_unique<datahandler<double>>();
    none->status = STATUS_FAILED;
    return none;
  }
  auto result = volumeheader(*image);
  // The zero volume is made only once the inputs are known to hold a volume of that size.
  if (!usableinputs(map, image, params) || !holdsdata(map, image, 1)) {
    result->status = STATUS_FAILED;
    return result;
  }
  result->allocatedata(result->nvox);
  // For any other direction the zero volume is written out as the result.
  if (params->pedir != 3 && params->pedir != 4) {
    writeunwarped(result.get());
    return result;
  }

  const std::int64_t nx = image->nx, ny = image->ny, nz = image->nz;
  // Only rows 3 through ny-4 are computed, and the other rows stay 0. Each computed row pairs with
  // the row before it, v - nx, which exists since y is at least 3.
  for (std::int64_t z = 0; z < nz; ++z)
    for (std::int64_t y = 3; y <= ny - 4; ++y)
      for (std::int64_t x = 0; x < nx; ++x) {
        const std::int64_t v = (z * ny + y) * nx + x;
        double s = map->data[v];
        // A positive shift is divided by 1000; zero or negative shifts are used as they stand.
        if (s > 0.0) s /= 1000.0;
        // Only the fraction of y + shift weights the two rows: y = 5 with shift 2.3 gives f = 0.3,
        // so 0.7 of row 4 plus 0.3 of row 5.
        const double f = fractionof(s + static_cast<double>(y));
        result->data[v] = (1.0 - f) * image->data[v - nx] + f * image->data[v];
      }

  zrMessageBox("Before setvol");
  image->setvol(0, result->data);
  zrMessageBox("After setvol");
  writeunwarped(result.get());
  return result;
}

// Resamples every volume along the phase-encoding axis, with the one-volume map serving all of
// them. The result is false only for missing or mismatched inputs.
bool interpolate1d(datahandler<double>* map, datahandler<double>* image, fieldmapparams* params) {
  if (image == nullptr) return false;
  if (!usableinputs(map, image, params) ||
      !holdsdata(map, image, std::max<std::int64_t>(image->nt, 1)))
    return false;
  auto result = volumeheader(*image);
  result->allocatedata(result->nvox);
  const int axis = axisof(params->pedir);
  // An unknown direction, or an image with no volumes, writes the zero volume and still reports
  // true.
  if (axis < 0 || image->nt < 1) {
    writeunwarped(result.get());
    return true;
  }

  const std::int64_t nx = image->nx, ny = image->ny, nz = image->nz, n = nx * ny * nz;
  const std::int64_t length = axis == 0 ? nx : (axis == 1 ? ny : nz);
  // In the x-fastest layout the stride is 1 for x, nx for y and nx*ny for z.
  const std::int64_t stride = axis == 0 ? 1 : (axis == 1 ? nx : nx * ny);
  const double last = static_cast<double>(length - 1);
  // One buffer is reused for every volume, so after the loop the result holds the last volume's
  // values.
  double* out = result->data;
  for (std::int64_t t = 0; t < image->nt; ++t) {
    const double* in = image->data + t * n;
    std::int64_t v = 0;
    for (std::int64_t z = 0; z < nz; ++z)
      for (std::int64_t y = 0; y < ny; ++y)
        for (std::int64_t x = 0; x < nx; ++x, ++v) {
          // For x and z the map value is an absolute position along the line; for y only its
          // fraction is used.
          const double p = map->data[v];
          if (axis == 1) {
            // Only the fraction moves the value; the first row pairs with itself.
            const double f = fractionof(p);
            const std::int64_t previous = y > 0 ? v - nx : v;
            out[v] = (1.0 - f) * in[previous] + f * in[v];
            continue;
          }
          // base is the voxel at position 0 of this line, and along is where v sits on it.
          const std::int64_t along = axis == 0 ? x : z;
          // Clamped while still floating point, so no position becomes an index outside.
          const double position =
              std::isfinite(p) ? std::clamp(p, 0.0, last) : static_cast<double>(along);
          const double below = std::floor(position);
          const double f = position - below;
          const std::int64_t base = v - along * stride;
          const double lower = in[base + static_cast<std::int64_t>(below) * stride];
          // An exact index takes that value alone, so ceil is only used when it names a real
          // neighbour.
          out[v] = f == 0.0
                       ? lower
                       : (1.0 - f) * lower +
                             f * in[base + static_cast<std::int64_t>(std::ceil(position)) * stride];
        }
    if (axis == 1) zrMessageBox("Before setvol");
    // Each volume's output is handed to setvol as volume t of the image before the buffer is
    // reused.
    image->setvol(t, out);
    if (axis == 1) zrMessageBox("After setvol");
  }
  writeunwarped(result.get());
  return true;
}

}  // namespace morvane
