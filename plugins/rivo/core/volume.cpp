/*
 * Implements the Volume template, a dense 3-D array stored with x fastest, then y, then z, as the
 * offset arithmetic in resize shows. Constructors size the block from checked dimensions. Copy and
 * move carry the three dimensions, the count and the block together, and a moved-from volume keeps
 * its dimensions but has no block until assignment or resize gives it one. Element-wise operators
 * share four private helpers that each run over count_ without checking the other volume's shape.
 * resize re-centres the old contents inside the new shape, and explicit instantiations at the end
 * fix the usable element types.
 */
#include "volume.h"

#include <algorithm>
#include <ostream>

#include "elementwise.h"
#include "printout.h"

template <class T>
Volume<T>::Volume(glm::ivec3 dims) : Volume(dims.x, dims.y, dims.z) {}

template <class T>
Volume<T>::Volume(int nx, int ny, int nz)
    : nx_(nx),
      ny_(ny),
      nz_(nz),
      count_(checkedElementCount(nx, ny, nz)),
      data_(allocateElements<T>(count_)) {}

template <class T>
Volume<T>::Volume(glm::ivec3 dims, T value) : Volume(dims.x, dims.y, dims.z, value) {}

template <class T>
Volume<T>::Volume(int nx, int ny, int nz, T value) : Volume(nx, ny, nz) {
  setAll(value);
}

template <class T>
Volume<T>::Volume(const Volume& other) : Volume(other.nx_, other.ny_, other.nz_) {
  // Delegation allocates a block for the other's dimensions, then all count_ elements are copied.
  std::copy_n(other.data_.get(), count_, data_.get());
}

template <class T>
Volume<T>::Volume(Volume&& other) noexcept
    : nx_(other.nx_),
      ny_(other.ny_),
      nz_(other.nz_),
      count_(other.count_),
      data_(std::move(other.data_)) {}

template <class T>
Volume<T>& Volume<T>::operator=(const Volume& other) {
  if (this == &other) return *this;
  // Same outcome as a centred resize followed by a full copy: every element is overwritten,
  // so a block of the right size (which a moved-from volume lacks) is all that is needed.
  if (count_ != other.count_ || !data_) data_ = allocateElements<T>(other.count_);
  nx_ = other.nx_;
  ny_ = other.ny_;
  nz_ = other.nz_;
  count_ = other.count_;
  std::copy_n(other.data_.get(), count_, data_.get());
  return *this;
}

template <class T>
Volume<T>& Volume<T>::operator=(Volume&& other) noexcept {
  if (this == &other) return *this;
  nx_ = other.nx_;
  ny_ = other.ny_;
  nz_ = other.nz_;
  count_ = other.count_;
  data_ = std::move(other.data_);
  return *this;
}

template <class T>
void Volume<T>::setAll(T value) {
  std::fill_n(data_.get(), count_, value);
}

template <class T>
void Volume<T>::copyData(const T* source) {
  std::copy_n(source, count_, data_.get());
}

template <class T>
void Volume<T>::resize(int nx, int ny, int nz) {
  // Throws for bad dimensions before any member changes.
  const std::int64_t count = checkedElementCount(nx, ny, nz);
  // Same element count with a block present: only the shape changes and the data stay in memory
  // order, so 4x3x1 relabelled as 3x4x1 is reinterpreted, not re-centred.
  if (count == count_ && (data_ || count == 0)) {
    nx_ = nx;
    ny_ = ny;
    nz_ = nz;
    return;
  }
  ElementBlock<T> block = allocateElements<T>(count);
  // Zero-fill, so positions the old contents do not reach read 0 after growing.
  std::fill_n(block.get(), count, T(0));
  // A moved-from volume has no block to copy from and comes out all zeros.
  if (data_) {
    // Offsets centre the old volume in the new one, truncating toward zero. Growing nx from 4 to 6
    // gives ox = 1, so old x 0..3 land at 1..4. Shrinking 6 to 4 gives ox = -1, xBegin 1 and xEnd
    // 5, so old x 1..4 land at 0..3.
    const int ox = (nx - nx_) / 2;
    const int oy = (ny - ny_) / 2;
    const int oz = (nz - nz_) / 2;
    // The run of old x positions that land inside the new volume.
    const int xBegin = std::max(0, -ox);
    const int xEnd = std::min(nx_, nx - ox);
    for (int z = 0; z < nz_; ++z) {
      const int newZ = z + oz;
      if (newZ < 0 || newZ >= nz) continue;
      for (int y = 0; y < ny_; ++y) {
        const int newY = y + oy;
        if (newY < 0 || newY >= ny || xBegin >= xEnd) continue;
        // index() still uses the old dimensions here, because the members are updated only after
        // the copy; assigning them earlier would read the wrong rows.
        const T* from = data_.get() + index(xBegin, y, z);
        T* to = block.get() + (static_cast<std::int64_t>(newZ) * ny + newY) * nx + xBegin + ox;
        std::copy(from, from + (xEnd - xBegin), to);
      }
    }
  }
  data_ = std::move(block);
  nx_ = nx;
  ny_ = ny;
  nz_ = nz;
  count_ = count;
}

