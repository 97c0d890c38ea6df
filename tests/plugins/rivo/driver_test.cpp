// The libRIVO module through the stand-in host: the dispatch of "task", the error rule, the
// file-selection and check tasks, and the log stream (one host line per flush).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rivo_module.h"
#include "zrsim/host.h"
#include "zrsim/module.h"
#include "zrtest/series_files.h"
#include "zrtest/support.h"

namespace {

const char* const kSelectCaption = "Please select an FMR or DMR project.";

class RivoDriver : public testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    zrsim::setWorkdir(folder_.path().string());
    plugin_ = rivoModule().create();
    ASSERT_TRUE(plugin_);
    ASSERT_TRUE(plugin_->initPlugin());
  }

  // One script action: "task" set, execute() called, which always answers true.
  void run(const std::string& task) {
    zrsim::setStringParameter("task", task);
    EXPECT_TRUE(plugin_->execute());
  }

  std::string path(const std::string& name) const { return folder_ / name; }

  zrtest::TempDir folder_{"rivo-driver"};
  zrsim::PluginPtr plugin_;
};

TEST(RivoModule, DescriptionAndAuthorHaveTheirShape) {
  const std::string description = rivoModule().text("getPluginDescription");
  // A title between "~~" marks, then a sentence, each part ending in "<BR>".
  ASSERT_EQ(description.rfind("~~", 0), 0u) << description;
  const std::size_t titleEnd = description.find("~~<BR>", 2);
  ASSERT_NE(titleEnd, std::string::npos) << description;
  const std::string title = description.substr(2, titleEnd - 2);
  EXPECT_NE(title.find("pipeline"), std::string::npos);
  EXPECT_NE(title.find("(RIVO 1.1)"), std::string::npos);
  EXPECT_NE(title.find("KWZ"), std::string::npos);
  const std::string sentence = description.substr(titleEnd + 6);
  ASSERT_GE(sentence.size(), 4u);
  EXPECT_EQ(sentence.substr(sentence.size() - 4), "<BR>");
  EXPECT_EQ(sentence.find("<BR>"), sentence.size() - 4);
  for (const char* part : {"EPI", "reverse phase-encoded", "(AP/PA)", "(LR/RL)"})
    EXPECT_NE(sentence.find(part), std::string::npos) << part;

  const std::string author = rivoModule().text("getAuthor");
  EXPECT_EQ(author.rfind("<i>", 0), 0u) << author;
  EXPECT_EQ(author.substr(author.size() - 4), "</i>") << author;
}

TEST_F(RivoDriver, EveryTaskValueIsDispatchedAndTheBusyCursorStaysBalanced) {
  struct Case {
    const char* task;
    int busy;         // cursor shown and stopped this many times
    const char* box;  // the one message box, if any
    const char* log;  // the one log line, if any
  };
  const Case cases[] = {
      {"select_fmr_or_dmr", 0, nullptr, nullptr},
      {"select_vdm", 0, nullptr, nullptr},
      {"check", 0, nullptr, "Check: OK"},
      // Without their parameters the two tasks under the busy cursor fail on the empty names.
      {"estimate", 1, "Error: Not an FMR or DMR file: ", nullptr},
      {"apply", 1,
       "Error: No displacement map is named (the \"vdm\" parameter is empty): nothing was "
       "applied.",
       nullptr},
      {"Estimate", 1, nullptr, nullptr},
      {"select_VDM", 1, nullptr, nullptr},
      {"frobnicate", 1, nullptr, nullptr},
      {"", 1, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("task \"") + c.task + "\"");
    zrsim::reset();
    zrsim::setWorkdir(folder_.path().string());
    // Both dialogs are cancelled; any other dialog would be a setup error.
    const std::string task = c.task;
    if (task == "select_fmr_or_dmr" || task == "select_vdm")
      zrsim::queueAnswer("zrGetOpenFileName", {});
    run(c.task);
    EXPECT_EQ(zrsim::counters().busyShown, c.busy);
    EXPECT_EQ(zrsim::counters().busyStopped, c.busy);
    EXPECT_EQ(zrsim::messageBoxes(),
              c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
    EXPECT_EQ(zrsim::logLines(),
              c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{});
    zrsim::finishRun();
    EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
  }
  // An unset "task" is an empty one.
  zrsim::reset();
  EXPECT_TRUE(plugin_->execute());
  EXPECT_EQ(zrsim::counters().busyShown, 1);
  EXPECT_EQ(zrsim::counters().busyStopped, 1);
  EXPECT_TRUE(zrsim::messageBoxes().empty());
}

TEST_F(RivoDriver, SelectingADatasetSetsItsCountsAndName) {
  // An FMR whose STC is missing: the header alone is read.
  zrtest::WriteFileText(path("a.fmr"), zrtest::kOddHeader);
  // A DMR with its DWI, shown at its fifth volume.
  zrtest::WriteFileText(path("d.dmr"),
                        "NrOfVolumes: 6\nNrOfSlices: 1\nResolutionX: 2\nResolutionY: 2\n"
                        "Prefix: \"d\"\nDataStorageFormat: 3\nDisplayVolume: 4\n");
  zrtest::WriteFileBytes(path("d.dwi"), zrtest::dwiBytes(6, 1, 2, 2));
  struct Case {
    const char* answer;
    int volumes, display;
  };
  for (const Case& c : {Case{"a.fmr", 2, 1}, Case{"d.dmr", 6, 5}}) {
    SCOPED_TRACE(c.answer);
    zrsim::reset();
    zrsim::setWorkdir(folder_.path().string());
    zrsim::queueAnswer("zrGetOpenFileName", std::string(c.answer), kSelectCaption);
    run("select_fmr_or_dmr");
    EXPECT_EQ(zrsim::intParameter("nr_of_volumes"), c.volumes);
    EXPECT_EQ(zrsim::intParameter("display_volume"), c.display);
    EXPECT_EQ(zrsim::stringParameter("filename"), path(c.answer));
    EXPECT_TRUE(zrsim::messageBoxes().empty());
    ASSERT_EQ(zrsim::dialogs().size(), 1u);
    EXPECT_EQ(zrsim::dialogs()[0].texts,
              (std::vector<std::string>{kSelectCaption, "", "*.fmr *.dmr"}));
  }

  // Cancelled: an empty name, no counts, no message.
  zrsim::reset();
  zrsim::queueAnswer("zrGetOpenFileName", {});
  run("select_fmr_or_dmr");
  EXPECT_EQ(zrsim::stringParameter("filename"), "");
  EXPECT_FALSE(zrsim::intParameter("nr_of_volumes").has_value());
  EXPECT_TRUE(zrsim::messageBoxes().empty());

  // A header that cannot be read, under a name longer than any fixed message buffer: the one
  // box names it whole, and nothing is set.
  zrsim::reset();
  std::string missing = folder_.path().string() + "/";
  missing += std::string(1000 - missing.size() - 4, 'n') + ".fmr";
  ASSERT_EQ(missing.size(), 1000u);
  zrsim::queueAnswer("zrGetOpenFileName", missing);
  run("select_fmr_or_dmr");
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{"Error: Failed opening for reading: " + missing});
  EXPECT_FALSE(zrsim::stringParameter("filename").has_value());
  EXPECT_EQ(zrsim::counters().busyShown, 0);
  EXPECT_EQ(zrsim::counters().busyStopped, 0);
}

