// Where a stage's log lines go: a function the run hands it (the converter's log), so a stage
// reports in its own order without knowing the host.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace artifact {

class StageLog {
 public:
  using Sink = std::function<void(const std::string&)>;
  StageLog() = default;
  explicit StageLog(Sink sink) : sink_(std::move(sink)) {}

  // One line, as given.
  void operator()(std::string_view text) const {
    if (sink_) sink_(std::string(text));
  }
  // One line, formatted, whole.
  __attribute__((format(printf, 2, 3))) void f(const char* format, ...) const {
    if (!sink_) return;
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    sink_(text);
  }

 private:
  Sink sink_;
};

}  // namespace artifact
