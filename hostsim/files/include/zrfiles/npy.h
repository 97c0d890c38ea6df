// numpy .npy arrays, format versions 1 to 3, C order, little-endian element types <f4, <i2,
// <u2, |u1 and <i4.
#pragma once

#include <cstring>
#include <optional>
#include <string_view>

#include "zrfiles/source.h"

namespace zrfiles {

enum class DType { Float32, Int16, UInt16, UInt8, Int32 };

const char* descr(DType dtype);  // "<f4", ...
std::size_t itemSize(DType dtype);
std::optional<DType> dtypeOf(std::string_view descr);

// An n-dimensional array: its elements as raw little-endian bytes, C order.
struct Array {
  DType dtype = DType::UInt8;
  std::vector<std::int64_t> shape;
  std::vector<std::uint8_t> bytes;

  std::uint64_t count() const;
};

// Builds an array from values of the element type's C++ type.
template <typename T>
Array makeArray(DType dtype, std::vector<std::int64_t> shape, const std::vector<T>& values) {
  Array array{dtype, std::move(shape), {}};
  array.bytes.resize(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(array.bytes.data(), values.data(), array.bytes.size());
  return array;
}

bool readNpy(Source& source, Array& out, std::string& error);
bool readNpy(const std::string& path, Array& out, std::string& error);
// version 1, 2 or 3; the header is padded so that the data start on a multiple of 64.
std::vector<std::uint8_t> encodeNpy(const Array& array, int version = 1);
bool writeNpy(const std::string& path, const Array& array, std::string& error, int version = 1);

}  // namespace zrfiles
