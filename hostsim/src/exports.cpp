// The host API as the stand-in exports it: plain C names generated from the host API table.
#include "handlers.h"
#include "state.h"

#define ZRSIM_EXPORT_X(row, name, set, result, params, args, neutral)        \
  extern "C" ZRSIM_API result name params {                                  \
    if (zrsim::handlers::name != nullptr) return zrsim::handlers::name args; \
    zrsim::detail::notProvided(#name);                                       \
    return neutral;                                                          \
  }
#define ZRSIM_EXPORT_U(row, name, set) \
  extern "C" ZRSIM_API int name() {    \
    zrsim::detail::notProvided(#name); \
    return 0;                          \
  }
ZR_HOST_API(ZRSIM_EXPORT_X, ZRSIM_EXPORT_U)
#undef ZRSIM_EXPORT_X
#undef ZRSIM_EXPORT_U
