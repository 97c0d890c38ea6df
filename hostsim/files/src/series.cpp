/*
 * Reads and writes a slice series made of a text header and a binary data file beside it, for two
 * kinds, FMR and DMR, that share most header keys. The KeyRow tables serve both directions:
 * HeaderReader scans the header word by word and takes only keys listed there, and
 * encodeSeriesHeader writes the same rows in table order with their line ends. readSeries checks
 * the header's dimensions, Prefix and sizes against the data file, then loads every slice of every
 * volume as 16-bit words or 32-bit floats. writeSeries builds the data bytes through
 * encodeSeriesData and writes the data file before the header. The kinds differ in data file
 * extension and in slice order: in FMR data the volume index varies fastest, in DMR data the slice
 * index.
 */
#include "zrfiles/series.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zrfiles {
namespace {

// Int must fit 32 bits, Flag is an Int of 0 or 1, Float goes through strtof, Text takes the rest
// of the line with optional quotes, and YesNo is reduced to "YES" or "NO".
enum class ValueType { Int, Float, Flag, Text, YesNo };

// lineEnds is the number of '\n' written after the value, so rows with 2 or 3 leave blank lines
// between groups of the written header.
struct KeyRow {
  const char* name;
  ValueType type;
  int lineEnds;
};

// clang-format off
// The header's keys in the order they are written. Rows up to VoxelResolutionVerified are
// written always; the DMR has DisplayVolume where the FMR has NrOfLinkedProtocols.
constexpr KeyRow kFirstRows[] = {
    {"FileVersion", ValueType::Int, 1},          {"NrOfVolumes", ValueType::Int, 1},
    {"NrOfSlices", ValueType::Int, 1},           {"NrOfSkippedVolumes", ValueType::Int, 1},
    {"Prefix", ValueType::Text, 1},              {"DataStorageFormat", ValueType::Int, 1},
    {"DataType", ValueType::Int, 1},             {"TR", ValueType::Int, 1},
    {"InterSliceTime", ValueType::Int, 1},       {"TimeResolutionVerified", ValueType::Flag, 1},
    {"TE", ValueType::Int, 1},                   {"SliceAcquisitionOrder", ValueType::Int, 1},
    {"SliceAcquisitionOrderVerified", ValueType::Flag, 1},
    {"ResolutionX", ValueType::Int, 1},          {"ResolutionY", ValueType::Int, 1},
    {"LoadAMRFile", ValueType::Text, 1},         {"ShowAMRFile", ValueType::Flag, 1},
    {"ImageIndex", ValueType::Int, 1},           {"LayoutNColumns", ValueType::Int, 1},
    {"LayoutNRows", ValueType::Int, 1},          {"LayoutZoomLevel", ValueType::Int, 1},
    {"SegmentSize", ValueType::Int, 1},          {"SegmentOffset", ValueType::Int, 1},
    {"NrOfLinkedProtocols", ValueType::Int, 1},  {"ProtocolFile", ValueType::Text, 1},
    {"InplaneResolutionX", ValueType::Float, 1}, {"InplaneResolutionY", ValueType::Float, 1},
    {"SliceThickness", ValueType::Float, 1},     {"SliceGap", ValueType::Float, 1},
    {"VoxelResolutionVerified", ValueType::Flag, 2},
};
// Read only after the position marker and written only when PosInfosVerified is present;
// SliceThickness also appears in kFirstRows, and the two values go into separate maps, position
// and fields.
constexpr KeyRow kPositionRows[] = {
    {"PosInfosVerified", ValueType::Flag, 1}, {"CoordinateSystem", ValueType::Int, 1},
    {"Slice1CenterX", ValueType::Float, 1},   {"Slice1CenterY", ValueType::Float, 1},
    {"Slice1CenterZ", ValueType::Float, 1},   {"SliceNCenterX", ValueType::Float, 1},
    {"SliceNCenterY", ValueType::Float, 1},   {"SliceNCenterZ", ValueType::Float, 1},
    {"RowDirX", ValueType::Float, 1},         {"RowDirY", ValueType::Float, 1},
    {"RowDirZ", ValueType::Float, 1},         {"ColDirX", ValueType::Float, 1},
    {"ColDirY", ValueType::Float, 1},         {"ColDirZ", ValueType::Float, 1},
    {"NRows", ValueType::Int, 1},             {"NCols", ValueType::Int, 1},
    {"FoVRows", ValueType::Float, 1},         {"FoVCols", ValueType::Float, 1},
    {"SliceThickness", ValueType::Float, 1},  {"GapThickness", ValueType::Float, 3},
};
// Written only when present in the header, for both kinds.
constexpr KeyRow kLastRows[] = {
    {"NrOfPastSpatialTransformations", ValueType::Int, 3},
    {"LeftRightConvention", ValueType::Text, 3},
    {"FirstDataSourceFile", ValueType::Text, 2},
};
// FMR-only rows; after SliceTimingTableSize the reader takes that many numbers as the slice timing
// table.
constexpr KeyRow kFmrRows[] = {
    {"MultibandSequence", ValueType::Int, 2}, {"SliceTimingTableSize", ValueType::Int, 1},
};
// DMR-only rows; once GradientInformationAvailable reads as YES, the reader takes four numbers per
// volume as the gradient table.
constexpr KeyRow kDmrRows[] = {
    {"GradientDirectionsVerified", ValueType::YesNo, 1},
    {"GradientXDirInterpretation", ValueType::Int, 1},
    {"GradientYDirInterpretation", ValueType::Int, 1},
    {"GradientZDirInterpretation", ValueType::Int, 1},
    {"GradientInformationAvailable", ValueType::YesNo, 1},
};
// clang-format on

constexpr const char* kPositionMarker = "PositionInformationFromImageHeaders";
// 1 << 20 is 1,048,576 bytes; it bounds both the header file read and readSeriesHeader's input.
constexpr std::size_t kMaxHeaderText = 1 << 20;
// "TR:" is padded to 24 characters, while "SliceAcquisitionOrderVerified:", 30 characters long,
// gets one space.
constexpr int kKeyColumn = 24;  // values start here unless the key is longer

// This is the only name that differs by kind: DMR headers have DisplayVolume in the slot of
// NrOfLinkedProtocols, so both lookup and writing go through here.
const char* rowName(const KeyRow& row, SeriesKind kind) {
  if (kind == SeriesKind::Dmr && std::strcmp(row.name, "NrOfLinkedProtocols") == 0)
    return "DisplayVolume";
  return row.name;
}

// Linear search comparing name with each row's name for the kind; returns a pointer into the
// static table, or nullptr.
template <std::size_t N>
const KeyRow* findRow(const KeyRow (&rows)[N], std::string_view name, SeriesKind kind) {
  for (const KeyRow& row : rows)
    if (name == rowName(row, kind)) return &row;
  return nullptr;
}

// Keys recognised outside the position block: the shared first and last rows, then only the rows
// of the given kind, so gradient keys in an FMR header are ignored.
const KeyRow* outerRow(std::string_view name, SeriesKind kind) {
  if (const KeyRow* row = findRow(kFirstRows, name, kind)) return row;
  if (const KeyRow* row = findRow(kLastRows, name, kind)) return row;
  return kind == SeriesKind::Fmr ? findRow(kFmrRows, name, kind) : findRow(kDmrRows, name, kind);
}

// The whole token must parse and the value must fit int32: "2147483648" fits long long but is
// refused.
bool parseInteger(std::string_view text, long long& value) {
  const char* end = text.data() + text.size();
  auto [stop, code] = std::from_chars(text.data(), end, value);
  return code == std::errc() && stop == end && value >= INT32_MIN && value <= INT32_MAX;
}

// strtof needs a NUL-terminated string, hence the copy, which the 64-character cap bounds. errno
// refuses out-of-range values, and isfinite refuses "inf" and "nan", which strtof accepts.
bool parseFloat(std::string_view text, float& value) {
  if (text.empty() || text.size() > 64) return false;
  const std::string copy(text);
  char* stop = nullptr;
  errno = 0;
  value = std::strtof(copy.c_str(), &stop);
  return stop == copy.c_str() + copy.size() && errno == 0 && std::isfinite(value);
}

// blank separates within a line; space, which includes line ends, separates words across lines.
bool blank(char c) {
  return c == ' ' || c == '\t';
}
bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads the header text word by word, as the format's own readers do.
class HeaderReader {
 public:
  HeaderReader(std::string_view text, SeriesKind kind, SeriesHeader& out, std::string& error)
      : text_(text), kind_(kind), out_(out), error_(error) {}

