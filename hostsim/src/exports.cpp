// The host API as the stand-in exports it: plain C names generated from the host API table.
#include "handlers.h"
#include "state.h"

// No exception crosses into the plug-in's frames: one thrown inside the stand-in (a full
// memory, a test's log sink) becomes a setup error and the call returns its neutral value.
#define ZRSIM_EXPORT_X(row, name, set, result, params, args, neutral)          \
  extern "C" ZRSIM_API result name params {                                    \
    try {                                                                      \
      if (zrsim::detail::hostFails(#name)) return neutral;                     \
      if (zrsim::handlers::name != nullptr) return zrsim::handlers::name args; \
      zrsim::detail::notProvided(#name);                                       \
    } catch (...) {                                                            \
      zrsim::detail::failedInside(#name);                                      \
    }                                                                          \
    return neutral;                                                            \
  }
#define ZRSIM_EXPORT_U(row, name, set) \
  extern "C" ZRSIM_API int name() {    \
    zrsim::detail::notProvided(#name); \
    return 0;                          \
  }
ZR_HOST_API(ZRSIM_EXPORT_X, ZRSIM_EXPORT_U)
#undef ZRSIM_EXPORT_X
#undef ZRSIM_EXPORT_U
