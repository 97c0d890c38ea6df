// The library's single fatal-error report.
#pragma once

#include <stdexcept>

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

// Thrown by nrerror; what() is the message. Plug-ins catch it at their boundary: the library
// runs inside the host process and must never end it.
class NumericsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes "Quenvar run-time error...", msg and "...now exiting to system..." as three lines to
// standard error, then throws NumericsError(msg).
[[noreturn]] void nrerror(const char* msg);

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
