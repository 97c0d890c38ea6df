// Counts the allocations a piece of work makes, through AddressSanitizer's allocation hook,
// which sees every malloc and operator new of the process. Replacing operator new would clash
// with the sanitizer's own, so without ASan `kCountsAllocations` is false and the tests that
// need the count skip.
#pragma once

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define GRANGER_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRANGER_TEST_ASAN 1
#endif
#endif

#ifdef GRANGER_TEST_ASAN
// Exported by libasan; GCC ships no header declaring it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace granger_test {

#ifdef GRANGER_TEST_ASAN
inline constexpr bool kCountsAllocations = true;
#else
inline constexpr bool kCountsAllocations = false;
#endif

inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};

// Installs the hook once; true when allocations are counted.
inline bool InstallAllocationCounter() {
#ifdef GRANGER_TEST_ASAN
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(
      [](const volatile void*, std::size_t) {
        if (counting.load()) allocations.fetch_add(1);
      },
      [](const volatile void*) {});
  return installed;
#else
  return false;
#endif
}

// Allocations made while `work` runs.
template <class F>
long AllocationsDuring(F&& work) {
  allocations = 0;
  counting = true;
  work();
  counting = false;
  return allocations.load();
}

}  // namespace granger_test
