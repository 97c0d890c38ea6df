/*
 * Special functions built on shared pieces. gammln feeds the incomplete beta, the incomplete gamma
 * and invbetai. The incomplete gamma chooses between a series (gser) and a continued fraction
 * (gcf), and the incomplete beta is evaluated through a Lentz continued fraction in double. Public
 * results are mostly float, while intermediates are carried in double where the code casts to it.
 * Invalid arguments go to nrerror in the routines that check them.
 */
#include "numerics/special.h"

#include <algorithm>
#include <cmath>

#include "float_square.h"
#include "numerics/error.h"
#include "special_internal.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace {

using detail::square_in_float;

// This is the iteration cap shared by every series and continued fraction in this file.
constexpr int kMaxIterations = 100;
constexpr double kFpMin = 1e-30;
// This is the relative tolerance for ending a series or fraction: a step whose factor or term is
// within kEps is the last.
constexpr double kEps = 3e-7;

// Replaces a magnitude below kFpMin by kFpMin, keeping Lentz's method away from division by 0.
template <class T>
T away_from_zero(T v) {
  // Small negative values also become +kFpMin, so the sign is not kept.
  return std::fabs(v) < static_cast<T>(kFpMin) ? static_cast<T>(kFpMin) : v;
}

// Continued fraction of the incomplete beta function by the modified Lentz method, in double.
double beta_fraction(double a, double b, double x) {
  // Each iteration applies the even step and then the odd step of the fraction. The loop ends when
  // the odd step's factor is within kEps of 1.
  const double qab = a + b, qap = a + 1, qam = a - 1;
  double c = 1;
  double d = 1 / away_from_zero(1 - qab * x / qap);
  double h = d;
  for (int m = 1; m <= kMaxIterations; ++m) {
    const int m2 = 2 * m;
    double alpha = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1 / away_from_zero(1 + alpha * d);
    c = away_from_zero(1 + alpha / c);
    h *= d * c;
    alpha = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1 / away_from_zero(1 + alpha * d);
    c = away_from_zero(1 + alpha / c);
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1) < kEps) break;
  }
  return h;  // unconverged after kMaxIterations: the current value, as documented
}

// exp(-x + a ln x - lngamma): the common prefactor of the incomplete gamma function.
double gamma_prefactor(float a, float x, float lngamma) {
  return std::exp(-static_cast<double>(x) + a * std::log(static_cast<double>(x)) - lngamma);
}

}  // namespace

// Returns ln Γ(x) from a fixed six-term series. x must be positive, since ln(x) is taken.
double gammln(double x) {
  static constexpr double kCoefficients[6] = {76.18009172947146,    -86.50532032941678,
                                              24.01409824083091,    -1.231739572450155,
                                              0.001208650973866179, -5.395239384953e-6};
  const double tmp = (x + 5.5) - (x + 0.5) * std::log(x + 5.5);
  double series = 1.000000000190015;
  for (int j = 0; j < 6; ++j) series += kCoefficients[j] / (x + j + 1);
  return std::log(2.5066282746310007 * series / x) - tmp;
}

float betacf(double a, double b, double x) {
  return static_cast<float>(beta_fraction(a, b, x));
}

namespace detail {
// In variant A, non-positive a or b goes to nrerror and x at exactly 0 or 1 is returned as is.
// Both variants return 0 for x outside [0, 1].
float betai_split(float a, float b, double x, double complement) {
#if defined(ZR_NUMERICS_VARIANT_A)
  if (a <= 0 || b <= 0) nrerror("Bad a or b in routine betai");
  if (x < 0 || x > 1) return 0;
  if (x == 0 || x == 1) return static_cast<float>(x);
#else
  if (x < 0 || x > 1) return 0;
#endif
  const float sum = a + b;
  const double prefactor =
      std::exp(gammln(sum) - gammln(a) - gammln(b) + a * std::log(x) + b * std::log(complement));
  // Below (a+1)/(a+b+2) the fraction is used directly; above it, the symmetry I_x(a,b) = 1 -
  // I_{1-x}(b,a) is applied with the given complement. For a = b = 2 the split is at 0.5, so x =
  // 0.8 is evaluated at 0.2.
  if (x < (static_cast<double>(a) + 1) / (static_cast<double>(sum) + 2))
    return static_cast<float>(prefactor * beta_fraction(a, b, x) / a);
  return static_cast<float>(1 - prefactor * beta_fraction(b, a, complement) / b);
}
}  // namespace detail

