// Sorting and selection against std::sort / std::nth_element over tables of inputs, including
// empty and one-element arrays, duplicates and NaN.
#include <algorithm>
#include <limits>
#include <vector>

#include "numerics_test_support.h"

namespace {

using numerics_test::ExpectFatal;

// Inputs of many sizes and shapes: random, sorted, reversed, constant, few distinct values.
std::vector<std::vector<float>> Inputs() {
  // The six fixed arrays cover sizes 0 through 8, odd and even, before the generated arrays are
  // appended.
  std::vector<std::vector<float>> inputs = {
      {}, {4}, {2, 1}, {3, 1, 2}, {3, 1, 2, 7, 5, 4, 6}, {3, 1, 2, 7, 5, 4, 6, 0}};
  // A fixed seed gives every run the same inputs, so a failure traced as "n = ..." reproduces.
  std::mt19937 rng(21);
  // Each size appends five arrays, so Inputs returns 6 + 5 * 5 = 31 arrays.
  for (size_t n : {9u, 20u, 64u, 257u, 2000u}) {
    std::uniform_real_distribution<float> dist(-100, 100);
    // Values 0..4 give the coarse array many duplicate keys.
    std::uniform_int_distribution<int> few(0, 4);
    std::vector<float> random(n), sorted(n), reversed(n), constant(n, 1.5f), coarse(n);
    for (size_t i = 0; i < n; ++i) {
      random[i] = dist(rng);
      sorted[i] = static_cast<float>(i);
      // reversed holds n down to 1, strictly decreasing; it is not sorted read backwards, which
      // would be n-1 down to 0.
      reversed[i] = static_cast<float>(n - i);
      coarse[i] = static_cast<float>(few(rng));
    }
    inputs.insert(inputs.end(), {random, sorted, reversed, constant, coarse});
  }
  return inputs;
}

// A 1-based copy whose element 0 is a guard that must never change.
std::vector<float> OneBased(const std::vector<float>& v) {
  // Every slot starts as the guard and slots 1..n then receive v; an empty v yields just the
  // guard.
  std::vector<float> a(v.size() + 1, -12345.f);
  std::copy(v.begin(), v.end(), a.begin() + 1);
  return a;
}

TEST(Sorting, SortAndHeapsortMatchStdSort) {
  for (const auto& input : Inputs()) {
    SCOPED_TRACE(testing::Message() << "n = " << input.size());
    std::vector<float> expected = input;
    std::sort(expected.begin(), expected.end());
    // Separate copies, so sort and hpsort each start from the unsorted input.
    auto a = OneBased(input), h = OneBased(input);
    // The routines take a.data() with element 0 unused and sort elements 1..n, so the guard in
    // slot 0 must come through untouched.
    numerics::sort(input.size(), a.data());
    numerics::hpsort(input.size(), h.data());
    EXPECT_EQ(std::vector<float>(a.begin() + 1, a.end()), expected);
    EXPECT_EQ(std::vector<float>(h.begin() + 1, h.end()), expected);
    // A changed guard means the routine wrote one slot below the 1-based range.
    EXPECT_EQ(a[0], -12345.f);
    EXPECT_EQ(h[0], -12345.f);
  }
}

TEST(Sorting, ZeroLengthTouchesNothing) {
  // Empty allocations: touching arr[1] would be caught by the address sanitizer.
  float* a = numerics_test::float_vector(1, 0);
  float* b = numerics_test::float_vector(1, 0);
  numerics::sort(0, a);
  numerics::sort2(0, a, b);
  numerics::hpsort(0, a);
#if defined(ZR_NUMERICS_VARIANT_A)
  // indexx exists only in this variant, so its zero-length call is built under the same condition.
  unsigned long* idx = numerics::lvector(1, 0);
  numerics::indexx(0, a, idx);
  numerics::free_lvector(idx, 1, 0);
#endif
  numerics_test::free_float_vector(b, 1, 0);
  numerics_test::free_float_vector(a, 1, 0);
}

TEST(Sorting, Sort2CarriesTheCompanionArray) {
  for (const auto& input : Inputs()) {
    SCOPED_TRACE(testing::Message() << "n = " << input.size());
    auto a = OneBased(input), b = OneBased(input);
    // 3a + 1 is strictly increasing in a, so after the sort each b must still equal 3a + 1 of the
    // key beside it; equal keys carry equal companions, so duplicates cannot break the check.
    for (size_t i = 1; i < b.size(); ++i) b[i] = 3 * a[i] + 1;  // each companion follows its key
    numerics::sort2(input.size(), a.data(), b.data());
    EXPECT_TRUE(std::is_sorted(a.begin() + 1, a.end()));
    for (size_t i = 1; i < b.size(); ++i) EXPECT_EQ(b[i], 3 * a[i] + 1);
  }
  // Slot 0 is unused; sorting keys 3, 1, 2 must move companions 30, 10, 20 to 10, 20, 30.
  std::vector<float> a = {0, 3, 1, 2}, b = {0, 30, 10, 20};
  numerics::sort2(3, a.data(), b.data());
  EXPECT_EQ(a, (std::vector<float>{0, 1, 2, 3}));
  EXPECT_EQ(b, (std::vector<float>{0, 10, 20, 30}));
}

TEST(Sorting, NaNDoesNotLeadOutOfBounds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> dist(-1, 1);
  for (size_t n : {5u, 30u, 300u}) {
    std::vector<float> input(n);
    for (auto& x : input) x = dist(rng);
    // Every fourth element from index 0 becomes NaN, e.g. positions 0 and 4 for n = 5.
    for (size_t i = 0; i < n; i += 4) input[i] = nan;
    auto a = OneBased(input), b = OneBased(input), h = OneBased(input);
    numerics::sort(n, a.data());
    // b is the key array and h its companion; this call only has to finish within bounds, and its
    // result is not checked.
    numerics::sort2(n, b.data(), h.data());
    auto s = OneBased(input);
    // k = n / 2 + 1 lies in 1..n for every n >= 1, e.g. k = 3 for n = 5.
    numerics::select(n / 2 + 1, n, s.data());
    const auto count_nan = [](const std::vector<float>& v) {
      return std::count_if(v.begin() + 1, v.end(), [](float x) { return std::isnan(x); });
    };
    // Comparisons with NaN are false, so no order is demanded; the result only has to be a
    // permutation with as many NaNs as the input.
    EXPECT_EQ(count_nan(a), count_nan(OneBased(input)));  // a permutation, nothing lost
    EXPECT_EQ(count_nan(s), count_nan(OneBased(input)));
  }
}

#if defined(ZR_NUMERICS_VARIANT_A)
TEST(Sorting, IndexxOrdersWithoutMoving) {
  for (const auto& input : Inputs()) {
    SCOPED_TRACE(testing::Message() << "n = " << input.size());
    const auto a = OneBased(input);
    auto copy = a;
    std::vector<unsigned long> idx(a.size(), 0);
    numerics::indexx(input.size(), copy.data(), idx.data());
    // indexx must not move the keys: the copy still equals the original, guard included.
    EXPECT_EQ(copy, a);
    std::vector<unsigned long> seen(idx.begin() + 1, idx.end());
    std::sort(seen.begin(), seen.end());
    // Sorted, idx[1..n] must be exactly 1..n, so each position appears once.
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i + 1);  // a permutation
    // Starting at 2 compares neighbours: a[idx[1]] <= a[idx[2]] <= ... <= a[idx[n]].
    for (size_t i = 2; i < idx.size(); ++i) EXPECT_LE(a[idx[i - 1]], a[idx[i]]);
  }
  // Keys 0.5, -1, 2 at positions 1..3: the smallest is at 2, then 1, then 3.
  std::vector<float> a = {0, 0.5f, -1, 2};
  std::vector<unsigned long> idx(4);
  numerics::indexx(3, a.data(), idx.data());
  EXPECT_EQ(idx[1], 2u);
  EXPECT_EQ(idx[2], 1u);
  EXPECT_EQ(idx[3], 3u);
}
#endif

