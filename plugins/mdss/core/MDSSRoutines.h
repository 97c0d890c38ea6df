// Small routines of the similarity core: Pearson correlation of double vectors, a stable
// index-carrying ascending sort, one-value-per-line text writers, and the square matrices the
// core works on.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "numerics/handles.h"
#include "zr/whole_file.h"

namespace mdss {

// r of x[1..n] and y[1..n]: the centred cross sum over the root of the product of the centred
// sums of squares, means as sums over n. r = 0 when that root is not a positive finite number
// (n = 0, a constant vector, non-finite values); rounding never takes |r| past 1.
void pearsndd(const double* x, const double* y, unsigned long n, double* r);

// Sorts v[0..n-1] ascending, equal values keeping their order, and sets index[k] to the
// position the value now at k had before. Not-a-number values go last, in their order.
void bubbleSortIndD(double* v, int* index, int n);

// Write the file with one value per line, "%8.15g" ("width 8, precision 15"): v[1..n], and
// a[1][1..cols] .. a[rows][1..cols] row by row. The file is written whole or not at all: false
// when it could not be written, with the system's reason in *reason when one is asked for; a
// file of that name from before is then left as it was.
bool WriteDoubleVector2Txt(const char* name, const double* v, int n, std::string* reason = nullptr);
bool WriteDoubleMatrix2Txt(const char* name, const double* const* a, int rows, int cols,
                           std::string* reason = nullptr);
// The common form: value(k) for k = 0 .. count-1, one per line as above.
bool WriteValueLines(const char* name, long long count,
                     const std::function<double(long long)>& value, std::string* reason = nullptr);

// Ends a text file written through `file`: true once it stands whole under its name; false
// when any of its writes failed, with the system's reason in *reason (when asked for).
bool finishTextFile(zr::WholeFile& file, std::string* reason);

// n x n doubles answering to a[base..base+n-1][base..base+n-1], every one `fill`, from the
// numerics library's allocator (exhausted memory throws NumericsError).
inline numerics::Matrix<double> squareMatrix(int n, int base, double fill = 0.0) {
  return numerics::Matrix<double>(base, base + n - 1, base, base + n - 1, fill);
}
// The n of a square matrix.
inline int order(const numerics::Matrix<double>& m) {
  return static_cast<int>(m.rows());
}

}  // namespace mdss
