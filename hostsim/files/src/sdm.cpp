/*
 * Parses a design-matrix text into a DesignMatrix: a header of "Key: value" lines, one line of
 * colour triples, one line of quoted predictor names, then one line of numbers per data point. The
 * header ends at the first non-blank line that is not a key line, and that line is taken as the
 * colour line. The predictor and data-point counts from the header fix how many tokens each later
 * line must hold, and their product is checked against the text size before the matrix is
 * allocated. readSdm reads the whole Source into a string for readText, which replaces out only
 * once every line has been accepted.
 */
#include "zrfiles/sdm.h"

#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>

namespace zrfiles {
namespace {

// Always false, so a check can end with "return fail(...)"; messages get the "SDM: " prefix, and
// at() adds the line when it is known.
bool fail(std::string& error, const std::string& what) {
  error = "SDM: " + what;
  return false;
}

// '\r' counts as blank, so CRLF line ends are trimmed and never become tokens.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The lines of the text, line ends and surrounding blanks removed.
class Lines {
 public:
  // Walks the text lazily instead of storing lines; number_ counts every line returned, blank ones
  // included, so it is the 1-based number of the last line read. A final '\n' adds no empty line,
  // because at_ then equals the text size.
  explicit Lines(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    if (at_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    line = trim(text_.substr(at_, end - at_));
    at_ = end + 1;
    ++number_;
    return true;
  }
  // The next line that is not blank; false at the end of the text.
  bool nextFilled(std::string_view& line) {
    while (next(line))
      if (!line.empty()) return true;
    return false;
  }
  std::size_t number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0, number_ = 0;
};

// Whitespace-separated tokens of one line.
class Tokens {
 public:
  explicit Tokens(std::string_view line) : line_(line) {}
  bool next(std::string_view& token) {
    while (at_ < line_.size() && blank(line_[at_])) ++at_;
    if (at_ >= line_.size()) return false;
    const std::size_t start = at_;
    while (at_ < line_.size() && !blank(line_[at_])) ++at_;
    token = line_.substr(start, at_ - start);
    return true;
  }

