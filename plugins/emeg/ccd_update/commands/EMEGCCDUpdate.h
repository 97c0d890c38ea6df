// The channel-configuration update plug-in's commands: one call of execute() runs the action
// named by the script's "Command" parameter. Nothing lives from one call to the next but the
// host's named parameters.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emegfiles/ccd.h"
#include "zr/host_api.h"
#include "zr/host_records.h"
#include "zr/log.h"
#include "zr/parameters.h"

namespace emeg_ccd {

// The whole of execute(): host check, log tab, current VMR, dispatch on "Command", with
// nothing thrown reaching the host.
bool Execute();

// --- Text files --------------------------------------------------------------------------

// Characters of a line that are used; the rest of a longer line is passed over, so one
// line of text is always one row.
inline constexpr std::size_t kMaxLineLength = 254;

// Channels an update takes at most; a head-point table holds the three fiducials before them.
inline constexpr int kMaxChannels = 1000;
inline constexpr int kFiducials = 3;
inline constexpr int kMaxTablePoints = kFiducials + kMaxChannels;

// A text file read line by line, closed when the object goes.
class TextLines {
 public:
  bool Open(const std::string& path);
  // Takes over a stream already open for reading (a file or a memory stream).
  bool Open(std::FILE* stream);
  // The next line without its line end ("\n" or "\r\n"), at most kMaxLineLength
  // characters; false at the end of the file or on a read error.
  bool Next(std::string& line);
  // A read error ended the reading (not the end of the file).
  bool Failed() const;

 private:
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Close> file_;
};

// One row of the head-point table: label, x, y, z in millimetres, D and the colour.
struct TablePoint {
  std::string label;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  int d = 0, red = 0, green = 0, blue = 0;
};

// A DAT line: label, an ignored integer and x, y, z in centimetres, taken to millimetres
// (products in single precision), D 3 and red. Fields that do not parse are empty or 0.
TablePoint ParseDatLine(const std::string& line);
// The count of an SFH's first line (a word, then the count); nothing when it has none or a
// negative one.
std::optional<int> ParseSfhCount(const std::string& line);
// An SFH point line: label, x, y, z, D, red, green, blue. Fields that do not parse are
// empty or 0.
TablePoint ParseSfhPoint(const std::string& line);
// The line SaveTableToSFH writes for a row, with its line end.
std::string SfhRowLine(const TablePoint& row);
// The first of the row's coordinates that is not a finite number; nothing when all are.
std::optional<float> NonFiniteCoordinate(const TablePoint& row);

// --- The head-point table ----------------------------------------------------------------

// An SFH read as far as its points: the file stays open at the line after them.
struct HeadPointTable {
  TextLines file;
  std::vector<TablePoint> points;
};

// The mesh check, then the SFH's points into the table parameters. Nothing when the table
// was read and the caller goes on; otherwise the result the call ends with (its lines and
// boxes given).
std::optional<bool> ReadHeadPointTable(const std::string& sfhPath, HeadPointTable& table);

// --- Registration and channels ------------------------------------------------------------

using Vec3 = std::array<float, 3>;

// The host's registration of an SFH: translation, rotation angles (degrees), scale, centre.
struct Registration {
  Vec3 t{}, a{}, s{}, c{};
};

// Reads the eight lines the host appends to a registered SFH from where `file` stands (after
// the points). Nothing when they were read and hold a usable registration (finite numbers, no
// zero scale); otherwise the result the call ends with, after its lines and boxes.
std::optional<bool> ReadRegistration(TextLines& file, const std::string& sfhPath, Registration& r);

// A point of the MEG head frame (millimetres) in the host frame under the registration.
Vec3 ToHost(const Registration& r, const Vec3& meg);

// The positions of one channel in the host frame (MEG: both coils and the orientation).
struct Channel {
  Vec3 position{}, secondCoil{}, orientation{};
};

// MEG: the channels of a POS file's lines (nine numbers each, coils in metres) under the
// registration, at most kMaxChannels; blank lines are passed over. False after a line naming
// the file's line when one does not hold nine finite numbers or its coils fall outside the
// float range in the host frame.
bool ReadCoilChannels(TextLines& pos, const std::string& posPath, const Registration& r,
                      std::vector<Channel>& channels);

// --- Channel configuration records ---------------------------------------------------------

// A CCD's records as ReadCCD hands them over, released when the object goes.
class CCDRecords {
 public:
  CCDRecords() = default;
  ~CCDRecords();
  CCDRecords(const CCDRecords&) = delete;
  CCDRecords& operator=(const CCDRecords&) = delete;

  // False when the file cannot be read; recording values no recording has are named in a
  // warning line.
  bool Read(const std::string& path);
  CCDHeader* header() const { return header_; }
  // Channel record i, below the header's NrOfChannels.
  const CCDChannel* channel(std::size_t i) const { return channels_[i]; }

 private:
  CCDHeader* header_ = nullptr;
  CCDChannel** channels_ = nullptr;
  CCDTransformation** transformations_ = nullptr;
};

// --- Commands ------------------------------------------------------------------------------

bool LoadCCD();
bool LoadSFH();
bool LoadPOS();
bool LoadCTC();
bool LoadPRT();
bool ImportFromDAT();
bool SaveTableToSFH();
bool UpdateCCD();

// --- Host helpers ----------------------------------------------------------------------------

inline constexpr const char* kExiting = "// Druvel> Exiting plugin.";

// The plug-in's lines carry their own marks ("// Druvel> ", "Plugin> "): the log adds none.
inline const zr::Log kLog;
// The host's open or save dialog; empty when it was cancelled.
std::string AskForFile(const char* caption, const char* filter);
std::string AskForNewFile(const char* caption, const char* initialName, const char* filter);

}  // namespace emeg_ccd
