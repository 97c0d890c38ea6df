// Helpers shared by the numerics tests of both variants.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "numerics/numerics.h"

namespace numerics_test {

// The float vector pair is named differently in the two variants.
inline float* float_vector(long nl, long nh) {
#if defined(ZR_NUMERICS_VARIANT_A)
  return numerics::fvector(nl, nh);
#else
  return numerics::vector(nl, nh);
#endif
}
inline void free_float_vector(float* v, long nl, long nh) {
#if defined(ZR_NUMERICS_VARIANT_A)
  numerics::free_fvector(v, nl, nh);
#else
  numerics::free_vector(v, nl, nh);
#endif
}

// Runs call, which must end in nrerror with message: the exception carries it and standard
// error shows the three-line report.
inline void ExpectFatal(const std::function<void()>& call, const std::string& message) {
  testing::internal::CaptureStderr();
  std::string caught;
  bool thrown = false;
  try {
    call();
  } catch (const numerics::NumericsError& e) {
    thrown = true;
    caught = e.what();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(thrown) << "expected NumericsError(\"" << message << "\")";
  EXPECT_EQ(caught, message);
  // Contained rather than equal: the sanitizers may add their own notes on failed allocations.
  const std::string report =
      "Quenvar run-time error...\n" + message + "\n...now exiting to system...\n";
  EXPECT_NE(err.find(report), std::string::npos) << "standard error was:\n" << err;
}

}  // namespace numerics_test
