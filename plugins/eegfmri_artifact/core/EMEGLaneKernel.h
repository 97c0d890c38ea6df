// Marks a hot loop to be built twice, for AVX2 where the processor has it and for the base
// instruction set, and picked when the module loads. Neither build fuses a multiplication into
// an addition (AVX2 alone brings no fused multiply-add), so both round alike.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
#define ZR_LANE_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define ZR_LANE_KERNEL
#endif
