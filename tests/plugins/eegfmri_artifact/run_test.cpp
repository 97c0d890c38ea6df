// The artifact plug-in driven through the stand-in host: its host checks, its dialog
// sequence with every way out, the refusals of unusable input, and what a run leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "artifact_fixtures.h"
#include "zrsim/host.h"
#include "zrsim/module.h"
#include "zrtest/limited_folder.h"

namespace {
using namespace artifact_test;
using Lines = std::vector<std::string>;

// Every log line of the plug-in starts with this prefix, so expected logs are built as kTag plus
// the message.
const std::string kTag = "// EMEG artifacts > ";
const std::string kNoCTC = "This plugin requires a CTC file.";
const std::string kMenu = "Please make a choice for EEG-fMRI artifact correction:";
const std::string kVolumeWise = "Should artifact correction be performed volume-wise";
const std::string kNoGradient = "No MR gradient artifact could be detected in this recording.";

// Loads the plug-in's shared object from the folder given by ZR_MODULES_DIR. When loading fails,
// the loader's error text is attached to the failed expectation.
std::unique_ptr<zrsim::Module> LoadModule() {
  std::string error;
  auto module = zrsim::Module::load(ZR_MODULES_DIR "/eeg_fmri_artifact_plugin.so", &error);
  EXPECT_TRUE(module) << error;
  return module;
}

// One scripted run: a fresh host, the answers queued, one execute on a new plug-in object.
struct Outcome {
  bool result = false;
  Lines log, boxes;
  std::vector<zrsim::DialogRecord> dialogs;
  std::vector<std::string> errors;
};

// Answers for the dialogs, queued in the order the plug-in asks them: CCD, PRT, CTC, the artifact
// menu, then the volume-wise question. The asks flags drop the answer for a dialog the run never
// reaches. For example, a CCD that is read leaves no PRT or CTC dialog, and a refused input leaves
// no menu.
struct Script {
  std::optional<std::string> ccd;  // nullopt: cancelled
  std::optional<std::string> prt;
  std::optional<std::string> ctc;
  std::optional<long long> menu;
  std::optional<long long> volumeWise;
  // Each flag set to false leaves that dialog's answer unqueued. It is used where an earlier
  // answer or refusal ends the run, or where a CCD supplies the file instead.
  bool asksPrt = true, asksCtc = true, asksMenu = true, asksVolumeWise = true;
};

// The CCD answer is always queued first, because every run that passes the version check opens
// with the CCD dialog. Each later answer is queued only if its flag says the dialog is reached,
// and it is labelled with the dialog's text.
void Queue(const Script& s) {
  zrsim::queueAnswer("zrGetOpenFileName", s.ccd ? zrsim::Answer(*s.ccd) : std::nullopt, "CCD");
  if (s.asksPrt)
    zrsim::queueAnswer("zrGetOpenFileName", s.prt ? zrsim::Answer(*s.prt) : std::nullopt, "PRT");
  if (s.asksCtc)
    zrsim::queueAnswer("zrGetOpenFileName", s.ctc ? zrsim::Answer(*s.ctc) : std::nullopt, "CTC");
  if (s.asksMenu)
    zrsim::queueAnswer("zrGetIntegerInput", s.menu ? zrsim::Answer(*s.menu) : std::nullopt, kMenu);
  if (s.asksVolumeWise)
    zrsim::queueAnswer("zrYesNoMessageBox",
                       s.volumeWise ? zrsim::Answer(*s.volumeWise) : std::nullopt, kVolumeWise);
}

// Runs execute once, then calls finishRun and only after that copies the host's log, message
// boxes, dialogs and errors into the Outcome.
Outcome Execute(TLZRPluginInterface& plugin) {
  Outcome run;
  run.result = plugin.execute();
  zrsim::finishRun();
  run.log = zrsim::logLines();
  run.boxes = zrsim::messageBoxes();
  run.dialogs = zrsim::dialogs();
  run.errors = zrsim::errors();
  return run;
}

// Starts from a reset host with the given version. Queues the script before the module is loaded
// and the plug-in is created and initialised. The default 3.0.0 lies above the 2.1.0 that the
// version test shows is the lowest accepted.
Outcome RunScript(const Script& script, int major = 3, int minor = 0, int sub = 0) {
  zrsim::reset();
  zrsim::setVersion(major, minor, sub);
  Queue(script);
  auto module = LoadModule();
  auto plugin = module->create();
  EXPECT_TRUE(plugin->initPlugin());
  return Execute(*plugin);
}

// The log of a run that reaches the MR trigger detection on its first channel: the fixture
// recordings carry no gradient artifact, so the run ends there with kNoGradient.
Lines UpToProcessing(Lines before = {}, bool heartPulses = false) {
  // Lines passed in come before "Defining parameters". These are warnings or a skipped protocol,
  // which the plug-in logs while reading its input.
  Lines log = before;
  log.push_back(kTag + "Defining parameters");
  // One line per chunk, numbered from 1, e.g. "Creating chunk #1/32" up to "#32/32".
  for (int j = 1; j <= 32; ++j)
    log.push_back(kTag + "Creating chunk #" + std::to_string(j) + "/32");
  // Menu choice 2 (gradients and heart pulses) logs "Pre-processing" here, and choice 1 logs
  // "Processing".
  log.push_back(kTag + (heartPulses ? "Pre-processing channel #0" : "Processing channel #0"));
  log.push_back(kTag + "Automatic detection of MR sequence parameters");
  return log;
}

TEST(ArtifactPluginRun, HostVersionsAreCheckedTwice) {
  zrtest::TempDir folder;
  const struct {
    int version[3];
    const char* message;  // null: accepted, asks its first dialog
  } cases[] = {
      {{1, 9, 8}, "Can not execute this plugin - TalvoroZR version 1.9.9 or higher required."},
      {{1, 9, 9}, "Can not execute this plugin - Talvoro ZR version 2.1.0 or higher required."},
      {{2, 0, 5}, "Can not execute this plugin - Talvoro ZR version 2.1.0 or higher required."},
      {{2, 1, 0}, nullptr},
      {{2, 10, 0}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version[0] << '.' << c.version[1] << '.' << c.version[2]);
    Script script;  // every file dialog cancelled
    // A refused version stops before any dialog, so nothing is queued. The host is built by hand
    // here rather than through RunScript.
    if (c.message) {
      zrsim::reset();
      zrsim::setVersion(c.version[0], c.version[1], c.version[2]);
      auto module = LoadModule();
      auto plugin = module->create();
      EXPECT_TRUE(plugin->initPlugin());
      Outcome run = Execute(*plugin);
      EXPECT_FALSE(run.result);
      EXPECT_EQ(run.boxes, Lines{c.message});
      EXPECT_TRUE(run.dialogs.empty());
      EXPECT_TRUE(run.log.empty());
      EXPECT_TRUE(run.errors.empty());
      continue;
    }
    // An accepted version asks for the CCD, PRT and CTC, all cancelled. Cancelling the CTC ends
    // the run with kNoCTC before the menu, so neither the menu nor the volume-wise answer is
    // queued.
    script.asksMenu = script.asksVolumeWise = false;
    Outcome run = RunScript(script, c.version[0], c.version[1], c.version[2]);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.boxes, Lines{kNoCTC});
    // ASSERT rather than EXPECT, since the next lines index dialogs 0 to 2.
    ASSERT_EQ(run.dialogs.size(), 3u);
    EXPECT_EQ(run.dialogs[0].texts,
              (Lines{"Please select a CCD file...", "*.ccd", "CCD files (*.ccd)"}));
    EXPECT_EQ(run.dialogs[1].texts,
              (Lines{"Please select a PRT file...", "*.prt", "PRT files (*.prt)"}));
    EXPECT_EQ(run.dialogs[2].texts,
              (Lines{"Please select a CTC file...", "*.ctc", "CTC files (*.ctc)"}));
    // The streamed message is evaluated only when the expectation fails, so front() is called only
    // on a non-empty list.
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  }
}

