// Path and interpolation routines of the ASL plug-ins. Single precision unless stated; arrays
// are 0-based except where a routine says otherwise.
#pragma once

#include <string>
#include <string_view>

namespace asl {

// The file part of a path: what follows the last '/' or '\' (the whole text without either).
std::string RemovePath(std::string_view path);

// Doubles the sampling of y[0..n-1]: out[2i] = y[i] and out[2i+1] the midpoint of y[i] and
// y[i+1], 2n-1 values. x is not used. n == 1 writes out[0] only; n < 1 writes nothing.
void linearinterp(const float* x, const float* y, int n, float* out);

// Natural cubic spline through (x[i], y[i]) sampled `factor` times per interval:
// (n-1)*factor + 1 values, the last one the last knot. n == 1 writes the knot only; n < 1 or
// factor < 1 writes nothing.
void splininterp(const float* x, const float* y, int n, float* xout, float* yout, int factor);

// The largest of 0 and v[0..n-1].
float fmax(const float* v, int n);
double dmax(const double* v, int n);

// Reads `count` values from a text file after `skipLines` lines. Each value line starts with
// intDigits integer digits, one separator character and fracDigits fraction digits (no sign,
// no blanks). False when the file cannot be opened, a line is missing or too short, a digit
// position holds anything else, or a count is negative.
bool ReadFloatVectorFromTxt(const char* file, float* v, int count, int skipLines, int intDigits,
                            int fracDigits);

// Neville's polynomial interpolation through xa[1..n], ya[1..n] (1-based: xa[0] and ya[0] are
// not read): the value *y at x and an error estimate *dy. Two equal abscissae go to
// numerics::nrerror("Error in routine polint"), which throws.
void polint(const float* xa, const float* ya, int n, float x, float* y, float* dy);

// sin(pi x) / (pi x), 1 at x = 0.
double sinc(double x);

// Lanczos-windowed sinc upsampling of uniformly spaced samples: N = n*factor - 1 outputs
// spaced (x[1] - x[0]) / factor from x[0], each the windowed sum over the samples within
// halfWidth sample spacings. n == 1 writes xout[0] and yout[0] only; n < 1 or factor < 1
// writes nothing.
void wsincinterp(const float* x, const float* y, int n, float* xout, float* yout, int factor,
                 int halfWidth);

}  // namespace asl
