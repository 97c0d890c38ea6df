#include "sizes.h"

#include <stdexcept>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

void* allocateElementBytes(std::size_t bytes, std::size_t& alignment) {
  alignment = bytes >= kHugePage ? kHugePage : kElementAlignment;
  void* block = ::operator new[](bytes, std::align_val_t{alignment});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only a hint: where huge pages are off or refused the block keeps small pages.
  if (alignment == kHugePage) madvise(block, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
  return block;
}

std::int64_t checkedElementCount(std::int64_t a, std::int64_t b, std::int64_t c) {
  const auto refuse = [&](const char* reason) {
    throw std::length_error(std::string(reason) + " (" + std::to_string(a) + " x " +
                            std::to_string(b) + " x " + std::to_string(c) +
                            "); at most 2147483647 elements are allowed");
  };
  if (a < 0 || b < 0 || c < 0) refuse("negative dimension");
  if (a > kMaxElementCount || b > kMaxElementCount || c > kMaxElementCount)
    refuse("dimension too large");
  // Each factor is at most 2^31 - 1 and the running product is kept at or below the cap, so
  // no product below can overflow 64 bits.
  std::int64_t count = a;
  for (std::int64_t factor : {b, c}) {
    count *= factor;
    if (count > kMaxElementCount) refuse("too many elements");
  }
  return count;
}
