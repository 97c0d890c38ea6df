// Every deliverable loaded into the stand-in host: its entry points and texts, where it
// binds and checks the host, and how it refuses an old host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module_table.h"
#include "zrsim/host.h"
#include "zrsim/module.h"

namespace {
using contract::CheckIn;
using contract::kModules;
using contract::ModuleSpec;

// A load error is reported without stopping the test; the null result lets callers stop with
// ASSERT_TRUE.
std::unique_ptr<zrsim::Module> load(const ModuleSpec& spec) {
  std::string error;
  auto module = zrsim::Module::load(contract::modulePath(spec.deliverable), &error);
  EXPECT_TRUE(module) << error;
  return module;
}

std::vector<std::string> hostApiLookups() {
  // Names the module looked up since the last reset, in lookup order.
  std::vector<std::string> names = zrsim::lookedUpNames();
  // The service binders' names are checked apart.
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n.rfind("zr_", 0) == 0; }),
              names.end());
  // Order matters: callers compare with nameSet as a vector, in table order.
  return names;
}

// Filters the host API table in its own order, so a module that looks up the same names in another
// order fails the comparison.
std::vector<std::string> nameSet(zr::NameSet set) {
  std::vector<std::string> names;
  for (const auto& row : zr::kHostApiRows)
    if (zr::inSet(row.set, set)) names.emplace_back(row.name);
  return names;
}

// Substring search over every log line, since logged lines carry prefixes and line breaks.
bool logHas(const std::string& fragment) {
  for (const auto& line : zrsim::logLines())
    if (line.find(fragment) != std::string::npos) return true;
  return false;
}

// Runs the operation that binds and checks the host.
bool runCheck(const ModuleSpec& spec, TLZRPluginInterface& plugin) {
  // Modules that check in initPlugin give their result directly.
  if (spec.checkIn == CheckIn::InitPlugin) return plugin.initPlugin();
  // Execute modules must accept initPlugin without looking up anything, and only bind and check
  // when execute runs.
  EXPECT_TRUE(plugin.initPlugin());
  EXPECT_TRUE(zrsim::lookedUpNames().empty()) << "initPlugin must not bind";
  return plugin.execute();
}

TEST(PluginModules, GettersArePresentAbsentAndExact) {
  for (const auto& spec : kModules) {
    SCOPED_TRACE(spec.deliverable);
    auto module = load(spec);
    ASSERT_TRUE(module);
    EXPECT_STREQ(module->text("getPluginName"), spec.name);
    EXPECT_STREQ(module->text("getGUIScript"), spec.guiScript);
    EXPECT_STREQ(module->text("getHelpFile"), spec.helpFile);
    // A null version means the export must be absent, not merely return null.
    if (spec.version)
      EXPECT_STREQ(module->text("getPluginVersion"), spec.version);
    else
      EXPECT_FALSE(module->exports("getPluginVersion"));
    if (spec.registration)
      EXPECT_STREQ(module->text("getRegistrationOfGenericComponentLoader"), spec.registration);
    else
      EXPECT_FALSE(module->exports("getRegistrationOfGenericComponentLoader"));
    const char* description = module->text("getPluginDescription");
    ASSERT_NE(description, nullptr);
    // An empty fragment would be found in any text, so it is checked as an exact empty
    // description.
    if (spec.descriptionContains[0] == '\0')
      EXPECT_STREQ(description, "");
    else
      EXPECT_NE(std::string(description).find(spec.descriptionContains), std::string::npos)
          << description;
    const char* author = module->text("getAuthor");
    ASSERT_NE(author, nullptr);
    EXPECT_NE(std::string(author), "");
    // EXPECT_EQ on two char pointers compares addresses, so both calls must return the same
    // storage.
    EXPECT_EQ(module->text("getPluginName"), module->text("getPluginName"));  // static text
    EXPECT_TRUE(module->exports("createPlugin"));
  }
}