  // Keys are words ending in ':'; any other word, including the value of an unknown key, is passed
  // over. A repeated key overwrites the earlier value.
  bool read() {
    std::string_view word;
    while (next(word)) {
      if (word == kPositionMarker) {
        if (!readPositionBlock()) return false;
        continue;
      }
      // A lone ":" or a word without a final colon is not a key.
      if (word.size() < 2 || word.back() != ':') continue;
      const std::string name(word.substr(0, word.size() - 1));
      const KeyRow* row = outerRow(name, kind_);
      if (row == nullptr) continue;
      if (!value(*row, name, out_.fields)) return false;
      // These two keys are followed by numeric tables, which are read right away from the current
      // position into sliceTiming and gradients.
      if (name == "SliceTimingTableSize" && !readSliceTiming()) return false;
      if (name == "GradientInformationAvailable" && !readGradients()) return false;
    }
    return true;
  }

 private:
  bool fail(const std::string& message) {
    error_ = message;
    return false;
  }

  // Words are separated by any whitespace, line ends included, so a numeric value may sit on the
  // line after its key.
  bool next(std::string_view& word) {
    while (at_ < text_.size() && space(text_[at_])) ++at_;
    if (at_ == text_.size()) return false;
    const std::size_t start = at_;
    while (at_ < text_.size() && !space(text_[at_])) ++at_;
    word = text_.substr(start, at_ - start);
    return true;
  }

