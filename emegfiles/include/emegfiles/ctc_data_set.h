// An owning CTC data set: the CTCStruct and every array or file view it holds are released
// when it goes, so an early return leaves no memory held and no file open.
#pragma once

#include <cstddef>
#include <string>

#include "emegfiles/ctc.h"

class CTCDataSet {
 public:
  // Empty: FileVersion 0, no arrays.
  CTCDataSet() = default;
  ~CTCDataSet() { FreeCTCMemory(&ctc_); }
  // A move hands over the arrays and the file view; the source is left empty.
  CTCDataSet(CTCDataSet&& other) noexcept;
  CTCDataSet& operator=(CTCDataSet&& other) noexcept;
  CTCDataSet(const CTCDataSet&) = delete;
  CTCDataSet& operator=(const CTCDataSet&) = delete;

  // Reads the file with its samples in memory; false when it cannot be read (the data set is
  // then empty). Whatever was held before is released first.
  bool Read(const std::string& path);
  // Reads the header and leaves the samples in the file behind a view with write access.
  bool Open(const std::string& path);
  // Writes the data set as a new file (see WriteEntireCTC); false when that fails.
  bool Write(const std::string& path);
  // Why the last Read, Open or Write failed, where the library can say: a path longer than a
  // data set holds, or the file written and the system's reason ("<path>: No space left on
  // device"). Empty otherwise.
  const std::string& problem() const { return problem_; }
  // Gives the data set `count` zeroed float samples of its own (FloatData), in place of any it
  // held; null, with nothing changed, when they cannot be had.
  float* AllocateFloatData(std::size_t count);
  // Releases the arrays and closes any view; the header fields stay readable.
  void Release() { FreeCTCMemory(&ctc_); }
  // For a data set from Open(): everything written through the view reaches the file, then
  // the data set is released as by Release(). False when the flush failed.
  bool FlushAndClose();

  CTCStruct* get() { return &ctc_; }
  const CTCStruct* get() const { return &ctc_; }
  CTCStruct* operator->() { return &ctc_; }
  const CTCStruct* operator->() const { return &ctc_; }

 private:
  bool Load(const std::string& path, unsigned mode);

  CTCStruct ctc_{};
  std::string problem_;
};
