// Slice series as files: FMR documents (a ".fmr" text header beside ".stc" data) and DMR
// documents (a ".dmr" text header beside ".dwi" data).
//
// The header is a list of lines "Key: value". Keys are matched as whole words, case-sensitively;
// words that are no keys are skipped, a key given twice keeps its last value. A text value is
// the rest of its line without trailing blanks; a value in double quotes is kept without them
// and remembered as quoted. "PositionInformationFromImageHeaders" opens the block of scanner
// position keys, which "GapThickness:" closes (its "SliceThickness:" is the position's own).
// An FMR's "SliceTimingTableSize:" is followed by that many numbers; a DMR whose
// "GradientInformationAvailable:" says YES by one row of four numbers per volume.
//
// Data, native little-endian, no header; signed 16-bit values unless DataType is 2 (float):
//   .stc  slice by slice: for each slice, each volume, each row, each column one value
//         (the layout written as "DataStorageFormat: 1")
//   .dwi  volume by volume: for each volume, each slice, row and column one value
//         ("DataStorageFormat: 3", the only layout a DMR is read in)
// The data file lies in the header's folder and is named by the Prefix value plus ".stc" or
// ".dwi".
//
// The reader refuses a header lacking NrOfVolumes, NrOfSlices, ResolutionX, ResolutionY or
// Prefix, a Prefix that is not a plain file name (the data lies beside the header), a value that is
// no number where one is due, a data file shorter than the header announces, and sizes over
// kMaxDocumentBytes, all before allocating. The writer puts the first thirty keys always and in
// order (FileVersion 6), so readers that take the header's tokens by position find them; the Prefix
// is written quoted, the position block only when PosInfosVerified is given, other keys when they
// are given.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zrfiles/source.h"

namespace zrfiles {

enum class SeriesKind { Fmr, Dmr };

struct HeaderValue {
  std::string text;
  bool quoted = false;
};

struct SeriesHeader {
  std::map<std::string, HeaderValue> fields;    // keys outside the position block, by name
  std::map<std::string, HeaderValue> position;  // the position block's keys; empty: no block
  std::vector<float> sliceTiming;               // FMR
  std::vector<std::array<float, 4>> gradients;  // DMR: direction x, y, z and the fourth value

  const HeaderValue* find(const std::string& key) const;
  // The value of a key as a number; nothing when the key is absent.
  std::optional<long long> integer(const std::string& key) const;
  std::optional<float> number(const std::string& key) const;
  void set(const std::string& key, std::string text, bool quoted = false);
};

// The dimensions of a series and its values, one block per volume, each holding the volume's
// dimX * dimY * slices values with x fastest, then y, then slice.
struct SliceSeries {
  SeriesKind kind = SeriesKind::Fmr;
  SeriesHeader header;
  int volumes = 0, slices = 0, dimX = 0, dimY = 0;
  bool floatData = false;
  std::vector<std::vector<float>> floats;        // when floatData
  std::vector<std::vector<std::int16_t>> words;  // otherwise

  std::size_t valuesPerVolume() const;
};

// A number as the writer puts it: the shortest text that reads back as the same float.
std::string formatFloat(float value);
// A text value as the header reader takes it from the rest of a line.
HeaderValue parseTextValue(std::string_view rest);
// Whether a key belongs to the position block (its "SliceThickness" aside).
bool isPositionKey(std::string_view key);

bool readSeriesHeader(std::string_view text, SeriesKind kind, SeriesHeader& out,
                      std::string& error);
// The header's text, then the values from `data`.
bool readSeries(std::string_view text, Source& data, SeriesKind kind, SliceSeries& out,
                std::string& error);
// The header file, then the data file it names.
bool readSeries(const std::string& headerPath, SeriesKind kind, SliceSeries& out,
                std::string& error);

// A name without a folder: not empty, not "." or "..", no '/' or '\\'.
bool isPlainFileName(std::string_view name);
// The header's Prefix is given and a plain file name; false with the reason otherwise.
bool prefixAccepted(const SeriesHeader& header, std::string& error);

// The data file of a header: its folder, the prefix, ".stc" or ".dwi".
std::string seriesDataPath(const std::string& headerPath, const std::string& prefix,
                           SeriesKind kind);

// Gives the header the series' dimensions and data type, the prefix, FileVersion 6 and the
// data layout the writer uses.
void describeSeries(SliceSeries& series, const std::string& prefix);

// The header text and the data bytes as the host writes them. The volumes are the host's own
// blocks: `volumes` pointers to valuesPerVolume() floats or 16-bit values.
std::string encodeSeriesHeader(SeriesKind kind, const SeriesHeader& header);
std::vector<std::uint8_t> encodeSeriesData(const SliceSeries& shape,
                                           const std::vector<const void*>& volumes);
// Writes the data file, then the header (each by way of a temporary file).
bool writeSeries(const std::string& headerPath, const SliceSeries& series, std::string& error);

}  // namespace zrfiles
