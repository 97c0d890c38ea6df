// A plug-in's log: every line goes to the host's log window with the plug-in's prefix
// ("// Plugin> ", "ASL Plugin> ", ...). A log built without a prefix writes lines as given.
//
//   const zr::Log log("// Plugin> ");
//   log("Reading the VTC ...");               // "// Plugin> Reading the VTC ..."
//   log.f("%d of %d maps", done, total);      // formatted, same prefix
//   log.plain("");                            // an empty line, no prefix
//   log.lines("a\nb");                        // "// Plugin> a\n// Plugin> b", one host line
//
// A log built with a bound cuts every longer line to that many bytes (prefix included): a
// plug-in whose lines always went through a fixed buffer keeps them exactly as they were.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "zr/host_api.h"
#include "zr/text_format.h"

namespace zr {

class Log {
 public:
  Log() = default;
  explicit Log(std::string prefix) : prefix_(std::move(prefix)) {}
  Log(std::string prefix, std::size_t maxLineBytes)
      : prefix_(std::move(prefix)), maxLineBytes_(maxLineBytes) {}

  const std::string& prefix() const { return prefix_; }

  // One line: the prefix, then `text`.
  void operator()(std::string_view text) const { plain(prefix_ + std::string(text)); }

  // One line: the prefix, then the formatted text.
  __attribute__((format(printf, 2, 3))) void f(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    const std::string text = formatTextV(format, args);
    va_end(args);
    plain(prefix_ + text);
  }

  // A text of several lines in one host line: the prefix before it and after each of its
  // newlines.
  void lines(const std::string& text) const {
    std::string out = prefix_;
    for (char c : text) {
      out += c;
      if (c == '\n') out += prefix_;
    }
    plain(out);
  }

  // One line exactly as given, without the prefix (blank lines, banners, echoed file names);
  // only a bound cuts it.
  void plain(const std::string& text) const {
    if (maxLineBytes_ != 0 && text.size() > maxLineBytes_) {
      zrLogText(text.substr(0, maxLineBytes_).c_str());
      return;
    }
    zrLogText(text.c_str());
  }

  // `count` empty lines.
  void blank(int count = 1) const {
    for (int i = 0; i < count; ++i) zrLogText("");
  }

 private:
  std::string prefix_;
  std::size_t maxLineBytes_ = 0;  // 0: no bound
};

}  // namespace zr
