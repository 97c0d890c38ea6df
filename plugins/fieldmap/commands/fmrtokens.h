// Reading an FMR text header token by token, each token bounded, for the header probes.
#pragma once

#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>

namespace morvane {

// Whitespace-separated tokens of a text file, each at most kMaxToken characters: a longer one
// (a binary file, a garbled header) ends the reading. A token that opens with a double quote
// runs to the closing quote, blanks included, as a quoted name ("run 1") is one value; a quote
// left open ends at the line's end.
class TokenReader {
 public:
  explicit TokenReader(const char* path) : file_(path ? std::fopen(path, "r") : nullptr) {}
  ~TokenReader() {
    if (file_) std::fclose(file_);
  }
  TokenReader(const TokenReader&) = delete;
  TokenReader& operator=(const TokenReader&) = delete;
  bool open() const { return file_ != nullptr; }

  bool word(std::string& token) {
    token.clear();
    int c = std::fgetc(file_);
    while (c != EOF && std::isspace(c)) c = std::fgetc(file_);
    bool quoted = c == '"';
    while (c != EOF && (quoted ? c != '\n' && c != '\r' : !std::isspace(c))) {
      if (token.size() == kMaxToken) return false;
      // The quote that closes the opening one.
      if (c == '"' && !token.empty()) quoted = false;
      token.push_back(static_cast<char>(c));
      c = std::fgetc(file_);
    }
    return !token.empty();
  }
  // A key and the whole decimal integer after it.
  bool pair(std::string& key, int& value) { return word(key) && integer(value); }
  // The next token as a whole decimal integer.
  bool integer(int& value) {
    std::string number;
    if (!word(number)) return false;
    const char* end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    return error == std::errc() && stop == end;
  }
  bool pairs(int count, int& last) {
    std::string key;
    for (int i = 0; i < count; ++i)
      if (!pair(key, last)) return false;
    return true;
  }
  bool textpair() {
    std::string key, value;
    return word(key) && word(value);
  }

 private:
  static constexpr std::size_t kMaxToken = 1024;
  std::FILE* file_;
};

}  // namespace morvane
