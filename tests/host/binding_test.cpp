// The module mechanics, through the probe modules loaded into the stand-in host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zr/host_api.h"
#include "zrsim/host.h"
#include "zrsim/module.h"

namespace {

// Pairs a probe module's file with the name set it is built to bind, so its looked-up names can be
// compared against that set's rows of the host API table.
struct Probe {
  const char* file;
  zr::NameSet set;
};
// One probe per name set; the loop over this array resets the host for each probe so that the
// lookups of one probe never mix with another's.
const Probe kProbes[] = {{"probe_a.so", zr::NameSet::A},
                         {"probe_ap.so", zr::NameSet::AP},
                         {"probe_b.so", zr::NameSet::B},
                         {"probe_c.so", zr::NameSet::C}};

// Joins ZR_PROBES_DIR and the file name; a failed load is recorded as a non-fatal failure with the
// loader's text and the empty pointer is still returned, so callers stop with ASSERT_TRUE before
// using it.
std::unique_ptr<zrsim::Module> loadProbe(const char* file) {
  std::string error;
  auto module = zrsim::Module::load(std::string(ZR_PROBES_DIR) + "/" + file, &error);
  EXPECT_TRUE(module) << error;
  return module;
}

// The names a module of `set` must look up, in binding order, taken from the table.
std::vector<std::string> expectedLookups(zr::NameSet set) {
  // Keeps the table's row order, so comparing with lookedUpNames also checks that binding walks
  // the rows top to bottom and skips the rows outside the set.
  std::vector<std::string> names;
  for (const auto& row : zr::kHostApiRows)
    if (zr::inSet(row.set, set)) names.emplace_back(row.name);
  return names;
}

class Binding : public testing::Test {
 protected:
  // The zrsim host keeps global state; resetting it here clears what the previous test recorded.
  void SetUp() override { zrsim::reset(); }
};

TEST_F(Binding, EachProbeLooksUpExactlyItsNameSetInOrder) {
  for (const auto& probe : kProbes) {
    SCOPED_TRACE(probe.file);
    // SetUp runs once per test, not once per probe, so each probe needs its own reset here.
    zrsim::reset();
    auto module = loadProbe(probe.file);
    ASSERT_TRUE(module);
    auto plugin = module->create();
    ASSERT_TRUE(plugin);
    // Greet is expected to write exactly one prefixed log line, so any extra line, box or error
    // below comes from binding itself.
    zrsim::setStringParameter("Command", "Greet");
    EXPECT_TRUE(plugin->initPlugin());
    EXPECT_TRUE(plugin->execute());
    // Binding is done by the time execute returns; the names looked up must equal the set's rows
    // exactly, with no extra name and no repeat.
    EXPECT_EQ(zrsim::lookedUpNames(), expectedLookups(probe.set));
    EXPECT_EQ(zrsim::logLines(), std::vector<std::string>{"// Probe> Hello from the probe"});
    EXPECT_TRUE(zrsim::messageBoxes().empty());
    EXPECT_TRUE(zrsim::errors().empty());
  }
}

TEST_F(Binding, EntryPointsAndTextsAreExported) {
  auto module = loadProbe("probe_b.so");
  ASSERT_TRUE(module);
  EXPECT_STREQ(module->text("getPluginName"), "Probe plug-in (name set B)");
  EXPECT_STREQ(module->text("getHelpFile"), "");
  EXPECT_EQ(module->text("getRegistrationOfGenericComponentLoader"), nullptr);
  // Same static text on every call.
  EXPECT_EQ(module->text("getAuthor"), module->text("getAuthor"));
  // Neither the pointer table nor the call-throughs leak into the module's exports.
  EXPECT_FALSE(module->exports("InitZRAccess"));
  EXPECT_FALSE(module->exports("zrLogText"));
}

// The version function is the first name bound; without it execute fails silently, with no box and
// no log line, and no later name is looked up.
TEST_F(Binding, MissingVersionFunctionFailsWithoutAnyMessage) {
  auto module = loadProbe("probe_a.so");
  ASSERT_TRUE(module);
  auto plugin = module->create();
  // Hidden after create and before execute, and still effective, so the lookups have not happened
  // at create.
  zrsim::hideName("zrGetVersionOfTalvoroZR");
  zrsim::setStringParameter("Command", "Greet");
  EXPECT_FALSE(plugin->execute());
  EXPECT_TRUE(zrsim::messageBoxes().empty());
  EXPECT_TRUE(zrsim::logLines().empty());
  // Binding stopped at the first name.
  EXPECT_EQ(zrsim::lookedUpNames(), std::vector<std::string>{"zrGetVersionOfTalvoroZR"});
}

// Any other missing name does not stop binding: execute still succeeds, and the call-through for
// the missing function returns a neutral value and names that function on stderr.
TEST_F(Binding, MissingOtherFunctionBindsAndItsCallAnswersNeutrally) {
  auto module = loadProbe("probe_a.so");
  ASSERT_TRUE(module);
  auto plugin = module->create();
  // The host holds Value = 7, so a real read can be told from the neutral 0 written to Read.
  zrsim::hideName("zrGetIntParameter");
  zrsim::setIntParameter("Value", 7);
  zrsim::setStringParameter("Command", "ReadValue");
  // Captured because the notice about the missing function goes to stderr, not to the host's log
  // or error list.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(plugin->execute());
  std::string stderrText = testing::internal::GetCapturedStderr();
  EXPECT_EQ(zrsim::intParameter("Read"), 0);  // the neutral value, not the host's 7
  EXPECT_NE(stderrText.find("zrGetIntParameter"), std::string::npos) << stderrText;
  EXPECT_TRUE(zrsim::errors().empty());
}

TEST_F(Binding, OldHostIsRefusedWithOneMessageOnEveryCall) {
  // Three ways to be below 2.6.0: a lower minor (2.5.9), a lower major despite a high minor and
  // patch (1.99.99), and the same major and minor with patch -1, below 0.
  const int oldVersions[][3] = {{2, 5, 9}, {1, 99, 99}, {2, 6, -1}};
  for (const auto& version : oldVersions) {
    SCOPED_TRACE(testing::Message() << version[0] << '.' << version[1] << '.' << version[2]);
    zrsim::reset();
    auto module = loadProbe("probe_c.so");
    auto plugin = module->create();
    zrsim::setVersion(version[0], version[1], version[2]);
    zrsim::setStringParameter("Command", "Greet");
    // Two calls in a row: a refusal is not remembered, so the second call checks again and shows a
    // second box.
    EXPECT_FALSE(plugin->execute());
    EXPECT_FALSE(plugin->execute());
    const std::string refusal =
        "Can not execute this plugin - TalvoroZR version 2.6.0 or higher required.";
    EXPECT_EQ(zrsim::messageBoxes(), (std::vector<std::string>{refusal, refusal}));
    EXPECT_TRUE(zrsim::logLines().empty());
  }
  // The boundary itself: exactly 2.6.0 runs and shows no box.
  zrsim::reset();
  auto module = loadProbe("probe_c.so");
  auto plugin = module->create();
  zrsim::setVersion(2, 6, 0);
  zrsim::setStringParameter("Command", "Greet");
  EXPECT_TRUE(plugin->execute());
  EXPECT_TRUE(zrsim::messageBoxes().empty());
}

// The Throw command makes the probe throw; execute must return false to the host, with the error
// logged under the probe's prefix.
TEST_F(Binding, ExceptionsNeverReachTheHost) {
  auto module = loadProbe("probe_a.so");
  auto plugin = module->create();
  zrsim::setStringParameter("Command", "Throw");
  bool result = true;
  // result starts true, so the false checked below can only come from execute.
  EXPECT_NO_THROW(result = plugin->execute());
  EXPECT_FALSE(result);
  EXPECT_EQ(zrsim::logLines(),
            std::vector<std::string>{"// Probe> Unexpected error: probe failure"});
}

TEST_F(Binding, DeletingThroughTheBaseRunsTheModulesDestructor) {
  // Under AddressSanitizer a mismatched or missing destructor shows as a leak or a
  // new/delete mismatch; several objects from one module are independent.
  auto module = loadProbe("probe_a.so");
  auto first = module->create();
  auto second = module->create();
  ASSERT_TRUE(first && second);
  // Each create returns a separate object.
  EXPECT_NE(first.get(), second.get());
  // Destroying the first object before using the second shows that the second does not depend on
  // anything the first one's destructor released.
  first.reset();
  zrsim::setStringParameter("Command", "Greet");
  EXPECT_TRUE(second->execute());
}

}  // namespace
