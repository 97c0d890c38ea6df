// Three-dimensional voxel arrays: x fastest, then y, then z, in one owned contiguous block.
// Element access has explicit border rules (zero outside, mirrored, trilinear with zero
// outside); arithmetic is element-wise and never checks the other operand's size.
//
// Instantiated for float, double, unsigned char and unsigned short. The integer types wrap
// in their arithmetic and interpolate to the lower-corner neighbour (their weights truncate to
// 0 and 1).
#pragma once

#include <cmath>
#include <cstdint>
#include <glm/vec3.hpp>
#include <iosfwd>
#include <memory>
#include <utility>

#include "sizes.h"

template <class T>
class Volume {
 public:
  // 0 x 0 x 0, no data.
  Volume() = default;
  // The element contents are undefined. Throws std::length_error for a negative dimension or
  // more than kMaxElementCount elements, before allocating.
  explicit Volume(glm::ivec3 dims);
  Volume(int nx, int ny, int nz);
  // Filled with `value`.
  Volume(glm::ivec3 dims, T value);
  Volume(int nx, int ny, int nz, T value);

  // Copies are deep. A moved-from volume keeps its dimensions but has no data: it may only be
  // destroyed or assigned to.
  Volume(const Volume& other);
  Volume(Volume&& other) noexcept;
  Volume& operator=(const Volume& other);
  Volume& operator=(Volume&& other) noexcept;
  ~Volume() = default;

  void setAll(T value);
  // Copies size() elements from `source`.
  void copyData(const T* source);

  glm::ivec3 dimensions() const { return glm::ivec3(nx_, ny_, nz_); }
  int nx() const { return nx_; }
  int ny() const { return ny_; }
  int nz() const { return nz_; }
  std::int64_t size() const { return count_; }
  std::int64_t sizeInBytes() const { return count_ * static_cast<std::int64_t>(sizeof(T)); }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }

  // Centred resize. With an unchanged element count the block is kept and only reinterpreted
  // in the new shape; otherwise the old volume is copied, centred, into a new zero-filled block
  // (offset (new − old) / 2 per axis, truncated toward zero) and what falls outside is dropped.
  // The size check comes first, so a refused size leaves the volume as it was.
  void resize(glm::ivec3 dims) { resize(dims.x, dims.y, dims.z); }
  void resize(int nx, int ny, int nz);

  // Unchecked access.
  std::int64_t index(int x, int y, int z) const {
    return (static_cast<std::int64_t>(z) * ny_ + y) * nx_ + x;
  }
  std::int64_t index(glm::ivec3 p) const { return index(p.x, p.y, p.z); }
  T& at(int x, int y, int z) { return data_[index(x, y, z)]; }
  const T& at(int x, int y, int z) const { return data_[index(x, y, z)]; }
  T& operator[](glm::ivec3 p) { return data_[index(p)]; }
  const T& operator[](glm::ivec3 p) const { return data_[index(p)]; }
  T& operator[](std::int64_t i) { return data_[i]; }
  const T& operator[](std::int64_t i) const { return data_[i]; }

  // The element, or 0 outside the volume.
  T get(int x, int y, int z) const {
    if (!contains(x, y, z)) return T(0);
    return data_[index(x, y, z)];
  }
  T get(glm::ivec3 p) const { return get(p.x, p.y, p.z); }

  // The reflected index of mirroredIndex (sizes.h).
  static int mirrorIndex(int i, int n) { return static_cast<int>(mirroredIndex(i, n)); }
  T mirror(int x, int y, int z) const {
    return data_[index(mirrorIndex(x, nx_), mirrorIndex(y, ny_), mirrorIndex(z, nz_))];
  }
  T mirror(glm::ivec3 p) const { return mirror(p.x, p.y, p.z); }

  // Trilinear interpolation at a position in voxels (centres at integers), neighbours outside
  // counting as 0. A non-finite coordinate, or one a whole voxel or more outside, gives 0 before
  // any conversion to an integer: the value the zero continuation has there anyway.
  T linear(float x, float y, float z) const;
  T linear(glm::vec3 p) const { return linear(p.x, p.y, p.z); }

  Volume operator+() const;
  Volume operator-() const;
  Volume operator+(T value) const;
  Volume operator-(T value) const;
  Volume operator*(T value) const;
  Volume operator/(T value) const;
  Volume& operator+=(T value);
  Volume& operator-=(T value);
  Volume& operator*=(T value);
  Volume& operator/=(T value);
  // The result has this volume's dimensions; `other` must hold at least as many elements.
  Volume operator+(const Volume& other) const;
  Volume operator-(const Volume& other) const;
  Volume operator*(const Volume& other) const;
  Volume operator/(const Volume& other) const;
  Volume& operator+=(const Volume& other);
  Volume& operator-=(const Volume& other);
  Volume& operator*=(const Volume& other);
  Volume& operator/=(const Volume& other);

  Volume square() const;
  Volume sqrt() const;
  // Smallest and largest element, the earliest of equal ones winning. For non-empty volumes.
  T min() const;
  T max() const;
  // In place: each element becomes the smaller (larger) of itself and the other's element,
  // keeping its own on equality.
  Volume& min(const Volume& other);
  Volume& max(const Volume& other);
  // Sum over the elements, accumulated in T, divided by the count. For non-empty volumes.
  T mean() const;
  // ny x nx x nz with element (y, x, z) = this (x, y, z).
  Volume transposeXY() const;

  // Equal dimensions and equal elements (a NaN element is never equal).
  bool operator==(const Volume& other) const;
  bool operator!=(const Volume& other) const { return !(*this == other); }

 private:
  bool contains(int x, int y, int z) const {
    return static_cast<unsigned>(x) < static_cast<unsigned>(nx_) &&
           static_cast<unsigned>(y) < static_cast<unsigned>(ny_) &&
           static_cast<unsigned>(z) < static_cast<unsigned>(nz_);
  }
  template <class Operation>
  Volume map(Operation operation) const;
  template <class Operation>
  Volume& update(Operation operation);
  template <class Operation>
  Volume combine(const Volume& other, Operation operation) const;
  template <class Operation>
  Volume& combineInPlace(const Volume& other, Operation operation);

  int nx_ = 0;
  int ny_ = 0;
  int nz_ = 0;
  std::int64_t count_ = 0;
  ElementBlock<T> data_;
};

