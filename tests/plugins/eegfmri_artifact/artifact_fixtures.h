// Small input files for the artifact plug-in's tests, written byte by byte into a fresh
// temporary folder, and the checks on what a run leaves behind.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "zrsim/host.h"

namespace artifact_test {

namespace fs = std::filesystem;

// A folder of its own for one test, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "artifact_test_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(path_))
      names.insert(fs::relative(entry.path(), path_).string());
    return names;
  }

 private:
  fs::path path_;
};

class Bytes {
 public:
  Bytes& u8(uint8_t v) {
    data_.push_back(v);
    return *this;
  }
  Bytes& u16(uint16_t v) { return raw(&v, 2); }
  Bytes& u32(uint32_t v) { return raw(&v, 4); }
  Bytes& f32(float v) { return raw(&v, 4); }
  Bytes& f64(double v) { return raw(&v, 8); }
  Bytes& i16(int16_t v) { return raw(&v, 2); }
  Bytes& text(const std::string& s, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) data_.push_back(i < s.size() ? s[i] : 0);
    return *this;
  }
  Bytes& zeros(std::size_t n) {
    data_.insert(data_.end(), n, 0);
    return *this;
  }
  Bytes& raw(const void* p, std::size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    data_.insert(data_.end(), b, b + n);
    return *this;
  }
  const std::vector<uint8_t>& data() const { return data_; }
  void save(const std::string& path, std::size_t keep = SIZE_MAX) const {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data_.data()),
              static_cast<std::streamsize>(std::min(keep, data_.size())));
  }

 private:
  std::vector<uint8_t> data_;
};

struct CTCSpec {
  uint32_t version = 1;
  uint32_t compression = 0;
  uint32_t dataType = 1;
  uint32_t ordering = 1;
  uint32_t channels = 2;
  uint32_t samples = 2000;
  float frequency = 1000.0f;
  uint32_t conditions = 0;
  bool withData = true;
};

// Sample value of channel c at time t in every fixture recording.
inline double FixtureSample(int c, int64_t t) {
  return std::sin(0.01 * t + c) * 100.0 + c;
}

inline Bytes CTCBytes(const CTCSpec& s) {
  Bytes b;
  b.u32(s.version).u32(s.compression);
  if (s.compression != 0) b.u32(0);
  b.u32(s.dataType).u32(s.ordering).u32(s.channels).u32(s.samples).f32(s.frequency);
  if (s.dataType >= 3)
    for (int k = 0; k < 2; ++k)
      for (uint32_t c = 0; c < s.channels; ++c) b.f32(k == 0 ? 0.5f * c : 0.25f);
  b.u32(s.conditions);
  if (s.conditions != 0) b.u32(1).u32(10).u32(10);
  if (!s.withData) return b;
  const bool timeMajor = s.ordering != 1;
  const int64_t n = s.samples, channels = s.channels;
  for (int64_t i = 0; i < n * channels; ++i) {
    const int64_t c = timeMajor ? i % channels : i / n, t = timeMajor ? i / channels : i % n;
    const double v = FixtureSample(static_cast<int>(c), t);
    switch (s.dataType) {
      case 2:
        b.f64(v);
        break;
      case 3:
        b.i16(static_cast<int16_t>(v));
        break;
      default:
        b.f32(static_cast<float>(v));
        break;
    }
  }
  return b;
}

struct CCDSpec {
  std::string ctcName = "rec.ctc";
  std::string prtName;
  uint16_t channels = 2;
  uint8_t transformations = 1;
  uint8_t bcgRemoved = 0;
};

inline Bytes CCDBytes(const CCDSpec& s) {
  Bytes b;
  b.u8(0).text(s.ctcName, 256).text(s.prtName, 256).u16(s.channels);
  b.f64(1000.0).f64(2000.0).u32(2000).u16(1).u16(s.channels).f64(1000.0).f64(2000.0);
  b.f64(0.0).f64(2000.0).u32(2000).u8(s.transformations);
  b.u8(0).u8(0).u8(0).u8(0).u8(0).u8(s.bcgRemoved).u8(0).u8(0);
  for (int c = 0; c < s.channels; ++c) {
    char name[16];
    std::snprintf(name, sizeof name, "E%d", c + 1);
    b.text(name, 32).u8(1).u8(1).u8(1).zeros(420 - 35);
  }
  for (int t = 0; t < s.transformations; ++t) b.zeros(48);
  return b;
}

inline void SaveText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string LoadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Answers for an artifact run without CCD or protocol: the CTC file, the artifact menu and
// volume-wise correction.
inline void QueueImportAnswers(const std::string& ctc, int menu) {
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt, "CCD");
  zrsim::queueAnswer("zrGetOpenFileName", std::nullopt, "PRT");
  zrsim::queueAnswer("zrGetOpenFileName", ctc, "CTC");
  zrsim::queueAnswer("zrGetIntegerInput", menu);
  zrsim::queueAnswer("zrYesNoMessageBox", 1);
}

// Descriptors open in this process.
inline std::set<std::string> OpenDescriptors() {
  std::set<std::string> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == std::to_string(own)) continue;
      fds.insert(name);
    }
    closedir(dir);
  }
  return fds;
}

}  // namespace artifact_test
