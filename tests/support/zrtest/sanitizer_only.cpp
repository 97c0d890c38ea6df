// Linked into the test programs whose cases rely on the sanitizer's allocator settings (the
// allocation cap and null-returning malloc of their ctest entries): a build without
// AddressSanitizer skips every case of the program with that reason.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZRTEST_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRTEST_HAS_ASAN 1
#endif
#endif

namespace {

#ifndef ZRTEST_HAS_ASAN
class NeedsSanitizerAllocator : public ::testing::Environment {
 public:
  void SetUp() override {
    GTEST_SKIP() << "relies on the sanitizer's allocator settings (ASAN_OPTIONS of its ctest "
                    "entry); runs in the check build";
  }
};

[[maybe_unused]] ::testing::Environment* const skipAll =
    ::testing::AddGlobalTestEnvironment(new NeedsSanitizerAllocator);
#endif

}  // namespace