float betai(float a, float b, float x) {
  // The complement is formed in double from the float x.
  return detail::betai_split(a, b, x, 1.0 - static_cast<double>(x));
}

// Computes P(a, x) by its series. Each term multiplies by x/(a+n), and the series stops once a
// term falls below kEps times the sum. *lngamma is always written first, and x = 0 gives 0.
void gser(float* result, float a, float x, float* lngamma) {
  *lngamma = static_cast<float>(gammln(a));
  if (x < 0) nrerror("x less than 0 in routine gser");
  if (x == 0) {
    *result = 0;
    return;
  }
  float denominator = a;
  float term = 1 / a, sum = term;
  for (int n = 1;; ++n) {
    denominator += 1;
    term *= x / denominator;
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * static_cast<float>(kEps)) break;
    // Reaching the iteration cap without converging goes to nrerror.
    if (n == kMaxIterations) nrerror("a too large, ITMAX too small in routine gser");
  }
  *result = static_cast<float>(sum * gamma_prefactor(a, x, *lngamma));
}

// Computes Q(a, x) by a modified Lentz continued fraction in float, starting from b = x + 1 - a
// and c = 1/fpmin.
void gcf(float* result, float a, float x, float* lngamma) {
  *lngamma = static_cast<float>(gammln(a));
  const float fpmin = static_cast<float>(kFpMin);
  float b = x + 1 - a;
  float c = 1 / fpmin;
  float d = 1 / b;
  float h = d;
  bool converged = false;
  for (int i = 1; i <= kMaxIterations; ++i) {
    // The partial numerators are -i(i - a), and the denominators rise by 2 each step.
    const float alpha = -i * (i - a);
    b += 2;
    d = 1 / away_from_zero(alpha * d + b);
    c = away_from_zero(b + alpha / c);
    const float delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1) < static_cast<float>(kEps)) {
      converged = true;
      break;
    }
  }
  // Unlike beta_fraction, failure to converge here goes to nrerror instead of returning the
  // current value.
  if (!converged) nrerror("a too large, ITMAX too small in gcf");
  *result = static_cast<float>(gamma_prefactor(a, x, *lngamma) * h);
}

float gammq(float a, float x) {
  if (x < 0 || a <= 0) nrerror("Invalid arguments in routine gammq");
  float value = 0, lngamma = 0;
  // The series serves x < a + 1 and the fraction serves the rest. For a = 3, x = 2 takes gser (1 -
  // P) and x = 5 takes gcf.
  if (static_cast<double>(x) < static_cast<double>(a) + 1) {
    gser(&value, a, x, &lngamma);
    return 1 - value;
  }
  gcf(&value, a, x, &lngamma);
  return value;
}

// Evaluates a fitted exponent polynomial in t = 1/(1 + |x|/2). Negative x uses erfc(x) = 2 -
// erfc(-x).
float erfcc(float x) {
  const float z = std::fabs(x);
  const float t = static_cast<float>(1 / (1 + 0.5 * z));
  const float z2 = z * z;
  const double poly =
      -1.26551223 +
      t * (1.00002368 +
           t * (0.37409196 +
                t * (0.09678418 +
                     t * (-0.18628806 +
                          t * (0.27886807 +
                               t * (-1.13520398 +
                                    t * (1.48851587 + t * (-0.82215223 + t * 0.17087277))))))));
  const float ans = static_cast<float>(t * std::exp(-z2 + poly));
  return x >= 0 ? ans : 2 - ans;
}

