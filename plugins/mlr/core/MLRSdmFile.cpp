/*
 * Checks an SDM design-matrix text in one pass and returns its first departure from the layout in
 * words, or an empty string. Header lines are read until the first filled line that is not "Key:
 * value"; that line is then taken as the colour line. The counts P and T from the header set how
 * many colours, names and row numbers the later lines must hold, and one TextLines object supplies
 * every line and the line numbers the messages quote.
 */
#include "MLRSdmFile.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "zr/text_lines.h"

namespace mlr {
namespace {

// A number and nothing else, finite in single precision (the host keeps predictors as floats).
bool FiniteNumber(std::string_view text) {
  // strtof needs a NUL-terminated buffer, which a string_view need not point to. "1.5x" stops at
  // 'x' and fails the end test, an empty word leaves end at the start, and "1e40" overflows to
  // infinity and fails isfinite.
  const std::string word(text);
  char* end = nullptr;
  const float value = std::strtof(word.c_str(), &end);
  return end != word.c_str() && *end == '\0' && std::isfinite(value);
}

// A header line: a word of letters and digits, a colon, a value.
std::optional<std::pair<std::string, std::string_view>> KeyLine(std::string_view line) {
  const std::size_t colon = line.find(':');
  // A colon at position 0 would give an empty key, so ": 5" is not a header line and would end the
  // header.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (char c : line.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  return std::make_pair(std::string(line.substr(0, colon)),
                        zr::TextLines::trim(line.substr(colon + 1)));
}

std::string Count(long long n, const char* what) {
  return std::to_string(n) + " " + what;
}

}  // namespace

std::string sdmProblem(std::istream& in) {
  zr::TextLines lines(in);
  std::string line;
  std::optional<long long> predictors, points;
  for (;;) {
    if (!lines.nextFilled(line)) return "it ends before its colour line";
    const auto key = KeyLine(line);
    // A line that is not a key line ends the header and stays in `line` for the colour check
    // below.
    if (!key) break;
    std::optional<long long>* count = key->first == "NrOfPredictors"   ? &predictors
                                      : key->first == "NrOfDataPoints" ? &points
                                                                       : nullptr;
    // Keys other than the two counts are allowed, and their values are not checked.
    if (count == nullptr) continue;
    if (count->has_value())
      return "line " + std::to_string(lines.number()) + " gives " + key->first + " twice";
    *count = zr::wholeNumber(key->second);
    if (!*count || **count < 1)
      return "its " + key->first + " is " + zr::quotedExcerpt(key->second) +
             ", not a whole number above 0";
  }
  if (!predictors) return "its header has no \"NrOfPredictors:\" line";
  if (!points) return "its header has no \"NrOfDataPoints:\" line";
  const long long P = *predictors, T = *points;

  // The colour line: red, green and blue of every predictor.
  zr::Words colours(line);
  long long found = 0;
  for (std::optional<std::string_view> word; (word = colours.next());) {
    if (!zr::wholeNumber(*word))
      return "line " + std::to_string(lines.number()) + ", its colour line, has " +
             zr::quotedExcerpt(*word) + ", not a whole number";
    ++found;
  }
  // Both tests are needed: with P = 2, seven numbers give 7 / 3 = 2 but 7 % 3 = 1, so they are
  // refused.
  if (found % 3 != 0 || found / 3 != P)
    return "its colour line holds " + std::to_string(found) + " numbers, not 3 for each of its " +
           Count(P, "predictors");

  if (!lines.nextFilled(line)) return "it ends before the predictors' names";
  std::string_view names(line);
  for (long long p = 0; p < P; ++p) {
    names = zr::TextLines::trim(names);
    // The closing quote is searched for from index 1, past the opening one. A name that does not
    // start with a quote, or is never closed, stops the count at p.
    const std::size_t close =
        !names.empty() && names.front() == '"' ? names.find('"', 1) : std::string_view::npos;
    if (close == std::string_view::npos)
      return "its names line holds " + std::to_string(p) + " of its " + Count(P, "predictors'") +
             " names in double quotes";
    names.remove_prefix(close + 1);
  }
  if (!zr::TextLines::trim(names).empty())
    return "its names line holds more than its " + Count(P, "predictors'") + " names";

  for (long long t = 1; t <= T; ++t) {
    if (!lines.nextFilled(line))
      return "it holds " + std::to_string(t - 1) + " of the " + Count(T, "data rows") +
             " it announces";
    zr::Words row(line);
    long long k = 0;
    for (std::optional<std::string_view> word; (word = row.next()); ++k) {
      // This is checked before the word is parsed, so a row with one word too many is reported as
      // too long even if that word is not a number.
      if (k == P)
        return "data row " + std::to_string(t) + " (line " + std::to_string(lines.number()) +
               ") holds more than " + Count(P, "numbers");
      if (!FiniteNumber(*word))
        return "data row " + std::to_string(t) + " (line " + std::to_string(lines.number()) +
               ") has " + zr::quotedExcerpt(*word) + ", not a finite number";
    }
    if (k < P)
      return "data row " + std::to_string(t) + " (line " + std::to_string(lines.number()) +
             ") holds " + std::to_string(k) + " of " + Count(P, "numbers");
  }
  // Any filled line after the last announced row is refused.
  if (lines.nextFilled(line))
    return "line " + std::to_string(lines.number()) + " follows the last of the " +
           Count(T, "data rows") + " it announces";
  return "";
}

}  // namespace mlr
