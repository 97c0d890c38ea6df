// Under AddressSanitizer any allocation beyond 256 MiB ends the test program: a reader
// that lets a hostile count drive an allocation fails loudly instead of passing quietly.
#if defined(__SANITIZE_ADDRESS__)
#define EMEGTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EMEGTEST_ASAN 1
#endif
#endif
#ifdef EMEGTEST_ASAN
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=256:allocator_may_return_null=0";
}
#endif
