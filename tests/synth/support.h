// Helpers of the generator's tests: temporary folders and files read back through the library.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "emegfiles/ctc.h"

namespace synthtest {

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

// A CTC file loaded through the library; every channel in microvolts, channel-major.
struct CtcFile {
  unsigned data_type = 0, ordering = 0, nr_channels = 0, nr_samples = 0;
  float rate = 0.0f;
  std::vector<float> offsets, scales;  // int16 files
  std::vector<std::vector<float>> channels;
};
// Fails the calling test (ADD_FAILURE) and returns false when the file cannot be read.
bool ReadCtc(const std::string& path, CtcFile* out);

std::vector<unsigned char> ReadBytes(const std::string& path);

}  // namespace synthtest
