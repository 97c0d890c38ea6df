/*
 * Parses a protocol text file into a Protocol. The text is a header of "Key: value" lines up to
 * the condition count, then for each condition a name line, an interval count, that many
 * onset/offset lines and an optional "Color:" line. A Lines object splits the whole text once and
 * hands out non-blank lines in order. Its count of remaining lines bounds every announced count
 * before memory is reserved for it. Every check fails through fail(), which writes a message
 * naming the line into error, and out is assigned only after the whole text has been accepted,
 * including the check that nothing follows.
 */
#include "zrfiles/prt.h"

#include <charconv>
#include <climits>
#include <optional>
#include <string_view>

namespace zrfiles {
namespace {

// 256 << 20 is 268,435,456 bytes (256 MiB); the whole file is read into one string, so this bounds
// that allocation.
constexpr std::uint64_t kMaxProtocolBytes = 256 << 20;

bool fail(std::string& error, std::size_t line, const std::string& what) {
  error = "protocol line " + std::to_string(line) + ": " + what;
  return false;
}

// Only blanks and tabs are stripped at the front, but a carriage return is also stripped at the
// back, so lines of CRLF text lose their trailing '\r'.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The whole text as an integer, or nothing.
template <typename T>
std::optional<T> integer(std::string_view text) {
  T value{};
  auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts no leading '+' and, for unsigned T, no '-', so "+5" or "-1" gives nothing;
  // "5x" fails too, because end stops before the 'x'.
  if (code != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Splits at blanks and tabs.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  // Each pass trims the separator left by the previous split, so " 10\t20 " gives "10" and "20".
  while (!(text = trim(text)).empty()) {
    std::size_t end = text.find_first_of(" \t");
    result.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end);
  }
  return result;
}

// Keeps every trimmed line, blank ones included, so left() counts blanks too; at_ is the index of
// the next line to look at.
class Lines {
 public:
  explicit Lines(std::string_view text) {
    std::size_t start = 0;
    // Using <= makes text ending in '\n' yield a last empty line, and empty text yield one empty
    // line; peek skips both.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      lines_.push_back(trim(text.substr(start, end - start)));
      start = end + 1;
    }
  }
  // The next line that is not empty, or nothing at the end.
  std::optional<std::string_view> next() {
    auto line = peek();
    if (line) ++at_;
    return line;
  }
  // Moves at_ past blank lines but not past the line found, so a following next() returns that
  // same line.
  std::optional<std::string_view> peek() {
    while (at_ < lines_.size() && lines_[at_].empty()) ++at_;
    if (at_ >= lines_.size()) return std::nullopt;
    return lines_[at_];
  }
  // After next() returns the line at index i, at_ is i + 1, which is that line's 1-based number;
  // at the end it is the count of lines.
  std::size_t number() const { return at_; }  // of the line last returned, from 1
  std::size_t left() const { return lines_.size() - at_; }

 private:
  std::vector<std::string_view> lines_;
  std::size_t at_ = 0;
};

}  // namespace

