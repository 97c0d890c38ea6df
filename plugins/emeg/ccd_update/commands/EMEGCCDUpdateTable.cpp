// The head-point table: DAT import, SFH writing and SFH reading with the mesh check, and the
// text lines and fields these files are made of.
#include <cmath>
#include <cstring>

#include "EMEGCCDUpdate.h"
#include "zr/whole_file.h"

namespace emeg_ccd {
namespace {

// A word read from a line can be as long as the line itself, so no label is ever cut.
using WordBuffer = char[kMaxLineLength + 2];

// The row's values into the script's table parameters for row k (from 1).
void SetRowParameters(int k, const TablePoint& row) {
  // Row k's eight values go to parameters named CH<k> plus one letter: for k = 3 the label lands
  // in "CH3L" and x in "CH3X", written with six decimals.
  zr::setStringParameter(zr::formatText("CH%iL", k).c_str(), row.label);
  zr::setStringParameter(zr::formatText("CH%iX", k).c_str(), zr::formatText("%f", double(row.x)));
  zr::setStringParameter(zr::formatText("CH%iY", k).c_str(), zr::formatText("%f", double(row.y)));
  zr::setStringParameter(zr::formatText("CH%iZ", k).c_str(), zr::formatText("%f", double(row.z)));
  zr::setStringParameter(zr::formatText("CH%iD", k).c_str(), zr::formatText("%i", row.d));
  zr::setStringParameter(zr::formatText("CH%iR", k).c_str(), zr::formatText("%i", row.red));
  zr::setStringParameter(zr::formatText("CH%iG", k).c_str(), zr::formatText("%i", row.green));
  zr::setStringParameter(zr::formatText("CH%iB", k).c_str(), zr::formatText("%i", row.blue));
}

bool CannotOpen(const std::string& path) {
  kLog.f("// Druvel> Could not open the file %s. Exiting plugin.", path.c_str());
  return false;
}

bool CannotRead(const std::string& path) {
  kLog.f("// Druvel> Could not read the file %s. Exiting plugin.", path.c_str());
  return false;
}

// A table of more points than a CCD takes channels (after the fiducials) is refused whole.
bool TooManyPoints(const std::string& path, std::optional<int> announced) {
  // An SFH announces its count in its first line, so that number is quoted; a DAT file announces
  // none and is refused as soon as it passes kMaxTablePoints lines.
  const std::string count = announced
                                ? zr::formatText("announces %i points", *announced)
                                : zr::formatText("holds more than %i points", kMaxTablePoints);
  kLog.f(
      "// Druvel> The file %s %s; a CCD takes %i fiducials and at most %i channels. Exiting "
      "plugin.",
      path.c_str(), count.c_str(), kFiducials, kMaxChannels);
  return false;
}

bool NotFinite(const char* what, int number, const std::string& path, float value) {
  kLog.f(
      "// Druvel> %s %i of %s has the coordinate %f, which is not a finite number. Exiting "
      "plugin.",
      what, number, path.c_str(), double(value));
  return false;
}

// The scene's meshes: exactly one lets the table be read. Nothing when it may go on.
std::optional<bool> CheckMeshes() {
  SCENE_Header scene{};
  const int found = zrGetScene(&scene);
  kLog.f("// Druvel> Number of Meshes currently loaded : %i", int(scene.NrOfMeshes));
  // Two or more meshes end the command as failed, even when the scene lookup reported nothing
  // found.
  if (scene.NrOfMeshes >= 2) {
    zrMessageBox(
        "Too many meshes currently loaded. Please load one single mesh and re-start the "
        "analysis.");
    kLog(kExiting);
    return false;
  }
  // No mesh ends the command as a successful one after the message box, unlike the case of too
  // many meshes, which returns false.
  if (found != 1) {
    zrMessageBox(
        "No mesh is currently loaded. Please first load a mesh and then re-start this plugin.");
    kLog("// Druvel> No meshes found. Exiting plugin.");
    return true;
  }
  // Each mesh is made current in turn only to log its name; after the loop the last one stays
  // current.
  for (int m = 0; m < scene.NrOfMeshes; ++m) {
    zrSetCurrentSRF(m);
    SRF_Header srf{};
    zrGetCurrentSRF(&srf);
    // The name is bounded by ZR_MAX_TEXT, and a null name logs as empty.
    const std::string name =
        srf.FileName ? std::string(srf.FileName, strnlen(srf.FileName, ZR_MAX_TEXT)) : "";
    kLog.f("// Druvel> Mesh n. %i : %s", m + 1, name.c_str());
  }
  return std::nullopt;
}

}  // namespace

// --- Text lines ----------------------------------------------------------------------------

bool TextLines::Open(const std::string& path) {
  // Any stream held before is closed by the reset; when the open fails, file_ is null and Next
  // returns false at once.
  file_.reset(std::fopen(path.c_str(), "r"));
  return file_ != nullptr;
}

// The line reader takes over the stream and closes it later; a null stream makes Open return
// false.
bool TextLines::Open(std::FILE* stream) {
  file_.reset(stream);
  return file_ != nullptr;
}

// False only when end of file comes before any character, so a last line without '\n' is still
// returned; "ab\r\n" gives "ab".
bool TextLines::Next(std::string& line) {
  line.clear();
  if (!file_) return false;
  int ch = std::getc(file_.get());
  if (ch == EOF) return false;
  for (; ch != EOF && ch != '\n'; ch = std::getc(file_.get()))
    if (line.size() < kMaxLineLength + 1) line.push_back(char(ch));
  // One character past the limit is kept above so that a "\r\n" end at the limit is still
  // seen as a line end.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The cut comes after the '\r' is removed, so a line of exactly kMaxLineLength characters ending
  // in "\r\n" keeps all its characters.
  if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
  return true;
}

// This tells a read error from a plain end of file once Next has returned false; with no stream
// open it is false.
bool TextLines::Failed() const {
  return file_ && std::ferror(file_.get());
}

// --- Fields --------------------------------------------------------------------------------

TablePoint ParseDatLine(const std::string& line) {
  // Fields that sscanf cannot fill stay 0, so a short or blank line becomes a point at the origin.
  // Centimetres become millimetres: "Fz 1 0.5 -2 9.1" gives x = 5, y = -20, z = 91.
  WordBuffer label = {};
  int ignored = 0;
  float cm[3] = {0.0f, 0.0f, 0.0f};
  std::sscanf(line.c_str(), "%255s %i %f %f %f", label, &ignored, &cm[0], &cm[1], &cm[2]);
  TablePoint point;
  point.label = label;
  point.x = 10.0f * cm[0];
  point.y = 10.0f * cm[1];
  point.z = 10.0f * cm[2];
  point.d = 3;
  point.red = 255;
  return point;
}

// The first word is skipped whatever it says, so "NrOfPoints: 12", the header SaveTableToSFH
// writes, gives 12. A missing or negative count gives nothing.
std::optional<int> ParseSfhCount(const std::string& line) {
  WordBuffer word = {};
  int count = 0;
  if (std::sscanf(line.c_str(), "%255s%i", word, &count) != 2 || count < 0) return std::nullopt;
  return count;
}

// Fields the line does not hold keep the TablePoint defaults.
TablePoint ParseSfhPoint(const std::string& line) {
  WordBuffer label = {};
  TablePoint point;
  std::sscanf(line.c_str(), "%255s%f%f%f%i%i%i%i", label, &point.x, &point.y, &point.z, &point.d,
              &point.red, &point.green, &point.blue);
  point.label = label;
  return point;
}

// Tab-separated fields in the same order ParseSfhPoint reads them. %f keeps six decimals, so a
// round trip through an SFH rounds the coordinates.
std::string SfhRowLine(const TablePoint& row) {
  return zr::formatText("%s \t %f \t %f \t %f \t %i \t %i \t %i \t %i\n", row.label.c_str(),
                        double(row.x), double(row.y), double(row.z), row.d, row.red, row.green,
                        row.blue);
}

// The first non-finite value in x, y, z order is returned for the error message.
std::optional<float> NonFiniteCoordinate(const TablePoint& row) {
  for (float v : {row.x, row.y, row.z})
    if (!std::isfinite(v)) return v;
  return std::nullopt;
}

// --- Reading an SFH --------------------------------------------------------------------------

std::optional<bool> ReadHeadPointTable(const std::string& sfhPath, HeadPointTable& table) {
  // The mesh check comes before the file is opened; its ending (true or false) is passed on
  // unchanged.
  if (auto ending = CheckMeshes()) return ending;
  if (!table.file.Open(sfhPath)) return CannotOpen(sfhPath);
  std::string line;
  if (!table.file.Next(line)) {
    if (table.file.Failed()) return CannotRead(sfhPath);
    // An empty file has nothing to show; the call still ends as a successful one.
    kLog.f("// Druvel> The file %s is empty: no head points to read. Exiting plugin.",
           sfhPath.c_str());
    return true;
  }
  kLog(" ");
  kLog(line);
  const std::optional<int> count = ParseSfhCount(line);
  if (!count) {
    kLog.f("// Druvel> No number of points in the first line of %s. Exiting plugin.",
           sfhPath.c_str());
    return false;
  }
  // The announced count is checked before any row is read, so an oversized table sets no row
  // parameters.
  if (*count > kMaxTablePoints) return TooManyPoints(sfhPath, *count);
  // NrOfPoints is set before the rows are checked. A row's CH parameters are set only after its
  // own coordinates pass.
  zrSetIntParameter("NrOfPoints", *count);
  for (int k = 1; k <= *count; ++k) {
    // The file is read no further than the announced count, so table.file is left at the line
    // after the last point. UpdateCCD's ReadRegistration goes on reading from there.
    if (!table.file.Next(line)) {
      if (table.file.Failed()) return CannotRead(sfhPath);
      kLog.f("// Druvel> The file %s ends before point %i of %i. Exiting plugin.", sfhPath.c_str(),
             k, *count);
      return false;
    }
    table.points.push_back(ParseSfhPoint(line));
    if (const auto bad = NonFiniteCoordinate(table.points.back()))
      return NotFinite("Point", k, sfhPath, *bad);
    SetRowParameters(k, table.points.back());
  }
  return std::nullopt;
}

// The SFH name is stored before the table is read, so it stays set even when reading fails. The
// table itself is dropped; only the script parameters remain.
bool LoadSFH() {
  const std::string path =
      AskForFile("Please select the file with channel configuration data set:", "*.sfh");
  if (path.empty()) {
    kLog("// Druvel> Surface head point file incorrected or not selected.");
    return false;
  }
  kLog(path);
  zr::setStringParameter("SFHInputFileName", path);
  HeadPointTable table;
  if (auto ending = ReadHeadPointTable(path, table)) return *ending;
  kLog(kExiting);
  return true;
}

// --- DAT import ------------------------------------------------------------------------------

bool ImportFromDAT() {
  const std::string path =
      AskForFile("Please select a DAT file with point position information:", "*.dat");
  if (path.empty()) {
    kLog("// Druvel> Incorrect file or file not selected.");
    return false;
  }
  TextLines file;
  if (!file.Open(path)) return CannotOpen(path);
  // The whole table is read before the script sees any of it: a file that cannot be a table
  // sets nothing.
  std::vector<std::string> lines;
  for (std::string line; file.Next(line);) {
    // The check runs before each push, so exactly kMaxTablePoints lines are accepted and one more
    // refuses the whole file.
    if (int(lines.size()) == kMaxTablePoints) return TooManyPoints(path, std::nullopt);
    lines.push_back(line);
  }
  if (file.Failed()) return CannotRead(path);
  std::vector<TablePoint> rows;
  // Every row is parsed and checked before the first parameter is set, so a bad line late in the
  // file leaves the script's table untouched.
  for (const std::string& line : lines) {
    rows.push_back(ParseDatLine(line));
    if (const auto bad = NonFiniteCoordinate(rows.back()))
      return NotFinite("Line", int(rows.size()), path, *bad);
  }
  for (std::size_t k = 0; k < rows.size(); ++k) {
    kLog(lines[k]);
    SetRowParameters(int(k) + 1, rows[k]);
  }
  // Blank lines count as rows at the origin, so NrOfPoints equals the file's line count.
  zrSetIntParameter("NrOfPoints", int(rows.size()));
  kLog(kExiting);
  return true;
}

// --- SFH writing -----------------------------------------------------------------------------

bool SaveTableToSFH() {
  const std::string path = AskForNewFile(
      "Please choose a path and a name for the new SFH file:", "NewConf.sfh", "*.sfh");
  // A cancelled dialog ends the command as a successful one.
  if (path.empty()) {
    kLog(kExiting);
    return true;
  }
  // n_rows comes from the script. A negative count is refused, and zero writes only the header
  // line.
  const int n = zrGetIntParameter("n_rows");
  if (n < 0) {
    kLog.f("// Druvel> Invalid number of table rows: %i. Exiting plugin.", n);
    return false;
  }
  // Written whole or not at all: an SFH that stood under the name stays as it was when the
  // write fails.
  zr::WholeFile file(path);
  file.write(zr::formatText("NrOfPoints: %i\n", n));
  // Rows stop once a write has failed; the failure is reported at commit.
  for (int i = 1; file.ok() && i <= n; ++i) {
    // The value is read and dropped; the first column has no place in an SFH row.
    zr::getStringParameter(
        zr::formatText("txt_%i_1", i).c_str());  // the table's first column is not stored
    TablePoint row;
    row.label = zr::getStringParameter(zr::formatText("txt_%i_2", i).c_str());
    row.x = zrGetFloatParameter(zr::formatText("txt_%i_3", i).c_str());
    row.y = zrGetFloatParameter(zr::formatText("txt_%i_4", i).c_str());
    row.z = zrGetFloatParameter(zr::formatText("txt_%i_5", i).c_str());
    row.d = zrGetIntParameter(zr::formatText("txt_%i_6", i).c_str());
    row.red = zrGetIntParameter(zr::formatText("txt_%i_7", i).c_str());
    row.green = zrGetIntParameter(zr::formatText("txt_%i_8", i).c_str());
    row.blue = zrGetIntParameter(zr::formatText("txt_%i_9", i).c_str());
    file.write(SfhRowLine(row));
  }
  // A failed commit leaves any file already under that name as it was; the system's reason, when
  // known, is logged first.
  if (!file.commit()) {
    if (const std::string problem = file.problem(); !problem.empty())
      kLog.f("// Druvel> %s.", problem.c_str());
    kLog.f("// Druvel> Could not write the SFH file %s. Exiting plugin.", path.c_str());
    return false;
  }
  zrMessageBox(
      "The current table has been successfully saved to an SFH file.\nPlease register this SFH "
      "to a head meash and then re-load it before updating a CCD.");
  kLog(kExiting);
  return true;
}

}  // namespace emeg_ccd
