#include "emegfiles/ctc_data_set.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

CTCDataSet::CTCDataSet(CTCDataSet&& other) noexcept
    : ctc_(other.ctc_), problem_(std::move(other.problem_)) {
  other.ctc_ = CTCStruct{};
}

CTCDataSet& CTCDataSet::operator=(CTCDataSet&& other) noexcept {
  if (this != &other) {
    FreeCTCMemory(&ctc_);
    ctc_ = std::exchange(other.ctc_, CTCStruct{});
    problem_ = std::move(other.problem_);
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
  problem_ = CTCPathProblem(path.c_str());
  return ReadEntireCTC(&ctc_, path.c_str(), mode) == 1;
}

bool CTCDataSet::Write(const std::string& path) {
  problem_.clear();
  return WriteEntireCTC(&ctc_, path.c_str(), 0, &problem_) == 1;
}

float* CTCDataSet::AllocateFloatData(std::size_t count) {
  // calloc, as every array of the struct, so that FreeCTCMemory releases it; a refusal is
  // reported as null rather than thrown.
  auto* samples = static_cast<float*>(std::calloc(count ? count : 1, sizeof(float)));
  if (!samples) return nullptr;
  std::free(ctc_.FloatData);
  ctc_.FloatData = samples;
  return samples;
}

bool CTCDataSet::FlushAndClose() {
  const bool flushed =
      !ctc_.DataView || !ctc_.DataView->Stream || std::fflush(ctc_.DataView->Stream) == 0;
  FreeCTCMemory(&ctc_);
  return flushed;
}