template <class T>
void CheckSelect(const std::vector<T>& input, T (*select)(unsigned long, unsigned long, T*)) {
  const unsigned long n = input.size();
  // k = 1, the middle and n check the minimum, the median and the maximum; for n = 1 all three are
  // 1.
  for (unsigned long k : {1ul, (n + 1) / 2, n}) {
    SCOPED_TRACE(testing::Message() << "k = " << k << " of " << n);
    std::vector<T> expected = input;
    // nth_element on the 0-based copy puts the k-th smallest at index k - 1, the reference for the
    // 1-based k.
    std::nth_element(expected.begin(), expected.begin() + static_cast<long>(k - 1), expected.end());
    std::vector<T> a(n + 1);
    std::copy(input.begin(), input.end(), a.begin() + 1);
    const T got = select(k, n, a.data());
    EXPECT_EQ(got, expected[k - 1]);
    // select must also leave the value at a[k], with nothing larger before it and nothing smaller
    // after it.
    EXPECT_EQ(a[k], got);
    for (unsigned long i = 1; i < k; ++i) EXPECT_LE(a[i], got);
    for (unsigned long i = k + 1; i <= n; ++i) EXPECT_GE(a[i], got);
  }
}

TEST(Sorting, SelectFindsTheKthSmallest) {
  for (const auto& input : Inputs()) {
    // For n = 0 the range 1..n holds no k, so empty inputs are skipped.
    if (input.empty()) continue;
    CheckSelect<float>(input, numerics::select);
    std::vector<unsigned short> shorts(input.size());
    for (size_t i = 0; i < input.size(); ++i)
      shorts[i] = static_cast<unsigned short>(std::fabs(input[i]) * 300);
    CheckSelect<unsigned short>(shorts, numerics::select_ushort);
  }
  // Slots 1..5 hold 9, 1, 8, 2, 7; in order 1, 2, 7, 8, 9, so the 2nd smallest is 2.
  std::vector<float> a = {0, 9, 1, 8, 2, 7};
  EXPECT_EQ(numerics::select(2, 5, a.data()), 2);
}

TEST(Sorting, SelectRefusesKOutsideTheArray) {
  std::vector<float> a = {0, 3, 1, 2};
  std::vector<unsigned short> s = {0, 3, 1, 2};
  // k = 0 and k = n + 1 lie just outside 1..n, and n = 0 admits no k; each call must end in this
  // fatal message.
  ExpectFatal([&] { numerics::select(0, 3, a.data()); }, "select: k must lie in 1..n");
  ExpectFatal([&] { numerics::select(4, 3, a.data()); }, "select: k must lie in 1..n");
  ExpectFatal([&] { numerics::select(1, 0, a.data()); }, "select: k must lie in 1..n");
  ExpectFatal([&] { numerics::select_ushort(5, 3, s.data()); },
              "select_ushort: k must lie in 1..n");
}

}  // namespace
