// The engine's tests run once with each module's forms: their ctest entries named "Multi."
// set ZR_GCM_TEST_VARIANT=multi; the others run with the single-subject forms, the default.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "GCM_Pars.h"

namespace {

const bool formsChosen = [] {
  const char* name = std::getenv("ZR_GCM_TEST_VARIANT");
  if (name == nullptr || std::string_view(name) == "single") return true;
  if (std::string_view(name) == "multi") {
    gcm::selectVariant(gcm::MULTI_SUBJECT);
    return true;
  }
  std::fprintf(stderr, "ZR_GCM_TEST_VARIANT=%s: expected single or multi\n", name);
  std::abort();
}();

}  // namespace
