/*
 * Splits each map name into a study part and a class part, then checks that the names fill a
 * study-by-class table: analyseLabels counts how often the study or class changes in name order
 * and gets the other count by division. It also strips directories from paths and reads group
 * numbers leniently.
 */
#include "MDSSLabels.h"

#include <cctype>
#include <climits>

namespace mdss {
namespace {

// Any C whitespace counts, so newlines and form feeds are skipped as well as blanks.
bool isScanSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// "Study1: Face" gives study "Study1" and label "Face"; "Face_T3" is exchanged into study "T3" and
// label "Face". An empty first part (end == 0) or no separator gives nothing.
std::optional<MapLabel> splitLabel(std::string_view name) {
  const std::size_t end = name.find_first_of(":_");
  if (end == 0 || end == std::string_view::npos) return std::nullopt;
  MapLabel label;
  label.study = std::string(name.substr(0, end));
  label.separator = name[end];
  std::size_t from = end + 1;
  while (from < name.size() && isScanSpace(name[from])) ++from;
  const std::size_t to = std::min(name.find_first_of("\t\n", from), name.size());
  if (to <= from) return std::nullopt;
  label.label = std::string(name.substr(from, to - from));
  if (label.separator == '_') std::swap(label.study, label.label);
  return label;
}

LabelAnalysis analyseLabels(const std::vector<std::string>& names) {
  LabelAnalysis a;
  const int nMaps = static_cast<int>(names.size());
  std::vector<MapLabel> labels;
  labels.reserve(names.size());
  for (const std::string& name : names) {
    auto label = splitLabel(name);
    if (!label) {
      a.result = LabelAnalysis::Result::Uninterpretable;
      return a;
    }
    labels.push_back(std::move(*label));
  }
  // A new study starts where a study-form name's study differs from the previous study-form
  // name's; a new class where a trial-form name's class differs from the previous one's.
  std::string lastStudy, lastClass;  // parts are never empty, so the first map always counts
  for (const MapLabel& label : labels) {
    if (label.separator == ':' && label.study != lastStudy) {
      ++a.nStudies;
      lastStudy = label.study;
    } else if (label.separator == '_' && label.label != lastClass) {
      ++a.nClasses;
      lastClass = label.label;
    }
  }
  // With no names, both counts stay 0 and the result stays Inconsistent, with counted false.
  if (a.nStudies == 0 && a.nClasses == 0) return a;  // no maps
  a.trialForm = labels.back().separator == '_';
  // The last map's form has been counted at least once, so the divisor is never 0. For example,
  // six study-form names over two studies give 6 / 2 = 3 classes.
  if (a.trialForm)
    a.nStudies = nMaps / a.nClasses;
  else
    a.nClasses = nMaps / a.nStudies;
  a.counted = true;
  if (static_cast<long long>(a.nStudies) * a.nClasses != nMaps) return a;
  // Class names come from the first study's maps and study names from the first class's maps, both
  // found through mapIndex.
  for (int c = 0; c < a.nClasses; ++c) a.classNames.push_back(labels[a.mapIndex(0, c)].label);
  for (int s = 0; s < a.nStudies; ++s) a.studyNames.push_back(labels[a.mapIndex(s, 0)].study);
  a.result = LabelAnalysis::Result::Consistent;
  return a;
}

std::string RemovePath(std::string_view path) {
  const std::size_t last = path.find_last_of("/\\");
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

int parseGroupNumber(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && isScanSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  bool digits = false;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    digits = true;
    // Digits past INT_MAX are read but no longer added, so value cannot overflow. "-2147483648"
    // gives INT_MIN and "99999999999" gives INT_MAX.
    if (value <= INT_MAX) value = value * 10 + (text[at] - '0');
  }
  if (!digits) return 0;
  if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace mdss