  // Skips blanks but not line ends, so a Text key directly followed by a newline gets an empty
  // value rather than the next line. Trailing whitespace, '\r' included, is dropped, and at_ stops
  // on the '\n'.
  std::string_view restOfLine() {
    while (at_ < text_.size() && blank(text_[at_])) ++at_;
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != '\n') ++at_;
    std::string_view rest = text_.substr(start, at_ - start);
    while (!rest.empty() && space(rest.back())) rest.remove_suffix(1);
    return rest;
  }

  // The stored text is the value as written, not reformatted, so "3.00" is written back as "3.00";
  // only its validity is checked. For Float rows integer stays 0, so the 0-or-1 test bites only on
  // Flag rows.
  bool value(const KeyRow& row, const std::string& name, std::map<std::string, HeaderValue>& to) {
    HeaderValue read;
    if (row.type == ValueType::Text) {
      read = parseTextValue(restOfLine());
    } else if (row.type == ValueType::YesNo) {
      std::string_view rest = restOfLine();
      // Anything not starting with N or n, an empty value included, counts as YES.
      read.text = !rest.empty() && (rest[0] == 'N' || rest[0] == 'n') ? "NO" : "YES";
    } else {
      std::string_view token;
      long long integer = 0;
      float number = 0;
      if (!next(token)) return fail("the header ends before the value of " + name);
      const bool valid =
          row.type == ValueType::Float ? parseFloat(token, number) : parseInteger(token, integer);
      if (!valid || (row.type == ValueType::Flag && integer != 0 && integer != 1))
        return fail(name + ": \"" + std::string(token.substr(0, 40)) + "\" is not a valid value");
      read.text = std::string(token);
    }
    to[name] = std::move(read);
    return true;
  }

  // Only position keys are taken until GapThickness, the last position row, has its value; other
  // keys met before it are skipped with their words, and without GapThickness the block runs to
  // the end of the text.
  bool readPositionBlock() {
    std::string_view word;
    while (next(word)) {
      if (word.size() < 2 || word.back() != ':') continue;
      const std::string name(word.substr(0, word.size() - 1));
      const KeyRow* row = findRow(kPositionRows, name, kind_);
      if (row == nullptr) continue;
      if (!value(*row, name, out_.position)) return false;
      if (name == "GapThickness") return true;
    }
    return true;
  }

  // Each count is checked against the text left: every number takes at least two characters.
  bool readNumbers(long long count, std::size_t perRow, const char* what,
                   std::vector<float>& values) {
    // For example, 60 volumes of 4 gradient values are 240 numbers and need at least 480
    // characters after at_; the product is unsigned 64-bit, so INT32_MAX times 4 cannot wrap.
    // Negative counts are refused.
    if (count < 0 || static_cast<unsigned long long>(count) * perRow > (text_.size() - at_) / 2)
      return fail(std::string("the header's ") + what + " is shorter than its count says");
    values.reserve(static_cast<std::size_t>(count) * perRow);
    for (std::size_t i = 0; i < static_cast<std::size_t>(count) * perRow; ++i) {
      std::string_view token;
      float number = 0;
      if (!next(token) || !parseFloat(token, number))
        return fail(std::string("the header's ") + what + " holds a value that is no number");
      values.push_back(number);
    }
    return true;
  }

