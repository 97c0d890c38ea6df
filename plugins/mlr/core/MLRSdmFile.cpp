#include "MLRSdmFile.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace mlr {
namespace {

// A line longer than this is not part of a design matrix a host writes; only its start is kept.
constexpr std::size_t kLongestLine = 1 << 20;
// Enough for any key, a quoted word of the text or a number in a message.
constexpr std::size_t kQuoted = 40;

class TextLines {
 public:
  explicit TextLines(std::istream& in) : in_(in) {}
  // The next line without its line end and the blanks around it; false at the end.
  bool Next(std::string& line) {
    line.clear();
    char c;
    bool any = false;
    while (in_.get(c)) {
      any = true;
      if (c == '\n') break;
      if (line.size() < kLongestLine) line.push_back(c);
    }
    if (!any) return false;
    ++number_;
    line = std::string(Trim(line));
    return true;
  }
  // The next line that is not blank.
  bool NextFilled(std::string& line) {
    while (Next(line))
      if (!line.empty()) return true;
    return false;
  }
  long long Number() const { return number_; }
  static std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
  }

 private:
  std::istream& in_;
  long long number_ = 0;
};

// Blank-separated words of one line, one at a time.
class Words {
 public:
  explicit Words(std::string_view line) : line_(line) {}
  std::optional<std::string_view> Next() {
    while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t')) ++at_;
    if (at_ >= line_.size()) return std::nullopt;
    const std::size_t start = at_;
    while (at_ < line_.size() && line_[at_] != ' ' && line_[at_] != '\t') ++at_;
    return line_.substr(start, at_ - start);
  }

 private:
  std::string_view line_;
  std::size_t at_ = 0;
};

std::string Quoted(std::string_view text) {
  if (text.size() > kQuoted) return "\"" + std::string(text.substr(0, kQuoted)) + "...\"";
  return "\"" + std::string(text) + "\"";
}

std::optional<long long> WholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::size_t at = text.front() == '+' || text.front() == '-' ? 1 : 0;
  if (at == text.size()) return std::nullopt;
  for (std::size_t i = at; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

// A number and nothing else, finite in single precision (the host keeps predictors as floats).
bool FiniteNumber(std::string_view text) {
  const std::string word(text);
  char* end = nullptr;
  const float value = std::strtof(word.c_str(), &end);
  return end != word.c_str() && *end == '\0' && std::isfinite(value);
}

// A header line: a word of letters and digits, a colon, a value.
std::optional<std::pair<std::string, std::string_view>> KeyLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (char c : line.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  return std::make_pair(std::string(line.substr(0, colon)),
                        TextLines::Trim(line.substr(colon + 1)));
}

std::string Count(long long n, const char* what) {
  return std::to_string(n) + " " + what;
}

}  // namespace

std::string sdmProblem(std::istream& in) {
  TextLines lines(in);
  std::string line;
  std::optional<long long> predictors, points;
  for (;;) {
    if (!lines.NextFilled(line)) return "it ends before its colour line";
    const auto key = KeyLine(line);
    if (!key) break;
    std::optional<long long>* count = key->first == "NrOfPredictors"   ? &predictors
                                      : key->first == "NrOfDataPoints" ? &points
                                                                       : nullptr;
    if (count == nullptr) continue;
    if (count->has_value())
      return "line " + std::to_string(lines.Number()) + " gives " + key->first + " twice";
    *count = WholeNumber(key->second);
    if (!*count || **count < 1)
      return "its " + key->first + " is " + Quoted(key->second) + ", not a whole number above 0";
  }
  if (!predictors) return "its header has no \"NrOfPredictors:\" line";
  if (!points) return "its header has no \"NrOfDataPoints:\" line";
  const long long P = *predictors, T = *points;

  // The colour line: red, green and blue of every predictor.
  Words colours(line);
  long long found = 0;
  for (std::optional<std::string_view> word; (word = colours.Next());) {
    if (!WholeNumber(*word))
      return "line " + std::to_string(lines.Number()) + ", its colour line, has " + Quoted(*word) +
             ", not a whole number";
    ++found;
  }
  if (found % 3 != 0 || found / 3 != P)
    return "its colour line holds " + std::to_string(found) + " numbers, not 3 for each of its " +
           Count(P, "predictors");

  if (!lines.NextFilled(line)) return "it ends before the predictors' names";
  std::string_view names(line);
  for (long long p = 0; p < P; ++p) {
    names = TextLines::Trim(names);
    const std::size_t close =
        !names.empty() && names.front() == '"' ? names.find('"', 1) : std::string_view::npos;
    if (close == std::string_view::npos)
      return "its names line holds " + std::to_string(p) + " of its " + Count(P, "predictors'") +
             " names in double quotes";
    names.remove_prefix(close + 1);
  }
  if (!TextLines::Trim(names).empty())
    return "its names line holds more than its " + Count(P, "predictors'") + " names";

  for (long long t = 1; t <= T; ++t) {
    if (!lines.NextFilled(line))
      return "it holds " + std::to_string(t - 1) + " of the " + Count(T, "data rows") +
             " it announces";
    Words row(line);
    long long k = 0;
    for (std::optional<std::string_view> word; (word = row.Next()); ++k) {
      if (k == P)
        return "data row " + std::to_string(t) + " (line " + std::to_string(lines.Number()) +
               ") holds more than " + Count(P, "numbers");
      if (!FiniteNumber(*word))
        return "data row " + std::to_string(t) + " (line " + std::to_string(lines.Number()) +
               ") has " + Quoted(*word) + ", not a finite number";
    }
    if (k < P)
      return "data row " + std::to_string(t) + " (line " + std::to_string(lines.Number()) +
             ") holds " + std::to_string(k) + " of " + Count(P, "numbers");
  }
  if (lines.NextFilled(line))
    return "line " + std::to_string(lines.Number()) + " follows the last of the " +
           Count(T, "data rows") + " it announces";
  return "";
}

}  // namespace mlr
