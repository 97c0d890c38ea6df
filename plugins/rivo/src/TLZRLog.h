// The reversed phase-encoding plug-in's log: an output stream whose every flush becomes one
// host log line.
#pragma once

#include <ostream>
#include <sstream>

class TLZRLog : public std::ostream {
 public:
  using LogFunction = void (*)(const char*);

  explicit TLZRLog(LogFunction log);
  ~TLZRLog() override;

  class TLZRBuf : public std::stringbuf {
   public:
    explicit TLZRBuf(LogFunction log);
    ~TLZRBuf() override;

   protected:
    // Hands the whole text written since the last flush to the host as one line, also when
    // it is empty.
    int sync() override;

   private:
    LogFunction log_;
  };

 private:
  TLZRBuf* buffer_;
};