  bool readSliceTiming() {
    // value() has just stored and validated this key, so the optional holds a number; a count
    // below 1 leaves the table empty.
    const long long count = *out_.integer("SliceTimingTableSize");
    out_.sliceTiming.clear();
    return count < 1 || readNumbers(count, 1, "slice timing table", out_.sliceTiming);
  }

  bool readGradients() {
    out_.gradients.clear();
    const auto volumes = out_.integer("NrOfVolumes");
    // The table is read only for YES, which requires NrOfVolumes to appear earlier in the header.
    if (out_.fields["GradientInformationAvailable"].text != "YES") return true;
    if (!volumes) return fail("the gradient table comes before NrOfVolumes");
    if (*volumes < 1) return true;
    std::vector<float> values;
    if (!readNumbers(*volumes, 4, "gradient table", values)) return false;
    // values holds exactly volumes × 4 numbers, so each row takes four consecutive ones.
    for (std::size_t row = 0; row + 3 < values.size(); row += 4)
      out_.gradients.push_back({values[row], values[row + 1], values[row + 2], values[row + 3]});
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  SeriesKind kind_;
  SeriesHeader& out_;
  std::string& error_;
};

// FMR data goes to ".stc", any other kind to ".dwi".
const char* dataExtension(SeriesKind kind) {
  return kind == SeriesKind::Fmr ? ".stc" : ".dwi";
}

// parseInteger keeps the value within int range, so the cast keeps it; a missing value or one
// below 1 sets error instead.
bool dimension(const SeriesHeader& header, const char* key, int& out, std::string& error) {
  const auto value = header.integer(key);
  if (!value) {
    error = std::string("the header has no ") + key;
    return false;
  }
  if (*value < 1) {
    error = std::string(key) + " must be at least 1, not " + std::to_string(*value);
    return false;
  }
  out = static_cast<int>(*value);
  return true;
}

// Where the values of volume v, slice z lie in the data file, counted in values.
std::uint64_t chunkIndex(const SliceSeries& s, int volume, int slice) {
  // The result counts whole slices: FMR data holds all volumes of slice 0 first, DMR data all
  // slices of volume 0. With 10 volumes and 3 slices, volume 2, slice 1 is slice 1 × 10 + 2 = 12
  // in FMR data and 2 × 3 + 1 = 7 in DMR data; callers multiply by the slice size in bytes.
  return s.kind == SeriesKind::Fmr
             ? static_cast<std::uint64_t>(slice) * static_cast<std::uint64_t>(s.volumes) +
                   static_cast<std::uint64_t>(volume)
             : static_cast<std::uint64_t>(volume) * static_cast<std::uint64_t>(s.slices) +
                   static_cast<std::uint64_t>(slice);
}

// Pads "Key:" to kKeyColumn, writes a Text value in quotes only when it was read or set as quoted,
// then writes lineEnds newlines.
void writeLine(std::ostringstream& out, const std::string& key, const HeaderValue& value,
               ValueType type, int lineEnds) {
  std::string left = key + ":";
  if (left.size() < static_cast<std::size_t>(kKeyColumn))
    left.resize(kKeyColumn, ' ');
  else
    left += ' ';
  out << left;
  if (type == ValueType::Text && value.quoted)
    out << '"' << value.text << '"';
  else
    out << value.text;
  for (int i = 0; i < lineEnds; ++i) out << '\n';
}

}  // namespace

std::string formatFloat(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Leading blanks and trailing whitespace go first. With quotes the value is what lies between the
// first and the last '"', so "run 1" x gives run 1; with a single quote it is everything after it;
// without quotes it is the whole text, marked unquoted.
HeaderValue parseTextValue(std::string_view rest) {
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && space(rest.back())) rest.remove_suffix(1);
  HeaderValue value;
  const std::size_t first = rest.find('"');
  if (first != std::string_view::npos) {
    const std::size_t last = rest.rfind('"');
    value.quoted = true;
    rest = last > first ? rest.substr(first + 1, last - first - 1) : rest.substr(first + 1);
  }
  value.text = std::string(rest);
  return value;
}