template <class T>
template <class Operation>
Volume<T> Volume<T>::map(Operation operation) const {
  Volume result(nx_, ny_, nz_);
  elementwise::apply(data_.get(), result.data_.get(), count_, operation);
  return result;
}

template <class T>
template <class Operation>
Volume<T>& Volume<T>::update(Operation operation) {
  // Input and output are the same block, so the results overwrite the elements in place.
  elementwise::apply(data_.get(), data_.get(), count_, operation);
  return *this;
}

template <class T>
template <class Operation>
Volume<T> Volume<T>::combine(const Volume& other, Operation operation) const {
  Volume result(nx_, ny_, nz_);
  elementwise::apply(data_.get(), other.data_.get(), result.data_.get(), count_, operation);
  return result;
}

template <class T>
template <class Operation>
Volume<T>& Volume<T>::combineInPlace(const Volume& other, Operation operation) {
  elementwise::apply(data_.get(), other.data_.get(), data_.get(), count_, operation);
  return *this;
}

template <class T>
Volume<T> Volume<T>::operator+() const {
  // Returns a deep copy through the copy constructor.
  return *this;
}

template <class T>
Volume<T> Volume<T>::operator-() const {
  return map([](T a) { return elementwise::negate(a); });
}

template <class T>
Volume<T> Volume<T>::operator+(T value) const {
  return map([value](T a) { return elementwise::add(a, value); });
}

template <class T>
Volume<T> Volume<T>::operator-(T value) const {
  return map([value](T a) { return elementwise::subtract(a, value); });
}

template <class T>
Volume<T> Volume<T>::operator*(T value) const {
  return map([value](T a) { return elementwise::multiply(a, value); });
}

template <class T>
Volume<T> Volume<T>::operator/(T value) const {
  return map([value](T a) { return elementwise::divide(a, value); });
}

template <class T>
Volume<T>& Volume<T>::operator+=(T value) {
  return update([value](T a) { return elementwise::add(a, value); });
}

template <class T>
Volume<T>& Volume<T>::operator-=(T value) {
  return update([value](T a) { return elementwise::subtract(a, value); });
}

template <class T>
Volume<T>& Volume<T>::operator*=(T value) {
  return update([value](T a) { return elementwise::multiply(a, value); });
}

template <class T>
Volume<T>& Volume<T>::operator/=(T value) {
  return update([value](T a) { return elementwise::divide(a, value); });
}

template <class T>
Volume<T> Volume<T>::operator+(const Volume& other) const {
  return combine(other, elementwise::add<T>);
}

template <class T>
Volume<T> Volume<T>::operator-(const Volume& other) const {
  return combine(other, elementwise::subtract<T>);
}

template <class T>
Volume<T> Volume<T>::operator*(const Volume& other) const {
  return combine(other, elementwise::multiply<T>);
}

template <class T>
Volume<T> Volume<T>::operator/(const Volume& other) const {
  return combine(other, elementwise::divide<T>);
}

template <class T>
Volume<T>& Volume<T>::operator+=(const Volume& other) {
  return combineInPlace(other, elementwise::add<T>);
}

template <class T>
Volume<T>& Volume<T>::operator-=(const Volume& other) {
  return combineInPlace(other, elementwise::subtract<T>);
}

template <class T>
Volume<T>& Volume<T>::operator*=(const Volume& other) {
  return combineInPlace(other, elementwise::multiply<T>);
}

