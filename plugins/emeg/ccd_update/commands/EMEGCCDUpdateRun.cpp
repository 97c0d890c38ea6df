// The update: the registered SFH's points (EEG) or the POS file's coils (MEG) taken into the
// host frame, written as text beside the CCD records, the display coordinates and the CCD
// itself, new or in place.
#include <array>
#include <cmath>
#include <numbers>

#include "EMEGCCDUpdate.h"
#include "EMEGCoordTransforms.h"
#include "emegfiles/file.h"
#include "numerics/files.h"
#include "zr/whole_file.h"

namespace emeg_ccd {
namespace {

// The host frame's centre: CCD positions and display coordinates are taken from it.
constexpr double kCentre = 128.0;

constexpr const char* kNotPerformed = "Update of the channel configuration data NOT performed!";

// The five names of the current analysis.
struct Inputs {
  std::string ccd, sfh, pos, ctc, prt;
  bool meg() const { return !pos.empty(); }
  bool inPlace() const { return !ccd.empty(); }
};

// An output that is one of the files the update reads or names (the SFH, the POS file, the
// recording and its protocol), however it is reached, is refused: writing it would destroy
// that input. False after a line naming both.
bool NotAnInput(const Inputs& in, const std::string& output) {
  const auto id = emegfiles::FileIdOf(output.c_str());
  if (!id) return true;
  const std::pair<const char*, const std::string*> inputs[] = {
      {"SFH", &in.sfh}, {"POS", &in.pos}, {"CTC", &in.ctc}, {"PRT", &in.prt}};
  for (const auto& [kind, path] : inputs) {
    if (path->empty() || emegfiles::FileIdOf(path->c_str()) != id) continue;
    kLog.f(
        "// Druvel> The output %s is the %s file %s of this update; it is not written over. "
        "Exiting plugin.",
        output.c_str(), kind, path->c_str());
    return false;
  }
  return true;
}

// A text output in the working folder, written whole or not at all: a failed write leaves no
// part of it, and a file of that name from an earlier update stays as it was.
class TextOutput {
 public:
  explicit TextOutput(const char* name) : file_(name) {}

  bool opened() const { return file_.ok(); }
  // After a failed write the rest are passed over; the file keeps the reason for Finish.
  void Line(const char* kind, int number, const Vec3& v) {
    file_.write(zr::formatText("%s%i %0.9f %0.9f %0.9f\n", kind, number, double(v[0]), double(v[1]),
                               double(v[2])));
  }
  // Gives the file its name; false (after the lines naming it and the reason) when anything
  // failed.
  bool Finish() { return file_.commit() || Failed(); }
  bool Failed() const { return CannotWrite(file_.target(), file_.problem()); }
  // The failure's own line, after one with the file and the system's reason when known.
  static bool CannotWrite(const std::string& name, const std::string& problem) {
    if (!problem.empty()) kLog.f("// Druvel> %s.", problem.c_str());
    kLog.f("// Druvel> Could not write the file %s. Exiting plugin.", name.c_str());
    return false;
  }

