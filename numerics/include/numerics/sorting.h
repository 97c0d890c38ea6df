// In-place sorting and selection of 1-based arrays arr[1..n]. Equal keys are not kept in their
// input order. Arrays of fewer than two elements are left as they are.
#pragma once

#include "numerics/variant.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {

// Quicksort into ascending order; a pending-subarray stack overflow is reported through
// nrerror ("NSTACK too small in sort.").
void sort(unsigned long n, float* arr);
// The same, applying every move of arr to brr[1..n] as well.
void sort2(unsigned long n, float* arr, float* brr);
#if defined(ZR_NUMERICS_VARIANT_A)
// idx[1..n] such that arr[idx[1]] <= ... <= arr[idx[n]]; arr is not changed.
void indexx(unsigned long n, float* arr, unsigned long* idx);
#endif
// Heapsort into ascending order.
void hpsort(unsigned long n, float* ra);

// The k-th smallest of arr[1..n] (k = 1 the smallest); arr is rearranged so that arr[k] holds
// it with no larger value before and no smaller one after. k outside 1..n is reported through
// nrerror.
float select(unsigned long k, unsigned long n, float* arr);
unsigned short select_ushort(unsigned long k, unsigned long n, unsigned short* arr);

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