template <class T>
Volume<T>& Volume<T>::operator/=(const Volume& other) {
  return combineInPlace(other, elementwise::divide<T>);
}

template <class T>
Volume<T> Volume<T>::square() const {
  return map([](T a) { return elementwise::multiply(a, a); });
}

template <class T>
Volume<T> Volume<T>::sqrt() const {
  return map(elementwise::squareRoot<T>);
}

template <class T>
T Volume<T>::min() const {
  return elementwise::extreme(data_.get(), count_, [](T a, T b) { return a < b; });
}

template <class T>
T Volume<T>::max() const {
  return elementwise::extreme(data_.get(), count_, [](T a, T b) { return a > b; });
}

template <class T>
Volume<T>& Volume<T>::min(const Volume& other) {
  // theirs wins only when strictly smaller, so ties and a NaN in other keep this volume's value; a
  // NaN already here stays, since no comparison with it is true.
  return combineInPlace(other, [](T own, T theirs) { return theirs < own ? theirs : own; });
}

template <class T>
Volume<T>& Volume<T>::max(const Volume& other) {
  return combineInPlace(other, [](T own, T theirs) { return theirs > own ? theirs : own; });
}

template <class T>
T Volume<T>::mean() const {
  // The sum accumulates in T itself through elementwise::add. For integer types the total is
  // divided as int64 and truncated, so values 1, 2 and 2 give 5 / 3 = 1.
  T sum = T(0);
  for (std::int64_t i = 0; i < count_; ++i) sum = elementwise::add(sum, data_[i]);
  if constexpr (std::is_integral_v<T>)
    return static_cast<T>(static_cast<std::int64_t>(sum) / count_);
  else
    return sum / static_cast<T>(count_);
}

template <class T>
Volume<T> Volume<T>::transposeXY() const {
  // The result swaps nx and ny, and each voxel at (x, y, z) moves to (y, x, z); slices keep their
  // z.
  Volume result(ny_, nx_, nz_);
  for (int z = 0; z < nz_; ++z)
    for (int y = 0; y < ny_; ++y)
      for (int x = 0; x < nx_; ++x) result.at(y, x, z) = at(x, y, z);
  return result;
}

template <class T>
bool Volume<T>::operator==(const Volume& other) const {
  // Shapes compare axis by axis, so 2x3x1 and 3x2x1 holding identical data are unequal; NaN
  // elements also make volumes unequal.
  if (nx_ != other.nx_ || ny_ != other.ny_ || nz_ != other.nz_) return false;
  return std::equal(data_.get(), data_.get() + count_, other.data_.get());
}

template <class T>
std::ostream& operator<<(std::ostream& out, const Volume<T>& volume) {
  // An empty volume prints only this marker, with no dimensions header.
  if (volume.size() == 0) return out << "empty volume";
  out << "volume (" << volume.nx() << "x" << volume.ny() << "x" << volume.nz() << "):";
  // Slices, and rows within each slice, go through forEachShown with the same 2 and 1 counts as
  // the elements; the second callback of each pair prints the ellipsis for the skipped part.
  forEachShown(
      volume.nz(), 2, 1,
      [&](std::int64_t z) {
        out << "\n  slice " << z << ":";
        forEachShown(
            volume.ny(), 2, 1,
            [&](std::int64_t y) {
              out << "\n    ";
              // A row is contiguous in x, so one pointer from index(0, y, z) serves all its
              // elements.
              const T* row =
                  volume.data() + volume.index(0, static_cast<int>(y), static_cast<int>(z));
              printBracketed(out, volume.nx(), 2, 1, [row](std::int64_t x) { return row[x]; });
            },
            [&] { out << "\n     ..."; });
      },
      [&] { out << "\n   ..."; });
  return out;
}

// The definitions live in this file, so only these four element types can be used from other
// files.
template class Volume<float>;
template class Volume<double>;
template class Volume<unsigned char>;
template class Volume<unsigned short>;
template std::ostream& operator<<(std::ostream&, const Volume<float>&);
template std::ostream& operator<<(std::ostream&, const Volume<double>&);
template std::ostream& operator<<(std::ostream&, const Volume<unsigned char>&);
template std::ostream& operator<<(std::ostream&, const Volume<unsigned short>&);