// Sums 2Σ(-1)^(j-1) exp(-2j²λ²) until a term is tiny beside the previous term or the sum, and
// returns 1 if that never happens. At λ = 0 every term is ±2, so the sum alternates 2, 0, ... and
// the result is 1.
float probks(float lambda) {
  const float q = -2 * lambda * lambda;
  float sign = 2, sum = 0, previous = 0;
  for (int j = 1; j <= kMaxIterations; ++j) {
    const float term = static_cast<float>(sign * std::exp(static_cast<double>(q) * j * j));
    sum += term;
    if (std::fabs(term) <= 0.001f * previous || std::fabs(term) <= 1.0e-8f * sum) return sum;
    sign = -sign;
    previous = std::fabs(term);
  }
  return 1.0f;
}

#if defined(ZR_NUMERICS_VARIANT_A)
float gammp(float a, float x) {
  if (x < 0 || a <= 0) nrerror("Invalid arguments in routine gammp");
  float value = 0, lngamma = 0;
  // This mirrors gammq: P comes directly from gser below a + 1, and as 1 - Q from gcf above it.
  if (static_cast<double>(x) < static_cast<double>(a) + 1) {
    gser(&value, a, x, &lngamma);
    return value;
  }
  gcf(&value, a, x, &lngamma);
  return 1 - value;
}

// Evaluates a Chebyshev expansion for z >= 0 by Clenshaw's recurrence in ty = 4t - 2. At z = 0, t
// = 1 and ty = 2.
double erfccheb(double z) {
  // clang-format off
  static constexpr double kErfcCoefficients[28] = {
      -1.3026537197817094, 0.6419697923564902, 0.019476473204185836, -0.00956151478680863,
      -0.000946595344482036, 0.000366839497852761, 4.2523324806907e-05, -2.0278578112534e-05,
      -1.624290004647e-06, 1.30365583558e-06, 1.5626441722e-08, -8.5238095915e-08,
      6.529054439e-09, 5.059343495e-09, -9.91364156e-10, -2.27365122e-10,
      9.6467911e-11, 2.394038e-12, -6.886027e-12, 8.94487e-13,
      3.13092e-13, -1.12708e-13, 3.81e-16, 7.106e-15,
      -1.523e-15, -9.4e-17, 1.21e-16, -2.8e-17};
  // clang-format on
  if (z < 0) nrerror("function erfccheb requires nonnegative argument");
  const double t = 2 / (2 + z);
  const double ty = 4 * t - 2;
  double d = 0, dd = 0;
  // Coefficients 27 down to 1 run through the recurrence; coefficient 0 enters halved in the final
  // line.
  for (int j = 27; j > 0; --j) {
    const double previous = d;
    d = ty * d - dd + kErfcCoefficients[j];
    dd = previous;
  }
  return t * std::exp(-z * z + 0.5 * (kErfcCoefficients[0] + ty * d) - dd);
}

double _erfc(double x) {
  return x >= 0 ? erfccheb(x) : 2 - erfccheb(-x);
}
double _erf(double x) {
  return x >= 0 ? 1 - erfccheb(x) : erfccheb(-x) - 1;
}

// p outside (0, 2) is clamped to ±100. Otherwise the code works with q = min(p, 2 - p) in (0, 1],
// takes a rational first guess and applies two correction steps on erfc(x) - q, and flips the sign
// for p > 1.
double inverfc(double p) {
  if (p >= 2) return -100;
  if (p <= 0) return 100;
  const double q = p < 1 ? p : 2 - p;
  const double t = std::sqrt(-2 * std::log(q / 2));
  double x = -0.70711 * ((2.30753 + t * 0.27061) / (1 + t * (0.99229 + t * 0.04481)) - t);
  for (int step = 0; step < 2; ++step) {
    const double err = _erfc(x) - q;
    x += err / (1.1283791670955126 * std::exp(-square_in_float(x)) - x * err);
  }
  return p < 1 ? x : -x;
}

