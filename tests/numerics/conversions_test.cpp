// Statistic <-> p value conversions against SciPy (conversion_reference.inc, from
// make_stats_reference.py), round trips statistic -> p -> statistic, and the guards.
#include <string>
#include <vector>

#include "numerics_test_support.h"

namespace {

using numerics_test::kEps;

struct ConversionReference {
  std::string function;
  double arg[3];
  double value;
};
const std::vector<ConversionReference> kReference = {
#include "conversion_reference.inc"
};

unsigned long Count(double v) {
  return static_cast<unsigned long>(v);
}

// The forward conversions rest on the single-precision incomplete beta and gamma functions.
constexpr double kForwardTolerance = 256 * kEps<float>;

TEST(Conversions, AgainstScipy) {
  int checked = 0;
  for (const auto& c : kReference) {
    SCOPED_TRACE(testing::Message()
                 << c.function << "(" << c.arg[0] << ", " << c.arg[1] << ", " << c.arg[2] << ")");
    const double* a = c.arg;
    double got = 0, tol = kForwardTolerance * std::max(c.value, 1e-3);
    if (c.function == "t_to_p") {
      got = numerics::t_to_p(static_cast<float>(a[0]), Count(a[1]));
    } else if (c.function == "F_to_p") {
      got = numerics::F_to_p(static_cast<float>(a[0]), Count(a[1]), Count(a[2]));
#if defined(ZR_NUMERICS_VARIANT_A)
    } else if (c.function == "r_to_p_df") {
      got = numerics::r_to_p(a[0], Count(a[1]));
    } else if (c.function == "X2_to_p") {
      got = numerics::X2_to_p(static_cast<float>(a[0]), Count(a[1]));
    } else if (c.function == "z_to_p") {
      got = numerics::z_to_p(a[0]);
      tol = 64 * kEps<double> * std::max(c.value, 1e-3) + 1.2e-16;
    } else if (c.function == "p_to_z") {
      got = numerics::p_to_z(a[0]);
      tol = 1e-12 * c.value;
    } else if (c.function == "p_to_F") {
      got = numerics::p_to_F(a[0], a[1], a[2]);
      // The inverse incomplete beta function at 1 - p loses digits as p falls.
      tol = 1e-4 * c.value;
    } else if (c.function == "p_to_t") {
      got = numerics::p_to_t(a[0], a[1]);
      tol = 1e-4 * c.value;
    } else if (c.function == "p_to_r_df") {
      got = numerics::p_to_r(static_cast<float>(a[0]), Count(a[1]));
      tol = 1e-4;
#else
    } else if (c.function == "r_to_p_pairs") {
      got = numerics::r_to_p(static_cast<float>(a[0]), Count(a[1]));
    } else if (c.function == "p_to_r_pairs") {
      got = numerics::p_to_r(static_cast<float>(a[0]), Count(a[1]));
      tol = 1e-4;
    } else if (c.function == "p_to_t_search") {
      got = numerics::p_to_t(static_cast<float>(a[0]), Count(a[1]));
      tol = 1e-3 * std::max(1.0, c.value / 4);
    } else if (c.function == "p_to_F_search") {
      got = numerics::p_to_F(static_cast<float>(a[0]), Count(a[1]), Count(a[2]));
      tol = 1e-3 * std::max(1.0, c.value / 10);
#endif
    } else {
      continue;  // the other variant's function
    }
    ++checked;
    EXPECT_NEAR(got, c.value, tol);
  }
  EXPECT_GT(checked, 40);
}

TEST(Conversions, RoundTripsStatisticToPAndBack) {
#if defined(ZR_NUMERICS_VARIANT_A)
  for (double df : {3.0, 10.0, 40.0})
    for (float t : {0.4f, 1.5f, 2.228f, 4.0f}) {
      SCOPED_TRACE(testing::Message() << "t = " << t << ", df = " << df);
      const float p = numerics::t_to_p(t, Count(df));
      EXPECT_NEAR(numerics::p_to_t(p, df), t, 1e-4 * t * (1 + 1 / p));
      for (unsigned long df1 : {1ul, 4ul}) {
        const float q = numerics::F_to_p(t * t, df1, Count(df));
        EXPECT_NEAR(numerics::p_to_F(q, df1, df), t * t, 1e-4 * t * t * (1 + 1 / q));
      }
      const double r = t / std::sqrt(df + t * t);
      EXPECT_NEAR(numerics::p_to_r(numerics::r_to_p(r, Count(df)), Count(df)), r, 1e-4);
    }
  for (double z : {0.01, 0.5, 1.959964, 3.0, 6.0})
    EXPECT_NEAR(numerics::p_to_z(numerics::z_to_p(z)), z, 1e-9 * z) << z;
#else
  // The searches resolve a statistic to about 1e-3 within a few steps of where they start
  // (t = 4, F = 10 with step 2): statistics in that range.
  for (unsigned long n : {5ul, 12ul, 42ul})
    for (float r : {0.1f, 0.4f, 0.576f, 0.8f}) {
      SCOPED_TRACE(testing::Message() << "r = " << r << ", n = " << n);
      EXPECT_NEAR(numerics::p_to_r(numerics::r_to_p(r, n), n), r, 1e-4);
      const float t = 1 + r * 5;
      EXPECT_NEAR(numerics::p_to_t(numerics::t_to_p(t, n), n), t, 1e-3);
      EXPECT_NEAR(numerics::p_to_F(numerics::F_to_p(t * t, 2, n), 2, n), t * t, 1e-3 * t * t);
    }
#endif
}

TEST(Conversions, GuardsAndLimits) {
  EXPECT_EQ(numerics::t_to_p(0, 10), 1);
  EXPECT_EQ(numerics::F_to_p(0, 2, 10), 1);
  // No degrees of freedom: nothing to test.
  EXPECT_EQ(numerics::F_to_p(3, 2, 0), 1);
  EXPECT_EQ(numerics::F_to_p(2, 0, 10), 1);
  EXPECT_EQ(numerics::t_to_p(3, 0), 1);
  // A target p of 1 drives the search towards r = 0 (the float p of r reaches 1 at r of about
  // 2e-4, where it stalls); one of 0 or below to r = 1, not past it.
  for (unsigned long k : {4ul, 10ul, 12ul}) {
    EXPECT_NEAR(numerics::p_to_r(1, k), 0, 5e-4) << k;
    EXPECT_EQ(numerics::p_to_r(0, k), 1) << k;
    EXPECT_EQ(numerics::p_to_r(-0.5f, k), 1) << k;
  }
#if defined(ZR_NUMERICS_VARIANT_A)
  EXPECT_EQ(numerics::t_to_p(3, 1), 1);
  EXPECT_EQ(numerics::F_to_p(-1, 2, 10), 1);
  EXPECT_EQ(numerics::r_to_p(0.0, 10), 1);
  EXPECT_EQ(numerics::r_to_p(1.0, 10), 0);
  EXPECT_EQ(numerics::r_to_p(0.5, 0), 1);
  EXPECT_LT(numerics::r_to_p(-1.0, 10), 1e-6);
  EXPECT_EQ(numerics::X2_to_p(5, 0), 1);
  EXPECT_EQ(numerics::p_to_z(0.0), 0);
  EXPECT_EQ(numerics::p_to_z(1.0), 0);
  EXPECT_EQ(numerics::p_to_F(0.0, 1.0, 10.0), 1);
  EXPECT_EQ(numerics::p_to_F(1.0, 1.0, 10.0), 1);
  EXPECT_EQ(numerics::p_to_t(1.0, 10.0), 0);
  EXPECT_EQ(numerics::p_to_t(0.0, 10.0), 0);
  EXPECT_NEAR(numerics::z_to_p(0), 1, kEps<double>);
#else
  EXPECT_EQ(numerics::F_to_p(-1, 2, 10), 0);
  EXPECT_EQ(numerics::r_to_p(0.0f, 12), 1);
  EXPECT_EQ(numerics::r_to_p(1.0f, 12), 0);
  EXPECT_EQ(numerics::r_to_p(0.5f, 1), 1);
  EXPECT_EQ(numerics::r_to_p(0.5f, 2), 1);
  // The float z formula: sqrt(-4 ln(1 - p)), p = 1 taken as 0.9999999.
  for (float p : {0.0f, 0.05f, 0.5f, 0.9f, 0.999f}) {
    const long double want = std::sqrt(-4 * std::log(1 - static_cast<long double>(p)));
    EXPECT_NEAR(numerics::p_to_z(p), want, 16 * kEps<float> * (1 + want)) << p;
  }
  EXPECT_NEAR(numerics::p_to_z(0.5f), 1.665f, 1e-3);
  EXPECT_NEAR(numerics::p_to_z(1.0f), 8.0f, 0.05f);
#endif
}

}  // namespace
