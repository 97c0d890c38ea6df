// The toolbox's 3 x 3 convolution filters, slice by slice, of a container, the current FMR
// document's 16-bit data or the current VMR, and a Blackman-windowed sinc designer.
//
// Convolution: out(x, y) = sum over r, c in 0..2 of K[r][c] * in(x - r + 1, y - c + 1), the
// kernel's centre over the voxel (row r of the kernel runs along x), each product and the sum
// in single precision. Only voxels with 5 <= x <= nx - 6 and 5 <= y <= ny - 6 are filtered;
// the 5-voxel border of every slice becomes 0, so an image of 10 voxels or fewer along x or y
// becomes 0 entirely.
#pragma once

#include <memory>

#include "datahandler.h"

namespace morvane {

// The kernel of a filter id, row by row; an unknown id gives the identity ("Delta") kernel.
void getkernel(int id, float kernel[3][3]);

// Filters every slice of every volume of the container in place; each result is truncated to
// an integer and stored as a saturated 16-bit value (NaN as 0). The flag is not read. True.
bool filterdata(int id, datahandler<double>* image, bool flag);

// Filters the current FMR document's 16-bit data in place (saturated 16-bit results) and saves
// it through the host as "<file name><filter name>.fmr" with the STC "<Prefix><filter name>".
// False, nothing changed, without a 16-bit document or when a name is refused; false when the
// host did not save.
bool filterfmr(int id);

// Filters the current VMR's voxels in place, rescales the results onto 0..225 from the range
// [min(0, smallest), max(0, largest)] and writes the volume as "<name>_<filter name>.vmr".
// False without a current VMR; otherwise the write's result.
bool filtervmr(int id);

// Asks whether a VMR (yes) or an FMR (no) is filtered and runs that filter.
bool filterimage(int id);

// Largest order the windowed-sinc designer accepts.
inline constexpr int kMaxSincOrder = 1 << 20;

// The designer's low-pass: n + 1 taps h[i] = s(i) * w(i) with m = n / 2, s(m) = 2 pi fc and
// s(i) = sin(2 pi fc (i - m)) / (i - m) otherwise (rounded to single precision), the Blackman
// window w(i) = 0.42 - 0.5 cos(2 pi i / n) + 0.08 cos(4 pi i / n); the first n taps divided by
// their sum (the last tap is left as it is). Null for an order outside 1..kMaxSincOrder or taps
// that sum to 0 (a cut-off of 0).
std::unique_ptr<float[]> getWindowedSincLowpass(int n, float fc);

// n + 1 taps (null where the low-pass below is), with m = n / 2: a
// Blackman-windowed sinc low-pass of cut-off fc (fraction of the sampling rate) normalised over
// its first n taps, combined with the high-pass of the same cut-off (the spectral inversion of
// a second such low-pass). The two cancel: the first n taps are the unit impulse at m, and the
// last tap is 0.
std::unique_ptr<float[]> getWindowedSincFilter(int n, float fc);

}  // namespace morvane
