// The file-format tests build their fixtures with the shared test helpers.
#pragma once

#include <gtest/gtest.h>

#include "zrtest/support.h"

namespace emegtest {
using namespace zrtest;
}  // namespace emegtest
