// The Granger run description: its defaults, and "GCMPlugin.ini" read line by line with one
// exact message for the first bad line. The same cases run against both builds of the engine;
// where they differ (the map types), the case says what each build does.
#include "GCM_Pars.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "zr/host_records.h"

namespace {

using gcm::GCM_Pars;

// The default map set follows the selected variant: INST and DGCM for the multi-subject build,
// otherwise DEF_T_MAPTYPES.
gcm::MapTypeSet BuildDefaultMaps() {
  return gcm::variant().multiSubject ? gcm::MapTypeSet{gcm::INST, gcm::DGCM} : gcm::DEF_T_MAPTYPES;
}

// The global settings as one comparable text.
std::string Globals(const GCM_Pars& p) {
  // Map types print as their enum numbers, and the q values print in stored order. VOIs,
  // conditions and the box are left out.
  std::ostringstream s;
  s << "maps";
  for (gcm::MapType m : p.mapTypes) s << ' ' << m;
  s << " qs";
  for (float q : p.qs) s << ' ' << q;
  s << " cv " << p.CVConstantForFDR << " p " << p.AutoRegressionOrder << " thr "
    << p.FirstTimePointInclusionThres << " verbose " << p.ShowVerboseProgressLog << " surr "
    << p.NumSurrogateSimulations << " disc " << p.NumDiscardedSimulatedTimePoints << " it "
    << p.DGCM_ITInstLowerThres << " rc " << p.DGCM_RCUpperThres << " sep "
    << p.SeparateSourceTargetVTCs << " scale " << p.MapScaleFactor;
  return s.str();
}

struct Loaded {
  bool ok;
  std::string message;
  GCM_Pars pars;
};
// Each call parses into a fresh GCM_Pars, so one case's values never carry into the next.
Loaded Load(const std::string& text) {
  Loaded r{false, {}, {}};
  std::istringstream in(text);
  std::ostringstream msg;
  r.ok = gcm::loadINIFile(in, r.pars, msg);
  r.message = msg.str();
  return r;
}

TEST(GcmPars, DefaultsOfTheRunDescription) {
  const GCM_Pars p;
  EXPECT_EQ(p.mapTypes, BuildDefaultMaps());
  EXPECT_EQ(gcm::DEF_T_MAPTYPES.size(), 6u);
  EXPECT_EQ(p.qs, (std::vector<float>{0.01f, 0.05f, 0.1f}));
  EXPECT_EQ(p.CVConstantForFDR, 2);
  EXPECT_EQ(p.AutoRegressionOrder, 1);
  EXPECT_TRUE(p.resultPrefix.empty());
  EXPECT_EQ(p.FirstTimePointInclusionThres, 100);
  EXPECT_TRUE(p.ShowVerboseProgressLog);
  EXPECT_EQ(p.NumSurrogateSimulations, 1000);
  EXPECT_EQ(p.NumDiscardedSimulatedTimePoints, 100);
  EXPECT_EQ(p.DGCM_ITInstLowerThres, 0.05f);
  EXPECT_EQ(p.DGCM_RCUpperThres, 0.7f);
  EXPECT_FALSE(p.SeparateSourceTargetVTCs);
  EXPECT_EQ(p.MapScaleFactor, 100.0f);
  EXPECT_TRUE(p.vois.empty() && p.conds.empty());
  // The box, resolution and volume limit start at -1 until a run sets them.
  for (int v : {p.XStart, p.XEnd, p.YStart, p.YEnd, p.ZStart, p.ZEnd, p.resolution, p.nVolsMax})
    EXPECT_EQ(v, -1);
  EXPECT_STREQ(gcm::variant().version, gcm::variant().multiSubject ? "1.5" : "1.6");
  EXPECT_STREQ(gcm::variant().prompt, gcm::variant().multiSubject ? "// GCM>" : "GCM>");
  const char* const keywords[] = {"REF2VOX", "VOX2REF", "INST", "DGCM", "DGCM_IT", "DGCM_RC"};
  // MAPTYPE_NAMES follows the enum order, so in Globals INST prints as 2 and DGCM as 3.
  for (int m = 0; m < gcm::NUM_MAPTYPES; ++m) EXPECT_STREQ(gcm::MAPTYPE_NAMES[m], keywords[m]);
}

// Each module's forms, and a selection that changes what a new run description and the VTC
// reader take, then goes back to the forms this run of the program was started with.
TEST(GcmPars, ModuleFormsSelectedAtRunTime) {
  EXPECT_FALSE(gcm::SINGLE_SUBJECT.multiSubject);
  EXPECT_STREQ(gcm::SINGLE_SUBJECT.version, "1.6");
  EXPECT_STREQ(gcm::SINGLE_SUBJECT.prompt, "GCM>");
  EXPECT_TRUE(gcm::MULTI_SUBJECT.multiSubject);
  EXPECT_STREQ(gcm::MULTI_SUBJECT.version, "1.5");
  EXPECT_STREQ(gcm::MULTI_SUBJECT.prompt, "// GCM>");

  // The selection is global. The test restores the variant it started with, so later tests see the
  // program's own build.
  const gcm::Variant& started = gcm::variant();
  gcm::selectVariant(gcm::MULTI_SUBJECT);
  EXPECT_EQ(&gcm::variant(), &gcm::MULTI_SUBJECT);
  EXPECT_EQ(GCM_Pars().mapTypes, (gcm::MapTypeSet{gcm::INST, gcm::DGCM}));
  gcm::selectVariant(gcm::SINGLE_SUBJECT);
  EXPECT_EQ(&gcm::variant(), &gcm::SINGLE_SUBJECT);
  EXPECT_EQ(GCM_Pars().mapTypes, gcm::DEF_T_MAPTYPES);
  gcm::selectVariant(started);
}

TEST(GcmPars, VoisConditionsAndVtcPairs) {
  GCM_Pars p;
  VOI_Header voi{};
  voi.NrOfVoxels = 2;
  // The name fills its field without a NUL. The stored name must stop at the field's length.
  std::memset(voi.Name, 'v', sizeof voi.Name);  // a name filling its field without a NUL
  const int voxels[6] = {1, 2, 3, 4, 5, 6};
  p.addVOI(4, voi, voxels, 1);
  ASSERT_EQ(p.vois.size(), 1u);
  EXPECT_EQ(p.vois[0].name, std::string(sizeof voi.Name, 'v'));
  EXPECT_EQ(p.vois[0].voiIndex, 4);
  EXPECT_EQ(p.vois[0].nrOfVoxels, 2);
  // The VOI keeps the caller's voxel pointer, as this pointer comparison shows, so the array must
  // outlive the parameters.
  EXPECT_EQ(p.vois[0].voxels, voxels);
  EXPECT_EQ(p.vois[0].talairach, 1);

  p.addCond("Task");
  EXPECT_TRUE(p.isCondSelected("Task"));
  EXPECT_FALSE(p.isCondSelected("task"));
  p.conds[0].addVTCPair("a.vtc", "b.vtc");
  EXPECT_TRUE(p.conds[0].isVTCPairSelected("a.vtc", "b.vtc"));
  EXPECT_FALSE(p.conds[0].isVTCPairSelected("b.vtc", "a.vtc"));
  // Pair lookup is exact: order, case and trailing spaces all count.
  EXPECT_FALSE(p.conds[0].isVTCPairSelected("a.vtc", "b.vtc "));

  gcm::MapTypeSet set;
  std::ostringstream msg;
  EXPECT_TRUE(gcm::addMapType("DGCM_IT", set, msg));
  // Adding a type already present still succeeds and leaves one entry.
  EXPECT_TRUE(gcm::addMapType("DGCM_IT", set, msg));
  EXPECT_EQ(set, gcm::MapTypeSet{gcm::DGCM_IT});
  EXPECT_FALSE(gcm::addMapType("dgcm_it", set, msg));
  EXPECT_EQ(msg.str(), "Unknown type-string for 'MapTypesComputed=' in GCMPlugin.ini: 'dgcm_it'");
}

// A file, whether it is valid, the exact message, and what it leaves in the parameters.
struct IniCase {
  const char* name;
  std::string text;
  bool ok;
  std::string message;
  std::function<void(const GCM_Pars&)> check;
};

// Compares only the global settings, enough to show a rejected file changed nothing.
void ExpectDefaults(const GCM_Pars& p) {
  EXPECT_EQ(Globals(p), Globals(GCM_Pars()));
}

std::vector<IniCase> LineCases() {
  const std::string longWord(64, '7');
  // The 255-character case is 23 characters of "AutoRegressionOrder= 3 " plus 232 x's; one more x
  // is rejected. A rejected long line is quoted only by its first 127 characters.
  return {
      {"empty file", "", true, "", ExpectDefaults},
      {"blank lines", "\n   \n\t\n\r\n", true, "", ExpectDefaults},
      {"comments", "// a comment\n//AutoRegressionOrder= 5\n  // indented\n", true, "",
       ExpectDefaults},
      {"further words ignored", "AutoRegressionOrder= 3 and more words\n", true, "",
       [](const GCM_Pars& p) { EXPECT_EQ(p.AutoRegressionOrder, 3); }},
      {"tab between key and value", "AutoRegressionOrder=\t4\n", true, "",
       [](const GCM_Pars& p) { EXPECT_EQ(p.AutoRegressionOrder, 4); }},
      {"no final line end", "AutoRegressionOrder= 2\nNumSurrogateSimulations= 20", true, "",
       [](const GCM_Pars& p) {
         EXPECT_EQ(p.AutoRegressionOrder, 2);
         EXPECT_EQ(p.NumSurrogateSimulations, 20);
       }},
      {"CR LF line ends", "AutoRegressionOrder= 2\r\nMapScaleFactor= 10\r\n", true, "",
       [](const GCM_Pars& p) {
         EXPECT_EQ(p.AutoRegressionOrder, 2);
         EXPECT_EQ(p.MapScaleFactor, 10.0f);
       }},
      {"a duplicate key: the later line wins", "AutoRegressionOrder= 2\nAutoRegressionOrder= 5\n",
       true, "", [](const GCM_Pars& p) { EXPECT_EQ(p.AutoRegressionOrder, 5); }},
      {"digit followed by letters", "AutoRegressionOrder= 7abc\n", true, "",
       [](const GCM_Pars& p) { EXPECT_EQ(p.AutoRegressionOrder, 7); }},
      {"key and value without white space", "AutoRegressionOrder=2\n", false,
       "Unknown entry in GCMPlugin.ini: 'AutoRegressionOrder=2'", ExpectDefaults},
      {"key without its equals sign", "AutoRegressionOrder 2\n", false,
       "Unknown entry in GCMPlugin.ini: 'AutoRegressionOrder'", ExpectDefaults},
      {"unknown key", "Whatever= 1\n", false, "Unknown entry in GCMPlugin.ini: 'Whatever='",
       ExpectDefaults},
      {"key without a value", "AutoRegressionOrder=   \n", false,
       "No valid entry for 'AutoRegressionOrder=' found in GCMPlugin.ini", ExpectDefaults},
      {"a failing line leaves the earlier lines applied",
       "AutoRegressionOrder= 4\nMapScaleFactor= oops\nNumSurrogateSimulations= 20\n", false,
       "Invalid entry for 'MapScaleFactor=' in GCMPlugin.ini: oops",
       [](const GCM_Pars& p) {
         EXPECT_EQ(p.AutoRegressionOrder, 4);
         EXPECT_EQ(p.NumSurrogateSimulations, 1000);  // after the failing line: not read
       }},
      {"line of 255 characters", "AutoRegressionOrder= 3 " + std::string(232, 'x') + "\r\n", true,
       "", [](const GCM_Pars& p) { EXPECT_EQ(p.AutoRegressionOrder, 3); }},
      {"line of 256 characters", "AutoRegressionOrder= 3 " + std::string(233, 'x') + "\n", false,
       "Invalid entry for 'AutoRegressionOrder=' in GCMPlugin.ini: line longer than 255 "
       "characters",
       ExpectDefaults},
      {"a very long line", "//" + std::string(100000, 'c') + "\n", false,
       "Invalid entry for '//" + std::string(125, 'c') +
           "' in GCMPlugin.ini: line longer than 255 characters",
       ExpectDefaults},
      {"key of 128 characters", std::string(128, 'K') + " 1\n", false,
       "Invalid entry in GCMPlugin.ini: key longer than 127 characters: '" + std::string(127, 'K') +
           "...'",
       ExpectDefaults},
      {"value word of 64 characters", "AutoRegressionOrder= " + longWord + "\n", false,
       "Invalid entry for 'AutoRegressionOrder=' in GCMPlugin.ini: value longer than 63 "
       "characters",
       ExpectDefaults},
      {"value word of 63 characters", "AutoRegressionOrder= 0000" + std::string(58, '0') + "9\n",
       true, "", [](const GCM_Pars& p) { EXPECT_EQ(p.AutoRegressionOrder, 9); }},
      {"q value word too long", "QThresholdsForFDR= 0.1 0." + std::string(62, '1') + "\n", false,
       "Invalid entry for 'QThresholdsForFDR=' in GCMPlugin.ini: value longer than 63 characters",
       ExpectDefaults},
  };
}

// Each numeric key at and beyond its range boundaries.
std::vector<IniCase> RangeCases() {
  // Each case is one line, "key value". A rejected value must leave every setting at its default.
  std::vector<IniCase> cases;
  const auto accept = [&](const char* key, const char* value,
                          std::function<void(const GCM_Pars&)> check) {
    cases.push_back({key, std::string(key) + " " + value + "\n", true, "", check});
  };
  const auto reject = [&](const char* key, const char* value, const std::string& message) {
    cases.push_back({key, std::string(key) + " " + value + "\n", false, message, ExpectDefaults});
  };
  // The shown value is quoted as written, followed by the range text of that key.
  const auto invalid = [](const char* key, const char* shown, const char* range) {
    return std::string("Invalid value for '") + key + "' in GCMPlugin.ini: " + shown + range;
  };
  // clang-format off
  accept("CVConstantForFDR=", "1", [](const GCM_Pars& p) { EXPECT_EQ(p.CVConstantForFDR, 1); });
  reject("CVConstantForFDR=", "0", invalid("CVConstantForFDR=", "0", " (must be 1 or 2)"));
  reject("CVConstantForFDR=", "3", invalid("CVConstantForFDR=", "3", " (must be 1 or 2)"));
  reject("CVConstantForFDR=", "two",
         "Invalid entry for 'CVConstantForFDR=' in GCMPlugin.ini: 'two'");
  accept("AutoRegressionOrder=", "1", [](const GCM_Pars& p) { EXPECT_EQ(p.AutoRegressionOrder, 1); });
  accept("AutoRegressionOrder=", "20", [](const GCM_Pars& p) { EXPECT_EQ(p.AutoRegressionOrder, 20); });
  reject("AutoRegressionOrder=", "0", invalid("AutoRegressionOrder=", "0", " (valid range 1 - 20)"));
  reject("AutoRegressionOrder=", "21", invalid("AutoRegressionOrder=", "21", " (valid range 1 - 20)"));
  // 4294967297 is 2^32 + 1. It is rejected with the range message, so the number is not wrapped to
  // 1 on reading.
  reject("AutoRegressionOrder=", "4294967297",
         invalid("AutoRegressionOrder=", "4294967297", " (valid range 1 - 20)"));
  reject("AutoRegressionOrder=", "two",
         "Invalid entry for 'AutoRegressionOrder=' in GCMPlugin.ini: two");
  accept("FirstTimePointInclusionThres=", "0",
         [](const GCM_Pars& p) { EXPECT_EQ(p.FirstTimePointInclusionThres, 0); });
  accept("FirstTimePointInclusionThres=", "65535",
         [](const GCM_Pars& p) { EXPECT_EQ(p.FirstTimePointInclusionThres, 65535); });
  // The two ends of one range give different texts: "must be >= 0" below and "valid range 0 -
  // 65535" above.
  reject("FirstTimePointInclusionThres=", "-1",
         invalid("FirstTimePointInclusionThres=", "-1", " (must be >= 0)"));
  reject("FirstTimePointInclusionThres=", "65536",
         invalid("FirstTimePointInclusionThres=", "65536", " (valid range 0 - 65535)"));
  accept("ShowVerboseProgressLog=", "0", [](const GCM_Pars& p) { EXPECT_FALSE(p.ShowVerboseProgressLog); });
  reject("ShowVerboseProgressLog=", "2", invalid("ShowVerboseProgressLog=", "2", " (must be 0 or 1)"));
  reject("ShowVerboseProgressLog=", "-1", invalid("ShowVerboseProgressLog=", "-1", " (must be 0 or 1)"));
  accept("NumSurrogateSimulations=", "10", [](const GCM_Pars& p) { EXPECT_EQ(p.NumSurrogateSimulations, 10); });
  accept("NumSurrogateSimulations=", "10000", [](const GCM_Pars& p) { EXPECT_EQ(p.NumSurrogateSimulations, 10000); });
  reject("NumSurrogateSimulations=", "9", invalid("NumSurrogateSimulations=", "9", " (valid range 10 - 10000)"));
  reject("NumSurrogateSimulations=", "10001", invalid("NumSurrogateSimulations=", "10001", " (valid range 10 - 10000)"));
  accept("NumDiscardedSimulatedTimePoints=", "10",
         [](const GCM_Pars& p) { EXPECT_EQ(p.NumDiscardedSimulatedTimePoints, 10); });
  accept("NumDiscardedSimulatedTimePoints=", "1000",
         [](const GCM_Pars& p) { EXPECT_EQ(p.NumDiscardedSimulatedTimePoints, 1000); });
  reject("NumDiscardedSimulatedTimePoints=", "9",
         invalid("NumDiscardedSimulatedTimePoints=", "9", " (valid range 10 - 1000)"));
  reject("NumDiscardedSimulatedTimePoints=", "1001",
         invalid("NumDiscardedSimulatedTimePoints=", "1001", " (valid range 10 - 1000)"));
  accept("SeparateSourceTargetVTCs=", "1", [](const GCM_Pars& p) { EXPECT_TRUE(p.SeparateSourceTargetVTCs); });
  reject("SeparateSourceTargetVTCs=", "2", invalid("SeparateSourceTargetVTCs=", "2", " (must be 0 or 1)"));
  accept("DGCM_ITInstLowerThres=", "0", [](const GCM_Pars& p) { EXPECT_EQ(p.DGCM_ITInstLowerThres, 0.0f); });
  accept("DGCM_ITInstLowerThres=", "7.5", [](const GCM_Pars& p) { EXPECT_EQ(p.DGCM_ITInstLowerThres, 7.5f); });
  reject("DGCM_ITInstLowerThres=", "-0.1",
         invalid("DGCM_ITInstLowerThres=", "-0.1", " (must be >0, high values not recommended)"));
  // nan and inf are rejected as entries, not as out-of-range values.
  reject("DGCM_ITInstLowerThres=", "nan", "Invalid entry for 'DGCM_ITInstLowerThres=' in GCMPlugin.ini: nan");
  accept("DGCM_RCUpperThres=", "0", [](const GCM_Pars& p) { EXPECT_EQ(p.DGCM_RCUpperThres, 0.0f); });
  accept("DGCM_RCUpperThres=", "0.99", [](const GCM_Pars& p) { EXPECT_EQ(p.DGCM_RCUpperThres, 0.99f); });
  reject("DGCM_RCUpperThres=", "1", invalid("DGCM_RCUpperThres=", "1", " (valid range [0, 1) )"));
  reject("DGCM_RCUpperThres=", "-0.01", invalid("DGCM_RCUpperThres=", "-0.01", " (valid range [0, 1) )"));
  accept("MapScaleFactor=", "0.01", [](const GCM_Pars& p) { EXPECT_EQ(p.MapScaleFactor, 0.01f); });
  accept("MapScaleFactor=", "1000", [](const GCM_Pars& p) { EXPECT_EQ(p.MapScaleFactor, 1000.0f); });
  reject("MapScaleFactor=", "1000.01",
         invalid("MapScaleFactor=", "1000.01", " (must be bewteen 0.01 and 1000, inclusive)"));
  reject("MapScaleFactor=", "0.0099",
         invalid("MapScaleFactor=", "0.0099", " (must be bewteen 0.01 and 1000, inclusive)"));
  reject("MapScaleFactor=", "inf", "Invalid entry for 'MapScaleFactor=' in GCMPlugin.ini: inf");
  // clang-format on
  return cases;
}

std::vector<IniCase> ListCases() {
  // In the multi-subject build the map-type line is accepted and ignored, so the set stays {INST,
  // DGCM} whatever it says.
  const bool multi = gcm::variant().multiSubject;
  const gcm::MapTypeSet kept{gcm::INST, gcm::DGCM};
  return {
      {"q list sorted on reading", "QThresholdsForFDR= 0.2 0.01 0.05\n", true, "",
       [](const GCM_Pars& p) {
         // The q values are sorted ascending on reading.
         EXPECT_EQ(p.qs, (std::vector<float>{0.01f, 0.05f, 0.2f}));
       }},
      {"q key alone", "QThresholdsForFDR=\n", false,
       "No valid q-values for 'QThresholdsForFDR=' found in GCMPlugin.ini", ExpectDefaults},
      {"q of 1", "QThresholdsForFDR= 0.05 1\n", false,
       "Invalid q-value for 'QThresholdsForFDR=' in GCMPlugin.ini: 1", ExpectDefaults},
      {"q of 0", "QThresholdsForFDR= 0\n", false,
       "Invalid q-value for 'QThresholdsForFDR=' in GCMPlugin.ini: 0", ExpectDefaults},
      {"q not a number", "QThresholdsForFDR= 0.05 many\n", false,
       "Invalid entry for 'QThresholdsForFDR=' in GCMPlugin.ini: 'many'", ExpectDefaults},
      {"map types", "MapTypesComputed= DGCM_RC REF2VOX\n", true, "",
       [=](const GCM_Pars& p) {
         EXPECT_EQ(p.mapTypes, (multi ? kept : gcm::MapTypeSet{gcm::REF2VOX, gcm::DGCM_RC}));
       }},
      {"map type twice", "MapTypesComputed= INST INST\n", true, "",
       [=](const GCM_Pars& p) {
         EXPECT_EQ(p.mapTypes, multi ? kept : gcm::MapTypeSet{gcm::INST});
       }},
      {"map types are case-sensitive", "MapTypesComputed= INST inst\n", multi,
       multi ? "" : "Unknown type-string for 'MapTypesComputed=' in GCMPlugin.ini: 'inst'",
       [](const GCM_Pars& p) { EXPECT_EQ(p.mapTypes, BuildDefaultMaps()); }},
      {"map type key alone", "MapTypesComputed=\n", multi,
       multi ? "" : "No valid map-types for 'MapTypesComputed='  found in GCMPlugin.ini",
       [](const GCM_Pars& p) { EXPECT_EQ(p.mapTypes, BuildDefaultMaps()); }},
      {"map type keyword too long", "MapTypesComputed= INST " + std::string(128, 'D') + "\n", multi,
       multi ? ""
             : "Invalid entry for 'MapTypesComputed=' in GCMPlugin.ini: map-type keyword longer "
               "than 127 characters",
       [](const GCM_Pars& p) { EXPECT_EQ(p.mapTypes, BuildDefaultMaps()); }},
  };
}

void RunCases(const std::vector<IniCase>& cases) {
  for (const IniCase& c : cases) {
    // The trace shows the case name and up to 80 characters of its text, enough to identify
    // long-line cases.
    SCOPED_TRACE(c.name + std::string(": ") + c.text.substr(0, 80));
    const Loaded r = Load(c.text);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.message);
    c.check(r.pars);
  }
}

