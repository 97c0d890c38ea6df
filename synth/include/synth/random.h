// The seeded random generator of the synthetic data sets.
//
// Its output is fixed by the seed alone (no library distribution whose algorithm may differ
// between standard libraries), so a seed names the same data set on every machine.
#pragma once

#include <cstdint>

namespace zr::synth {

class Random {
 public:
  // One stream per part of a data set: changing one part (more channels, heart pulses on)
  // leaves the streams of the other parts as they were.
  Random(uint64_t seed, uint64_t stream);

  uint64_t Next();
  // Uniform in [0, 1).
  double Uniform();
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
  // Standard normal deviate.
  double Gaussian();

 private:
  uint64_t state_;
  bool has_spare_ = false;
  double spare_ = 0.0;
};

}  // namespace zr::synth