// SliceThickness is left out because it is also an outer key; the kind passed does not matter,
// since rowName renames no position row.
bool isPositionKey(std::string_view key) {
  return key != "SliceThickness" && findRow(kPositionRows, key, SeriesKind::Fmr) != nullptr;
}

// Looks in fields only; position keys are kept in their own map.
const HeaderValue* SeriesHeader::find(const std::string& key) const {
  auto found = fields.find(key);
  return found == fields.end() ? nullptr : &found->second;
}

// Parsed again on each call; nothing for a missing key or a text that is not a 32-bit integer.
std::optional<long long> SeriesHeader::integer(const std::string& key) const {
  const HeaderValue* value = find(key);
  long long result = 0;
  if (value == nullptr || !parseInteger(value->text, result)) return std::nullopt;
  return result;
}

std::optional<float> SeriesHeader::number(const std::string& key) const {
  const HeaderValue* value = find(key);
  float result = 0;
  if (value == nullptr || !parseFloat(value->text, result)) return std::nullopt;
  return result;
}

// Replaces any earlier value of the key.
void SeriesHeader::set(const std::string& key, std::string text, bool quoted) {
  fields[key] = HeaderValue{std::move(text), quoted};
}

std::size_t SliceSeries::valuesPerVolume() const {
  return static_cast<std::size_t>(dimX) * static_cast<std::size_t>(dimY) *
         static_cast<std::size_t>(slices);
}

bool readSeriesHeader(std::string_view text, SeriesKind kind, SeriesHeader& out,
                      std::string& error) {
  // out is reset first, so after a failure it holds only what was parsed before the error.
  out = SeriesHeader{};
  if (text.size() > kMaxHeaderText) {
    error = "the header text is over " + std::to_string(kMaxHeaderText) + " bytes long";
    return false;
  }
  if (text.find('\0') != std::string_view::npos) {
    error = "the header holds a NUL byte";
    return false;
  }
  return HeaderReader(text, kind, out, error).read();
}

// Refuses empty names, "." and "..", and any name containing '/' or '\', so a data path built from
// it stays in the header's folder.
bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

bool prefixAccepted(const SeriesHeader& header, std::string& error) {
  const HeaderValue* prefix = header.find("Prefix");
  if (prefix == nullptr) {
    error = "the header has no Prefix";
    return false;
  }
  if (!isPlainFileName(prefix->text)) {
    // The data file is looked for beside the header only: a path would reach anywhere.
    error = "the Prefix \"" + prefix->text + "\" is not a plain file name in the header's folder";
    return false;
  }
  return true;
}

