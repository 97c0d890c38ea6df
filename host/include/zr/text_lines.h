// Lines and words of a text file, for a plug-in's own reading of a host text format (an SDM,
// a protocol) when it has to say why the host refused the file: one line held at a time, a
// bounded length kept of each, line numbers counted from 1.
#pragma once

#include <cctype>
#include <cstdlib>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace zr {

class TextLines {
 public:
  // A longer line is not one of a host's text formats; only its start is kept.
  static constexpr std::size_t kLongestLine = 1 << 20;

  explicit TextLines(std::istream& in) : in_(in) {}
  // The next line without its line end and the blanks around it; false at the end.
  bool next(std::string& line) {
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
    line = std::string(trim(line));
    return true;
  }
  // The next line that is not blank; false at the end.
  bool nextFilled(std::string& line) {
    while (next(line))
      if (!line.empty()) return true;
    return false;
  }
  // The number of the line last read.
  long long number() const { return number_; }

  static std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
  }

 private:
  std::istream& in_;
  long long number_ = 0;
};

// The blank-separated words of one line, one at a time.
class Words {
 public:
  explicit Words(std::string_view line) : line_(line) {}
  std::optional<std::string_view> next() {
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

// A word of the file in double quotes for a message, its first 40 characters when longer.
inline std::string quotedExcerpt(std::string_view text) {
  constexpr std::size_t kShown = 40;
  if (text.size() > kShown) return "\"" + std::string(text.substr(0, kShown)) + "...\"";
  return "\"" + std::string(text) + "\"";
}

// An optional sign and decimal digits, nothing else; at most 18 digits.
inline std::optional<long long> wholeNumber(std::string_view text) {
  const std::size_t sign = !text.empty() && (text.front() == '+' || text.front() == '-') ? 1 : 0;
  if (text.size() == sign || text.size() > sign + 18) return std::nullopt;
  for (std::size_t i = sign; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

}  // namespace zr