// Each case is a full run on one unchanged CTC. The check is that the log and boxes match, that no
// file is added or changed, and that no descriptor is left open.
TEST(ArtifactPluginRun, EveryWayThroughTheDialogsEndsAsItShould) {
  zrtest::TempDir folder;
  const std::string ctc = folder / "rec.ctc";
  CTCBytes({}).Save(ctc);
  // Snapshot of the folder's files, taken once before every case. Each run must leave exactly
  // these files.
  const std::set<std::string> inputs = folder.Files();
  const struct {
    const char* name;
    Script script;
    Lines log;
    Lines boxes;
  } cases[] = {
      {"CTC cancelled", {.asksMenu = false, .asksVolumeWise = false}, {}, {kNoCTC}},
      {"menu cancelled",
       {.ctc = ctc, .asksVolumeWise = false},
       {kTag + "Defining parameters", "// EMEG artifacts > No choice made. Exiting plugin.",
        kTag + "No processing is required: exiting plugin."},
       {}},
      {"gradients, volume-wise",
       {.ctc = ctc, .menu = 1, .volumeWise = 1},
       UpToProcessing(),
       {kNoGradient}},
      {"gradients, volume-wise box cancelled: slice-wise",
       {.ctc = ctc, .menu = 1},
       UpToProcessing(),
       {kNoGradient}},
      {"gradients and heart pulses",
       {.ctc = ctc, .menu = 2, .volumeWise = 0},
       UpToProcessing({}, true),
       {kNoGradient}},
      {"with a protocol chosen that does not exist",
       {.prt = folder / "none.prt", .ctc = ctc, .menu = 1, .volumeWise = 1},
       UpToProcessing(),
       {kNoGradient}},
  };
  // Every case ends with execute returning false: by cancelling, or by kNoGradient, since the
  // fixture has no gradient artifact.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Descriptors open before the run. Any descriptor the plug-in leaves open shows up as a
    // difference after the run.
    const auto descriptors = OpenDescriptors();
    Outcome run = RunScript(c.script);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.log, c.log);
    EXPECT_EQ(run.boxes, c.boxes);
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    EXPECT_EQ(folder.Files(), inputs) << "nothing may be written";
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor stayed open";
  }
}

