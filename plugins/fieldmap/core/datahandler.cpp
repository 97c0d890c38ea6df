// The image container's members. Definitions live here, with one explicit instantiation per
// element type, so the header stays light for the many units that include it.
#include "datahandler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "fieldmaptext.h"

namespace morvane {

// Accepts text of up to kMaxLength characters and refuses anything longer without touching the
// stored name: 511 characters are stored, 512 return false with the old name kept. An empty text
// is accepted and empties the name.
bool containername::assign(std::string_view text) {
  if (text.size() > kMaxLength) return false;
  text_.assign(text);
  return true;
}

namespace {

// Running extremes that start at 0, so all-positive data have minimum 0 and all-negative
// data maximum 0.
template <typename V>
struct extremes0 {
  // Both extremes start at 0 rather than at the first value, so {-5, -2} gives max0 0 and min0 -5.
  // Callers take the range as |min0| + max0, which here is 5.
  double max0 = 0.0;
  double min0 = 0.0;
};

// A single pass that converts each value to double. n of 0 or less reads nothing and gives {0, 0},
// which is why callers pass 0 when `data` is null.
template <typename V>
extremes0<V> measure(const V* values, std::int64_t n) {
  extremes0<V> e;
  for (std::int64_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(values[i]);
    if (v > e.max0) e.max0 = v;
    if (v < e.min0) e.min0 = v;
  }
  return e;
}

// Clamps a negative count to 0, so a bad nvox turns loops into no-ops and allocations into empty
// arrays instead of becoming a huge size_t.
std::int64_t count(std::int64_t n) {
  return n > 0 ? n : 0;
}

}  // namespace

// Delegates to the move assignment. The members start at their defaults (data null, nodata true),
// so its freedata call releases nothing.
template <typename T>
datahandler<T>::datahandler(datahandler&& other) noexcept {
  *this = std::move(other);
}

template <typename T>
datahandler<T>& datahandler<T>::operator=(datahandler&& other) noexcept {
  // Without this guard, a self-move would free an owned array and then take the freed pointer
  // back.
  if (this == &other) return *this;
  // Releases an array this container owns before taking the other's, so that array is not leaked.
  freedata();
  nx = other.nx;
  ny = other.ny;
  nz = other.nz;
  nt = other.nt;
  nvox = other.nvox;
  bytespervalue = other.bytespervalue;
  std::copy(std::begin(other.voxelsize), std::end(other.voxelsize), voxelsize);
  hasposition = other.hasposition;
  coordsys = other.coordsys;
  position = other.position;
  name = std::move(other.name);
  // The pointer and the ownership flag move together, and `other` is left with no data and nodata
  // true, so its destructor cannot delete the array this container now holds.
  data = std::exchange(other.data, nullptr);
  nodata = std::exchange(other.nodata, true);
  representation = other.representation;
  status = other.status;
  return *this;
}

template <typename T>
datahandler<T>::~datahandler() {
  freedata();
}

// Deletes only an owned array, then leaves the container empty and not owning, so calling it again
// does nothing.
template <typename T>
void datahandler<T>::freedata() {
  if (!nodata) delete[] data;
  data = nullptr;
  nodata = true;
}

template <typename T>
void datahandler<T>::adoptdata(std::unique_ptr<T[]> values) {
  freedata();
  data = values.release();
  // Adopting a null pointer leaves the container with no data (nodata true) rather than claiming
  // ownership of nothing.
  nodata = data == nullptr;
}

// The array stays owned elsewhere, and it must outlive every use through this container, because
// neither freedata nor the destructor deletes it.
template <typename T>
void datahandler<T>::viewdata(T* values) {
  freedata();
  data = values;
  nodata = true;
}

template <typename T>
void datahandler<T>::allocatedata(std::int64_t n) {
  // The trailing () value-initialises, so every element starts at zero. A negative n becomes a
  // zero-length array, which the container still owns.
  adoptdata(std::unique_ptr<T[]>(new T[static_cast<std::size_t>(count(n))]()));
}

// Volume t starts at t * n, with n = nx*ny*nz. For nx=2, ny=3, nz=4, n is 24, so voxel (1,2,3) of
// volume 1 is data[24 + (3*3+2)*2+1] = data[47]. `out` must hold n values.
template <typename T>
void datahandler<T>::getvol(std::int64_t t, double* out) const requires std::same_as<T, double> {
  if (data == nullptr || out == nullptr || t < 0 || t >= nt) return;
  const std::int64_t n = nx * ny * nz;
  for (std::int64_t z = 0; z < nz; ++z)
    for (std::int64_t y = 0; y < ny; ++y)
      for (std::int64_t x = 0; x < nx; ++x) {
        const std::int64_t inVolume = (z * ny + y) * nx + x;
        out[inVolume] = data[t * n + inVolume];
      }
}

// The mirror of getvol: `in` must hold nx*ny*nz values, and they overwrite volume t only.
template <typename T>
void datahandler<T>::setvol(std::int64_t t, const double* in) requires std::same_as<T, double> {
  if (data == nullptr || in == nullptr || t < 0 || t >= nt) return;
  const std::int64_t n = nx * ny * nz;
  for (std::int64_t z = 0; z < nz; ++z)
    for (std::int64_t y = 0; y < ny; ++y)
      for (std::int64_t x = 0; x < nx; ++x) {
        const std::int64_t inVolume = (z * ny + y) * nx + x;
        data[t * n + inVolume] = in[inVolume];
      }
}

// Always reads from volume 0, so `out` needs nx*ny values. nt below 1 counts as no volume.
template <typename T>
void datahandler<T>::getslice(std::int64_t z, double* out) const requires std::same_as<T, double> {
  if (data == nullptr || out == nullptr || z < 0 || z >= nz || nt < 1) return;
  for (std::int64_t y = 0; y < ny; ++y)
    for (std::int64_t x = 0; x < nx; ++x) out[y * nx + x] = data[(z * ny + y) * nx + x];
}

// Range is |min0| + max0, so {-3, 5} reports range 8. The mean divides by nvox even when `data` is
// null, so null data with a positive nvox reports 0.
template <typename T>
std::string datahandler<T>::displayintensityvalues(const char* title) const requires
    fieldmap_real<T> {
  const std::int64_t n = data ? count(nvox) : 0;
  const auto e = measure(data, n);
  double sum = 0.0;
  for (std::int64_t i = 0; i < n; ++i) sum += static_cast<double>(data[i]);
  // nvox = 0 gives 0/0, not a number, as the summary always has.
  const double mean = sum / static_cast<double>(nvox);
  return formattext("Values of %s:\n\tMaximum: %lf\n\tMinimum: %lf\n\tRange: %lf\n\tMean: %lf",
                    title ? title : "", e.max0, e.min0, std::fabs(e.min0) + e.max0, mean);
}

// Without a stored position, returns a fresh identity by setting elements 0, 5, 10 and 15 of the
// row-major 4x4 matrix.
template <typename T>
mat44d datahandler<T>::getposition() const requires fieldmap_real<T> {
  if (hasposition) return position;
  mat44d eye{};
  for (int i = 0; i < 4; ++i) eye[4 * i + i] = 1.0;
  return eye;
}

// The twelve floats fill the first three rows and the bottom row is fixed at 0 0 0 1. hasposition
// makes getposition return this matrix from then on.
template <typename T>
void datahandler<T>::setposition(int coordsystem, float m00, float m01, float m02, float m03,
                                 float m10, float m11, float m12, float m13, float m20, float m21,
                                 float m22, float m23) requires std::same_as<T, double> {
  position = {m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, 0.0, 0.0, 0.0, 1.0};
  coordsys = coordsystem;
  hasposition = true;
}

// Copies geometry only. The data array is not touched, and when the source has no position, dst
// keeps whatever position it had.
template <typename T>
void datahandler<T>::copyheader(datahandler<double>* dst) const requires std::same_as<T, double> {
  if (dst == nullptr) return;
  dst->nx = nx;
  dst->ny = ny;
  dst->nz = nz;
  dst->nt = nt;
  dst->nvox = nvox;
  dst->bytespervalue = bytespervalue;
  std::copy(std::begin(voxelsize), std::end(voxelsize), dst->voxelsize);
  if (hasposition) {
    dst->position = position;
    dst->coordsys = coordsys;
    dst->hasposition = true;
  }
  // Both names are bounded alike, so the copy always fits.
  dst->name.assign(name.empty() ? std::string_view("none") : std::string_view(name.str()));
  dst->status = STATUS_VALID;
}

// Uses the same from-zero extremes as displayintensityvalues, so all-positive data {2, 9} give 9,
// not 7. Null data give 0.
template <typename T>
float datahandler<T>::getrange() const requires std::same_as<T, double> {
  const auto e = measure(data, data ? count(nvox) : 0);
  return static_cast<float>(std::fabs(e.min0) + e.max0);
}

// Divides by nvox even when `data` is null. nvox of 0 yields 0.0f/0.0f, which is NaN.
template <typename T>
float datahandler<T>::getmean() const requires std::same_as<T, double> {
  const std::int64_t n = data ? count(nvox) : 0;
  // One value at a time in single precision, each step rounded to float.
  float sum = 0.0f;
  for (std::int64_t i = 0; i < n; ++i) sum = sum + static_cast<float>(data[i]);
  return sum / static_cast<float>(nvox);
}

// With lo 0 and hi 100, {-50, 50} has min0 -50 and range 100, so -50 maps to 0 and 50 to 100. The
// top is lo + |lo| + hi, so lo 10 and hi 20 give [10, 40].
template <typename T>
void datahandler<T>::scaleintensities_tormel(T* values, std::int64_t n, double lo,
                                             double hi) const requires fieldmap_real<T> {
  if (values == nullptr || n <= 0) return;
  const auto e = measure(values, n);
  const double range = e.max0 + std::fabs(e.min0);
  // All zeros: no range to map; the image stays zero instead of becoming NaN.
  if (range == 0.0) return;
  // lo + (v - min0) * span / range: the same map as v * scale + (lo - min0 * scale), evaluated
  // so that a value halfway lands exactly halfway (100 of 0..200 on 0..255 gives 127.5).
  const double span = std::fabs(lo) + hi;
  for (std::int64_t i = 0; i < n; ++i)
    values[i] = static_cast<T>(lo + (static_cast<double>(values[i]) - e.min0) * span / range);
}

// Same map as the double overload, but every step is done in float on a copy. n of 0 or less, or
// null values, gives an empty vector.
template <typename T>
std::vector<float> datahandler<T>::scaleintensities_tormel(
    const float* values, std::int64_t n, float lo,
    float hi) const requires std::same_as<T, unsigned short> {
  if (values == nullptr || n <= 0) return {};
  std::vector<float> out(values, values + n);
  float max0 = 0.0f, min0 = 0.0f;
  for (float v : out) {
    if (v > max0) max0 = v;
    if (v < min0) min0 = v;
  }
  const float range = max0 + std::fabs(min0);
  if (range == 0.0f) return out;
  const float span = std::fabs(lo) + hi;
  for (float& v : out) v = lo + (v - min0) * span / range;
  return out;
}

// Refuses a container that does not own its array (nodata true), even if `data` points at a viewed
// array. The 1e-12 added to span lets the top value land marginally above lo + |lo| + hi.
template <typename T>
bool datahandler<T>::scaleintensities_tormel2(T* out, double lo,
                                              double hi) const requires fieldmap_real<T> {
  if (nodata) return false;
  const std::int64_t n = data ? count(nvox) : 0;
  if (n > 0 && out == nullptr) return false;
  const auto e = measure(data, n);
  const double range = e.max0 + std::fabs(e.min0);
  if (range == 0.0) {
    // When there is no range, the values are copied unchanged. With n of 0, a null `out` copies
    // nothing.
    std::copy(data, data + n, out);
    return true;
  }
  const double span = std::fabs(lo) + hi + 1e-12;
  for (std::int64_t i = 0; i < n; ++i)
    out[i] = static_cast<T>(lo + (static_cast<double>(data[i]) - e.min0) * span / range);
  return true;
}

template <typename T>
std::vector<double> datahandler<T>::cast2double() const
    requires(!std::same_as<T, std::complex<double>>) {
  // Checks only `data`, not `nodata`, so a viewed array such as a host's voxels is converted, as
  // getvmrdata relies on. Null data give nvox zeros.
  if (data == nullptr) return std::vector<double>(static_cast<std::size_t>(count(nvox)), 0.0);
  return std::vector<double>(data, data + count(nvox));
}

template <typename T>
std::vector<float> datahandler<T>::cast2float() const
    requires(!std::same_as<T, std::complex<double>> && !std::same_as<T, float>) {
  // Unlike cast2double, any array the container does not own yields zeros, even when `data` points
  // at real values.
  if (nodata || data == nullptr)
    return std::vector<float>(static_cast<std::size_t>(count(nvox)), 0.0f);
  return std::vector<float>(data, data + count(nvox));
}

// Scales nx*ny*nz*nt inputs but writes at most nvox of them. After truncation, 65535.7 stores
// 65535, -0.5 stores 0 and 70000 stores 65535.
template <typename T>
T* datahandler<T>::castfloat2native(const float* values, float lo,
                                    float hi) requires std::same_as<T, unsigned short> {
  if (values == nullptr || data == nullptr) return data;
  const std::vector<float> scaled = scaleintensities_tormel(values, nx * ny * nz * nt, lo, hi);
  const std::int64_t n = std::min<std::int64_t>(count(nvox), std::ssize(scaled));
  for (std::int64_t i = 0; i < n; ++i) {
    const float v = std::trunc(scaled[static_cast<std::size_t>(i)]);
    // Saturate instead of wrapping; NaN stores 0.
    data[i] = std::isnan(v) ? 0 : v <= 0.0f ? 0 : v >= 65535.0f ? 65535 : static_cast<T>(v);
  }
  return data;
}

// `out` must hold nt arrays of nx*ny*nz shorts. With nt 3, voxel 2's values data[6..8] go to
// out[0][2], out[1][2] and out[2][2].
template <typename T>
void datahandler<T>::split(short** out,
                           short datarepresentation) const requires std::same_as<T, short> {
  // 5: DATA_REPRESENTATION_TIME_SPACE, the values of one voxel stored together.
  if (datarepresentation != 5 || out == nullptr || data == nullptr) return;
  const std::int64_t voxels = nx * ny * nz;
  if (voxels <= 0 || nt <= 0) return;
  for (std::int64_t v = 0; v < voxels; ++v)
    for (std::int64_t t = 0; t < nt; ++t) out[t][v] = data[v * nt + t];
}

// Acts only when representation is the character '0'; any other value returns true untouched. The
// flag is not updated here, so a second call converts again. For example, (3, 4) becomes (5,
// atan2(4, 3)).
template <typename T>
bool datahandler<T>::rectangular2polar() requires std::same_as<T, std::complex<double>> {
  if (representation != '0' || data == nullptr) return true;
  for (std::int64_t i = 0; i < count(nvox); ++i) {
    const double re = data[i].real(), im = data[i].imag();
    data[i] = T(std::hypot(re, im), std::atan2(im, re));
  }
  return true;
}

// The real part is read as magnitude and the imaginary part as angle, so (5, atan2(4, 3)) returns
// to about (3, 4). It acts only when representation is the character '1'.
template <typename T>
bool datahandler<T>::polar2rectangular() requires std::same_as<T, std::complex<double>> {
  if (representation != '1' || data == nullptr) return true;
  for (std::int64_t i = 0; i < count(nvox); ++i) {
    const double r = data[i].real(), phi = data[i].imag();
    data[i] = T(r * std::cos(phi), r * std::sin(phi));
  }
  return true;
}

// Each instance's members, one by one: an instance has only the members its element type
// admits (a whole-class instantiation would, with some compilers, try the others too).
#define MORVANE_DATAHANDLER_BASE(T)                                              \
  template datahandler<T>::datahandler(datahandler<T>&&) noexcept;               \
  template datahandler<T>& datahandler<T>::operator=(datahandler<T>&&) noexcept; \
  template datahandler<T>::~datahandler();                                       \
  template void datahandler<T>::adoptdata(std::unique_ptr<T[]>);                 \
  template void datahandler<T>::viewdata(T*);                                    \
  template void datahandler<T>::freedata();                                      \
  template void datahandler<T>::allocatedata(std::int64_t);
// Not used for float, whose cast2float is excluded by its requires clause. Float gets only
// cast2double, listed separately.
#define MORVANE_DATAHANDLER_CASTS(T)                                \
  template std::vector<double> datahandler<T>::cast2double() const; \
  template std::vector<float> datahandler<T>::cast2float() const;
// Used only for double and float, the two types that satisfy fieldmap_real.
#define MORVANE_DATAHANDLER_REAL(T)                                                              \
  template std::string datahandler<T>::displayintensityvalues(const char*) const;                \
  template mat44d datahandler<T>::getposition() const;                                           \
  template void datahandler<T>::scaleintensities_tormel(T*, std::int64_t, double, double) const; \
  template bool datahandler<T>::scaleintensities_tormel2(T*, double, double) const;

// Double takes every member except split, the unsigned short overload and castfloat2native, and
// the complex notation changes.
MORVANE_DATAHANDLER_BASE(double)
MORVANE_DATAHANDLER_CASTS(double)
MORVANE_DATAHANDLER_REAL(double)
template void datahandler<double>::getvol(std::int64_t, double*) const;
template void datahandler<double>::setvol(std::int64_t, const double*);
template void datahandler<double>::getslice(std::int64_t, double*) const;
template void datahandler<double>::setposition(int, float, float, float, float, float, float, float,
                                               float, float, float, float, float);
template void datahandler<double>::copyheader(datahandler<double>*) const;
template float datahandler<double>::getrange() const;
template float datahandler<double>::getmean() const;

MORVANE_DATAHANDLER_BASE(float)
MORVANE_DATAHANDLER_REAL(float)
template std::vector<double> datahandler<float>::cast2double() const;

MORVANE_DATAHANDLER_BASE(short)
MORVANE_DATAHANDLER_CASTS(short)
template void datahandler<short>::split(short**, short) const;

// Complex gets no casts, since both cast members exclude std::complex<double>.
MORVANE_DATAHANDLER_BASE(std::complex<double>)
template bool datahandler<std::complex<double>>::rectangular2polar();
template bool datahandler<std::complex<double>>::polar2rectangular();

MORVANE_DATAHANDLER_BASE(unsigned short)
MORVANE_DATAHANDLER_CASTS(unsigned short)
template std::vector<float> datahandler<unsigned short>::scaleintensities_tormel(const float*,
                                                                                 std::int64_t,
                                                                                 float,
                                                                                 float) const;
template unsigned short* datahandler<unsigned short>::castfloat2native(const float*, float, float);

// These element types get only ownership and the two casts; none of the statistics or scaling
// members exist for them.
MORVANE_DATAHANDLER_BASE(unsigned char)
MORVANE_DATAHANDLER_CASTS(unsigned char)
MORVANE_DATAHANDLER_BASE(std::int32_t)
MORVANE_DATAHANDLER_CASTS(std::int32_t)
MORVANE_DATAHANDLER_BASE(unsigned int)
MORVANE_DATAHANDLER_CASTS(unsigned int)

}  // namespace morvane