double inverf(double p) {
  return inverfc(1 - p);
}

double normaldist_p(double x, double mu, double sigma) {
  if (sigma <= 0) nrerror("bad sigma in function: normaldist_p");
  const double z = (x - mu) / sigma;
  // sigma must be positive; unlike normaldist_cdf, this function checks it.
  return (0.3989422804014327 / sigma) * std::exp(-0.5 * square_in_float(z));
}

double normaldist_cdf(double x, double mu, double sigma) {
  return 0.5 * _erfc(-0.7071067811865476 * (x - mu) / sigma);
}

double normaldist_invcdf(double p, double mu, double sigma) {
  // Only an open (0, 1) is accepted, since the ends would map to an infinite quantile.
  if (p <= 0 || p >= 1) nrerror("bad p value in function: normaldist_invcdr");
  return mu - 1.4142135623730951 * sigma * inverfc(2 * p);
}

// Starts from a shape-based guess and runs up to 10 Halley steps on I_x(a,b) - p. p at or beyond 0
// or 1 returns that end.
double invbetai(double p, double a, double b) {
  if (p <= 0) return 0;
  if (p >= 1) return 1;
  double x;
  if (a >= 1 && b >= 1) {
    // Normal approximation, mapped through the beta's shape.
    const double q = p < 0.5 ? p : 1 - p;
    const double t = std::sqrt(-2 * std::log(q));
    x = (2.30753 + t * 0.27061) / (1 + t * (0.99229 + t * 0.04481)) - t;
    if (p < 0.5) x = -x;
    const double g = (square_in_float(x) - 3) / 6;
    const double h = 2 / (1 / (2 * a - 1) + 1 / (2 * b - 1));
    const double w = (x * std::sqrt(g + h) / h) -
                     (1 / (2 * b - 1) - 1 / (2 * a - 1)) * (g + 5.0 / 6 - 2 / (3 * h));
    x = a / (a + b * std::exp(2 * w));
  } else {
    const double t = std::exp(a * std::log(a / (a + b))) / a;
    const double u = std::exp(b * std::log(b / (a + b))) / b;
    const double w = t + u;
    // Outside the a, b >= 1 case, t/w is the part of the mass taken by the lower power-law tail,
    // and p picks the tail to invert.
    x = p < t / w ? std::pow(a * w * p, 1 / a) : 1 - std::pow(b * w * (1 - p), 1 / b);
  }
  // Halley refinement on I_x(a, b) - p.
  const double lnbeta = gammln(a + b) - gammln(a) - gammln(b);
  for (int j = 0; j < 10; ++j) {
    // An exact 0 or 1 is returned, since the logarithms below would be infinite there.
    if (x == 0 || x == 1) return x;
    const float xf = static_cast<float>(x);
    // x is rounded to float before the incomplete beta, and the complement is taken from that
    // rounded value.
    const double err = detail::betai_split(static_cast<float>(a), static_cast<float>(b), xf,
                                           1.0 - static_cast<double>(xf)) -
                       p;
    double t = std::exp((a - 1) * std::log(x) + (b - 1) * std::log(1 - x) + lnbeta);
    const double u = err / t;
    t = u / (1 - 0.5 * std::min(1.0, u * ((a - 1) / x - (b - 1) / (1 - x))));
    x -= t;
    // An overshoot is halved back: x_new = x_old - t, so 0.5(x_new + t) is x_old/2. The next line
    // likewise gives (x_old + 1)/2 past 1.
    if (x <= 0) x = 0.5 * (x + t);
    if (x >= 1) x = 0.5 * (x + t + 1);
    // The break needs j > 0, so at least two steps always run.
    if (std::fabs(t) < 1.0e-8 * x && j > 0) break;
  }
  return x;
}
#endif

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
