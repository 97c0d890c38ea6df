/*
 * A log stream over an owned string buffer: each sync sends the collected text to the host
 * function and empties it, and destroying the buffer sends whatever remains.
 */
#include "TLZRLog.h"

TLZRLog::TLZRBuf::TLZRBuf(LogFunction log)
    : std::stringbuf(std::ios_base::in | std::ios_base::out), log_(log) {}

TLZRLog::TLZRBuf::~TLZRBuf() {
  sync();
}

int TLZRLog::TLZRBuf::sync() {
  log_(str().c_str());
  str("");
  return 0;
}

TLZRLog::TLZRLog(LogFunction log) : std::ostream(nullptr), buffer_(new TLZRBuf(log)) {
  rdbuf(buffer_);
}

TLZRLog::~TLZRLog() {
  rdbuf(nullptr);
  delete buffer_;
}
