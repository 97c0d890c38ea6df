// datahandler<T>: the one image type of the fieldmap plug-in, a 4-D array (x fastest, then
// y, z, t) with its dimensions, voxel sizes, an optional position, its name and a status.
//
// Ownership: the name and the position belong to the container (copied, never shared); the
// data array belongs to it only while `nodata` is false, so a container may also view an
// array it does not own (a NIfTI image's voxels, a host array) and then never frees it.
#pragma once

#include <complex>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mat44d.h"

namespace morvane {

// Status codes of the containers and the parameter records.
inline constexpr std::int32_t STATUS_VALID = 89;
inline constexpr std::int32_t STATUS_CANCELLED = 91;
inline constexpr std::int32_t STATUS_UNREADABLE = 92;
inline constexpr std::int32_t STATUS_FAILED = 94;

// The name of an image: at most 511 characters. A longer text is refused, never cut, so a
// derived file name can never silently lose its end.
class containername {
 public:
  static constexpr std::size_t kMaxLength = 511;

  // False (the name unchanged) when the text is longer than kMaxLength.
  bool assign(std::string_view text);
  void clear() { text_.clear(); }
  const std::string& str() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

template <typename T>
concept fieldmap_real = std::same_as<T, double> || std::same_as<T, float>;

template <typename T>
class datahandler {
 public:
  using value_type = T;

  datahandler() = default;
  datahandler(const datahandler&) = delete;
  datahandler& operator=(const datahandler&) = delete;
  datahandler(datahandler&& other) noexcept;
  datahandler& operator=(datahandler&& other) noexcept;
  // Frees `data` when the container owns it, then sets `nodata`.
  virtual ~datahandler();

  std::int64_t nx = 0;
  std::int64_t ny = 0;
  std::int64_t nz = 0;
  std::int64_t nt = 0;
  std::int64_t nvox = 0;
  std::int64_t bytespervalue = 2;
  float voxelsize[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  bool hasposition = false;
  std::int32_t coordsys = 0;
  mat44d position{};
  containername name;
  T* data = nullptr;
  bool nodata = true;
  char representation = 1;
  std::int32_t status = 0;

  // Data ownership. adoptdata takes ownership of the array (nodata false); viewdata points at
  // an array owned elsewhere (nodata true); both first release an array the container owns.
  void adoptdata(std::unique_ptr<T[]> values);
  void viewdata(T* values);
  void freedata();
  // A new zero-filled array of `count` values, owned by the container.
  void allocatedata(std::int64_t count);

  // Volume t (or slice z of volume 0) copied out or in, x fastest. An index outside the
  // image, or a container without data, copies nothing.
  void getvol(std::int64_t t, double* out) const requires std::same_as<T, double>;
  void setvol(std::int64_t t, const double* in) requires std::same_as<T, double>;
  void getslice(std::int64_t z, double* out) const requires std::same_as<T, double>;

  // "Values of <title>:" with maximum, minimum, range and mean (extremes measured from 0).
  std::string displayintensityvalues(const char* title) const requires fieldmap_real<T>;
  // The position, or a new identity when there is none.
  mat44d getposition() const requires fieldmap_real<T>;
  void setposition(int coordsystem, float m00, float m01, float m02, float m03, float m10,
                   float m11, float m12, float m13, float m20, float m21, float m22,
                   float m23) requires std::same_as<T, double>;
  // Header (dimensions, voxel sizes, position, name or "none") into dst; dst's status 89.
  void copyheader(datahandler<double>* dst) const requires std::same_as<T, double>;
  float getrange() const requires std::same_as<T, double>;
  float getmean() const requires std::same_as<T, double>;

  // Maps [min0, max0] of values[0..n) linearly onto [lo, lo + |lo| + hi], in place. A zero
  // range (all values 0) leaves the values unchanged.
  void scaleintensities_tormel(T* values, std::int64_t n, double lo,
                               double hi) const requires fieldmap_real<T>;
  // The same in single precision into a new array; the input stays unchanged.
  std::vector<float> scaleintensities_tormel(
      const float* values, std::int64_t n, float lo,
      float hi) const requires std::same_as<T, unsigned short>;
  // `data` mapped into out (nvox values) with the 1e-12 widened scale; false without data.
  bool scaleintensities_tormel2(T* out, double lo, double hi) const requires fieldmap_real<T>;

  // nvox values converted; zeros when there is no array to read (cast2float: also whenever
  // the container does not own its array, `nodata`).
  std::vector<double> cast2double() const requires(!std::same_as<T, std::complex<double>>);
  std::vector<float> cast2float() const
      requires(!std::same_as<T, std::complex<double>> && !std::same_as<T, float>);

  // Rescales values (nx*ny*nz*nt of them) to [lo, hi] and stores them truncated toward zero,
  // saturated to 0..65535 (NaN as 0), into the first nvox values of `data`; returns `data`.
  T* castfloat2native(const float* values, float lo,
                      float hi) requires std::same_as<T, unsigned short>;

  // Time-fastest data (representation 5) into one array per volume: out[t][v] = data[v*nt+t].
  void split(short** out, short datarepresentation) const requires std::same_as<T, short>;

  // Notation changes of complex pairs in place (full values); `representation` is the
  // caller's to set.
  bool rectangular2polar() requires std::same_as<T, std::complex<double>>;
  bool polar2rectangular() requires std::same_as<T, std::complex<double>>;
};

// The eight instances (their members are defined in datahandler.cpp): double, float, short,
// std::complex<double>, unsigned char, unsigned short, std::int32_t and unsigned int. NIfTI's
// signed 32-bit type is held as std::int32_t (a `long` would be 64-bit on this platform and read
// past the image's voxels).

}  // namespace morvane