TEST(GcmIniFile, LinesWordsAndBounds) {
  RunCases(LineCases());
}
TEST(GcmIniFile, EveryNumericKeyAtItsRangeBoundaries) {
  RunCases(RangeCases());
}
TEST(GcmIniFile, QValueAndMapTypeLists) {
  RunCases(ListCases());
}

TEST(GcmIniFile, AWholeFileSetsEveryKey) {
  const Loaded r = Load(
      "// GCM settings\r\n"
      "MapTypesComputed= DGCM INST\r\n"
      "QThresholdsForFDR= 0.1 0.02\r\n"
      "CVConstantForFDR= 1\r\n"
      "AutoRegressionOrder= 3\r\n"
      "FirstTimePointInclusionThres= 250\r\n"
      "ShowVerboseProgressLog= 0\r\n"
      "NumSurrogateSimulations= 500\r\n"
      "NumDiscardedSimulatedTimePoints= 50\r\n"
      "DGCM_ITInstLowerThres= 0.5\r\n"
      "DGCM_RCUpperThres= 0.25\r\n"
      "MapScaleFactor= 2.5\r\n"
      "SeparateSourceTargetVTCs= 1");
  ASSERT_TRUE(r.ok) << r.message;
  // "maps 2 3" is INST then DGCM, the set's order, not the file's. The q values come back sorted.
  EXPECT_EQ(Globals(r.pars),
            "maps 2 3 qs 0.02 0.1 cv 1 p 3 thr 250 verbose 0 surr 500 disc 50 it 0.5 rc 0.25 sep 1 "
            "scale 2.5");
}

}  // namespace