TEST_F(RivoDriver, SelectingAMapAsksWithItsCaptionAndFilter) {
  zrsim::queueAnswer("zrGetOpenFileName", path("a_vdm.map"), "Please select an VDM.");
  run("select_vdm");
  EXPECT_EQ(zrsim::stringParameter("filename"), path("a_vdm.map"));
  ASSERT_EQ(zrsim::dialogs().size(), 1u);
  EXPECT_EQ(zrsim::dialogs()[0].texts,
            (std::vector<std::string>{"Please select an VDM.", "", "*_vdm.map"}));
  EXPECT_TRUE(zrsim::messageBoxes().empty());
  zrsim::finishRun();
  EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
}

TEST_F(RivoDriver, CheckListsEveryProblemInOrderInOneBox) {
  zrtest::WriteFileText(path("a.fmr"), "NrOfVolumes: 1\n");
  zrtest::WriteFileText(path("b.dmr"), "NrOfVolumes: 1\n");
  zrsim::setStringParameter("files", path("a.fmr") + "\n" + path("b.dmr") + "\n");
  run("check");
  EXPECT_EQ(zrsim::logLines(), std::vector<std::string>{"Check: OK"});
  EXPECT_TRUE(zrsim::messageBoxes().empty());

  // A folder named like a header opens as a stream but is no file to read.
  zrsim::reset();
  std::filesystem::create_directory(path("dir.fmr"));
  zrsim::setStringParameter("files",
                            path("notes.txt") + "\n" + path("gone.fmr") + "\n" + path("dir.fmr"));
  run("check");
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{path("notes.txt") + ": not an FMR or DMR file\n" +
                                     path("gone.fmr") + ": could not read file\n" +
                                     path("dir.fmr") + ": could not read file\n"});
  EXPECT_TRUE(zrsim::logLines().empty());

  zrsim::reset();
  zrsim::setStringParameter("files", "");
  run("check");
  EXPECT_EQ(zrsim::logLines(), std::vector<std::string>{"Check: OK"});
}

TEST_F(RivoDriver, CheckTakesAFileListLongerThan512BytesWhole) {
  // Six long names between runs of newlines, a trailing newline; the fifth ends in a carriage
  // return, which stays part of it.
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i)
    names.push_back(path(std::string(150, static_cast<char>('a' + i)) + ".txt") +
                    (i == 4 ? "\r" : ""));
  names[5] = path("f.fmr\r");
  std::string files = "\n\n";
  for (const auto& name : names) files += name + "\n\n\n";
  ASSERT_GT(files.size(), 900u);
  zrsim::setStringParameter("files", files);
  run("check");
  std::string expected;
  for (const auto& name : names) expected += name + ": not an FMR or DMR file\n";
  EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{expected});
}

TEST_F(RivoDriver, InitPluginTwiceThenReleaseGivesOneEmptyLineForEachStream) {
  zrsim::reset();
  auto plugin = rivoModule().create();
  ASSERT_TRUE(plugin->initPlugin());
  ASSERT_TRUE(plugin->initPlugin());
  zrsim::setStringParameter("files", "");
  zrsim::setStringParameter("task", "check");
  EXPECT_TRUE(plugin->execute());
  plugin.reset();
  EXPECT_EQ(zrsim::logLines(), (std::vector<std::string>{"", "Check: OK", ""}));
}

}  // namespace
