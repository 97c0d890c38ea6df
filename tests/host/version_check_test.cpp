/*
 * Checks the host's version comparison, in its plain and static_intf forms, against one table of
 * cases, then checks the table of host functions: 185 rows numbered from 1, its first and last
 * names, how many rows each name set admits, and which rows lie outside set A.
 */
#include <gtest/gtest.h>

#include "zr/host_api.h"

namespace {

// One case: the host's major, minor and sub-version, the minimum it is held against, and whether
// the host passes.
struct VersionCase {
  int host[3];
  int minimum[3];
  bool accepted;
};

TEST(HostVersionCheck, ComparesPartByPartAsWholeNumbers) {
  const VersionCase cases[] =
      {
          {{2, 6, 0}, {2, 6, 0}, true},     // equal to the minimum
          {{2, 5, 9}, {2, 6, 0}, false},    // older sub-version of an older minor
          {{1, 99, 99}, {2, 6, 0}, false},  // large minor does not outweigh the major
          {{2, 10, 0}, {2, 9, 0}, true},    // 10 > 9 as numbers, not as text
          {{2, 9, 0}, {2, 10, 0}, false},  {{3, 0, 0}, {2, 8, 0}, true},
          {{3, 0, 0}, {1, 9, 9}, true},    {{3, 0, 0}, {3, 0, 0}, true},
          {{2, 1, 0}, {2, 1, 1}, false},  // only the sub-version differs
          {{2, 1, 2}, {2, 1, 1}, true},    {{1, 8, 3}, {1, 8, 3}, true},
          {{0, 0, 0}, {0, 0, 1}, false},
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.host[0] << '.' << c.host[1] << '.' << c.host[2] << " vs "
                                    << c.minimum[0] << '.' << c.minimum[1] << '.' << c.minimum[2]);
    EXPECT_EQ(checkVersionGreaterEqualVersion(c.host[0], c.host[1], c.host[2], c.minimum[0],
                                              c.minimum[1], c.minimum[2]),
              c.accepted);
    // Both entries are held to the same table, so they must agree on every case.
    EXPECT_EQ(static_intf::checkVersionGreaterEqualVersion(
                  c.host[0], c.host[1], c.host[2], c.minimum[0], c.minimum[1], c.minimum[2]),
              c.accepted);
  }
}

TEST(HostApiTable, HasTheHostsRowsInOrderWithTheSetSizes) {
  ASSERT_EQ(zr::kHostApiRowCount, 185u);
  for (std::size_t i = 0; i < zr::kHostApiRowCount; ++i)
    EXPECT_EQ(zr::kHostApiRows[i].row, static_cast<int>(i + 1));
  EXPECT_STREQ(zr::kHostApiRows[0].name, "zrGetVersionOfTalvoroZR");
  EXPECT_STREQ(zr::kHostApiRows[184].name, "zrLaunchICADialog");

  // Counts the rows that inSet admits for `set`. The steps between the sizes below are 2, 13 and
  // 20, which match the rows listed for AP, B and C.
  auto setSize = [](zr::NameSet set) {
    int n = 0;
    for (const auto& row : zr::kHostApiRows) n += zr::inSet(row.set, set);
    return n;
  };
  EXPECT_EQ(setSize(zr::NameSet::A), 150);
  EXPECT_EQ(setSize(zr::NameSet::AP), 152);
  EXPECT_EQ(setSize(zr::NameSet::B), 165);
  EXPECT_EQ(setSize(zr::NameSet::C), 185);

  // The rows outside set A, as the host documents them.
  auto setOf = [](int row) { return zr::kHostApiRows[row - 1].set; };
  // Rows are looked up by their one-based number, so setOf(83) reads kHostApiRows[82].
  EXPECT_EQ(setOf(83), zr::NameSet::AP);
  EXPECT_EQ(setOf(87), zr::NameSet::AP);
  for (int row : {20, 21, 33, 38, 64, 65, 66, 67, 68, 69, 116, 117, 118})
    EXPECT_EQ(setOf(row), zr::NameSet::B) << "row " << row;
  for (int row : {17, 18, 19, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 34, 35, 36, 37, 39, 112})
    EXPECT_EQ(setOf(row), zr::NameSet::C) << "row " << row;
}

}  // namespace
