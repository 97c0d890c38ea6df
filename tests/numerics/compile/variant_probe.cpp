// Compiled by the NumericsBuild tests with different variant definitions.
#include "numerics/numerics.h"

int main() {
  double* v = numerics::dvector(1, 2);
  numerics::free_dvector(v, 1, 2);
  return 0;
}
