// File-name helpers, the file-type id table and the floating modulo.
#include "helpertools.h"

#include <cmath>

#include "distortioncorrector.h"
#include "fieldmaptext.h"

namespace morvane {

// The one shared instance named in the header; every helper is static, so it carries no state of
// its own.
helperTools help;

namespace {

// One row of the id table: the numeric file-type id and its extension, with no leading dot.
struct FileType {
  int id;
  const char* extension;
};

// clang-format off
constexpr FileType kFileTypes[] = {
    {1, "nii"},   {2, "hdr"},   {4, "img"},   {20, "vmr"},  {21, "fmr"},  {22, "amr"},
    {23, "stc"},  {24, "vtc"},  {25, "mtc"},  {26, "roi"},  {27, "voi"},  {28, "poi"},
    {29, "dmr"},  {30, "dwi"},  {101, "gz"},  {200, "map"}, {201, "vmp"}, {202, "smp"},
    {203, "glm"}, {204, "ava"}, {205, "ica"}, {206, "prt"}, {300, "srf"}, {301, "trf"},
    {302, "pos"}, {303, "rtc"}, {400, "bmp"},
};
// clang-format on
constexpr int kGzId = 101;

// Linear search that returns the first row with the id; an unknown id gives an empty view, so the
// extension built from it is just "." or "*.".
std::string_view extensionOf(int id) {
  for (const auto& type : kFileTypes)
    if (type.id == id) return type.extension;
  return {};
}

// '/' when the path holds one, else the Windows separator.
char separatorOf(std::string_view path) {
  // A single forward slash anywhere decides: "C:\data/scan.nii" is split at '/', and a path with
  // no '/' is split at '\\'.
  return path.find('/') != std::string_view::npos ? '/' : '\\';
}

}  // namespace

const char* helperTools::getRepresentationDescription(int code) {
  switch (code) {
    case 48:
      return "Rectangular/cartesian";
    case 49:
      return "Polar";
    default:
      return "Unknown";
  }
}

double helperTools::modulo(double a, double b) {
  // Example: modulo(-1, 3) = -1 - 3 * floor(-1/3) = -1 - 3 * (-1) = 2, so a positive divisor keeps
  // the result non-negative.
  const double divisor = b == 0.0 ? 1e-12 : b;
  return a - divisor * std::floor(a / divisor);
}

std::string helperTools::getfilepath(NameArg path) {
  const std::string_view p = path.view();
  const std::size_t last = p.rfind(separatorOf(p));
  // Example: "/data/scan.nii" gives "/data/"; "scan.nii" has no separator and gives "-1".
  if (p.empty() || last == std::string_view::npos) return "-1";
  return std::string(p.substr(0, last + 1));
}

std::string helperTools::getbasename(NameArg path, bool stripext, bool appenddash) {
  const std::string_view p = path.view();
  if (p.empty()) return {};
  std::string_view base = p;
  const std::size_t last = p.rfind(separatorOf(p));
  // A separator at index 0 is not used for splitting, so "/scan.nii" keeps the whole text as its
  // base.
  if (last != std::string_view::npos && last > 0) base = p.substr(last + 1);
  if (stripext) {
    const std::size_t dot = base.rfind('.');
    // Only the last dot counts, so "scan.nii.gz" becomes "scan.nii".
    if (dot != std::string_view::npos) base = base.substr(0, dot);
  }
  std::string out(base);
  if (appenddash) out += '-';
  return out;
}

std::string helperTools::createstcfilename(NameArg name, NameArg folder, bool nonumber,
                                           int number) {
  std::string out(folder.view());
  out += name.view();
  // The number is appended unpadded and the folder is used exactly as given: name "run", folder
  // "/d/" and number 3 give "/d/run3.stc".
  if (!nonumber) out += std::to_string(number);
  return out + ".stc";
}

std::string helperTools::openInstr(NameArg what) {
  return "Please select the " + std::string(what.view()) + " file: ";
}

std::string helperTools::getFileExtension(int id, bool pattern) {
  return (pattern ? "*." : ".") + std::string(extensionOf(id));
}

int helperTools::getFileExtension(NameArg name) {
  const std::string_view n = name.view();
  // Names shorter than three characters cannot end in any extension.
  if (n.size() < 3) return -1;
  const std::string_view ending = n.substr(n.size() - 3);
  // Only the last three characters are compared, with no dot required: "abcnii" gives 1 and
  // "scan.nii.gz" gives -1. The two-letter gz row is skipped.
  for (const auto& type : kFileTypes)
    if (type.id != kGzId && ending == type.extension) return type.id;
  return -1;
}

std::string helperTools::removeExtension(NameArg name) {
  const std::string_view n = name.view();
  // An empty name gives the two quote characters, not an empty string.
  if (n.empty()) return "''";
  const std::size_t dot = n.rfind('.');
  // A name with no dot gives an empty string, not the name itself.
  return dot == std::string_view::npos ? std::string() : std::string(n.substr(0, dot));
}

std::string helperTools::createFileName(NameArg name, NameArg suffix) {
  // Example: "scan.fmr" with "_x" gives "scan" + "_x" + ".fmr" (id 21). A name of unknown type
  // gives "scan_x." with a bare dot.
  return removeExtension(name) + std::string(suffix.view()) +
         getFileExtension(getFileExtension(name), false);
}

std::string helperTools::exchangeExtension(NameArg name, NameArg ext) {
  // The new extension is appended as given, so it must carry its own dot.
  return removeExtension(name) + std::string(ext.view());
}

void helperTools::displayMatrix33(const float m[3][3], NameArg title) {
  // The title is copied into an owned string so that it is null-terminated for the %s.
  const std::string text = formattext("%s: \n\t%f\t%f\t%f\n\t%f\t%f\t%f\n\t%f\t%f\t%f",
                                      std::string(title.view()).c_str(), m[0][0], m[0][1], m[0][2],
                                      m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
  distortioncorrector::sendLogText(text.c_str(), true);
}

}  // namespace morvane