TEST(PluginModules, VersionCheckAtTheMinimumJustBelowItAndOnACurrentHost) {
  for (const auto& spec : kModules) {
    const int* m = spec.minimum;
    // One step below the minimum: {2,6,0} gives {2,5,99}, {1,9,9} gives {1,9,8} and {2,1,0} gives
    // {2,0,99}; with minor and patch both zero, the major drops by one and the others become 99.
    const int below[3] = {m[2] > 0 ? m[0] : (m[1] > 0 ? m[0] : m[0] - 1),
                          m[2] > 0 ? m[1] : (m[1] > 0 ? m[1] - 1 : 99), m[2] > 0 ? m[2] - 1 : 99};
    const int current[3] = {3, 0, 0};
    const struct {
      const int* version;
      bool accepted;
    } cases[] = {{m, true}, {below, false}, {current, true}};
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << spec.deliverable << " on " << c.version[0] << '.'
                                      << c.version[1] << '.' << c.version[2]);
      zrsim::reset();
      zrsim::setVersion(c.version[0], c.version[1], c.version[2]);
      // Every run has a VMR document open; the slice plugin refuses beside it.
      zrsim::addDocument("VMR");
      auto module = load(spec);
      ASSERT_TRUE(module);
      auto plugin = module->create();
      ASSERT_TRUE(plugin);
      bool result = runCheck(spec, *plugin);
      // Checked before the outcome, refused hosts included: each module looks up its whole name
      // set before it judges the version.
      EXPECT_EQ(hostApiLookups(), nameSet(spec.nameSet));
      if (!c.accepted) {
        EXPECT_FALSE(result);
        // A refusal shows exactly one message box with the row's text and nothing else.
        EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{spec.refusal});
        continue;
      }
      if (std::string(spec.deliverable) == "eeg_fmri_artifact_plugin") {
        // Its run checks for 2.1.0 itself, then asks for its first input file.
        EXPECT_FALSE(result);
        // Pointer comparison: true only in the minimum case, where its own second check refuses at
        // 1.9.9; on 3.0.0 it goes on to ask for a file.
        if (c.version == m) {
          EXPECT_EQ(zrsim::messageBoxes(),
                    std::vector<std::string>{"Can not execute this plugin - Talvoro ZR version "
                                             "2.1.0 or higher required."});
        } else {
          ASSERT_FALSE(zrsim::dialogs().empty());
          EXPECT_EQ(zrsim::dialogs().front().texts.front(), "Please select a CCD file...");
        }
        continue;
      }
      if (std::string(spec.deliverable) == "emeg_ica_plugin") {
        // Without a "Command" it starts a run, which needs a data set the script names.
        EXPECT_FALSE(result);
        EXPECT_TRUE(zrsim::messageBoxes().empty());
        EXPECT_TRUE(logHas("// Druvel> Channel time-course data file not selected correctly."));
        // The streamed message is evaluated only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
        continue;
      }
      if (std::string(spec.deliverable) == "emeg_ccd_update_plugin") {
        // Without a "Command" no action is named.
        EXPECT_FALSE(result);
        EXPECT_TRUE(zrsim::messageBoxes().empty());
        EXPECT_TRUE(logHas("// Druvel> SFH file not selected. Exiting plugin."));
        EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
        continue;
      }
      if (std::string(spec.deliverable) == "asl_volume_plugin") {
        // Without a "Command" it runs the perfusion computation, which needs the ASL data name.
        EXPECT_FALSE(result);
        EXPECT_TRUE(zrsim::messageBoxes().empty());
        EXPECT_TRUE(logHas("// ASL Plugin> ASL data file not loaded."));
        EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
        continue;
      }
      // It refuses but still returns true, with one message box.
      if (std::string(spec.deliverable) == "asl_slice_plugin") {
        // It refuses to run beside a VMR, an orderly end of the call.
        EXPECT_TRUE(result);
        EXPECT_EQ(zrsim::messageBoxes().size(), 1u);
        EXPECT_TRUE(
            logHas("// ASL Plugin> One or more VMR currently loaded. Exiting ASL (slice) "
                   "plugin."));
        EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
        continue;
      }
      if (std::string(spec.deliverable) == "emeg_obs_plugin") {
        // Its run asks for the data set first; unanswered, that ends the run.
        EXPECT_FALSE(result);
        EXPECT_TRUE(zrsim::messageBoxes().empty());
        ASSERT_FALSE(zrsim::dialogs().empty());
        EXPECT_EQ(zrsim::dialogs().front().texts.front(),
                  "Please select the file with input data set:");
        EXPECT_TRUE(logHas("// Druvel> Data file not selected correctly. Exiting plugin."));
        continue;
      }
      if (std::string(spec.deliverable) == "granger_plugin") {
        // Its run needs a VTC linked to the VMR and says so before logging anything.
        EXPECT_TRUE(result);
        EXPECT_FALSE(plugin->execute());
        ASSERT_EQ(zrsim::messageBoxes().size(), 1u);
        // rfind at 0 requires the message to begin with the bold heading.
        EXPECT_EQ(zrsim::messageBoxes().front().rfind("<b>No VTC</b>", 0), 0u);
        EXPECT_TRUE(zrsim::logLines().empty());
        continue;
      }
      if (std::string(spec.deliverable) == "mlr_plugin") {
        // Without a "Command" it starts a run, whose first VTC the script has not named.
        EXPECT_TRUE(result);
        // execute reports success even though the VTC could not be linked.
        EXPECT_TRUE(plugin->execute());
        EXPECT_EQ(zrsim::messageBoxes(),
                  std::vector<std::string>{"Could not link the VTC! Exiting plugin."});
        EXPECT_TRUE(logHas("// Plugin > Could not link the VTC! Exiting plugin."));
        continue;
      }
      if (std::string(spec.deliverable) == "mdss_plot_plugin") {
        // Without a "Command" it runs the plot, which needs maps on the VMR.
        EXPECT_FALSE(result);
        EXPECT_TRUE(zrsim::messageBoxes().empty());
        EXPECT_TRUE(logHas("// Plugin> No maps currently overlaid. Exiting plugin."));
        EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
        continue;
      }
      if (std::string(spec.deliverable) == "adaptive_smoothing_plugin") {
        // Its run needs the VTC of the current VMR first.
        EXPECT_TRUE(result);
        EXPECT_FALSE(plugin->execute());
        EXPECT_TRUE(zrsim::messageBoxes().empty());
        EXPECT_TRUE(logHas("// Adaptive Smoothing Plugin>  Could not get VTC! Exiting plugin."));
        EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
        continue;
      }
      if (std::string(spec.deliverable) == "libRIVO") {
        // Without a "task" nothing is named: the busy cursor is shown and stopped, no more.
        EXPECT_TRUE(result);
        EXPECT_TRUE(plugin->execute());
        // The busy cursor is shown and stopped exactly once each, so the count balances.
        EXPECT_EQ(zrsim::counters().busyShown, 1);
        EXPECT_EQ(zrsim::counters().busyStopped, 1);
        EXPECT_TRUE(zrsim::messageBoxes().empty());
        EXPECT_TRUE(zrsim::logLines().empty());
        EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
        continue;
      }
      if (std::string(spec.deliverable) == "libmorvane_v10") {
        // Without a "Command" the empty text is an unknown command: logged, and a success.
        EXPECT_TRUE(result);
        EXPECT_TRUE(plugin->execute());
        EXPECT_TRUE(zrsim::messageBoxes().empty());
        EXPECT_TRUE(logHas("Plugin> Received unknown command: \"\"."));
        EXPECT_TRUE(
            logHas("Image processing finished successfully.\nPlease detach AMR of FMR "
                   "files (via FMR Properties) to view results."));
        // The unknown command sets no ErrorNr parameter.
        EXPECT_FALSE(zrsim::intParameter("ErrorNr").has_value());
        EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
        continue;
      }
      if (std::string(spec.deliverable) == "rfx_granger_plugin") {
        // Without a "COMMAND" no action is named: nothing happens.
        EXPECT_TRUE(result);
        EXPECT_FALSE(plugin->execute());
        EXPECT_TRUE(zrsim::messageBoxes().empty());
        EXPECT_TRUE(zrsim::logLines().empty());
        continue;
      }
      // Catches any new table row with no stated first-run outcome.
      ADD_FAILURE() << spec.deliverable << ": no expectation of its first run on an accepted host";
    }
  }
}

