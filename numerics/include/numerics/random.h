// Uniform and normal random deviates. The generator's shuffle table and the cached normal
// deviate are static to the library: not re-entrant, shared by every caller in a module.
#pragma once

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

// Uniform deviate in the open interval (0, 1): the minimal-standard generator with a shuffle
// table. *seed <= 0 (or the very first call) re-seeds from max(1, -*seed); the caller's seed
// variable carries the generator state from call to call.
float ran1(long* seed);
// Standard normal deviate by the polar Box-Muller method on ran1; each accepted pair yields
// two deviates, the second returned by the next call.
float gasdev(long* seed);

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
