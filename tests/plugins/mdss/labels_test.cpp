// Map labels, the file part of a path and study group numbers, each against the C library's
// own reading of the same text (the scan pattern the host's map names are written for, strtol).
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "MDSSLabels.h"

namespace {

// sscanf with the labelling pattern, buffers as long as the name: the parts, the separator,
// or nothing when fewer than three items were read.
std::optional<mdss::MapLabel> ScanReference(const std::string& name) {
  // Each buffer is as long as the whole name, since neither part can be longer, so the scan cannot
  // overrun it.
  std::vector<char> first(name.size() + 1), second(name.size() + 1);
  char separator = 0;
  // The first part runs up to ':' or '_' and may contain blanks. Blanks are then skipped and one
  // character is read, which can only be ':' or '_'. After more blanks are skipped, the second
  // part runs up to a tab or newline. An empty first or second part gives fewer than three items,
  // as in ":A" or "x_\n".
  if (std::sscanf(name.c_str(), "%[^:_] %c %[^\t\n]", first.data(), &separator, second.data()) != 3)
    return std::nullopt;
  // The fields are built in the order study, label, separator.
  mdss::MapLabel label{first.data(), second.data(), separator};
  // In the trial form the class comes before '_' and the trial after it, so the parts swap: "A_1"
  // gives study "1" and label "A".
  if (separator == '_') std::swap(label.study, label.label);
  return label;
}

TEST(MdssMapLabels, SplitAsTheScanSplits) {
  const std::string longStudy(300, 's'), longClass(300, 'c');
  // Edge cases for the scan. "S1::A" gives the second part ":A", "S1:\v\r A" skips every blank
  // before "A", "\nS1:A" keeps the newline in the study, and "S1:\t" has no second part.
  const std::vector<std::string> names = {"S1 : A",
                                          "S1:A",
                                          "A_1",
                                          "Faces_12",
                                          "  S1\t:\t Faces  ",
                                          "Faces_12\tx",
                                          "S1: A\nB",
                                          "S1 : A_B",
                                          "A_B : C",
                                          "S1\t: A",
                                          ":A",
                                          "_1",
                                          "S1:",
                                          "S1: ",
                                          "S1:\t",
                                          "S1:\tB",
                                          "NoSeparator",
                                          "",
                                          "S 1 : Class A",
                                          "S1:\v\r A",
                                          "\nS1:A",
                                          "S1::A",
                                          "S1_:A",
                                          "x_\n",
                                          longStudy + " : " + longClass,
                                          longClass + "_" + longStudy};
  for (const std::string& name : names) {
    SCOPED_TRACE("name \"" + name + "\"");
    const auto expected = ScanReference(name);
    const auto label = mdss::splitLabel(name);
    // ASSERT returns from the whole test, so a presence mismatch stops the loop at that name.
    ASSERT_EQ(label.has_value(), expected.has_value());
    if (!label) continue;
    EXPECT_EQ(label->study, expected->study);
    EXPECT_EQ(label->label, expected->label);
    EXPECT_EQ(label->separator, expected->separator);
  }
  // The cases the labelling rules name, spelled out.
  EXPECT_EQ(mdss::splitLabel("S1 : A")->study, "S1 ");
  EXPECT_EQ(mdss::splitLabel("S1 : A")->label, "A");
  EXPECT_EQ(mdss::splitLabel("A_1")->study, "1");
  EXPECT_EQ(mdss::splitLabel("A_1")->label, "A");
  // Parts are not cut at any length: all 300 characters of the class come back.
  EXPECT_EQ(mdss::splitLabel(longStudy + " : " + longClass)->label, longClass);
}

// analyseLabels builds the study and class tables. Counts and names are checked only when counted
// is set, and the map positions only for a consistent set.
TEST(MdssMapLabels, TablesOfStudiesAndClasses) {
  using R = mdss::LabelAnalysis::Result;
  struct Case {
    const char* what;
    std::vector<std::string> names;
    R result;
    bool counted;
    int studies, classes;
    bool trialForm;
    std::vector<std::string> classNames, studyNames;
  } cases[] = {
      {"study form",
       {"S1 : A", "S1 : B", "S2 : A", "S2 : B"},
       R::Consistent,
       true,
       2,
       2,
       false,
       {"A", "B"},
       {"S1 ", "S2 "}},
      {"trial form",
       {"A_1", "A_2", "B_1", "B_2"},
       R::Consistent,
       true,
       2,
       2,
       true,
       {"A", "B"},
       {"1", "2"}},
      {"three classes",
       {"S1:A", "S1:B", "S1:C", "S2:A", "S2:B", "S2:C"},
       R::Consistent,
       true,
       2,
       3,
       false,
       {"A", "B", "C"},
       {"S1", "S2"}},
      {"three trials",
       {"A_1", "A_2", "A_3", "B_1", "B_2", "B_3"},
       R::Consistent,
       true,
       3,
       2,
       true,
       {"A", "B"},
       {"1", "2", "3"}},
      {"one class missing",
       {"S1 : A", "S1 : B", "S2 : A"},
       R::Inconsistent,
       true,
       2,
       1,
       false,
       {},
       {}},
      {"a name without a separator",
       {"S1 : A", "S1 B"},
       R::Uninterpretable,
       false,
       0,
       0,
       false,
       {},
       {}},
      {"an empty class", {"S1 : A", "S1 :\t"}, R::Uninterpretable, false, 0, 0, false, {}, {}},
      {"no maps", {}, R::Inconsistent, false, 0, 0, false, {}, {}},
  };
  // "no maps" is Inconsistent without counts. A name without a separator or with an empty class is
  // Uninterpretable, also without counts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mdss::LabelAnalysis a = mdss::analyseLabels(c.names);
    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(a.counted, c.counted);
    if (!c.counted) continue;
    EXPECT_EQ(a.nStudies, c.studies);
    EXPECT_EQ(a.nClasses, c.classes);
    EXPECT_EQ(a.trialForm, c.trialForm);
    EXPECT_EQ(a.classNames, c.classNames);
    EXPECT_EQ(a.studyNames, c.studyNames);
    if (a.result != R::Consistent) continue;
    // Every map sits where its study and class say.
    for (int s = 0; s < a.nStudies; ++s)
      for (int k = 0; k < a.nClasses; ++k) {
        // mapIndex(s, k) must find the map of study s and class k in both name orders: study by
        // study for "S : C", class by class for "C_S".
        const auto label = mdss::splitLabel(c.names[a.mapIndex(s, k)]);
        EXPECT_EQ(label->study, a.studyNames[s]);
        EXPECT_EQ(label->label, a.classNames[k]);
      }
  }
}