 private:
  std::string_view line_;
  std::size_t at_ = 0;
};

// A leading '+' is dropped because from_chars does not accept one, and the token must be used up
// entirely: "+2.5" gives 2.5, "2.5x" gives nothing. Floating values must be finite, so "inf" and
// "nan", which from_chars parses, are refused.
template <typename T>
std::optional<T> number(std::string_view token) {
  T value{};
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  const auto [end, status] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (status != std::errc() || end != token.data() + token.size()) return std::nullopt;
  if constexpr (std::is_floating_point_v<T>)
    if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::string at(std::size_t line) {
  return "line " + std::to_string(line) + ": ";
}

// A header line "Key: value"; nothing when the line does not have that form.
std::optional<std::pair<std::string_view, std::string_view>> keyLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  // Keys must be letters and digits only, so a line that opens with a quote or a number before any
  // colon is not taken as a key.
  for (char c : line.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  return std::make_pair(line.substr(0, colon), trim(line.substr(colon + 1)));
}

bool readText(std::string_view text, DesignMatrix& out, std::string& error) {
  Lines lines(text);
  std::string_view line;
  // Every header key seen, with its value for the five numeric keys and 0 for any other; it also
  // detects a repeated key.
  std::map<std::string, int, std::less<>> keys;
  for (;;) {
    // The loop ends only by the break at the first non-key line, which stays in line as the colour
    // line; running out of text first is an error.
    if (!lines.nextFilled(line)) return fail(error, "the file ends before the predictor colours");
    auto pair = keyLine(line);
    if (!pair) break;
    const std::string key(pair->first);
    if (keys.count(key)) return fail(error, at(lines.number()) + "\"" + key + "\" given twice");
    if (key == "NrOfPredictors" || key == "NrOfDataPoints" || key == "FileVersion" ||
        key == "IncludesConstant" || key == "FirstConfoundPredictor") {
      auto value = number<int>(pair->second);
      if (!value) return fail(error, at(lines.number()) + "\"" + key + "\" is not a whole number");
      keys[key] = *value;
    } else {
      keys[key] = 0;  // kept by the host's writer, not used
    }
  }
  if (!keys.count("NrOfPredictors") || !keys.count("NrOfDataPoints"))
    return fail(error, "\"NrOfPredictors\" and \"NrOfDataPoints\" are required");
  // The presence check above ensures these lookups find stored values rather than inserting zeros.
  const int predictors = keys["NrOfPredictors"];
  const int points = keys["NrOfDataPoints"];
  if (predictors < 1 || points < 1)
    return fail(error, "NrOfPredictors and NrOfDataPoints must be at least 1");
  // Every value takes two characters at least: the count is checked before allocating.
  const auto values = static_cast<std::uint64_t>(predictors) * static_cast<std::uint64_t>(points);
  // For example, 4 predictors and 500 points make 2,000 values, which need at least 4,000 bytes of
  // text; the product is taken in 64 bits so it cannot overflow int.
  if (values > text.size() / 2)
    return fail(error, std::to_string(predictors) + " x " + std::to_string(points) +
                           " values cannot fit a file of " + std::to_string(text.size()) +
                           " bytes");

  DesignMatrix matrix;
  // Absent optional keys fall back to version 1, and to 0 for the other two.
  matrix.fileVersion = keys.count("FileVersion") ? keys["FileVersion"] : 1;
  matrix.includesConstant = keys.count("IncludesConstant") ? keys["IncludesConstant"] : 0;
  matrix.firstConfoundPredictor =
      keys.count("FirstConfoundPredictor") ? keys["FirstConfoundPredictor"] : 0;
  matrix.dataPoints = points;

  // The colour line (already read).
  Tokens colours(line);
  std::string_view token;
  // All 3 × predictors integers sit on the one colour line and are read as consecutive triples: 2
  // predictors need 6 integers, and the first three are predictor 0's colour.
  for (int p = 0; p < predictors; ++p) {
    std::array<int, 3> colour{};
    for (int& component : colour) {
      std::optional<int> value;
      if (colours.next(token)) value = number<int>(token);
      if (!value)
        return fail(error, at(lines.number()) +
                               "the colour line needs three integers for each of " +
                               std::to_string(predictors) + " predictors");
      component = *value;
    }
    matrix.colours.push_back(colour);
  }
  if (colours.next(token)) return fail(error, at(lines.number()) + "more colours than predictors");

  // The names, each in double quotes.
  if (!lines.nextFilled(line)) return fail(error, "the file ends before the predictor names");
  // Names are found by position: each must open with '"' after optional blanks and runs to the
  // next '"'. A name may therefore hold spaces but no quote, and "" gives an empty name.
  std::size_t position = 0;
  for (int p = 0; p < predictors; ++p) {
    while (position < line.size() && blank(line[position])) ++position;
    const std::size_t close = position < line.size() && line[position] == '"'
                                  ? line.find('"', position + 1)
                                  : std::string_view::npos;
    if (close == std::string_view::npos)
      return fail(error, at(lines.number()) + "expected " + std::to_string(predictors) +
                             " names in double quotes");
    // close - position - 1 is the length between the quotes: for "ab" starting at position 0,
    // close is 3 and the name has 2 characters.
    const auto name = line.substr(position + 1, close - position - 1);
    if (name.size() > kMaxPredictorName)
      return fail(error, at(lines.number()) + "a predictor name is longer than " +
                             std::to_string(kMaxPredictorName) + " characters");
    matrix.names.emplace_back(name);
    position = close + 1;
  }
  if (!trim(line.substr(position)).empty())
    return fail(error, at(lines.number()) + "more names than predictors");

  // Stored per predictor: predictors[p][t] is predictor p at point t, while the file gives one row
  // per t with a value for each predictor.
  matrix.predictors.assign(predictors, std::vector<float>(points));
  for (int t = 0; t < points; ++t) {
    // t is the number of rows read so far, which the message reports when the text runs out early.
    if (!lines.nextFilled(line))
      return fail(error, "the file holds " + std::to_string(t) + " of " + std::to_string(points) +
                             " data rows");
    Tokens row(line);
    for (int p = 0; p < predictors; ++p) {
      std::optional<float> value;
      if (row.next(token)) value = number<float>(token);
      if (!value)
        return fail(error, at(lines.number()) + "a data row needs " + std::to_string(predictors) +
                               " numbers");
      matrix.predictors[p][t] = *value;
    }
    if (row.next(token))
      return fail(error, at(lines.number()) + "a data row holds more than " +
                             std::to_string(predictors) + " numbers");
  }
  // A non-blank line beyond the announced rows is refused.
  if (lines.nextFilled(line))
    return fail(error, at(lines.number()) + "more than " + std::to_string(points) + " data rows");
  out = std::move(matrix);
  return true;
}

}  // namespace

bool readSdm(Source& source, DesignMatrix& out, std::string& error) {
  // The whole Source is read into one string, so its size is checked against kMaxDocumentBytes
  // before that allocation.
  if (source.size() > kMaxDocumentBytes)
    return fail(error, "larger than the host's limit of 2 GiB");
  std::string text(source.size(), '\0');
  if (!source.read(0, text.data(), text.size())) return fail(error, "cannot be read");
  return readText(text, out, error);
}

bool readSdm(const std::string& path, DesignMatrix& out, std::string& error) {
  // readFile opens path and passes its Source to the reader above.
  return readFile(path, error, [&](Source& source) { return readSdm(source, out, error); });
}

}  // namespace zrfiles
