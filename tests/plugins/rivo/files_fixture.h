// What the dataset and map file tests share: a fresh folder per test, the header text a
// document writes, the message of the error an action throws and the names a folder holds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "SeriesDocument.h"
#include "zrtest/support.h"

namespace rivo_test {

inline std::string printed(const SeriesDocument& document) {
  std::ostringstream out;
  document.PrintTo(out);
  return out.str();
}

// The message of the `Error` an action throws; "" when it throws nothing.
template <class Error, class Action>
std::string errorOf(Action&& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

class FilesTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return folder_ / name; }
  void write(const std::string& name, const std::string& text) const {
    zrtest::WriteFileText(path(name), text);
  }
  zrtest::TempDir folder_{"rivo-files"};
};

}  // namespace rivo_test
