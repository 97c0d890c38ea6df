// File-name components from outside text: separators replaced, everything else kept, and
// over-long components refused rather than cut.
#include "zr/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only '/' and '\\' become '_'; dots and non-ASCII text are kept, so "../x" becomes ".._x" and the
// empty text is accepted as empty.
TEST(SafeFileNameComponent, ReplacesSeparatorsAndRefusesOverLongNames) {
  struct Case {
    std::string text;
    bool accepted;
    std::string expected;
  };
  const Case cases[] = {
      {"Heart pulse", true, "Heart pulse"},
      {"../x", true, ".._x"},
      {"a\\b/c", true, "a_b_c"},
      {"/", true, "_"},
      {"", true, ""},
      {"Stimulus ä", true, "Stimulus ä"},
      {std::string(255, 'n'), true, std::string(255, 'n')},
      {std::string(256, 'n'), false, ""},
      {std::string(254, 'n') + "\xc3\xa4", false, ""},  // 256 bytes, 255 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "'" << c.text.substr(0, 20) << "' (" << c.text.size() << " bytes)");
    const auto out = zr::safeFileNameComponent(c.text);
    // The limit counts bytes, not characters: 254 'n' plus the two-byte UTF-8 ä is 256 bytes and
    // is refused, though only 255 characters.
    ASSERT_EQ(out.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(*out, c.expected);
      EXPECT_EQ(out->find('/'), std::string::npos);
    }
  }
}

}  // namespace
