// The host FFT and BLAS service binders inside the deliverables that use them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "module_table.h"
#include "zr/host_services.h"
#include "zrsim/host.h"
#include "zrsim/module.h"

namespace {

// Builds the deliverable's path with contract::modulePath and loads it. On failure it records a
// non-fatal failure carrying the loader's error text and returns null, so callers still need to
// check the result.
std::unique_ptr<zrsim::Module> load(const char* deliverable) {
  std::string error;
  auto module = zrsim::Module::load(contract::modulePath(deliverable), &error);
  EXPECT_TRUE(module) << error;
  return module;
}

// The refusal test pairs index i here with zr::fft_service_names[i], so this order must match that
// list.
const char* const kFFTPointers[] = {"plugin_fftw_malloc",          "plugin_fftw_free",
                                    "plugin_fftw_plan_dft_r2c_3d", "plugin_fftw_plan_dft_c2r_3d",
                                    "plugin_fftw_execute",         "plugin_fftw_destroy_plan"};

// The value of one of libRIVO's exported service pointers.
void* pointerValue(const zrsim::Module& module, const char* name) {
  // symbol gives the address of the exported pointer variable, and dereferencing it reads what the
  // plug-in stored there. A missing symbol is flagged and returns null instead of being
  // dereferenced.
  void** variable = static_cast<void**>(module.symbol(name));
  EXPECT_NE(variable, nullptr) << name;
  return variable ? *variable : nullptr;
}

TEST(HostServiceBinders, RivoRefusesWhenAnyFFTFunctionIsMissing) {
  auto module = load("libRIVO");
  ASSERT_TRUE(module);
  // Each of the six service names is hidden in turn; 6 is the length of kFFTPointers.
  for (int hidden = 0; hidden < 6; ++hidden) {
    SCOPED_TRACE(zr::fft_service_names[hidden]);
    zrsim::reset();
    // Clear what an earlier round bound, so that "left unset" is visible.
    for (const char* name : kFFTPointers) *static_cast<void**>(module->symbol(name)) = nullptr;
    zrsim::hideName(zr::fft_service_names[hidden]);
    auto plugin = module->create();
    // With one name unresolvable, init must fail and show exactly one box with the FFT message.
    EXPECT_FALSE(plugin->initPlugin());
    EXPECT_EQ(zrsim::messageBoxes(),
              std::vector<std::string>{"Did not get access to MKL access functions!"});
    // Binding goes in order and stops at the first missing name. For example, with hidden = 2 the
    // pointers 0 and 1 are set and 2 through 5 stay null.
    for (int i = 0; i < 6; ++i) {
      if (i < hidden)
        EXPECT_NE(pointerValue(*module, kFFTPointers[i]), nullptr) << kFFTPointers[i];
      else
        EXPECT_EQ(pointerValue(*module, kFFTPointers[i]), nullptr) << kFFTPointers[i];
    }
  }
}

TEST(HostServiceBinders, RivoTransformsThroughItsBoundPointers) {
  zrsim::reset();
  auto module = load("libRIVO");
  auto plugin = module->create();
  ASSERT_TRUE(plugin->initPlugin());
  auto fftMalloc =
      reinterpret_cast<zr_fftwf_malloc_ptr>(pointerValue(*module, "plugin_fftw_malloc"));
  auto fftFree = reinterpret_cast<zr_fftwf_free_ptr>(pointerValue(*module, "plugin_fftw_free"));
  auto r2c = reinterpret_cast<zr_fftwf_plan_dft_r2c_3d_ptr>(
      pointerValue(*module, "plugin_fftw_plan_dft_r2c_3d"));
  auto c2r = reinterpret_cast<zr_fftwf_plan_dft_c2r_3d_ptr>(
      pointerValue(*module, "plugin_fftw_plan_dft_c2r_3d"));
  auto execute =
      reinterpret_cast<zr_fftwf_execute_ptr>(pointerValue(*module, "plugin_fftw_execute"));
  auto destroy = reinterpret_cast<zr_fftwf_destroy_plan_ptr>(
      pointerValue(*module, "plugin_fftw_destroy_plan"));
  ASSERT_TRUE(fftMalloc && fftFree && r2c && c2r && execute && destroy);

  // Here n = 24. The r2c output halves the last axis plus one (4/2+1 = 3), so the spectrum holds
  // 2*3*3 = 18 complex values.
  const int nz = 2, ny = 3, nx = 4, n = nz * ny * nx;
  float* data = static_cast<float*>(fftMalloc(sizeof(float) * n));
  auto* spectrum =
      static_cast<zr_fftwf_complex*>(fftMalloc(sizeof(zr_fftwf_complex) * nz * ny * (nx / 2 + 1)));
  std::vector<float> input(n);
  // A ramp is added to the sine so the sum, and with it the DC bin, is well away from zero.
  for (int i = 0; i < n; ++i) input[i] = std::sin(0.7f * i) + 0.1f * i;
  for (int i = 0; i < n; ++i) data[i] = input[i];
  // Both plans are made before either runs. The backward plan reads the spectrum the forward one
  // writes and overwrites data.
  zr_fftwf_plan forward = r2c(nz, ny, nx, data, spectrum, zr::fftw_estimate);
  zr_fftwf_plan backward = c2r(nz, ny, nx, spectrum, data, zr::fftw_estimate);
  execute(forward);
  // The DC bin is the plain sum.
  double sum = 0;
  for (float v : input) sum += v;
  // A relative tolerance is used, with an absolute floor in case the sum is small.
  EXPECT_NEAR(spectrum[0][0], sum, 1e-4 * std::abs(sum) + 1e-4);
  execute(backward);
  // An unnormalised c2r after r2c returns n times the input, hence the division by n.
  for (int i = 0; i < n; ++i) EXPECT_NEAR(data[i] / n, input[i], 1e-5f) << i;
  destroy(forward);
  destroy(backward);
  fftFree(data);
  fftFree(spectrum);
}

TEST(HostServiceBinders, BlasUsersRefuseWhenAnyMatrixFunctionIsMissing) {
  struct User {
    const char* deliverable;
    // True when the refusal shows up in initPlugin. False when init succeeds and execute refuses.
    bool inInit;
    const char* message;
  } users[] = {{"emeg_obs_plugin", false, "Did not get access to MKL CBLAS functions!"},
               {"mlr_plugin", true, "Can not execute this plugin - no access to MKL provided."}};
  for (const auto& user : users) {
    auto module = load(user.deliverable);
    for (const char* hidden : zr::blas_service_names) {
      SCOPED_TRACE(testing::Message() << user.deliverable << " without " << hidden);
      zrsim::reset();
      zrsim::hideName(hidden);
      auto plugin = module->create();
      // If initPlugin fails in the execute case, the short-circuit skips execute and the result is
      // still false.
      bool result =
          user.inInit ? plugin->initPlugin() : (plugin->initPlugin() && plugin->execute());
      EXPECT_FALSE(result);
      EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{user.message});
    }
  }
}

