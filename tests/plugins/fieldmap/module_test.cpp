// The libmorvane_v10 module through the stand-in host: its entry-point texts and start-up.
#include "zrsim/module.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "zrsim/host.h"

namespace {

// The library is loaded once per process through a function-local static. A failed load throws,
// carrying the loader's error text into every test that asks for the module. ZR_MODULES_DIR is
// supplied at compile time.
const zrsim::Module& Morvane() {
  static const std::unique_ptr<zrsim::Module> module = [] {
    std::string error;
    auto loaded = zrsim::Module::load(ZR_MODULES_DIR "/libmorvane_v10.so", &error);
    if (!loaded) throw std::runtime_error("cannot load libmorvane_v10: " + error);
    return loaded;
  }();
  return *module;
}

TEST(MorvaneModule, GetterTexts) {
  const auto& module = Morvane();
  EXPECT_STREQ(module.text("getPluginName"), "morvane (v1.0)");
  EXPECT_STREQ(module.text("getHelpFile"), "Located at the Talvoro support site.");
  // The version getter returns an empty text.
  EXPECT_STREQ(module.text("getPluginVersion"), "");
  EXPECT_STREQ(module.text("getGUIScript"), "morvane_v10.js");

  const std::string description = module.text("getPluginDescription");
  const std::string head =
      "Fieldmap-based EPI distortion correction using the pixelshift algorithm (";
  const std::string tail =
      ").<BR>Please consult the manual (PDF) for usage and background information.<BR>";
  // The size check comes before the substr calls. On a description shorter than head plus tail,
  // the tail offset would underflow and substr would throw instead of failing cleanly.
  ASSERT_GT(description.size(), head.size() + tail.size());
  EXPECT_EQ(description.substr(0, head.size()), head);
  EXPECT_EQ(description.substr(description.size() - tail.size()), tail);
  // The citation names the method's 1995 publication.
  EXPECT_NE(description.find("1995"), std::string::npos);

  const std::string author = module.text("getAuthor");
  // More than 7 characters means "<I>" (3) and "</I>" (4) cannot overlap, and the tail substr
  // cannot underflow.
  ASSERT_GT(author.size(), 7u);
  EXPECT_EQ(author.substr(0, 3), "<I>");
  EXPECT_EQ(author.substr(author.size() - 4), "</I>");
}

// One simulated host version and whether initPlugin should accept it.
struct VersionCase {
  int major, minor, sub;
  bool accepted;
};

TEST(MorvaneModule, InitPluginNeedsVersion220) {
  // The cases straddle 2.2.0: 1.9.9 and 2.1.9 below it, 2.2.0 exactly, 2.2.1 and 3.0.0 above.
  // Because 3.0.0 passes with a minor of 0, the versions are compared as a whole, not field by
  // field.
  const VersionCase cases[] = {
      {2, 1, 9, false}, {2, 2, 0, true}, {1, 9, 9, false}, {3, 0, 0, true}, {2, 2, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "." +
                 std::to_string(c.sub));
    // The reset per case keeps one case's message box out of the next case's record.
    zrsim::reset();
    zrsim::setVersion(c.major, c.minor, c.sub);
    auto plugin = Morvane().create();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->initPlugin(), c.accepted);
    const auto run = zrsim::finishRunRecord();
    // A refusal shows exactly one box with the required-version text. An acceptance shows none.
    if (c.accepted) {
      EXPECT_TRUE(run.boxes.empty());
    } else {
      ASSERT_EQ(run.boxes.size(), 1u);
      EXPECT_EQ(run.boxes[0],
                "Can not execute this plugin - Talvoro ZR version 2.2 or higher required.");
    }
    EXPECT_TRUE(run.errors.empty());
  }
}

}  // namespace