TEST(PluginModules, ExecuteBindingModulesRefuseAgainOnEveryCall) {
  for (const auto& spec : kModules) {
    if (spec.checkIn != CheckIn::Execute) continue;
    SCOPED_TRACE(spec.deliverable);
    zrsim::reset();
    // 1.0.0 is below every minimum in the table.
    zrsim::setVersion(1, 0, 0);
    auto module = load(spec);
    auto plugin = module->create();
    EXPECT_TRUE(plugin->initPlugin());
    EXPECT_FALSE(plugin->execute());
    EXPECT_FALSE(plugin->execute());
    // Two calls give two identical refusals: the check runs again on each call, with no remembered
    // result.
    EXPECT_EQ(zrsim::messageBoxes(), (std::vector<std::string>{spec.refusal, spec.refusal}));
  }
}

TEST(PluginModules, MissingVersionFunctionFailsWithoutAMessage) {
  for (const auto& spec : kModules) {
    SCOPED_TRACE(spec.deliverable);
    zrsim::reset();
    // Hiding the version function makes its lookup fail; the check then fails with no message box
    // and no log line.
    zrsim::hideName("zrGetVersionOfTalvoroZR");
    auto module = load(spec);
    auto plugin = module->create();
    EXPECT_FALSE(runCheck(spec, *plugin));
    EXPECT_TRUE(zrsim::messageBoxes().empty());
    EXPECT_TRUE(zrsim::logLines().empty());
  }
}

