/*
 * Sorts and selects over 1-based float arrays. One quicksort template serves sort, sort2 and
 * indexx through small Keys policies that say how to read a key and move an entry. That quicksort
 * keeps pending ranges on a fixed stack and calls nrerror if the stack fills. Heapsort and an
 * in-place quickselect use the same 1-based indexing.
 */
#include "numerics/sorting.h"

#include <array>
#include <utility>

#include "numerics/error.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace {

// A range with hi - l below this, which is at most 7 entries, is finished by insertion sort.
constexpr int kInsertionLimit = 7;

// Sorts a 1-based sequence through a Keys policy that reads key(i) and moves whole entries:
// values in place (sort), value pairs (sort2) or index entries (indexx).
template <class Keys, int kStackSize>
void quicksort(unsigned long n, Keys& keys, const char* overflow_message) {
  using Key = typename Keys::Key;
  // The stack is 1-based: a pair sits at top-1 (l) and top (hi), so slot 0 is never used.
  std::array<unsigned long, kStackSize + 1> stack{};  // pending (l, hi) pairs, 1-based
  int top = 0;
  unsigned long l = 1, hi = n;
  for (;;) {
    if (hi - l < kInsertionLimit) {
      for (unsigned long j = l + 1; j <= hi; ++j) {
        const auto held = keys.take(j);
        const Key a = keys.key_of(held);
        unsigned long i = j;
        // Written as !(x <= a) so that a NaN key moves up like a larger one.
        for (; i > l && !(keys.key(i - 1) <= a); --i) keys.move(i, i - 1);
        keys.put(i, held);
      }
      // Once no ranges are pending, the sort is done; otherwise the next (l, hi) pair is popped.
      if (top == 0) return;
      hi = stack[top--];
      l = stack[top--];
      continue;
    }
    // Median of three into l, l+1, hi; the middle one becomes the pivot.
    const unsigned long mid = (l + hi) >> 1;
    // These three compare-and-swaps leave key(l) <= key(l+1) <= key(hi). Key(l) and key(hi) then
    // act as sentinels, so the scans below stop without bounds checks.
    keys.swap(mid, l + 1);
    if (keys.key(l) > keys.key(hi)) keys.swap(l, hi);
    if (keys.key(l + 1) > keys.key(hi)) keys.swap(l + 1, hi);
    if (keys.key(l) > keys.key(l + 1)) keys.swap(l, l + 1);
    unsigned long i = l + 1, j = hi;
    const auto pivot = keys.take(l + 1);
    const Key a = keys.key_of(pivot);
    for (;;) {
      do ++i;
      while (keys.key(i) < a);
      do --j;
      while (keys.key(j) > a);
      // The scans have crossed. Everything at or left of j is <= the pivot and everything from i
      // on is >= it.
      if (j < i) break;
      keys.swap(i, j);
    }
    keys.move(l + 1, j);
    keys.put(j, pivot);
    top += 2;
    // The check runs before the push. A stack that is too small ends in nrerror instead of writing
    // past the array.
    if (top > kStackSize) nrerror(overflow_message);
    // Push the larger part, continue with the smaller.
    if (hi - i + 1 >= j - l) {
      stack[top] = hi;
      stack[top - 1] = i;
      hi = j - 1;
    } else {
      stack[top] = j - 1;
      stack[top - 1] = l;
      l = i;
    }
  }
}

// The element at i is its own key.
template <class T>
struct InPlace {
  using Key = T;
  T* a;
  Key key(unsigned long i) const { return a[i]; }
  T take(unsigned long i) const { return a[i]; }
  Key key_of(T v) const { return v; }
  void put(unsigned long i, T v) const { a[i] = v; }
  void move(unsigned long to, unsigned long from) const { a[to] = a[from]; }
  void swap(unsigned long i, unsigned long j) const { std::swap(a[i], a[j]); }
};

// Keys in a, companion values in b moved alongside.
struct Paired {
  using Key = float;
  float* a;
  float* b;
  Key key(unsigned long i) const { return a[i]; }
  std::pair<float, float> take(unsigned long i) const { return {a[i], b[i]}; }
  Key key_of(std::pair<float, float> v) const { return v.first; }
  void put(unsigned long i, std::pair<float, float> v) const {
    a[i] = v.first;
    b[i] = v.second;
  }
  void move(unsigned long to, unsigned long from) const {
    a[to] = a[from];
    b[to] = b[from];
  }
  void swap(unsigned long i, unsigned long j) const {
    std::swap(a[i], a[j]);
    std::swap(b[i], b[j]);
  }
};

