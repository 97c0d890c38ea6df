// Storage of the transforms' own arrays (work area, twiddle copies) on 64-byte boundaries.
//
// The wide butterflies load and store four doubles (32 bytes) at a time. From plain new, an
// array starts on a 16-byte boundary only, and where it starts 16 bytes past a 32-byte one,
// every other such access spans two cache lines; which of the two a process gets depends on what
// it allocated before. Measured at 2^10 samples with every array placed 16 bytes off: real
// transform 1080 -> 1185 ns, filter 2450 -> 2555 ns, complex 1910 -> 1940 ns.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace fftsp {

inline constexpr std::size_t kArrayAlignment = 64;

template <class T>
struct CacheAligned {
  using value_type = T;

  CacheAligned() = default;
  template <class U>
  CacheAligned(const CacheAligned<U>&) {}

  T* allocate(std::size_t count) {
    return static_cast<T*>(::operator new (count * sizeof(T), std::align_val_t{kArrayAlignment}));
  }
  void deallocate(T* p, std::size_t) { ::operator delete (p, std::align_val_t{kArrayAlignment}); }

  template <class U>
  bool operator==(const CacheAligned<U>&) const {
    return true;
  }
};

template <class T>
using AlignedVector = std::vector<T, CacheAligned<T>>;

}  // namespace fftsp
