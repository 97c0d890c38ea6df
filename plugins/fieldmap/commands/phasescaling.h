// Phase images into the units the unwrapping and field-map steps expect: radians in
// [-pi, pi] from arbitrary integers, cycles (radians / 2 pi) for the relaxation unwrapping and
// the field map; and magnitude and phase images from a real and an imaginary FMR document.
//
// These routines use pi and 2 pi to the digits below on purpose: their results are defined
// with them (the multigrid gradients use the full-precision values instead).
#pragma once

#include <complex>
#include <memory>
#include <string>

#include "datahandler.h"

namespace morvane {

inline constexpr double kPhasePi = 3.14159265358979;
inline constexpr double kPhaseTwoPi = 6.28318530717958;

// Every value divided by 2 pi: radians into cycles.
void data2hertz(datahandler<double>* image);
// All values mapped linearly onto [-pi, pi], the extremes measured with 0 included.
void data2radians(datahandler<double>* image);
// One of four scalings (1 linear as above, 2 folded by asin(sin v), 3 the range mapped onto
// [-pi, pi], 4 v * pi / 2048); methods 2 to 4 change the first volume only, any other method
// nothing.
void data2radians(datahandler<double>* image, int method);
void float2radians(datahandler<float>* image);

// Magnitude and phase of the real and imaginary FMR documents the user picks, saved as
// "_magnitude" and "_phase" beside them; true only when both were loaded and both saved.
bool convertcomplexnotation(int target, const std::string& realname, const std::string& imagname);

// first's nvox values paired with second's as complex values; with representation '1' (polar)
// second is first scaled to radians. Null when either image has no data or second holds fewer
// values than first.
std::unique_ptr<std::complex<double>[]> merge2complex(datahandler<double>* first,
                                                      datahandler<double>* second,
                                                      int representation);

}  // namespace morvane
