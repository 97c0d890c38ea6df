/*
 * Converts test statistics (F, t, r, chi-squared, z) to tail probabilities through the incomplete
 * beta and gamma functions, and converts probabilities back to statistics. Variant A inverts F, t
 * and z in closed form through invbetai and inverfc. Variant B inverts F and t, and both variants
 * invert r, with the fixed 25-move bracketing search over the forward conversion. Zero degrees of
 * freedom and out-of-range p return fixed values rather than errors.
 */
#include "numerics/conversions.h"

#include <cmath>

#include "numerics/special.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace {

float as_float(unsigned long n) {
  return static_cast<float>(n);
}

// Exactly 25 bracketing moves of value; forward(value) falls as value grows. No tolerance and
// no early exit: callers' thresholds are defined by this sequence.
template <class Forward>
float search(float p, float value, float step, Forward forward) {
  // Example for variant B's p_to_t, starting at t = 4 with step 2: if the tail at 4 is at least p,
  // t moves to 6 and the step stays 2. Otherwise t moves to 2 and the step halves to 1, because a
  // first downward move counts as a reversal.
  bool last_up = true;
  for (int i = 0; i < 25; ++i) {
    const float q = forward(value);
    if (p > q) {
      value -= step;
      if (last_up) step *= 0.5f;
      last_up = false;
    } else {
      value += step;
      if (!last_up) step *= 0.5f;
      last_up = true;
    }
  }
  return value;
}

// The two-sided p of t from its df and t^2, as the incomplete beta function gives it.
float t_tail(float df, float t) {
  return betai(0.5f * df, 0.5f, df / (df + t * t));
}

}  // namespace

// Variant A returns 1 for F <= 0 or any zero df. Variant B returns 0 for negative F before the df
// check, and passes F = 0 on to betai with x = 1.
float F_to_p(float F, unsigned long df1, unsigned long df2) {
#if defined(ZR_NUMERICS_VARIANT_A)
  if (df1 == 0 || df2 == 0 || F <= 0) return 1;
#else
  if (F < 0) return 0;
  if (df1 == 0 || df2 == 0) return 1;
#endif
  const float d1 = as_float(df1), d2 = as_float(df2);
  return betai(0.5f * d2, 0.5f * d1, d2 / (d2 + d1 * F));
}

// Variant A also returns 1 for df == 1.
float t_to_p(float t, unsigned long df) {
#if defined(ZR_NUMERICS_VARIANT_A)
  if (df < 2) return 1;
#else
  if (df == 0) return 1;
#endif
  return t_tail(as_float(df), t);
}

#if defined(ZR_NUMERICS_VARIANT_A)
// Here df is used directly as the t distribution's degrees of freedom. The 1e-20 terms keep the
// denominator nonzero when |r| is near 1, and r == 1 returns 0 before that.
float r_to_p(double r, unsigned long df) {
  if (df == 0 || r == 0) return 1;
  if (r == 1) return 0;
  const double d = static_cast<double>(df);
  const double t = r * std::sqrt(d / ((1 - r + 1e-20) * (1 + r + 1e-20)));
  return betai(static_cast<float>(0.5 * d), 0.5f, static_cast<float>(d / (d + t * t)));
}

float X2_to_p(float chi2, unsigned long df) {
  if (df == 0) return 1;
  return gammq(0.5f * as_float(df), 0.5f * chi2);
}

// Gives the two-sided normal p as erfc(|z| / sqrt(2)); for example, z = 1.96 gives about 0.05.
double z_to_p(double z) {
  return _erfc(std::fabs(z) * 0.7071067811865476);
}

// Inverse of z_to_p for p in (0, 1): p = 0.05 gives about 1.96. The result is never negative.
double p_to_z(double p) {
  if (p <= 0 || p >= 1) return 0;
  return 1.4142135623730951 * inverfc(p);
}

// x is d1 F / (d2 + d1 F), the complement of F_to_p's beta argument with the two parameters
// swapped, and the last line solves it back for F.
double p_to_F(double p, double df1, double df2) {
  if (p <= 0 || p >= 1) return 1;
  const double x = invbetai(1 - p, 0.5 * df1, 0.5 * df2);
  return df2 * x / (df1 * (1 - x));
}

// x = df / (df + t^2), as in t_tail, solved for a non-negative t.
double p_to_t(double p, double df) {
  if (p <= 0 || p >= 1) return 0;
  const double x = invbetai(p, 0.5 * df, 0.5);
  return std::sqrt(df * (1 - x) / x);
}
#else
// n is a sample count: the t test uses n - 2 degrees of freedom, so n <= 2 returns 1.
float r_to_p(float r, unsigned long n) {
  if (n <= 2 || r == 0) return 1;
  if (r == 1) return 0;
  const float df = as_float(n - 2);
  const float t = static_cast<float>(
      r * std::sqrt(static_cast<double>(df) / ((1.0 - r + 1e-20) * (1.0 + r + 1e-20))));
  return t_tail(df, t);
}

// p == 1 is moved just below 1 so that y stays nonzero and the logarithm and division stay finite.
float p_to_z(float p) {
  if (p == 1) p = 0.9999999f;
  const float y = 1 - p;
  const float y2 = y * y;
  const float root = static_cast<float>(std::sqrt(-2 * std::log(static_cast<double>(y2)) / y2));
  return y * root;
}

float p_to_t(float p, unsigned long df) {
  const float d = as_float(df);
  return search(p, 4, 2, [d](float t) { return t_tail(d, t); });
}

float p_to_F(float p, unsigned long df1, unsigned long df2) {
  return search(p, 10, 2, [df1, df2](float F) { return F_to_p(F, df1, df2); });
}
#endif

// The search starts at r = 0.4 with step 0.2. k goes to r_to_p as variant A's df or as variant B's
// sample count.
float p_to_r(float p, unsigned long k) {
#if defined(ZR_NUMERICS_VARIANT_A)
  const float r = search(p, 0.4f, 0.2f, [k](float v) { return r_to_p(static_cast<double>(v), k); });
#else
  const float r = search(p, 0.4f, 0.2f, [k](float v) { return r_to_p(v, k); });
#endif
  // The search is unbounded (about 5.4 for a target of 0); a correlation is not.
  return r < 0 ? 0 : (r > 1 ? 1 : r);
}

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