TEST(MdssRemovePath, KeepsWhatFollowsTheLastSeparator) {
  // Both '\\' and '/' separate folders; the text after the last one is kept. An empty path or one
  // ending in a separator gives "".
  const std::pair<const char*, const char*> cases[] = {{"C:\\maps\\run1.vmp", "run1.vmp"},
                                                       {"run1.vmp", "run1.vmp"},
                                                       {"/data/s1/maps.vmp", "maps.vmp"},
                                                       {"a\\b/c.smp", "c.smp"},
                                                       {"folder/", ""},
                                                       {"", ""}};
  for (const auto& [path, part] : cases) EXPECT_EQ(mdss::RemovePath(path), part) << path;
}

// Group numbers follow strtol in base ten, so "08" and "09" give 8 and 9, leading blanks and signs
// are accepted and trailing text is ignored.
TEST(MdssGroupNumbers, ReadInBaseTenAsStrtolReadsThem) {
  for (const char* text : {"1", "08", "09", "010", " 7", "+3", "-2", "3x", "100", "99",
                           "99999999999", "-99999999999", "0"}) {
    SCOPED_TRACE(text);
    const long reference = std::strtol(text, nullptr, 10);
    // strtol's result is clamped to int: "99999999999" gives INT_MAX whether long holds it or
    // strtol already saturated.
    const int expected = reference > INT_MAX   ? INT_MAX
                         : reference < INT_MIN ? INT_MIN
                                               : int(reference);
    EXPECT_EQ(mdss::parseGroupNumber(text), expected);
  }
  // Text with no leading digits gives 0, as strtol does.
  for (const char* text : {"", "abc", "-", " ", "x1"})
    EXPECT_EQ(mdss::parseGroupNumber(text), 0) << text;
}

}  // namespace
