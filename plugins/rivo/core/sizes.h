// Element counts and the mirrored index rule of volumes, vectors and matrices. Dimensions often
// come from file headers (16-bit fields, slice counts), so a count is formed in 64 bits and checked
// against a cap before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

// The most elements one volume, vector or matrix holds: the largest signed 32-bit count, so
// that every element index fits an int.
inline constexpr std::int64_t kMaxElementCount = 2147483647;

// The product a · b · c; throws std::length_error for a negative factor or a product above
// kMaxElementCount.
std::int64_t checkedElementCount(std::int64_t a, std::int64_t b = 1, std::int64_t c = 1);

// Element blocks start on a 64-byte boundary, so that vectorised code (the FFT service's among
// it) can use its widest aligned loads on them.
inline constexpr std::size_t kElementAlignment = 64;

// Frees a block with the alignment it was allocated with.
struct ElementBlockDelete {
  std::size_t alignment = kElementAlignment;
  void operator()(void* block) const noexcept {
    ::operator delete[](block, std::align_val_t{alignment});
  }
};

// An owned block of elements.
template <class T>
using ElementBlock = std::unique_ptr<T[], ElementBlockDelete>;

// Storage for `bytes` bytes and the alignment it was given. Blocks of a huge page or more start
// on a huge-page boundary and ask the system to back their whole huge pages with huge pages: whole
// volumes are streamed over again and again, and with small pages every pass pays a translation
// miss per 4 KiB (dearly under virtualisation).
void* allocateElementBytes(std::size_t bytes, std::size_t& alignment);

// A block for `count` elements (a count checkedElementCount accepted), contents undefined;
// null for none. For the arithmetic element types only, which need no construction.
template <class T>
ElementBlock<T> allocateElements(std::int64_t count) {
  static_assert(std::is_arithmetic_v<T>);
  if (count == 0) return nullptr;
  ElementBlockDelete release;
  void* block =
      allocateElementBytes(static_cast<std::size_t>(count) * sizeof(T), release.alignment);
  return ElementBlock<T>(static_cast<T*>(block), release);
}

// Index i reflected about the first and the last of n elements without repeating them
// (period 2n − 2): for n = 4 the indices −3 to 6 give 3 2 1 0 1 2 3 2 1 0. 0 when n is 1.
inline std::int64_t mirroredIndex(std::int64_t i, std::int64_t n) {
  if (n == 1) return 0;
  const std::int64_t period = 2 * n - 2;
  const std::int64_t r = (i < 0 ? -i : i) % period;
  return r < n ? r : period - r;
}