TEST(PluginModules, MlrPreparesTheHostAfterItsChecks) {
  zrsim::reset();
  // The row is taken by position; the assert below confirms it is the MLR one.
  auto module = load(kModules[6]);
  ASSERT_STREQ(kModules[6].deliverable, "mlr_plugin");
  auto plugin = module->create();
  EXPECT_TRUE(plugin->initPlugin());
  // Accepting the host, it shows the log tab once, deletes maps through one document call, and
  // logs a blank line before its start line.
  EXPECT_EQ(zrsim::counters().logTabShown, 1);
  EXPECT_EQ(zrsim::documentCalls(), std::vector<std::string>{"zrDeleteNRVMPsOfCurrentVMR"});
  EXPECT_EQ(zrsim::logLines(),
            (std::vector<std::string>{" ", "// Plugin>  Running MLR Plugin..."}));
}

TEST(PluginModules, AdaptiveSmoothingNeedsADocumentOnANewEnoughHost) {
  const ModuleSpec& spec = kModules[12];
  ASSERT_STREQ(spec.deliverable, "adaptive_smoothing_plugin");
  // Held as a std::string so its c_str() stays valid for the whole loop.
  const std::string noDocument =
      "This plugin requires that an FMR or VMR document is available and selected in Talvoro ZR.";
  struct Case {
    int version[3];
    bool withDocument;
    bool result;
    const char* message;
  } cases[] = {{{3, 0, 0}, false, false, noDocument.c_str()},
               {{2, 7, 9}, false, false, spec.refusal},
               {{2, 8, 0}, true, true, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version[0] << '.' << c.version[1] << '.' << c.version[2]);
    zrsim::reset();
    zrsim::setVersion(c.version[0], c.version[1], c.version[2]);
    if (c.withDocument) zrsim::addDocument("FMR");
    auto module = load(spec);
    auto plugin = module->create();
    EXPECT_EQ(plugin->initPlugin(), c.result);
    std::vector<std::string> expected;
    if (c.message) expected.push_back(c.message);
    EXPECT_EQ(zrsim::messageBoxes(), expected);
  }
}

TEST(PluginModules, RivoReplacesItsLogStreamOnEveryInitPlugin) {
  const ModuleSpec& spec = kModules[2];
  ASSERT_STREQ(spec.deliverable, "libRIVO");
  zrsim::reset();
  auto module = load(spec);
  auto plugin = module->create();
  EXPECT_TRUE(plugin->initPlugin());
  // The first initPlugin logs nothing.
  EXPECT_TRUE(zrsim::logLines().empty());
  EXPECT_TRUE(plugin->initPlugin());
  // The replaced stream was released, flushing its (empty) text as one line.
  EXPECT_EQ(zrsim::logLines(), std::vector<std::string>{""});
  // A call naming no task logs nothing.
  EXPECT_TRUE(plugin->execute());
  EXPECT_EQ(zrsim::logLines(), std::vector<std::string>{""});
  plugin.reset();  // releases the second stream; the sanitizers see any leak or double free
  // Releasing the plugin flushes the second stream's empty text as a second line.
  EXPECT_EQ(zrsim::logLines(), (std::vector<std::string>{"", ""}));
}

}  // namespace
