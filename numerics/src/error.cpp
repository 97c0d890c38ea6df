/*
 * Reports a numerics error: writes the message between two fixed lines on stderr, flushes, then
 * throws NumericsError carrying it. A null message is treated as empty.
 */
#include "numerics/error.h"

#include <cstdio>

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

void nrerror(const char* msg) {
  if (msg == nullptr) msg = "";
  std::fprintf(stderr, "Quenvar run-time error...\n");
  std::fprintf(stderr, "%s\n", msg);
  std::fprintf(stderr, "...now exiting to system...\n");
  std::fflush(stderr);
  throw NumericsError(msg);
}

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