// The box of a chunk that cannot be created gives the error number, the chunk file and the
// system's words for it; the run leaves nothing behind.
TEST(ArtifactPluginRun, AChunkThatCannotBeCreatedEndsTheRunWithNothingLeft) {
  // One way chunk creation can fail, with the expected errno and the words the system gives for
  // it.
  struct Case {
    const char* what;
    std::string name;  // of the input, without ".ctc"
    int chunk;         // the chunk that cannot be created
    int error;
    const char* words;  // the system's for it
    bool readOnly;      // the input's folder is a read-only file system
  };
  // 246 + 11 bytes of "Chunk00.tmp" pass the 255 a name may have; the input's own name fits.
  const std::string longName(246, 'n');
  // Chunk 5 fails only after chunks 0 to 4 were made. The other two cases fail at chunk 0.
  const Case cases[] = {
      {"a folder where chunk 5 would go", "rec", 5, EISDIR, "Is a directory", false},
      {"a chunk name longer than a name may be", longName, 0, ENAMETOOLONG, "File name too long",
       false},
      {"a read-only folder", "rec", 0, EROFS, "Read-only file system", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrtest::TempDir temp;
    // A 1 MiB folder that only the read-only case uses. It is built for each case but skipped only
    // when that case needs it.
    zrtest::LimitedFolder disk(1 << 20);
    // GTEST_SKIP returns from the whole test, so the cases before the read-only one have already
    // been checked.
    if (c.readOnly && !disk.available()) GTEST_SKIP() << disk.why();
    const fs::path folder = c.readOnly ? disk.path() : temp.path();
    const std::string prefix = (folder / c.name).string();
    CTCBytes({}).Save(prefix + ".ctc");
    // A directory taking the path of chunk 5 makes its creation fail with EISDIR.
    if (c.error == EISDIR) fs::create_directory(prefix + "Chunk05.tmp");
    // Made read-only only after the input was saved, so the CTC is present but no chunk can be
    // created beside it.
    if (c.readOnly) disk.MakeReadOnly();
    // Lists every entry below the folder, recursively and relative to it. Any chunk file or
    // directory left by the run then shows up as a difference.
    auto names = [&folder] {
      std::set<std::string> found;
      for (const auto& entry : fs::recursive_directory_iterator(folder))
        found.insert(entry.path().lexically_relative(folder).string());
      return found;
    };
    const auto before = names();
    const auto descriptors = OpenDescriptors();
    Outcome run = RunScript({.ctc = prefix + ".ctc", .menu = 1, .volumeWise = 1});
    EXPECT_FALSE(run.result);
    char chunk[32];
    // The chunk file name uses two digits, e.g. chunk 5 gives "Chunk05.tmp" and chunk 0 gives
    // "Chunk00.tmp".
    std::snprintf(chunk, sizeof chunk, "Chunk%02d.tmp", c.chunk);
    EXPECT_EQ(run.boxes, Lines{"Error #" + std::to_string(c.error) + " while creating chunk " +
                               std::to_string(c.chunk) + ".<br>" + prefix + chunk + ": " +
                               c.words + "."});
    // "Defining parameters" plus one "Creating chunk" line for each chunk up to and including the
    // failing one. For example, chunk 5 fails after lines #1 to #6, giving 1 + 6 = 7 = 2 + 5
    // lines.
    ASSERT_EQ(run.log.size(), 2u + c.chunk);
    EXPECT_EQ(run.log.back(), kTag + "Creating chunk #" + std::to_string(c.chunk + 1) + "/32");
    EXPECT_EQ(names(), before);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

// A disk that fills while the chunks are stored: the box names the chunk that found it full,
// with the system's words, and the run leaves nothing behind.
TEST(ArtifactPluginRun, AChunkThatFindsTheDiskFullIsNamed) {
  // A 1 MiB folder of limited size, so that writing the chunks runs out of space. The test is
  // skipped where such a folder cannot be made.
  zrtest::LimitedFolder disk(1 << 20);
  if (!disk.available()) GTEST_SKIP() << disk.why();
  const std::string prefix = disk / "rec";
  // Four channels of 40000 samples, large enough that the 32 chunks do not all fit in the room
  // left.
  CTCBytes({.channels = 4, .samples = 40000}).Save(prefix + ".ctc");
  // Room for a few of the 32 chunks (20 KB each), not for all.
  disk.Fill(100 * 1024);
  const auto before = disk.Names();
  const auto descriptors = OpenDescriptors();
  Outcome run = RunScript({.ctc = prefix + ".ctc", .menu = 1, .volumeWise = 1});
  EXPECT_FALSE(run.result);
  // The chunk the log reached last is the one that failed.
  ASSERT_GT(run.log.size(), 2u);
  ASSERT_LT(run.log.size(), 2u + 32);
  // The same count as in the creation test, read backwards. For example, a log of 6 lines gives
  // failed = 4, a last line "Creating chunk #5/32" and the file Chunk04.tmp.
  const int failed = static_cast<int>(run.log.size()) - 2;
  EXPECT_EQ(run.log.back(), kTag + "Creating chunk #" + std::to_string(failed + 1) + "/32");
  char chunk[32];
  std::snprintf(chunk, sizeof chunk, "Chunk%02d.tmp", failed);
  EXPECT_EQ(run.boxes,
            Lines{"Error accessing CTC file.<br>" + prefix + chunk + ": No space left on device."});
  EXPECT_EQ(disk.Names(), before);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(ArtifactPluginRun, TheArtifactMenuAndTheVolumeQuestionAreAskedAsStated) {
  zrtest::TempDir folder;
  CTCBytes({}).Save(folder / "rec.ctc");
  Outcome run = RunScript({.ctc = folder / "rec.ctc", .menu = 2, .volumeWise = 1});
  // Three file dialogs, then the menu at index 3 and the volume-wise question at index 4.
  ASSERT_EQ(run.dialogs.size(), 5u);
  const auto& menu = run.dialogs[3];
  EXPECT_EQ(menu.call, "zrGetIntegerInput");
  EXPECT_EQ(menu.texts[0],
            "Please make a choice for EEG-fMRI artifact correction:\n1 - Correct MRI gradient "
            "artifact only.\n2 - Correct MRI gradient artifact and BCG artifact "
            "(experimental)\n\nPlease Note: BCG artifact correction is only experimental and its "
            "use may lead to instability or unsatisfactory results.\nIn such cases, please use "
            "the general purpose ICA or OBS methods (available among the other EEG-MEG "
            "plugins)\n");
  EXPECT_EQ(menu.numbers, (std::vector<double>{1, 1, 2}));
  EXPECT_EQ(run.dialogs[4].texts[0],
            "Should artifact correction be performed volume-wise (preferred)?\nOtherwise it will "
            "be performed slice-wise.");
}

// File names inside a CCD are resolved against the CCD's own folder, data/. They are not resolved
// against the working folder or the folder above.
TEST(ArtifactPluginRun, ACCDNamesTheFilesInItsOwnFolder) {
  zrtest::TempDir folder;
  fs::create_directory(folder.path() / "data");
  const std::string ccd = folder / "data/rec.ccd";
  CCDBytes({.ctcName = "rec.ctc", .prtName = "rec.prt"}).Save(ccd);

  // The CTC is looked up beside the CCD: missing there, the run stops at opening it.
  CTCBytes({}).Save(folder / "rec.ctc");
  // A CCD replaces the PRT and CTC dialogs. The run stops at opening the CTC, before the menu.
  Outcome missing = RunScript(
      {.ccd = ccd, .asksPrt = false, .asksCtc = false, .asksMenu = false, .asksVolumeWise = false});
  EXPECT_FALSE(missing.result);
  EXPECT_EQ(missing.boxes, Lines{"Error accessing CTC file.<br>No such file or directory."});
  EXPECT_TRUE(missing.errors.empty()) << missing.errors.front();

  // Present there, it is read, and so is the protocol the CCD names (a malformed one is
  // skipped with a line naming it).
  CTCBytes({}).Save(folder / "data/rec.ctc");
  // A protocol with one condition, but its interval count line reads -3.
  zrtest::WriteFileText(folder / "data/rec.prt",
                        "\r\nResolutionOfTime:   usec\r\nNrOfConditions:  1\r\n\r\nA\r\n-3\r\n");
  // This time the CTC is read, so the menu and volume-wise answers are needed.
  Outcome found =
      RunScript({.ccd = ccd, .menu = 1, .volumeWise = 1, .asksPrt = false, .asksCtc = false});
  EXPECT_FALSE(found.result);
  // The skip line comes before "Defining parameters", and the run carries on without the protocol.
  EXPECT_EQ(found.log, UpToProcessing({kTag + "Protocol " + (folder / "data/rec") +
                                       ".prt skipped: an interval count is missing or negative."}));
  EXPECT_EQ(found.boxes, Lines{kNoGradient});
  EXPECT_TRUE(found.errors.empty()) << found.errors.front();
}

// A channel count in the CCD that differs from the CTC's only adds a warning. The run still
// reaches trigger detection.
TEST(ArtifactPluginRun, ACCDWithAnotherChannelCountIsReportedInTheLog) {
  zrtest::TempDir folder;
  CCDBytes({.channels = 3}).Save(folder / "rec.ccd");
  CTCBytes({.channels = 2}).Save(folder / "rec.ctc");
  Outcome run = RunScript(
      {.ccd = folder / "rec.ccd", .menu = 1, .volumeWise = 1, .asksPrt = false, .asksCtc = false});
  EXPECT_EQ(run.log,
            UpToProcessing({kTag + "Warning: the CCD file describes 3 channels, the CTC file "
                                   "holds 2."}));
}

// Recording values of the configuration that no recording has are named; the run goes on,
// since the correction takes its rate and length from the CTC file.
TEST(ArtifactPluginRun, ACCDStatingValuesNoRecordingHasIsReportedInTheLog) {
  zrtest::TempDir folder;
  CCDBytes({.samplingFrequency = std::numeric_limits<double>::quiet_NaN(), .samples = 4294967295u})
      .Save(folder / "rec.ccd");
  CTCBytes({}).Save(folder / "rec.ctc");
  Outcome run = RunScript(
      {.ccd = folder / "rec.ccd", .menu = 1, .volumeWise = 1, .asksPrt = false, .asksCtc = false});
  // The NaN frequency is printed as "nan", and the count is printed unsigned as it was stored.
  EXPECT_EQ(run.log, UpToProcessing({kTag + "Warning: the CCD file " + (folder / "rec.ccd") +
                                     " states a sampling frequency of nan Hz and 4294967295 "
                                     "samples, which no recording has."}));
}

// A name leading upward, into a subfolder, or carrying a backslash is refused. This holds for the
// CTC name and for the PRT name; the last case has a valid CTC name and a bad PRT name.
TEST(ArtifactPluginRun, CCDNamesLeadingOutOfItsFolderAreRefused) {
  zrtest::TempDir folder;
  fs::create_directories(folder.path() / "a/b");
  CTCBytes({}).Save(folder / "x.ctc");
  const struct {
    const char* ctcName;
    const char* prtName;
    const char* shown;
  } cases[] = {{"../../x.ctc", "", "../../x.ctc"},
               {"sub/x.ctc", "", "sub/x.ctc"},
               {"..\\x.ctc", "", "..\\x.ctc"},
               {"rec.ctc", "../p.prt", "../p.prt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ctcName);
    CCDBytes({.ctcName = c.ctcName, .prtName = c.prtName}).Save(folder / "a/b/rec.ccd");
    const auto before = folder.Files();
    Outcome run = RunScript({.ccd = folder / "a/b/rec.ccd",
                             .asksPrt = false,
                             .asksCtc = false,
                             .asksMenu = false,
                             .asksVolumeWise = false});
    EXPECT_FALSE(run.result);
    // The box quotes the name exactly as the CCD holds it.
    EXPECT_EQ(run.boxes,
              Lines{std::string("The CCD file names the file \"") + c.shown +
                    "\".<br>Only a plain file name in the CCD file's folder is accepted."});
    // The refusal comes before any log line and before any file is opened for writing.
    EXPECT_TRUE(run.log.empty());
    EXPECT_EQ(folder.Files(), before);
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  }
}

TEST(ArtifactPluginRun, UnusableInputIsRefusedBeforeAnythingIsWritten) {
  zrtest::TempDir folder;
  // Prefixes of the two rate refusals. The case adds the stated rate as the plug-in formats it,
  // e.g. "0 Hz." or "1e+30 Hz.".
  const std::string bad =
      "Artifact correction needs a sampling frequency of at least 250 Hz; the CTC file states ";
  const std::string fast =
      "Artifact correction needs a sampling frequency of at most 1000000 Hz; the CTC file states ";
  const std::string eof = "Error accessing CTC file.<br>Attempt to read beyond the end of file.";
  struct Case {
    const char* name;
    CTCSpec spec;
    std::string message;
    // SIZE_MAX unless a case gives a length. Only the truncation cases pass a smaller count to
    // Save.
    std::size_t keep = SIZE_MAX;
  };
  const Case cases[] = {
      {"data type 4", {.dataType = 4}, "Unsupported data type"},
      {"data type 5", {.dataType = 5}, "Unsupported data type"},
      {"data type 0", {.dataType = 0}, "Unsupported data type"},
      {"compressed", {.compression = 1}, "Compressed CTC files are not supported by this plugin."},
      {"epoched",
       {.ordering = 3, .conditions = 1},
       "Only continuous CTC files (sample ordering 1 or 2) are supported; this file has sample "
       "ordering 3."},
      {"ordering 0",
       {.ordering = 0},
       "Only continuous CTC files (sample ordering 1 or 2) are supported; this file has sample "
       "ordering 0."},
      {"conditions",
       {.conditions = 1},
       "CTC files with conditions are not supported by this plugin."},
      {"no channels",
       {.channels = 0},
       "The CTC file announces 0 channels; 1 to 32767 are supported."},
      {"too many channels",
       {.channels = 40000, .withData = false},
       "The CTC file announces 40000 channels; 1 to 32767 are supported."},
      {"65537 channels",
       {.channels = 65537, .withData = false},
       "The CTC file announces 65537 channels; 1 to 32767 are supported."},
      {"no samples",
       {.samples = 0},
       "The recording is too short for artifact correction: 0 samples, at least 2000 are needed."},
      // The count is unsigned: past 2^31 it is a long recording, stated as such.
      {"2^31 samples",
       {.samples = 0x80000000u, .withData = false},
       "The recording is too long for artifact correction: 2147483648 samples, at most 1073741814 "
       "can be processed."},
      {"largest count",
       {.samples = 0xffffffffu, .withData = false},
       "The recording is too long for artifact correction: 4294967295 samples, at most 1073741814 "
       "can be processed."},
      {"too short",
       {.samples = 1999},
       "The recording is too short for artifact correction: 1999 samples, at least 2000 are "
       "needed."},
      {"too short for the chunks",
       {.samples = 992, .frequency = 250.0f},
       "The recording is too short for artifact correction: 992 samples, at least 993 are needed."},
      {"too long",
       {.samples = 1u << 30, .withData = false},
       "The recording is too long for artifact correction: 1073741824 samples, at most 1073741814 "
       "can be processed."},
      {"zero rate", {.frequency = 0.0f}, bad + "0 Hz."},
      {"negative rate", {.frequency = -1000.0f}, bad + "-1000 Hz."},
      {"NaN rate", {.frequency = NAN}, bad + "nan Hz."},
      {"negative infinite rate", {.frequency = -INFINITY}, bad + "-inf Hz."},
      {"infinite rate", {.frequency = INFINITY}, fast + "inf Hz."},
      // Seconds times such a rate are no whole number of samples an integer holds.
      {"huge rate", {.frequency = 1e30f}, fast + "1e+30 Hz."},
      {"just above 1 MHz", {.frequency = 1000000.125f}, fast + "1e+06 Hz."},
      {"version 0",
       {.version = 0},
       "The CTC file states FileVersion 0, which marks a file without a data set."},
      {"below 250 Hz", {.samples = 4000, .frequency = 200.0f}, bad + "200 Hz."},
      {"data cut short",
       {.channels = 2, .samples = 2000},
       "The CTC file is shorter than its header announces: 16031 bytes for 2 channels of 2000 "
       "samples.",
       32 + 2 * 2000 * 4 - 1},
      {"header cut short", {}, eof, 20},
      {"scales cut short", {.dataType = 3, .channels = 4}, eof, 40},
  };
  // Each case overwrites the same rec.ctc, so each run sees only its own spec.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ctc = folder / "rec.ctc";
    CTCBytes(c.spec).Save(ctc, c.keep);
    const auto before = folder.Files();
    const auto descriptors = OpenDescriptors();
    // A refused input ends the run right after the CTC dialog. Neither the menu nor the
    // volume-wise answer is queued.
    Outcome run = RunScript({.ctc = ctc, .asksMenu = false, .asksVolumeWise = false});
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.boxes, Lines{c.message});
    // Every refusal here comes before "Defining parameters", so no line is logged.
    EXPECT_TRUE(run.log.empty());
    EXPECT_EQ(folder.Files(), before);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  }
}

TEST(ArtifactPluginRun, InputFilesThatCannotBeUsedAsNamed) {
  zrtest::TempDir folder;
  CTCBytes({}).Save(folder / "rec.dat");
  CTCBytes({}).Save(folder / "REC.CTC");
  // Saved shorter than a full CCD so that reading its header runs past the end, as the last case
  // expects.
  CCDBytes({}).Save(folder / "short.ccd", 584 + 420 * 2 + 47);
  CTCBytes({}).Save(folder / "rec.ctc");
  const struct {
    const char* name;
    Script script;
    // The expected box, quoting the path where the plug-in names it.
    std::string message;
  } cases[] = {
      {"not a .ctc name",
       {.ctc = folder / "rec.dat", .asksMenu = false, .asksVolumeWise = false},
       "The file \"" + (folder / "rec.dat") +
           "\" is not a CTC file: its name must end in \".ctc\"."},
      {"missing CTC",
       {.ctc = folder / "none.ctc", .asksMenu = false, .asksVolumeWise = false},
       "Error accessing CTC file.<br>No such file or directory."},
      {"missing CCD",
       {.ccd = folder / "none.ccd",
        .asksPrt = false,
        .asksCtc = false,
        .asksMenu = false,
        .asksVolumeWise = false},
       "Error accessing CCD file.<br>No such file or directory."},
      {"CCD shorter than its header announces",
       {.ccd = folder / "short.ccd",
        .asksPrt = false,
        .asksCtc = false,
        .asksMenu = false,
        .asksVolumeWise = false},
       "Error accessing CCD file.<br>Attempt to read beyond the end of file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = folder.Files();
    Outcome run = RunScript(c.script);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.boxes, Lines{c.message});
    EXPECT_EQ(folder.Files(), before);
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  }
  // An upper-case ending is a CTC file too.
  Outcome upper = RunScript({.ctc = folder / "REC.CTC", .menu = 1, .volumeWise = 1});
  // REC.CTC passes the name check and runs to the end seen with rec.ctc.
  EXPECT_EQ(upper.boxes, Lines{kNoGradient});
  EXPECT_EQ(upper.log, UpToProcessing());
}

// Every accepted data type and both continuous orderings get through the checks, the chunks and
// into detection.
TEST(ArtifactPluginRun, EveryReadableLayoutReachesTheChunkStep) {
  zrtest::TempDir folder;
  const CTCSpec specs[] = {{.dataType = 1, .ordering = 1},
                           {.dataType = 1, .ordering = 2},
                           {.dataType = 2, .ordering = 1},
                           {.dataType = 3, .ordering = 2, .channels = 5},
                           {.channels = 1, .samples = 993, .frequency = 250.0f}};
  for (const auto& spec : specs) {
    // The last spec is traced with the fixture's default type and ordering.
    SCOPED_TRACE(testing::Message() << "type " << spec.dataType << " ordering " << spec.ordering);
    CTCBytes(spec).Save(folder / "rec.ctc");
    Outcome run = RunScript({.ctc = folder / "rec.ctc", .menu = 1, .volumeWise = 1});
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.boxes, Lines{kNoGradient});
    // The quantised 16-bit sine leaves enough fast noise for the detection to go on a step
    // before it gives up.
    const Lines expected = UpToProcessing();
    // ASSERT first, since the next line takes a prefix of expected.size() lines.
    ASSERT_GE(run.log.size(), expected.size());
    EXPECT_EQ(Lines(run.log.begin(), run.log.begin() + expected.size()), expected);
  }
}

// One plug-in object executes twice. The second run must log exactly what the first did, so
// nothing carried over from the first run may change it.
TEST(ArtifactPluginRun, TwoRunsOnOneObjectBehaveAlike) {
  zrtest::TempDir folder;
  CTCBytes({}).Save(folder / "rec.ctc");
  // A protocol with no conditions.
  zrtest::WriteFileText(folder / "p.prt", "\r\nResolutionOfTime:   usec\r\nNrOfConditions:     0");
  zrsim::reset();
  auto module = LoadModule();
  auto plugin = module->create();
  std::vector<Lines> logs;
  for (int i = 0; i < 2; ++i) {
    // The host is reset and answered anew for each run, while the plug-in object is kept.
    zrsim::reset();
    Queue({.prt = folder / "p.prt", .ctc = folder / "rec.ctc", .menu = 2, .volumeWise = 1});
    const auto descriptors = OpenDescriptors();
    Outcome run = Execute(*plugin);
    EXPECT_FALSE(run.result);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    logs.push_back(run.log);
  }
  EXPECT_EQ(logs[0], logs[1]);
  // Choice 2 leads to the "Pre-processing" line in both runs.
  EXPECT_EQ(logs[0], UpToProcessing({}, true));
}

// With the host's version function hidden, execute returns false without a message box, log line
// or dialog.
TEST(ArtifactPluginRun, AMissingHostFunctionTableFailsQuietly) {
  zrsim::reset();
  zrsim::hideName("zrGetVersionOfTalvoroZR");
  auto module = LoadModule();
  auto plugin = module->create();
  EXPECT_TRUE(plugin->initPlugin());
  EXPECT_FALSE(plugin->execute());
  EXPECT_TRUE(zrsim::messageBoxes().empty());
  EXPECT_TRUE(zrsim::logLines().empty());
  EXPECT_TRUE(zrsim::dialogs().empty());
}

}  // namespace
