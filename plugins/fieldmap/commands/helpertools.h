// File-name handling, the file-type id table and a floating modulo, shared by every step of
// the fieldmap plug-in. Names built here are owned strings of any length: a user's folder can
// be as long as the file system allows.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// A file name as the helpers take it: a C string (null counts as empty) or a std::string.
class NameArg {
 public:
  NameArg(const char* text) : view_(text != nullptr ? text : "") {}  // NOLINT: implicit by intent
  NameArg(const std::string& text) : view_(text) {}                  // NOLINT
  std::string_view view() const { return view_; }

 private:
  std::string_view view_;
};

class helperTools {
 public:
  virtual ~helperTools() = default;

  // The plug-in writes little-endian data only.
  static int getsysbyteorder() { return 1; }
  // 48 ('0') rectangular, 49 ('1') polar.
  static const char* getRepresentationDescription(int code);
  // a - b * floor(a / b), with b = 0 taken as 1e-12.
  static double modulo(double a, double b);

  // The path up to and including its last separator; "-1" when it has none.
  static std::string getfilepath(NameArg path);
  // The text after the last separator (the first character never counts as one), without its
  // extension when `stripext` is set, with "-" appended when `appenddash` is set; empty for an
  // empty path.
  static std::string getbasename(NameArg path, bool stripext, bool appenddash);
  // folder + name (+ number) + ".stc".
  static std::string createstcfilename(NameArg name, NameArg folder, bool nonumber, int number);
  static std::string openInstr(NameArg what);
  // "*.ext" with `pattern`, else ".ext"; an unknown id gives the dot (or "*.") alone.
  static std::string getFileExtension(int id, bool pattern);
  // The id whose extension the name's last three characters are; -1 for none.
  static int getFileExtension(NameArg name);
  // The name up to its last dot: "" without a dot, "''" for an empty name.
  static std::string removeExtension(NameArg name);
  // removeExtension(name) + suffix + "." + the extension of the name's own type id.
  static std::string createFileName(NameArg name, NameArg suffix);
  static std::string exchangeExtension(NameArg name, NameArg ext);
  // Logs a 3 x 3 matrix row by row through the toolbox's prefixed log line.
  static void displayMatrix33(const float m[3][3], NameArg title);
};

// The instance the steps use.
extern helperTools help;

}  // namespace morvane
