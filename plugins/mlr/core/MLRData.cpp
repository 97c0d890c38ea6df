/*
 * Splits T rows into F contiguous test blocks of L = T/F rows; with T = 10 and F = 3, rows 0..8
 * are tested and row 9 always trains.
 */
#include "MLRData.h"

namespace mlr {

void makeFolds(std::int64_t T, int F, std::vector<std::vector<int>>& train,
               std::vector<std::vector<int>>& test) {
  train.assign(F, {});
  test.assign(F, {});
  const std::int64_t L = T / F;
  for (int f = 0; f < F; ++f) {
    const std::int64_t from = f * L, to = from + L;
    for (std::int64_t t = 0; t < T; ++t)
      (t >= from && t < to ? test[f] : train[f]).push_back(static_cast<int>(t));
  }
}

}  // namespace mlr
