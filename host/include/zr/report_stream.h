// An output stream for code that reports with <<: the text written since the last flush
// becomes one line of a report (or of a line function), also when it is empty; the text still
// unflushed when the stream goes becomes its last line. Host-free.
//
//   zr::ReportStream log(report);
//   log << "level " << 2 << ": " << 0.125 << std::flush;   // report.information("level 2: 0.125")
#pragma once

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "zr/report.h"

namespace zr {

class ReportStream : public std::ostream {
 public:
  using LineFunction = std::function<void(const std::string&)>;

  explicit ReportStream(LineFunction line) : std::ostream(nullptr), buffer_(std::move(line)) {
    rdbuf(&buffer_);
  }
  // Lines go to report.information(); the report must outlive the stream.
  explicit ReportStream(Report& report)
      : ReportStream([&report](const std::string& text) { report.information(text); }) {}
  ReportStream(const ReportStream&) = delete;
  ReportStream& operator=(const ReportStream&) = delete;
  ~ReportStream() override { rdbuf(nullptr); }

 private:
  class LineBuffer : public std::stringbuf {
   public:
    explicit LineBuffer(LineFunction line)
        : std::stringbuf(std::ios_base::in | std::ios_base::out), line_(std::move(line)) {}
    ~LineBuffer() override { sync(); }

   protected:
    int sync() override {
      line_(str());
      str("");
      return 0;
    }

   private:
    LineFunction line_;
  };

  LineBuffer buffer_;
};

}  // namespace zr