// Index entries moved, keys looked up through them.
struct Indexed {
  using Key = float;
  const float* a;
  // Holds 1-based positions into a; only these entries are moved, and a itself is left unchanged.
  unsigned long* idx;
  Key key(unsigned long i) const { return a[idx[i]]; }
  unsigned long take(unsigned long i) const { return idx[i]; }
  Key key_of(unsigned long v) const { return a[v]; }
  void put(unsigned long i, unsigned long v) const { idx[i] = v; }
  void move(unsigned long to, unsigned long from) const { idx[to] = idx[from]; }
  void swap(unsigned long i, unsigned long j) const { std::swap(idx[i], idx[j]); }
};

// Sifts value down a 1-based max-heap from slot i, where the children of i are 2i and 2i+1. Larger
// children move up until value is no smaller than the larger child, and value then lands in the
// freed slot.
template <class T>
void sift_down(T* ra, T value, unsigned long i, unsigned long last) {
  for (unsigned long j = 2 * i; j <= last; j = 2 * i) {
    if (j < last && ra[j] < ra[j + 1]) ++j;
    if (!(value < ra[j])) break;
    ra[i] = ra[j];
    i = j;
  }
  ra[i] = value;
}

// Partially reorders arr (1-based) so that arr[k] holds the k-th smallest value, with smaller
// values to its left and larger to its right. A k outside 1..n goes to nrerror.
template <class T>
T select_in_place(unsigned long k, unsigned long n, T* arr, const char* message) {
  if (k < 1 || k > n) nrerror(message);
  unsigned long l = 1, hi = n;
  for (;;) {
    // One or two entries remain; a final compare orders a pair, and k lies inside.
    if (hi <= l + 1) {
      if (hi == l + 1 && arr[hi] < arr[l]) std::swap(arr[l], arr[hi]);
      return arr[k];
    }
    const unsigned long mid = (l + hi) >> 1;
    std::swap(arr[mid], arr[l + 1]);
    if (arr[l] > arr[hi]) std::swap(arr[l], arr[hi]);
    if (arr[l + 1] > arr[hi]) std::swap(arr[l + 1], arr[hi]);
    if (arr[l] > arr[l + 1]) std::swap(arr[l], arr[l + 1]);
    unsigned long i = l + 1, j = hi;
    const T a = arr[l + 1];
    for (;;) {
      do ++i;
      while (arr[i] < a);
      do --j;
      while (arr[j] > a);
      if (j < i) break;
      std::swap(arr[i], arr[j]);
    }
    arr[l + 1] = arr[j];
    arr[j] = a;
    // When j equals k, both lines run and hi ends below l. The next pass returns arr[k], which is
    // the pivot just placed at j.
    if (j >= k) hi = j - 1;
    if (j <= k) l = i;
  }
}

}  // namespace

void sort(unsigned long n, float* arr) {
  if (n < 2) return;
  InPlace<float> keys{arr};
  quicksort<InPlace<float>, 60>(n, keys, "NSTACK too small in sort.");
}

void sort2(unsigned long n, float* arr, float* brr) {
  if (n < 2) return;
  Paired keys{arr, brr};
#if defined(ZR_NUMERICS_VARIANT_A)
  quicksort<Paired, 60>(n, keys, "NSTACK too small in sort2.");
#else
  // Outside variant A, sort2 gets a 50-entry stack instead of 60.
  quicksort<Paired, 50>(n, keys, "NSTACK too small in sort2.");
#endif
}

#if defined(ZR_NUMERICS_VARIANT_A)
void indexx(unsigned long n, float* arr, unsigned long* idx) {
  // idx is filled with 1..n before the early return, so n = 1 still yields idx[1] = 1.
  for (unsigned long j = 1; j <= n; ++j) idx[j] = j;
  if (n < 2) return;
  Indexed keys{arr, idx};
  quicksort<Indexed, 60>(n, keys, "NSTACK too small in indexx.");
}
#endif

void hpsort(unsigned long n, float* ra) {
  if (n < 2) return;
  // Build the heap, then move the largest to the end one at a time.
  for (unsigned long l = n / 2; l >= 1; --l) sift_down(ra, ra[l], l, n);
  // Each pass moves the root, the current maximum, into ra[last] and re-sifts the displaced value
  // over the shorter heap.
  for (unsigned long last = n; last > 1;) {
    const float value = ra[last];
    ra[last] = ra[1];
    --last;
    sift_down(ra, value, 1, last);
  }
}

float select(unsigned long k, unsigned long n, float* arr) {
  return select_in_place(k, n, arr, "select: k must lie in 1..n");
}

unsigned short select_ushort(unsigned long k, unsigned long n, unsigned short* arr) {
  return select_in_place(k, n, arr, "select_ushort: k must lie in 1..n");
}

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