bool readSeries(std::string_view text, Source& data, SeriesKind kind, SliceSeries& out,
                std::string& error) {
  // out is reset and its kind set first, so a failure below leaves a partly filled series; the
  // checks then run in order: dimensions, Prefix, the DMR storage format, the DMR gradient rows
  // against the volume count, then sizes.
  out = SliceSeries{};
  out.kind = kind;
  if (!readSeriesHeader(text, kind, out.header, error)) return false;
  const SeriesHeader& header = out.header;
  if (!dimension(header, "NrOfVolumes", out.volumes, error) ||
      !dimension(header, "NrOfSlices", out.slices, error) ||
      !dimension(header, "ResolutionX", out.dimX, error) ||
      !dimension(header, "ResolutionY", out.dimY, error))
    return false;
  if (!prefixAccepted(header, error)) return false;
  if (kind == SeriesKind::Dmr) {
    const auto format = header.integer("DataStorageFormat");
    if (!format || *format != 3) {
      error = "Can only read DataStorageFormat 3, Not " +
              (format ? std::to_string(*format) : std::string("given"));
      return false;
    }
  }
  const HeaderValue* gradients = header.find("GradientInformationAvailable");
  if (kind == SeriesKind::Dmr && gradients != nullptr && gradients->text == "YES" &&
      header.gradients.size() != static_cast<std::size_t>(out.volumes)) {
    error = "the gradient table has " + std::to_string(header.gradients.size()) + " rows for " +
            std::to_string(out.volumes) + " volumes";
    return false;
  }
  // Only DataType 2 selects 4-byte floats; any other or missing value reads 2-byte words.
  out.floatData = header.integer("DataType") == 2;
  const std::uint64_t item = out.floatData ? 4 : 2;
  const std::uint64_t perVolume = static_cast<std::uint64_t>(out.dimX) *
                                  static_cast<std::uint64_t>(out.dimY) *
                                  static_cast<std::uint64_t>(out.slices);
  // For example, 64 × 64 pixels and 30 slices give 122,880 values per volume, and 100 volumes of
  // 2-byte words make 24,576,000 bytes.
  const std::uint64_t total = perVolume * static_cast<std::uint64_t>(out.volumes) * item;
  if (perVolume * item > kMaxDocumentBytes || total > kMaxDocumentBytes) {
    error = "the data of " + std::to_string(out.volumes) + " volumes of " +
            std::to_string(perVolume) + " values exceed the host's size limit";
    return false;
  }
  // A data file longer than announced is accepted, and its extra bytes are ignored.
  if (data.size() < total) {
    error = "the data file holds " + std::to_string(data.size()) + " bytes, the header announces " +
            std::to_string(total);
    return false;
  }
  const std::size_t chunk = static_cast<std::size_t>(out.dimX) * static_cast<std::size_t>(out.dimY);
  // Generic so the same code fills words or floats: every volume is sized first, then each slice
  // is read from its place in the file into volume v at z × chunk values. With the example above
  // in FMR data, volume 5, slice 2 lies at (2 × 100 + 5) × 4096 × 2 = 1,679,360 bytes.
  auto readVolumes = [&](auto& volumes) {
    volumes.assign(out.volumes, {});
    for (auto& volume : volumes) volume.resize(static_cast<std::size_t>(perVolume));
    for (int v = 0; v < out.volumes; ++v)
      for (int z = 0; z < out.slices; ++z)
        if (!data.read(chunkIndex(out, v, z) * chunk * item, volumes[v].data() + z * chunk,
                       chunk * item)) {
          error = "the data file cannot be read";
          return false;
        }
    return true;
  };
  return out.floatData ? readVolumes(out.floats) : readVolumes(out.words);
}

bool readSeries(const std::string& headerPath, SeriesKind kind, SliceSeries& out,
                std::string& error) {
  std::string text;
  // The header is read and parsed once to find Prefix, so the data path is known before the data
  // file is opened; readSeries then parses the same text again alongside the data Source.
  const bool readText = readFile(headerPath, error, [&](Source& source) {
    if (source.size() > kMaxHeaderText) {
      error = "the header is over " + std::to_string(kMaxHeaderText) + " bytes long";
      return false;
    }
    text.resize(static_cast<std::size_t>(source.size()));
    // On a failed read the comma expression sets error and yields false.
    return source.read(0, text.data(), text.size()) || (error = "cannot be read", false);
  });
  if (!readText) return false;
  SeriesHeader header;
  if (!readSeriesHeader(text, kind, header, error)) {
    error = headerPath + ": " + error;
    return false;
  }
  if (!prefixAccepted(header, error)) {
    error = headerPath + ": " + error;
    return false;
  }
  // prefixAccepted has just confirmed that Prefix exists, so find returns a value here.
  const std::string dataPath = seriesDataPath(headerPath, header.find("Prefix")->text, kind);
  return readFile(dataPath, error, [&](Source& data) {
    if (readSeries(text, data, kind, out, error)) return true;
    error = headerPath + ": " + error;
    return false;
  });
}

std::string seriesDataPath(const std::string& headerPath, const std::string& prefix,
                           SeriesKind kind) {
  // The folder is everything up to the last '/' or '\': "scans/run1.fmr" with prefix "run1" gives
  // "scans/run1.stc" for FMR.
  const std::size_t slash = headerPath.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : headerPath.substr(0, slash + 1);
  return folder + prefix + dataExtension(kind);
}

void describeSeries(SliceSeries& series, const std::string& prefix) {
  // Sets only the keys that must match the series' shape and storage, leaving other keys in place:
  // storage format 1 for FMR and 3 for DMR, data type 2 for floats and 1 for words.
  SeriesHeader& header = series.header;
  header.set("FileVersion", "6");
  header.set("NrOfVolumes", std::to_string(series.volumes));
  header.set("NrOfSlices", std::to_string(series.slices));
  header.set("Prefix", prefix, true);
  header.set("DataStorageFormat", series.kind == SeriesKind::Fmr ? "1" : "3");
  header.set("DataType", series.floatData ? "2" : "1");
  header.set("ResolutionX", std::to_string(series.dimX));
  header.set("ResolutionY", std::to_string(series.dimY));
  if (series.kind == SeriesKind::Fmr && !series.header.sliceTiming.empty())
    header.set("SliceTimingTableSize", std::to_string(series.header.sliceTiming.size()));
}