 private:
  zr::WholeFile file_;
};

Inputs ReadInputs() {
  Inputs in;
  in.ccd = zr::getStringParameter("CCDInputFileName");
  in.sfh = zr::getStringParameter("SFHInputFileName");
  in.pos = zr::getStringParameter("POSInputFileName");
  in.ctc = zr::getStringParameter("CTCInputFileName");
  in.prt = zr::getStringParameter("PRTInputFileName");
  return in;
}

// Exactly `count` floats from the line; false when it holds fewer.
bool ParseFloats(const std::string& line, float* values, int count) {
  const char* at = line.c_str();
  for (int k = 0; k < count; ++k) {
    int used = 0;
    if (std::sscanf(at, "%f%n", &values[k], &used) != 1) return false;
    at += used;
  }
  return true;
}

bool RegistrationLineMissing(int line, const std::string& sfh) {
  kLog.f("// Druvel> Line %i of the registration is missing in %s. Exiting plugin.", line,
         sfh.c_str());
  return false;
}

bool RegistrationLineNotNumeric(int line, int count, const std::string& sfh) {
  kLog.f("// Druvel> Line %i of the registration in %s does not hold %i numbers. Exiting plugin.",
         line, sfh.c_str(), count);
  return false;
}

// A registration value the transform cannot use: not a finite number, or a scale of 0 that
// would put every channel on the centre.
bool RegistrationValueUnusable(int line, int position, const char* what, float value,
                               const std::string& sfh) {
  kLog.f("// Druvel> Line %i of the registration in %s has %s %g as its number %i. Exiting plugin.",
         line, sfh.c_str(), what, double(value), position);
  return false;
}

// Every value finite and no scale 0; nothing when so, else false after its line.
std::optional<bool> CheckRegistrationValues(int line, const float* values, int count,
                                            int firstScale, const std::string& sfh) {
  for (int k = 0; k < count; ++k) {
    if (!std::isfinite(values[k]))
      return RegistrationValueUnusable(line, k + 1, "the value", values[k], sfh);
    if (k >= firstScale && values[k] == 0.0f)
      return RegistrationValueUnusable(line, k + 1, "the scale", values[k], sfh);
  }
  return std::nullopt;
}

void LogFiducials(const Registration& r, const std::vector<TablePoint>& points) {
  kLog(" ");
  kLog("Computed fiducial point coordinates:");
  kLog(" ");
  // The third format is the one the users' logs have always shown.
  const char* formats[] = {"%f %f %f", "%f %f %f", "%f % f% f"};
  for (std::size_t k = 0; k < 3 && k < points.size(); ++k) {
    const Vec3 p = ToHost(r, {points[k].x, points[k].y, points[k].z});
    kLog.f(formats[k], double(p[0]), double(p[1]), double(p[2]));
    kLog(" ");
  }
}

bool Finite(const Vec3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A channel whose finite coordinates left the float range on their way into the host frame.
bool OutOfRange(int channel, const char* what) {
  kLog.f(
      "// Druvel> Channel %i: its %s lies beyond the range of float numbers in the host frame. "
      "Exiting plugin.",
      channel, what);
  return false;
}

// EEG: the electrodes, points 4 on, in the host frame.
bool ElectrodeChannels(const Registration& r, const std::vector<TablePoint>& points,
                       std::vector<Channel>& channels) {
  for (std::size_t k = kFiducials; k < points.size() && channels.size() < kMaxChannels; ++k) {
    Channel channel;
    channel.position = ToHost(r, {points[k].x, points[k].y, points[k].z});
    channels.push_back(channel);
    if (!Finite(channel.position)) return OutOfRange(int(channels.size()), "position");
  }
  return true;
}

// "EEG_Configuration_TL.txt" or "MEG_Configuration_TL.txt" in the working folder.
bool WriteConfigurationText(const Inputs& in, const std::vector<Channel>& channels) {
  const char* name = in.meg() ? "MEG_Configuration_TL.txt" : "EEG_Configuration_TL.txt";
  if (!NotAnInput(in, name)) return false;
  TextOutput out(name);
  if (!out.opened()) return out.Failed();
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const int number = int(i) + 1;
    if (in.meg()) {
      out.Line("MEG PRI", number, channels[i].position);
      out.Line("MEG SEC", number, channels[i].secondCoil);
      out.Line("MEG ORI", number, channels[i].orientation);
    } else {
      out.Line("EEG CH", number, channels[i].position);
    }
  }
  return out.Finish();
}

Vec3 Millimetres(const float* metres) {
  return {1000.0f * metres[0], 1000.0f * metres[1], 1000.0f * metres[2]};
}

// MEG: the coils of the POS file in the host frame.
bool CoilChannels(const Registration& r, const std::string& posPath,
                  std::vector<Channel>& channels) {
  TextLines pos;
  if (!pos.Open(posPath)) {
    kLog.f("// Druvel> Could not open the file %s. Exiting plugin.", posPath.c_str());
    return false;
  }
  return ReadCoilChannels(pos, posPath, r, channels);
}

// A name for the header's 256-byte field; false (after a log line) when it does not fit.
bool FitsNameField(const std::string& name, const char* parameter) {
  if (name.size() < sizeof(CCDHeader::CTCFileName)) return true;
  kLog.f("// Druvel> %s is longer than a CCD holds (%zu characters at most). Exiting plugin.",
         parameter, sizeof(CCDHeader::CTCFileName) - 1);
  return false;
}

// A record for a channel the CCD did not have: good and exported, as the header counts it.
CCDChannel NewChannelRecord() {
  CCDChannel record;
  record.Good = 1;
  record.Exported = 1;
  return record;
}

// The records to write: the loaded CCD's (its first n channels, extended with new records
// when it has fewer) or new ones. False (after its log line) when the CCD cannot be read.
bool BuildRecords(const Inputs& in, const std::vector<Channel>& channels, CCDHeader& header,
                  std::vector<CCDChannel>& records) {
  const std::size_t n = channels.size();
  if (in.inPlace()) {
    CCDRecords loaded;
    if (!loaded.Read(in.ccd)) {
      kLog("// Druvel> Channel configuration data file incorrected or not selected.");
      return false;
    }
    header = *loaded.header();
    for (std::size_t i = 0; i < n && i < loaded.header()->NrOfChannels; ++i)
      records.push_back(*loaded.channel(i));
  } else {
    header = CCDHeader();
  }
  records.resize(n, NewChannelRecord());

  header.SetCTCFileName(in.ctc.empty() ? "<none>" : in.ctc.c_str());
  header.SetPRTFileName(in.prt.empty() ? "<none>" : in.prt.c_str());
  if (in.inPlace()) {
    kLog.f("// Druvel>>> Corresponding CTC file: %s", in.ctc.c_str());
    kLog.f("// Druvel>>> Corresponding PRT file: %s", in.prt.c_str());
    kLog("");
    kLog("");
  }
  header.NrOfChannels = uint16_t(n);
  header.NrOfExportedChannels = uint16_t(n);
  header.NrOfTransformations = 0;

  for (std::size_t i = 0; i < n; ++i) {
    CCDChannel& record = records[i];
    record.ChannelType = in.meg() ? 2 : 1;
    for (int k = 0; k < 3; ++k) {
      record.Position[k] = double(channels[i].position[k]) - kCentre;
      if (in.meg()) {
        record.SecondCoilPosition[k] = double(channels[i].secondCoil[k]) - kCentre;
        record.Orientation[k] = double(channels[i].orientation[k]);
      }
    }
  }
  return true;
}

// "Coords3D.txt" and "Coords2D.txt": each channel seen from the centre, (z, x, y) and its
// projection onto a disc of radius 1 at the angle pi from the top.
bool WriteDisplayCoordinates(const Inputs& in, const std::vector<Channel>& channels) {
  const std::size_t n = channels.size();
  std::vector<float> coords3(3 * n), coords2(2 * n);
  std::vector<float*> rows3(n), rows2(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3& p = channels[i].position;
    const double x = p[0] - kCentre, y = p[1] - kCentre, z = p[2] - kCentre;
    const double theta = std::atan2(-x, -z);
    const double phi = std::acos(-y / std::sqrt(x * x + y * y + z * z));
    rows3[i] = &coords3[3 * i];
    rows2[i] = &coords2[2 * i];
    rows3[i][0] = float(z);
    rows3[i][1] = float(x);
    rows3[i][2] = float(y);
    rows2[i][0] = float(std::cos(theta) * phi / std::numbers::pi);
    rows2[i][1] = float(std::sin(theta) * phi / std::numbers::pi);
  }
  char name3[] = "Coords3D.txt", name2[] = "Coords2D.txt";
  if (!NotAnInput(in, name3) || !NotAnInput(in, name2)) return false;
  std::string problem;
  if (!numerics::WriteFloatMatrix2Txt(name3, rows3.data(), int(n), 3, 0, &problem))
    return TextOutput::CannotWrite(name3, problem);
  if (!numerics::WriteFloatMatrix2Txt(name2, rows2.data(), int(n), 2, 0, &problem))
    return TextOutput::CannotWrite(name2, problem);
  return true;
}

// The CCD, written whole or not at all: the file being updated stays as it was when the write
// fails, and `problem` then names it and the system's reason.
bool WriteCCDWhole(const std::string& path, const CCDHeader& header,
                   std::vector<CCDChannel>& records, std::string& problem) {
  std::vector<CCDChannel*> pointers;
  for (CCDChannel& record : records) pointers.push_back(&record);
  return WriteCCD(path.c_str(), &header, pointers.data(), nullptr, pointers.size(), 0, &problem);
}

// The box and the line that end an update without its CCD. A known problem ("<path>: <reason>")
// is added to the box under its text and logged on the line before.
bool NotPerformed(const std::string& problem = "") {
  if (problem.empty()) {
    zrMessageBox(kNotPerformed);
  } else {
    zrMessageBox((std::string(kNotPerformed) + "\n" + problem).c_str());
    kLog.f("// Druvel> %s.", problem.c_str());
  }
  kLog.f("// Druvel>>>  %s", kNotPerformed);
  return false;
}

}  // namespace

std::optional<bool> ReadRegistration(TextLines& file, const std::string& sfh, Registration& r) {
  std::string line;
  if (!file.Next(line)) {
    zrMessageBox(
        "Coordinate Transformation not yet performed for this SFH.\nNo CCD update possible! "
        "Please first register this SFH to a head mesh and then load it back to this dialog.");
    kLog("// Druvel> Transformation not yet performed. Exiting plugin.");
    return true;
  }
  kLog(line);
  for (int number = 2; number <= 8; ++number) {
    if (!file.Next(line)) return RegistrationLineMissing(number, sfh);
    if (number == 2) {
      kLog(line);
      float values[9];
      if (!ParseFloats(line, values, 9)) return RegistrationLineNotNumeric(2, 9, sfh);
      if (auto ending = CheckRegistrationValues(2, values, 9, 6, sfh)) return ending;
      for (int k = 0; k < 3; ++k) {
        r.t[k] = values[k];
        r.a[k] = values[3 + k];
        r.s[k] = values[6 + k];
      }
      kLog(" ");
      kLog("Extracted fiducial point coordinates:");
      kLog(" ");
    } else if (number >= 4) {
      kLog(line);
      if (number == 6 || number == 7) kLog(" ");
    }
    if (number == 8) {
      if (!ParseFloats(line, r.c.data(), 3)) return RegistrationLineNotNumeric(8, 3, sfh);
      if (auto ending = CheckRegistrationValues(8, r.c.data(), 3, 3, sfh)) return ending;
    }
  }
  return std::nullopt;
}

Vec3 ToHost(const Registration& r, const Vec3& meg) {
  Vec3 out{};
  CoordTransformMEGtoTL(r.c.data(), r.t.data(), r.a.data(), r.s.data(), meg.data(), out.data(), 1);
  return out;
}

bool ReadCoilChannels(TextLines& pos, const std::string& posPath, const Registration& r,
                      std::vector<Channel>& channels) {
  std::string line;
  for (int number = 1; channels.size() < kMaxChannels && pos.Next(line); ++number) {
    if (line.find_first_not_of(" \t\r\f\v") == std::string::npos) continue;
    float v[9];
    if (!ParseFloats(line, v, 9)) {
      kLog.f("// Druvel> Line %i of %s does not hold nine numbers. Exiting plugin.", number,
             posPath.c_str());
      return false;
    }
    for (int k = 0; k < 9; ++k)
      if (!std::isfinite(v[k])) {
        kLog.f(
            "// Druvel> Line %i of %s has %g as its number %i, which is not finite. Exiting "
            "plugin.",
            number, posPath.c_str(), double(v[k]), k + 1);
        return false;
      }
    Channel channel;
    channel.position = ToHost(r, Millimetres(v));
    channel.secondCoil = ToHost(r, Millimetres(v + 3));
    CoordRotateMEGtoTL(r.a.data(), v + 6, channel.orientation.data(), 1);
    channels.push_back(channel);
    const int i = int(channels.size());
    if (!Finite(channel.position)) return OutOfRange(i, "first coil");
    if (!Finite(channel.secondCoil)) return OutOfRange(i, "second coil");
    if (!Finite(channel.orientation)) return OutOfRange(i, "orientation");
  }
  if (pos.Failed()) {
    kLog.f("// Druvel> Could not read the file %s. Exiting plugin.", posPath.c_str());
    return false;
  }
  return true;
}

bool UpdateCCD() {
  const Inputs in = ReadInputs();
  if (in.sfh.empty()) {
    zrMessageBox(
        "SFH file not selected.\nPlease edit and create an SFH file from the table and register "
        "the SFH to a head meash.\nThen re-load it to this dialog before updating a CCD.");
    kLog(kExiting);
    return true;
  }
  Registration r;
  std::vector<Channel> channels;
  {
    HeadPointTable table;
    if (auto ending = ReadHeadPointTable(in.sfh, table)) return *ending;
    if (auto ending = ReadRegistration(table.file, in.sfh, r)) return *ending;
    LogFiducials(r, table.points);
    const bool read =
        in.meg() ? CoilChannels(r, in.pos, channels) : ElectrodeChannels(r, table.points, channels);
    if (!read) return false;
  }
  if (!WriteConfigurationText(in, channels)) return false;
  kLog.f("Number of channels successfully read : %i", int(channels.size()));
  if (channels.empty()) {
    kLog("No configuration specified.");
    return true;
  }
  if (!FitsNameField(in.ctc, "CTCInputFileName") || !FitsNameField(in.prt, "PRTInputFileName"))
    return false;

  CCDHeader header;
  std::vector<CCDChannel> records;
  if (!BuildRecords(in, channels, header, records)) return false;
  if (!WriteDisplayCoordinates(in, channels)) return false;

  std::string path = in.ccd;
  if (!in.inPlace()) {
    path = AskForNewFile("Please specify name and path for the new CCD file ...", "*.ccd",
                         "CCD file (*.ccd)");
    if (path.empty()) return NotPerformed();
  }
  if (!NotAnInput(in, path)) return NotPerformed();
  if (std::string problem; !WriteCCDWhole(path, header, records, problem))
    return NotPerformed(problem);
  zr::setStringParameter("CCDInputFileName", path);
  kLog("// Druvel>>>  Update of the channel configuration data completed!");
  kLog(" ");
  return true;
}

}  // namespace emeg_ccd
