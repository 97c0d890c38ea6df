/*
 * Builds the log stream over a string buffer. Each flush passes the buffered text to a line
 * callback and then empties the buffer. The stream owns that buffer and detaches it before
 * deleting it.
 */
#include "TLZRLog.h"

#include <utility>

TLZRLog::TLZRBuf::TLZRBuf(std::function<void(const std::string&)> line)
    : std::stringbuf(std::ios_base::in | std::ios_base::out), line_(std::move(line)) {}

TLZRLog::TLZRBuf::~TLZRBuf() {
  // Text left unflushed at destruction still goes out as a final line.
  sync();
}

int TLZRLog::TLZRBuf::sync() {
  line_(str());
  str("");
  return 0;
}

TLZRLog::TLZRLog(LogFunction log)
    : std::ostream(nullptr),
      buffer_(new TLZRBuf([log](const std::string& text) { log(text.c_str()); })) {
  rdbuf(buffer_);
}

TLZRLog::TLZRLog(zr::Report& report)
    : std::ostream(nullptr),
      buffer_(new TLZRBuf([&report](const std::string& text) { report.information(text); })) {
  rdbuf(buffer_);
}

TLZRLog::~TLZRLog() {
  rdbuf(nullptr);
  delete buffer_;
}