// An old host version is set and a BLAS name is hidden, and execute is called without init. The
// box must name the missing BLAS functions, so binding comes before any version-dependent path.
TEST(HostServiceBinders, ObsBindsBlasBeforeReadingTheVersion) {
  zrsim::reset();
  zrsim::setVersion(1, 0, 0);
  zrsim::hideName("zr_intel_matrix_matrix_mult_d");
  auto module = load("emeg_obs_plugin");
  auto plugin = module->create();
  EXPECT_FALSE(plugin->execute());
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{"Did not get access to MKL CBLAS functions!"});
}

TEST(HostServiceBinders, IcaDoesNotBindBlasBeforeItsComputation) {
  zrsim::reset();
  zrsim::hideName("zr_intel_matrix_matrix_mult_d");
  auto module = load("emeg_ica_plugin");
  auto plugin = module->create();
  // Both results are ignored; only the boxes and lookups are checked.
  plugin->initPlugin();
  plugin->execute();
  EXPECT_TRUE(zrsim::messageBoxes().empty());
  // rfind(prefix, 0) == 0 is a starts-with test, so no looked-up name may begin with zr_intel.
  for (const auto& name : zrsim::lookedUpNames()) EXPECT_NE(name.rfind("zr_intel", 0), 0u) << name;
}

}  // namespace
