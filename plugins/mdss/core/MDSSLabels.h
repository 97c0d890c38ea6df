// What the maps' names say: every name carries a study (or trial) and a class, in one of two
// labelling schemes, and the maps of a set must form a full study x class table. Also the small
// text helpers of the plug-in's commands: the file part of a path and a study's group number.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mdss {

// One map name split as the scan "%[^:_] %c %[^\t\n]" splits it: the first part runs to the
// first ':' or '_' (blanks and tabs kept, at least one character), blanks around the separator
// are skipped, the second part runs to a tab or a line end (at least one character). For the
// trial form ("Class_Trial") the parts are exchanged, so `study` always names the study (or
// trial) and `label` the class. Nothing when the name has no separator or an empty part.
struct MapLabel {
  std::string study, label;
  char separator = 0;  // ':' study form, '_' trial form
};
std::optional<MapLabel> splitLabel(std::string_view name);

// The study x class table the names describe.
struct LabelAnalysis {
  enum class Result {
    Consistent,
    Uninterpretable,  // a name without a separator or with an empty part
    Inconsistent,     // the counts do not multiply to the number of maps
  };
  Result result = Result::Inconsistent;
  // Both counts are known (and logged) once every name has been split; the trial form is the
  // form of the last map.
  bool counted = false;
  int nStudies = 0, nClasses = 0;
  bool trialForm = false;
  std::vector<std::string> classNames, studyNames;  // when Consistent

  // Index of the map of study s and class c in the set.
  int mapIndex(int study, int cls) const {
    return trialForm ? cls * nStudies + study : study * nClasses + cls;
  }
};
LabelAnalysis analyseLabels(const std::vector<std::string>& names);

// The part of a path after its last '/' or '\'; the path itself when it has neither.
std::string RemovePath(std::string_view path);

// A study's group number from its text: decimal, after leading blanks, with an optional sign
// and anything after the digits ignored; an empty or non-numeric text is 0 (excluded). Values
// too large for an int come back as INT_MIN or INT_MAX, which the caller refuses as it refuses
// any group outside 0..99.
int parseGroupNumber(std::string_view text);

}  // namespace mdss
