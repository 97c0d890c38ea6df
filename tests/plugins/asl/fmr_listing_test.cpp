// The ASL volume module with FMR documents open beside the reference VMR: the listing names
// them from their headers, "SetDefaultFiles" takes the ASL data from the last one, and the
// computation commands still find the VMR by name.
#include "asl_module_fixture.h"

namespace {
using namespace asl_test;

TEST_F(AslCommands, SetDefaultFilesTakesTheLastFMRAndTheVMR) {
  fs::create_directories(dir_.path() / "sub");
  // Each pass rebuilds the fixture with Reset(), so both runs open the same three documents and
  // differ only in whether ASL.settings was written first.
  for (const bool withSettings : {false, true}) {
    SCOPED_TRACE(withSettings ? "with ASL.settings" : "without ASL.settings");
    Reset();
    if (withSettings) WriteCaslSettings(dir_ / "ASL.settings");
    ASSERT_GE(zrsim::addDocument("FMR", "sub/run1.fmr"), 0);
    ASSERT_GE(OpenVMR("anatomy.vmr"), 0);
    ASSERT_GE(zrsim::addDocument("FMR", "run2_asl.fmr"), 0);
    const Outcome out = Run("SetDefaultFiles");
    EXPECT_TRUE(out.result);
    // The listing shows base names only, so "sub/run1.fmr" appears as run1.fmr.
    const Lines listing =
        Listing({{1, "FMR", "run1.fmr"}, {3, "VMR", "anatomy.vmr"}, {1, "FMR", "run2_asl.fmr"}});
    // The tail of the log depends only on the settings file: kCaslLog when it was written,
    // kDefaultsLog otherwise.
    EXPECT_EQ(out.log, Join(Join(kStart, listing), withSettings ? kCaslLog : kDefaultsLog));
    // The derived names are the ASL base name plus a suffix, e.g. run2_asl becomes
    // run2_asl_T2s.vtc and run2_asl_rCBF.vmp.
    EXPECT_EQ(out.SetStrings(),
              (std::map<std::string, std::string>{{"ASLFileName", "run2_asl.fmr"},
                                                  {"T2sFileName", "run2_asl_T2s.vtc"},
                                                  {"dMFileName", "run2_asl_dM.vtc"},
                                                  {"rCBFFileName", "run2_asl_rCBF.vmp"},
                                                  {"aCBFFileName", "run2_asl_aCBF.vmp"},
                                                  {"VMRFileName", "anatomy.vmr"}}));
    // The first FMR was named before the second replaced it.
    EXPECT_EQ(out.SetValues("ASLFileName"), (Lines{"run1.fmr", "run2_asl.fmr"}));
    // CASL is 1 only when ASL.settings was present.
    EXPECT_EQ(zrsim::intParameter("CASL"), withSettings ? 1 : 0);
    // The message, and with it errors.front(), is streamed only when the expectation fails, that
    // is, when errors is not empty.
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

TEST_F(AslCommands, OtherCommandsListTheFMRsWithoutNamingAnything) {
  const struct {
    const char* command;
    const char* dialog;  // answered as cancelled; null: none
  } cases[] = {{"ExportSettingsToFile", "zrGetSaveFileName"},
               {"ImportSettingsFromFile", "zrGetOpenFileName"},
               {"Compute", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Reset();
    ASSERT_GE(zrsim::addDocument("FMR", "run1.fmr"), 0);
    ASSERT_GE(OpenVMR("anatomy.vmr"), 0);
    ASSERT_GE(zrsim::addDocument("FMR", "cal.fmr"), 0);
    zrsim::setStringParameter("VMRFileName", "anatomy.vmr");
    // Commands that open a dialog get one std::nullopt answer, which counts as cancelling it.
    const Outcome out = c.dialog ? Run(c.command, {std::nullopt}, c.dialog) : Run(c.command);
    const Lines listing =
        Listing({{1, "FMR", "run1.fmr"}, {3, "VMR", "anatomy.vmr"}, {1, "FMR", "cal.fmr"}});
    // Asserting the size first keeps the iterator arithmetic on the next line inside the log.
    ASSERT_GE(out.log.size(), kStart.size() + listing.size());
    // Only the start of the log is compared, because what follows depends on the command.
    EXPECT_EQ(Lines(out.log.begin(), out.log.begin() + long(kStart.size() + listing.size())),
              Join(kStart, listing));
    for (const char* name : {"ASLFileName", "VMRFileName", "T2sFileName"})
      EXPECT_TRUE(out.SetValues(name).empty()) << name;
    // The computation commands leave the reference VMR current, found by its name.
    if (!c.dialog) {
      // Document 1 is the VMR, the second of the three opened, chosen through the VMRFileName set
      // above.
      EXPECT_EQ(zrsim::currentDocument(), 1);
    }
    EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  }
}

TEST_F(AslCommands, LoadASLBesideOpenFMRs) {
  fs::create_directories(dir_.path() / "data/asl");
  Reset();
  ASSERT_GE(zrsim::addDocument("FMR", "data/asl/run1.fmr"), 0);
  ASSERT_GE(OpenVMR("anatomy.vmr"), 0);
  const Outcome out = Run("LoadASL", {std::string("data/asl/run1.fmr")});
  EXPECT_TRUE(out.result);
  // Here the log holds the full path under the temporary directory rather than a document listing.
  EXPECT_EQ(out.log, Join(kStart, {(dir_.path() / "data/asl/run1.fmr").string()}));
  // The stored names drop the directory: data/asl/run1.fmr becomes run1.fmr and run1_T2s.vtc.
  EXPECT_EQ(out.SetStrings().at("ASLFileName"), "run1.fmr");
  EXPECT_EQ(out.SetStrings().at("T2sFileName"), "run1_T2s.vtc");
  EXPECT_EQ(out.SetStrings().at("rCBFFileName"), "run1_rCBF.vmp");
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
}

}  // namespace
