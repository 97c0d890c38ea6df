// Work arrays from the library's own allocators, released on every exit (nrerror throws).
#pragma once

#include "numerics/handles.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace detail {

template <class T>
using WorkVector = Vector<T>;
template <class T>
using WorkMatrix = Matrix<T>;

}  // namespace detail
}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
