#include "emegfiles/ctc_data_set.h"

#include <cstdio>
#include <utility>

CTCDataSet::CTCDataSet(CTCDataSet&& other) noexcept : ctc_(other.ctc_) {
  other.ctc_ = CTCStruct{};
}

CTCDataSet& CTCDataSet::operator=(CTCDataSet&& other) noexcept {
  if (this != &other) {
    FreeCTCMemory(&ctc_);
    ctc_ = std::exchange(other.ctc_, CTCStruct{});
  }
  return *this;
}

bool CTCDataSet::Read(const std::string& path) {
  return Load(path, 0);
}

bool CTCDataSet::Open(const std::string& path) {
  return Load(path, 1);
}

bool CTCDataSet::Load(const std::string& path, unsigned mode) {
  // The reader starts from a cleared struct: what this data set held goes first.
  FreeCTCMemory(&ctc_);
  return ReadEntireCTC(&ctc_, path.c_str(), mode) == 1;
}

bool CTCDataSet::Write(const std::string& path) {
  return WriteEntireCTC(&ctc_, path.c_str(), 0) == 1;
}

bool CTCDataSet::FlushAndClose() {
  const bool flushed =
      !ctc_.DataView || !ctc_.DataView->Stream || std::fflush(ctc_.DataView->Stream) == 0;
  FreeCTCMemory(&ctc_);
  return flushed;
}
