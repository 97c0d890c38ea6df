/*
 * Implements the shared test helpers: a self-removing temporary folder, an environment override
 * for the seed clock, whole-file reads and writes that throw on failure, shell runs with captured
 * output, and long-double reference numerics. The VTC writers build a header by version and append
 * samples to a ByteWriter, whose Save truncates through WriteFileBytes.
 */
#include "zrtest/support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zrtest {

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place, so afterwards pattern names the folder it created.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  dir_ = pattern;
}

TempDir::~TempDir() {
  // Removal errors are swallowed, so the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

SeedClock::SeedClock(long long second) {
  // The third argument 1 overwrites any value already set.
  setenv("ZR_SEED_CLOCK", std::to_string(second).c_str(), 1);
}

// The variable is unset, whatever it held before the object was made.
SeedClock::~SeedClock() { unsetenv("ZR_SEED_CLOCK"); }

std::set<std::string> TempDir::Files() const {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
    names.insert(entry.path().lexically_relative(dir_).string());  // a link by its own name
  return names;
}

void ByteWriter::Save(const std::string& path, size_t keep) const {
  // min keeps the count within the buffer, so the default SIZE_MAX writes every byte.
  WriteFileBytes(path, Bytes(bytes_.begin(), bytes_.begin() + std::min(keep, bytes_.size())));
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // The extra parentheses keep this from being parsed as a function declaration.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A failed open leaves the stream failed, so this one check covers both opening and writing.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string TextOrMissing(const std::string& path) {
  return std::filesystem::exists(path) ? ReadFileText(path) : std::string("(missing)");
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
  return std::filesystem::exists(path);
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // Each quote ends the quoting, adds an escaped quote and reopens: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

ProgramRun RunProgram(const std::string& command, const std::filesystem::path& folder) {
  const std::filesystem::path out = folder / ".program_stdout", err = folder / ".program_stderr";
  // The braces make the redirections cover the whole command list; if the cd fails the group never
  // runs, no output files are created and ReadFileText below throws.
  const std::string line = "cd " + ShellQuote(folder.string()) + " && { " + command + "; } >" +
                           ShellQuote(out.string()) + " 2>" + ShellQuote(err.string());
  const int raw = std::system(line.c_str());
  ProgramRun run;
  // system returns a wait status, which is decoded here; a run ended by a signal gets -1.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadFileText(out.string());
  run.err = ReadFileText(err.string());
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

namespace {
template <class T>
double Pearson(const std::vector<T>& x, const std::vector<T>& y, size_t from, size_t to) {
  // An empty range gives 0. For x 1,2,3 and y 2,4,6, the means are 2 and 4, xy is 4, xx is 2 and
  // yy is 8, so r = 4 / sqrt(16) = 1.
  if (to <= from) return 0.0;
  long double mx = 0, my = 0;
  for (size_t i = from; i < to; ++i) mx += x[i], my += y[i];
  mx /= (to - from);
  my /= (to - from);
  long double xy = 0, xx = 0, yy = 0;
  for (size_t i = from; i < to; ++i) {
    xy += (x[i] - mx) * (y[i] - my);
    xx += (x[i] - mx) * (x[i] - mx);
    yy += (y[i] - my) * (y[i] - my);
  }
  if (xx <= 0 || yy <= 0) return 0.0;
  return double(xy / std::sqrt(xx * yy));
}
}  // namespace

double Correlation(const std::vector<double>& x, const std::vector<double>& y, size_t from,
                   size_t to) {
  return Pearson(x, y, from, to);
}

double Correlation(const std::vector<float>& x, const std::vector<float>& y) {
  // Only the length the two vectors share is used.
  return Pearson(x, y, 0, std::min(x.size(), y.size()));
}

// a is taken by value, so the caller's matrix is unchanged; an empty matrix gives an empty result.
std::vector<std::vector<long double>> Inverse(std::vector<std::vector<long double>> a) {
  const size_t n = a.size();
  std::vector<std::vector<long double>> inv(n, std::vector<long double>(n, 0.0L));
  for (size_t i = 0; i < n; ++i) inv[i][i] = 1.0L;
  for (size_t col = 0; col < n; ++col) {
    size_t pivot = col;
    // The row from col down with the largest magnitude in this column becomes the pivot, and it is
    // swapped in a and inv alike so the two stay paired.
    for (size_t r = col + 1; r < n; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    std::swap(a[col], a[pivot]);
    std::swap(inv[col], inv[pivot]);
    const long double p = a[col][col];
    // The pivot row is scaled to 1 first, so subtracting factor times it clears the column in
    // every other row; [[2,0],[0,4]] ends as [[0.5,0],[0,0.25]].
    for (size_t j = 0; j < n; ++j) a[col][j] /= p, inv[col][j] /= p;
    for (size_t r = 0; r < n; ++r) {
      if (r == col) continue;
      const long double factor = a[r][col];
      for (size_t j = 0; j < n; ++j) {
        a[r][j] -= factor * a[col][j];
        inv[r][j] -= factor * inv[col][j];
      }
    }
  }
  return inv;
}

double MeanSquare(const std::vector<double>& x, size_t from, size_t to) {
  // An empty range gives 0; for 3 and 4 the result is (9 + 16) / 2 = 12.5.
  if (to <= from) return 0.0;
  long double s = 0;
  for (size_t i = from; i < to; ++i) s += (long double)x[i] * x[i];
  return double(s / (to - from));
}

ByteWriter VtcHeader(const VtcLayout& v) {
  ByteWriter w;
  w.I16(v.version).Name(v.source);
  // Version 3 writes the protocol count and then the name only when the count is not 0; every
  // other version always writes the name.
  if (v.version == 3) w.I16(v.protocols);
  if (v.version != 3 || v.protocols != 0) w.Name(v.protocol);
  if (v.version == 3) w.I16(v.skipped).I16(v.dataType);
  w.I16(v.volumes).I16(v.resolution);
  for (int c : v.box) w.I16(c);
  // Both branches write two bytes, so the TR lands at the same offset for either version.
  if (v.version == 3)
    w.U8(v.flags[0]).U8(v.flags[1]);
  else
    w.I16(0);
  w.F32(v.tr);
  // Only version 2 has two floats and two 16-bit words after the TR.
  if (v.version == 2) w.F32(0).F32(0).I16(0).I16(0);
  return w;
}

void AppendVtcValues(ByteWriter& w, const VtcLayout& layout, const std::vector<double>& values) {
  for (double x : values) {
    if (layout.floatData()) {
      w.F32(float(x));
    } else {
      // The negated test also refuses NaN, for which both comparisons are false; values in range
      // are rounded to the nearest word.
      if (!(x >= 0 && x <= 65535)) throw std::invalid_argument("16-bit VTC value out of range");
      w.U16(uint32_t(std::lround(x)));
    }
  }
}

}  // namespace zrtest
