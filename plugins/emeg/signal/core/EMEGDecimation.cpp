// Boxcar decimation: its own unit so that the OBS module carries it without the other routines.
#include <cstdlib>

#include "EMEGSignalRoutines.h"
#include "numerics/error.h"

namespace emeg {
namespace {
// Position j >= 0 of the series continued by reflection about its first and last values
// (..., in[2], in[1], in[0], in[1], ..., in[n-2], in[n-1], in[n-2], ...), always in [0, n).
long mirrored(long j, long n) {
  if (n == 1) return 0;
  const long period = 2 * (n - 1);
  j %= period;
  return j < n ? j : period - j;
}
}  // namespace

void filter_n_decimate(float* in, float* out, int n, int f) {
  if (f < 1) numerics::nrerror("filter_n_decimate: decimation factor below 1");
  for (long i = 0; i < n; i += f) {
    double sum = 0;
    for (long k = 0; k < f; ++k) sum += in[mirrored(std::labs(i - k), n)];
    out[i / f] = static_cast<float>(sum / f);
  }
}

}  // namespace emeg
