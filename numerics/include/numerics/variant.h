// Selects the library variant a consumer sees. numerics_a and numerics_b each define their
// macro publicly, so a target that links both, or includes a header without linking either,
// stops here.
#pragma once

#if defined(ZR_NUMERICS_VARIANT_A) && defined(ZR_NUMERICS_VARIANT_B)
#error \
    "numerics: ZR_NUMERICS_VARIANT_A and ZR_NUMERICS_VARIANT_B are both defined; link only one of numerics_a, numerics_b"
#elif !defined(ZR_NUMERICS_VARIANT_A) && !defined(ZR_NUMERICS_VARIANT_B)
#error \
    "numerics: neither ZR_NUMERICS_VARIANT_A nor ZR_NUMERICS_VARIANT_B is defined; link numerics_a or numerics_b"
#endif

// Each variant lives in its own inline namespace, so the two never share a symbol even if
// they end up in one link by mistake; callers just write numerics::name.
#if defined(ZR_NUMERICS_VARIANT_A)
#define ZR_NUMERICS_ABI variant_a
#else
#define ZR_NUMERICS_ABI variant_b
#endif
