// Helpers shared by the test programs: a fresh temporary folder per test, little-endian byte
// builders written independently of the libraries under test, whole-file access, and plain
// correlation and power figures in long double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace zrtest {

using Bytes = std::vector<uint8_t>;

// A folder of its own, removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zrtest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string operator/(const std::string& name) const { return Path(name); }
  // Every file and folder below it, relative to it.
  std::set<std::string> Files() const;

 private:
  std::filesystem::path dir_;
};

// Makes a folder the process's working folder for the life of the object, where a name without
// a folder is read and written (as the host runner's working folder is); the one before is
// restored.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// Fixes the second that seeds a plug-in's random parts (ZR_SEED_CLOCK) for the life of the
// object, so a run with random starts gives the same result at any time of day.
class SeedClock {
 public:
  explicit SeedClock(long long second);
  ~SeedClock();
  SeedClock(const SeedClock&) = delete;
  SeedClock& operator=(const SeedClock&) = delete;
};

// Appends values in little-endian byte order, one byte at a time.
class ByteWriter {
 public:
  ByteWriter& U8(uint32_t v) {
    bytes_.push_back(uint8_t(v));
    return *this;
  }
  ByteWriter& U16(uint32_t v) { return Le(v, 2); }
  ByteWriter& I16(int32_t v) { return Le(uint16_t(v), 2); }
  ByteWriter& U32(uint32_t v) { return Le(v, 4); }
  ByteWriter& I32(int32_t v) { return Le(uint32_t(v), 4); }
  ByteWriter& U64(uint64_t v) { return Le(v, 8); }
  ByteWriter& F32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return Le(u, 4);
  }
  ByteWriter& F64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return Le(u, 8);
  }
  // A text field of fixed width, zero-filled (the text may fill it without a terminator).
  ByteWriter& Text(const std::string& s, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes_.push_back(i < s.size() ? uint8_t(s[i]) : 0);
    return *this;
  }
  // Characters and one NUL.
  ByteWriter& Name(const std::string& s) {
    for (char c : s) bytes_.push_back(uint8_t(c));
    bytes_.push_back(0);
    return *this;
  }
  ByteWriter& Fill(uint8_t value, size_t n) {
    bytes_.insert(bytes_.end(), n, value);
    return *this;
  }
  ByteWriter& Zeros(size_t n) { return Fill(0, n); }
  // Bytes as they lie in memory (a record whose layout the test takes from the code under test).
  ByteWriter& Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
    return *this;
  }
  ByteWriter& Append(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  // Writes the bytes, or only their first `keep` (a truncated file).
  void Save(const std::string& path, size_t keep = SIZE_MAX) const;

 private:
  ByteWriter& Le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes bytes_;
};

// A VTC file's header as the format lays it out, written field by field. Version 2 has a
// protocol name and 16-bit data; version 3 a linked-protocol count, the name only when that
// count is not 0, and a data type (2: float). Counts and types are written as given, so a test
// can build files a reader must refuse.
struct VtcLayout {
  int version = 3;
  std::string source = "run1.fmr";
  int protocols = 0;
  std::string protocol;
  int skipped = 0;
  int dataType = 2;
  int volumes = 1;
  int resolution = 3;
  int box[6] = {0, 3, 0, 3, 0, 3};  // XStart, XEnd, YStart, YEnd, ZStart, ZEnd
  uint8_t flags[2] = {0, 0};        // version 3's two single bytes
  float tr = 2000.0f;
  bool floatData() const { return version == 3 && dataType == 2; }
};
ByteWriter VtcHeader(const VtcLayout& layout);
// Appends values (voxel-major, each voxel's volumes together) as float or unsigned 16-bit words
// by the layout's data type; 16-bit values are rounded and must lie in 0..65535.
void AppendVtcValues(ByteWriter& w, const VtcLayout& layout, const std::vector<double>& values);

inline uint16_t U16At(const Bytes& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}
inline uint32_t U32At(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
inline float F32At(const Bytes& b, size_t at) {
  uint32_t u = U32At(b, at);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
inline double F64At(const Bytes& b, size_t at) {
  uint64_t u = uint64_t(U32At(b, at)) | uint64_t(U32At(b, at + 4)) << 32;
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

// A text from its second line on: what a file stamped with the time of its making holds besides.
inline std::string AfterFirstLine(const std::string& text) {
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(end + 1);
}

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
std::string ReadFileText(const std::string& path);
// A file's text, or "(missing)": a case whose file is gone fails alone, the others still run.
std::string TextOrMissing(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

// A program run through the shell as a user runs it: its exit status (-1 when it did not
// exit normally), standard output and standard error.
struct ProgramRun {
  int status = -1;
  std::string out, err;
  // The first line of standard error: where a program states what went wrong.
  std::string FirstErrorLine() const { return err.substr(0, err.find('\n')); }
};
// Runs `command` (shell syntax) in `folder`; the output is kept in files there while it runs.
ProgramRun RunProgram(const std::string& command, const std::filesystem::path& folder);
// `text` between single quotes for the shell.
std::string ShellQuote(const std::string& text);

// Pearson correlation of x and y over [from, to), two-pass in long double; 0 when either is
// constant there.
double Correlation(const std::vector<double>& x, const std::vector<double>& y, size_t from,
                   size_t to);
double Correlation(const std::vector<float>& x, const std::vector<float>& y);
// Inverse of a square matrix by Gauss-Jordan elimination with partial pivoting, in long
// double: a reference for tests of the library's own solvers.
std::vector<std::vector<long double>> Inverse(std::vector<std::vector<long double>> a);

// Mean of the squares over [from, to).
double MeanSquare(const std::vector<double>& x, size_t from, size_t to);

}  // namespace zrtest
