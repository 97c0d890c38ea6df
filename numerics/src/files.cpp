#include "numerics/files.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <string>
#include <sstream>
#include <system_error>

#include "zr/whole_file.h"

namespace numerics {
inline namespace ZR_NUMERICS_ABI {
namespace {

// An output text file, formatted in memory and written whole by close(): a file that cannot
// be written in full leaves no part under its name, and one that stood there stays as it was.
class TextOut {
 public:
  TextOut(const char* file, std::string* problem) : file_(file), problem_(problem) {}
  bool ok() const { return file_ != nullptr && out_.good(); }
  template <class T>
  void field(T value, int width) {
    out_ << std::setw(width) << value;
  }
  template <class T>
  void text(const T& value) {
    out_ << value;
  }
  void end_line() { out_ << '\n'; }
  // False when the file is not there whole; `problem`, when given, then names it and the
  // system's reason.
  bool close() {
    if (!ok()) return false;
    const std::string failure = zr::writeWholeFile(file_, out_.view());
    if (failure.empty()) return true;
    if (problem_) *problem_ = failure;
    return false;
  }

 private:
  const char* file_;
  std::string* problem_;
  std::ostringstream out_;
};

// Row r of the matrix written through at(r, j) for j = 0..c-1, each value followed by a blank.
template <class Get>
bool write_rows(char* file, int n, int c, int width, std::string* problem, Get at) {
  TextOut out(file, problem);
  for (int i = 0; i < n && out.ok(); ++i) {
    for (int j = 0; j < c; ++j) {
      out.field(at(i, j), width);
      out.text(' ');
    }
    out.end_line();
  }
  return out.close();
}

template <class Get>
bool write_values(char* file, int n, int width, std::string* problem, Get at) {
  TextOut out(file, problem);
  for (int i = 0; i < n && out.ok(); ++i) {
    out.field(at(i), width);
    out.end_line();
  }
  return out.close();
}

// Longest line the RTC reader accepts, without its line feed.
constexpr std::size_t kRtcLineMax = 254;

// Reads one line of at most kRtcLineMax characters into line (a trailing carriage return is
// kept as an ordinary character). False at end of file or on a longer line.
bool read_bounded_line(std::istream& in, std::string& line) {
  line.clear();
  char ch = 0;
  bool any = false;
  while (in.get(ch)) {
    any = true;
    if (ch == '\n') return true;
    if (line.size() == kRtcLineMax) return false;
    line.push_back(ch);
  }
  return any;  // a last line without its line feed still counts
}

bool is_digit(char ch) {
  return ch >= '0' && ch <= '9';
}

// Parses k fields "[sign]d.dddddd" separated by one character from line.
bool parse_rtc_row(const std::string& line, int k, float* row) {
  std::size_t pos = 0;
  for (int col = 0; col < k; ++col) {
    if (col > 0) ++pos;  // the separator after the previous field's last digit
    if (pos >= line.size()) return false;
    bool negative = false;
    if (line[pos] < '0') {
      negative = true;
      ++pos;
    }
    // One digit, the decimal point, six digits.
    if (pos + 8 > line.size()) return false;
    if (!is_digit(line[pos])) return false;
    float value = static_cast<float>(line[pos] - '0');
    float scale = 1;
    for (std::size_t d = 1; d <= 6; ++d) {
      const char ch = line[pos + 1 + d];
      if (!is_digit(ch)) return false;
      scale *= 0.1f;
      value += static_cast<float>(ch - '0') * scale;
    }
    row[col] = negative ? -value : value;
    pos += 8;
  }
  return true;
}

}  // namespace

bool WriteFloatMatrix2File(char* file, float** m, int n, int c, std::string* problem) {
  return write_rows(file, n, c, 5, problem, [&](int i, int j) { return m[i][j]; });
}
bool WriteFloatMatrix2File_d(char* file, double** m, int n, int c, std::string* problem) {
  return write_rows(file, n, c, 10, problem, [&](int i, int j) { return m[i][j]; });
}
bool WriteFloatMatrix2Txt(char* file, float** m, int n, int c, int off, std::string* problem) {
  return write_rows(file, n, c, 5, problem, [&](int i, int j) { return m[off + i][off + j]; });
}
bool WriteFloatMatrix2Txt_d(char* file, double** m, int n, int c, std::string* problem) {
  return write_rows(file, n, c, 10, problem, [&](int i, int j) { return m[1 + i][1 + j]; });
}

bool WriteFloatVector2File(char* file, float* v, int n, std::string* problem) {
  return write_values(file, n, 5, problem, [&](int i) { return v[i]; });
}
bool WriteFloatVector2File_d(char* file, double* v, int n, std::string* problem) {
  return write_values(file, n, 5, problem, [&](int i) { return v[i]; });
}
bool WriteFloatVector2FileOneBased(char* file, float* v, int n, std::string* problem) {
  return write_values(file, n, 5, problem, [&](int i) { return v[1 + i]; });
}
bool WriteFloatVector2Txt(char* file, float* v, int n, int off, std::string* problem) {
  return write_values(file, n, 5, problem, [&](int i) { return v[off + i]; });
}
bool WriteFloatVector2Txt_d(char* file, double* v, int n, std::string* problem) {
  return write_values(file, n, 10, problem, [&](int i) { return v[1 + i]; });
}

bool WriteFloatMatrix2Rtc(char* file, float** m, int rows, int cols, std::string* problem) {
  TextOut out(file, problem);
  out.text("FileVersion:     2");
  out.end_line();
  out.text("Type:            DesignMatrix");
  out.end_line();
  out.text("NrOfPredictors:  ");
  out.text(cols);
  out.end_line();
  out.text("NrOfDataPoints:  ");
  out.text(rows);
  out.end_line();
  out.end_line();
  for (int j = 1; j <= cols && out.ok(); ++j) {
    out.text("\"TC");
    out.text(j);
    out.text("\" ");
  }
  out.end_line();
  for (int i = 0; i < rows && out.ok(); ++i) {
    for (int j = 0; j < cols; ++j) {
      out.field(m[i][j], 5);
      out.text(' ');
    }
    out.end_line();
  }
  return out.close();
}

bool ReadFloatMatrixFromRtc(char* file, float** m, int rows, int cols) {
  if (file == nullptr) return false;
  std::ifstream in(file, std::ios::in | std::ios::binary);
  if (!in) return false;
  std::string line;
  int k = -1;
  for (int h = 1; h <= 10; ++h) {
    if (!read_bounded_line(in, line)) return false;
    if (h == 4) {
      if (line.size() < 18 || !is_digit(line[17])) return false;
      k = line[17] - '0';
    }
  }
  if (k > cols) return false;
  for (int r = 0; r < rows; ++r) {
    if (!read_bounded_line(in, line)) return false;
    if (!parse_rtc_row(line, k, m[r])) return false;
    for (int j = k; j < cols; ++j) m[r][j] = 0;
  }
  return true;
}

bool WriteVoxMatrix2File(char* file, int** m, int n, int c, std::string* problem) {
  TextOut out(file, problem);
  if (n >= 1) {
    out.field(m[1][1], 6);
    out.text(' ');
    out.end_line();
  }
  for (int i = 2; i <= n && out.ok(); ++i) {
    for (int j = 1; j <= c; ++j) {
      out.field(m[i][j], 5);
      out.text(' ');
    }
    out.end_line();
  }
  return out.close();
}

bool ReadMatrixFromTxt(char* file, double** m, int n, int c) {
  if (file == nullptr || n < 0 || c < 0) return false;
  std::ifstream in(file);
  if (!in) return false;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= c; ++j)
      if (!(in >> m[i][j])) return false;
  return true;
}

bool saveBinaryEigvalEigVec(char* file, double* eval, double** evec, int n, std::string* problem) {
  if (file == nullptr) return false;
  zr::WholeFile out(file);
  if (n > 0) {
    out.write(eval + 1, static_cast<std::size_t>(n) * 8);
    for (int i = 1; i <= n; ++i) out.write(evec[i] + 1, static_cast<std::size_t>(n) * 8);
  }
  if (out.commit()) return true;
  if (problem) *problem = out.problem();
  return false;
}

bool readBinaryEigvalEigVec(char* file, double* eval, double** evec, int n) {
  if (file == nullptr || n < 1) return false;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  const std::uintmax_t count = static_cast<std::uintmax_t>(n);
  std::uintmax_t expected = 0;
  if (ec || __builtin_mul_overflow(count, count + 1, &expected) ||
      __builtin_mul_overflow(expected, std::uintmax_t{8}, &expected) || size != expected)
    return false;
  std::ifstream in(file, std::ios::in | std::ios::binary);
  if (!in) return false;
  in.read(reinterpret_cast<char*>(eval + 1), static_cast<std::streamsize>(n) * 8);
  for (int i = 1; i <= n && in; ++i)
    in.read(reinterpret_cast<char*>(evec[i] + 1), static_cast<std::streamsize>(n) * 8);
  return static_cast<bool>(in);
}

}  // namespace ZR_NUMERICS_ABI
}  // namespace numerics