// Text printout: "empty volume", or a header line and the slices and rows in brackets, long
// runs of slices, rows and elements abbreviated to the first two and the last. Elements use
// the stream's current formatting; unsigned char elements are written as raw characters.
template <class T>
std::ostream& operator<<(std::ostream& out, const Volume<T>& volume);

template <class T>
T Volume<T>::linear(float x, float y, float z) const {
  const auto inRange = [](float p, int n) { return p > -1.0f && p < static_cast<float>(n); };
  if (!(inRange(x, nx_) && inRange(y, ny_) && inRange(z, nz_))) return T(0);
  // trunc(p + 2) − 2 is floor(p) for every p > −2 and keeps the conversion off negatives.
  const int x0 = static_cast<int>(std::trunc(x + 2.0f)) - 2;
  const int y0 = static_cast<int>(std::trunc(y + 2.0f)) - 2;
  const int z0 = static_cast<int>(std::trunc(z + 2.0f)) - 2;
  const T fx = static_cast<T>(x - static_cast<float>(x0));
  const T fy = static_cast<T>(y - static_cast<float>(y0));
  const T fz = static_cast<T>(z - static_cast<float>(z0));
  const T wx = static_cast<T>(T(1) - fx);
  const T wy = static_cast<T>(T(1) - fy);
  const T wz = static_cast<T>(T(1) - fz);
  const T sum = static_cast<T>(
      get(x0, y0, z0) * (wx * wy * wz) + get(x0 + 1, y0, z0) * (fx * wy * wz) +
      get(x0, y0 + 1, z0) * (wx * fy * wz) + get(x0 + 1, y0 + 1, z0) * (fx * fy * wz) +
      get(x0, y0, z0 + 1) * (wx * wy * fz) + get(x0 + 1, y0, z0 + 1) * (fx * wy * fz) +
      get(x0, y0 + 1, z0 + 1) * (wx * fy * fz) + get(x0 + 1, y0 + 1, z0 + 1) * (fx * fy * fz));
  return sum;
}

// A volume that also knows its extent in millimetres along x, y and z (the voxel size along an
// axis is fov divided by that axis's dimension). Used for float only.
template <class T>
class MRVolume : public Volume<T> {
 public:
  MRVolume() = default;
  MRVolume(Volume<T> volume, glm::vec3 fov) : Volume<T>(std::move(volume)), fov(fov) {}

  glm::vec3 fov = glm::vec3(0.0f, 0.0f, 0.0f);
};

extern template class Volume<float>;
extern template class Volume<double>;
extern template class Volume<unsigned char>;
extern template class Volume<unsigned short>;
extern template std::ostream& operator<<(std::ostream&, const Volume<float>&);
extern template std::ostream& operator<<(std::ostream&, const Volume<double>&);
extern template std::ostream& operator<<(std::ostream&, const Volume<unsigned char>&);
extern template std::ostream& operator<<(std::ostream&, const Volume<unsigned short>&);
