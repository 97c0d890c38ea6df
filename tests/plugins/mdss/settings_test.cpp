// The analysis core's options as the command layer reads them from the script's parameters.
#include <gtest/gtest.h>

#include "MDSSCore.h"
#include "MDSSPlotRun.h"
#include "zr/host_api.h"
#include "zrsim/host.h"

namespace {

// readSettings takes each option from the host parameter of the same name, as integers or floats.
// Each parameter is set here, so every field read back can be checked against the value given.
TEST(MdssSettings, SettingsComeFromTheNamedParameters) {
  // The zrsim host is reset first so that no parameter set by an earlier test is still there when
  // the settings are read.
  zrsim::reset();
  ASSERT_TRUE(InitZRAccess());
  zrsim::setIntParameter("RemoveMeanMap", 1);
  zrsim::setIntParameter("UseFDR", 1);
  zrsim::setFloatParameter("qFDR", 0.01f);
  zrsim::setIntParameter("Sim2Dis", 1);
  zrsim::setIntParameter("p", 3);
  zrsim::setIntParameter("ProjectionMethod", 2);
  zrsim::setFloatParameter("Alpha", 0.25f);
  zrsim::setFloatParameter("Radius", 1.5f);
  zrsim::setIntParameter("Epochs", 40);
  zrsim::setIntParameter("dim1st", 2);
  zrsim::setIntParameter("dim2nd", 3);
  const mdss::Settings s = mdss::readSettings();
  EXPECT_EQ(s.RemoveMeanMap, 1);
  EXPECT_EQ(s.UseFDR, 1);
  // Exact equality holds because the float that was set is expected to come back unchanged; no
  // arithmetic happens in between.
  EXPECT_EQ(s.qFDR, 0.01f);
  EXPECT_EQ(s.Sim2Dis, 1);
  EXPECT_EQ(s.p, 3);
  EXPECT_EQ(s.ProjectionMethod, 2);
  EXPECT_EQ(s.Alpha, 0.25f);
  EXPECT_EQ(s.Radius, 1.5f);
  EXPECT_EQ(s.Epochs, 40);
  EXPECT_EQ(s.dim1st, 2);
  EXPECT_EQ(s.dim2nd, 3);
}

}  // namespace