std::string encodeSeriesHeader(SeriesKind kind, const SeriesHeader& header) {
  std::ostringstream out;
  // The text opens with an empty line. Every first row is written, a missing one as "0" or as
  // empty text; position, last and kind-specific rows appear only when present.
  out << '\n';
  for (const KeyRow& row : kFirstRows) {
    const std::string name = rowName(row, kind);
    const HeaderValue* value = header.find(name);
    const HeaderValue none{row.type == ValueType::Text ? "" : "0", false};
    writeLine(out, name, value ? *value : none, row.type, row.lineEnds);
  }
  auto positionValue = header.position.find("PosInfosVerified");
  if (positionValue != header.position.end()) {
    out << '\n' << kPositionMarker << "\n\n";
    for (const KeyRow& row : kPositionRows) {
      auto value = header.position.find(row.name);
      if (value != header.position.end())
        writeLine(out, row.name, value->second, row.type, row.lineEnds);
    }
  }
  auto optional = [&](const KeyRow& row) {
    if (const HeaderValue* value = header.find(rowName(row, kind)))
      writeLine(out, rowName(row, kind), *value, row.type, row.lineEnds);
  };
  for (const KeyRow& row : kLastRows) optional(row);
  if (kind == SeriesKind::Fmr) {
    for (const KeyRow& row : kFmrRows) optional(row);
    // Slice timing numbers follow the FMR rows, one per line, only when the stored table size is
    // at least 1.
    if (header.integer("SliceTimingTableSize").value_or(0) >= 1)
      for (float value : header.sliceTiming) out << formatFloat(value) << '\n';
  } else {
    for (const KeyRow& row : kDmrRows) optional(row);
    const HeaderValue* available = header.find("GradientInformationAvailable");
    // Gradient rows, four numbers per line, follow only when GradientInformationAvailable is YES.
    if (available != nullptr && available->text == "YES")
      for (const auto& row : header.gradients)
        out << formatFloat(row[0]) << ' ' << formatFloat(row[1]) << ' ' << formatFloat(row[2])
            << ' ' << formatFloat(row[3]) << '\n';
  }
  return out.str();
}

std::vector<std::uint8_t> encodeSeriesData(const SliceSeries& shape,
                                           const std::vector<const void*>& volumes) {
  // volumes holds one pointer per volume to its slices laid end to end; the result is the data
  // file's bytes, in the order chunkIndex gives.
  const std::size_t item = shape.floatData ? 4 : 2;
  const std::size_t chunk =
      static_cast<std::size_t>(shape.dimX) * static_cast<std::size_t>(shape.dimY) * item;
  std::vector<std::uint8_t> bytes(chunk * static_cast<std::size_t>(shape.slices) *
                                  static_cast<std::size_t>(shape.volumes));
  for (int v = 0; v < shape.volumes; ++v)
    for (int z = 0; z < shape.slices; ++z)
      if (chunk != 0)
        std::memcpy(bytes.data() + chunkIndex(shape, v, z) * chunk,
                    static_cast<const std::uint8_t*>(volumes[v]) + z * chunk, chunk);
  return bytes;
}

bool writeSeries(const std::string& headerPath, const SliceSeries& series, std::string& error) {
  if (!prefixAccepted(series.header, error)) {
    error = headerPath + ": " + error;
    return false;
  }
  const HeaderValue* prefix = series.header.find("Prefix");
  // Both files are built in memory before writing; the data file is written first, and the header
  // only if that write succeeds. at(v) throws std::out_of_range when fewer volumes are stored than
  // series.volumes says.
  std::vector<const void*> volumes;
  for (int v = 0; v < series.volumes; ++v)
    volumes.push_back(series.floatData ? static_cast<const void*>(series.floats.at(v).data())
                                       : static_cast<const void*>(series.words.at(v).data()));
  const auto data = encodeSeriesData(series, volumes);
  const std::string text = encodeSeriesHeader(series.kind, series.header);
  return writeFileAtomically(seriesDataPath(headerPath, prefix->text, series.kind), data, error) &&
         writeFileAtomically(
             headerPath, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, error);
}

}  // namespace zrfiles