bool readProtocol(Source& source, Protocol& out, std::string& error) {
  if (source.size() > kMaxProtocolBytes)
    return fail(error, 0, "the file is too large for a protocol");
  std::string text(source.size(), '\0');
  if (!source.read(0, text.data(), text.size())) return fail(error, 0, "cannot be read");
  if (text.find('\0') != std::string::npos) return fail(error, 0, "not a text file");

  Protocol protocol;
  Lines lines(text);
  bool haveResolution = false;
  std::optional<std::size_t> conditions;
  // Header keys are read only until the condition count appears; every line after it belongs to
  // the conditions.
  while (!conditions) {
    auto line = lines.next();
    if (!line) return fail(error, lines.number(), "no \"NrOfConditions:\" line");
    const std::size_t colon = line->find(':');
    if (colon == std::string_view::npos)
      return fail(error, lines.number(), "expected \"Key: value\"");
    const std::string_view key = trim(line->substr(0, colon));
    const std::string_view value = trim(line->substr(colon + 1));
    // The three spellings map to codes 1, 2 and 0; any other value is refused rather than
    // defaulted.
    if (key == "ResolutionOfTime") {
      if (value == "Volumes")
        protocol.timeResolution = 1;
      else if (value == "msec")
        protocol.timeResolution = 2;
      else if (value == "usec")
        protocol.timeResolution = 0;
      else
        return fail(error, lines.number(),
                    "time resolution \"" + std::string(value) + "\" is not Volumes, msec or usec");
      haveResolution = true;
    } else if (key == "Experiment") {
      if (value.size() > kMaxExperimentName)
        return fail(error, lines.number(), "the experiment name does not fit the host's record");
      protocol.experiment = value;
    } else if (key == "NrOfConditions") {
      conditions = integer<std::size_t>(value);
      if (!conditions) return fail(error, lines.number(), "the condition count is not a number");
      if (*conditions > kMaxConditions)
        return fail(error, lines.number(),
                    std::to_string(*conditions) + " conditions, more than the host's 255");
    }
    // Other keys (file version, display settings) do not concern the host's record.
  }
  if (!haveResolution) protocol.timeResolution = 1;  // older files: volumes

  // Every condition takes at least two lines; a count the text cannot hold is refused
  // before anything is reserved for it.
  if (*conditions > lines.left() / 2)
    return fail(error, lines.number(), "more conditions announced than the file holds");
  // Reached only when the check above passed: with 9 lines left, 4 conditions pass and 5 are
  // refused, since 9 / 2 is 4.
  protocol.conditions.reserve(*conditions);
  for (std::size_t c = 0; c < *conditions; ++c) {
    ProtocolCondition condition;
    auto name = lines.next();
    if (!name)
      return fail(error, lines.number(), "condition " + std::to_string(c + 1) + " is missing");
    if (name->size() > kMaxConditionName)
      return fail(error, lines.number(), "a condition name does not fit the host's record");
    condition.name = *name;
    auto countLine = lines.next();
    // A missing count line and a non-numeric one both give nothing, so both end in the same error.
    auto count = countLine ? integer<std::size_t>(*countLine) : std::nullopt;
    if (!count) return fail(error, lines.number(), "the interval count is not a number");
    // Each interval takes one line, so a count above the lines left, blank ones included, cannot
    // be met.
    if (*count > lines.left())
      return fail(error, lines.number(), "more intervals announced than the file holds");
    condition.starts.reserve(*count);
    condition.ends.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
      auto interval = lines.next();
      auto bounds = interval ? words(*interval) : std::vector<std::string_view>{};
      if (bounds.size() != 2) return fail(error, lines.number(), "expected an onset and an offset");
      // Bounds are parsed as 64-bit and range-checked below, so 3000000000 parses but is refused
      // with its value in the message.
      auto start = integer<std::int64_t>(bounds[0]);
      auto end = integer<std::int64_t>(bounds[1]);
      if (!start || !end) return fail(error, lines.number(), "an interval bound is not an integer");
      for (auto bound : {*start, *end})
        if (bound > INT32_MAX || bound < INT32_MIN)
          return fail(
              error, lines.number(),
              "interval bound " + std::to_string(bound) + " does not fit the host's 32-bit bounds");
      condition.starts.push_back(static_cast<std::int32_t>(*start));
      condition.ends.push_back(static_cast<std::int32_t>(*end));
    }
    // An optional colour line closes the condition; one cut short is refused, not filled.
    if (auto colour = lines.peek(); colour && colour->substr(0, 6) == "Color:") {
      lines.next();
      // The text after "Color:" must hold exactly three integers; the size test inside the loop
      // also refuses a fourth value. The values are not range-checked.
      const auto values = words(colour->substr(6));
      for (std::size_t k = 0; k < 3; ++k) {
        const auto value = k < values.size() ? integer<int>(values[k]) : std::nullopt;
        if (!value || values.size() != 3)
          return fail(error, lines.number(),
                      "the colour line needs three integers (red, green, blue)");
        condition.colour[k] = *value;
      }
    }
    protocol.conditions.push_back(std::move(condition));
  }
  // Any non-blank line after the announced conditions is refused, so a count that is too small is
  // reported rather than ignored.
  if (lines.next()) return fail(error, lines.number(), "text after the last condition");
  out = std::move(protocol);
  return true;
}

bool readProtocol(const std::string& path, Protocol& out, std::string& error) {
  // readFile opens path and hands its Source to the reader above; both write into the same error
  // string.
  return readFile(path, error, [&](Source& source) { return readProtocol(source, out, error); });
}

}  // namespace zrfiles
