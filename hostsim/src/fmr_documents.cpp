// FMR and DMR documents: the FMR's header record, its values in place, its scanner position,
// saving as an FMR/STC pair; the control API over both kinds.
#include <cmath>
#include <cstring>
#include <filesystem>

#include "handlers.h"
#include "series_state.h"
#include "zr/host_records.h"

namespace zrsim::detail {
namespace {
namespace fs = std::filesystem;
using zrfiles::HeaderValue;
using zrfiles::SeriesKind;

constexpr const char* kNoFMR = "no current FMR";

// Puts the quotes back on a quoted value, so size checks and record texts count them. For example,
// quoted abc becomes "abc", 5 characters. A missing value gives empty text.
std::string asWritten(const HeaderValue* value) {
  if (value == nullptr) return "";
  return value->quoted ? "\"" + value->text + "\"" : value->text;
}

// Every type other than DMR is read as FMR.
SeriesKind kindOf(const std::string& type) {
  return type == "DMR" ? SeriesKind::Dmr : SeriesKind::Fmr;
}

// Drops the folder, after either slash, and the last extension. For example, "/a/b/run1.fmr" gives
// "run1", and "a.b.c" gives "a.b".
std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

// Values that every document's record takes from its header; a header without them gets
// these when the document is made from values.
const std::pair<const char*, const char*> kDefaults[] = {
    {"TR", "2000"},
    {"TE", "30"},
    {"InplaneResolutionX", "3"},
    {"InplaneResolutionY", "3"},
    {"SliceThickness", "3"},
    {"SliceGap", "0"},
};

// Refuses names that do not fit the record fields they fill.
bool namesFit(const std::string& path, const zrfiles::SeriesHeader& header, std::string& error) {
  // Each bound is `>=` so the record field keeps room for its terminating null. Prefix is checked
  // only when the header has one.
  const HeaderValue* prefix = header.find("Prefix");
  if (path.size() >= sizeof(FMR_Header::FileName) ||
      (prefix && prefix->text.size() >= sizeof(FMR_Header::Prefix)) ||
      asWritten(header.find("ProtocolFile")).size() >= sizeof(FMR_Header::LinkedFileName) ||
      asWritten(header.find("LoadAMRFile")).size() >= sizeof(FMR_Header::AMRFileName)) {
    error = path + ": a name does not fit the document's header record";
    return false;
  }
  return true;
}

// Copies each volume into its own zeroed host block and fills the pointer table with the block
// addresses. Each copy is perVolume * sizeof(T) bytes, so every source volume must hold at least
// perVolume values, read bit for bit as T.
template <typename T, typename Source>
void toBlocks(std::vector<std::vector<Source>>& values, std::size_t perVolume,
              std::vector<HostBlock<T>>& blocks, HostBlock<T*>& pointers) {
  pointers = HostBlock<T*>::zeros(values.size());
  for (std::size_t v = 0; v < values.size(); ++v) {
    blocks.push_back(HostBlock<T>::zeros(perVolume));
    if (perVolume != 0) std::memcpy(blocks[v].data.get(), values[v].data(), perVolume * sizeof(T));
    pointers.data[v] = blocks[v].data.get();
    // Swapping with an empty vector releases the volume's memory at once, so source and copy never
    // both exist for the whole series.
    std::vector<Source>().swap(values[v]);
  }
}

// The storage code comes from DataStorageFormat, or 1 for FMR and 3 for DMR when that is absent.
// After the values move into blocks, the per-volume vectors are cleared, so `shape` keeps only the
// header and sizes.
std::shared_ptr<SeriesData> makeSeries(zrfiles::SliceSeries&& series) {
  auto data = std::make_shared<SeriesData>();
  const std::size_t perVolume = series.valuesPerVolume();
  if (series.floatData)
    toBlocks(series.floats, perVolume, data->floats, data->floatPointers);
  else
    toBlocks(series.words, perVolume, data->words, data->wordPointers);
  data->storageCode = static_cast<std::int32_t>(
      series.header.integer("DataStorageFormat").value_or(series.kind == SeriesKind::Fmr ? 1 : 3));
  series.floats.clear();
  series.words.clear();
  data->shape = std::move(series);
  return data;
}

// Names are checked before anything is added, so a refused series leaves the workspace as it was.
// addDocument makes the new document current.
int addSeriesDocument(const std::string& type, const std::string& name,
                      std::shared_ptr<SeriesData> data) {
  std::string error;
  if (!namesFit(hostPath(name), data->shape.header, error)) {
    setupError(type + ": " + error);
    return -1;
  }
  const int index = zrsim::addDocument(type, name);
  if (index >= 0) state().documents[index]->series = std::move(data);
  return index;
}

// The series a control-API description gives, checked by writing its header and reading it
// back; nothing (with `error`) when it is refused.
std::optional<zrfiles::SliceSeries> buildSeries(const Series& given, std::string& error) {
  // Checks the sizes and value count, splits the values per volume, and merges the defaults with
  // the given header. Gives the series only if its encoded header parses back.
  if (given.type != "FMR" && given.type != "DMR") {
    error = "a series is of type FMR or DMR, not \"" + given.type + "\"";
    return std::nullopt;
  }
  zrfiles::SliceSeries series;
  series.kind = kindOf(given.type);
  series.volumes = given.volumes;
  series.slices = given.slices;
  series.dimX = given.dimX;
  series.dimY = given.dimY;
  series.floatData = given.floatData;
  unsigned long long count = 1;
  // Four bytes are counted per value even for 16-bit data. For example, 100 x 30 x 64 x 64 gives
  // 12,288,000 values, checked as 49,152,000 bytes. Checking after each factor keeps the product
  // from overflowing.
  for (int size : {given.volumes, given.slices, given.dimX, given.dimY}) {
    if (size < 1) {
      error = "dimensions must be positive";
      return std::nullopt;
    }
    count *= static_cast<unsigned long long>(size);
    if (count * 4 > kMaxDocumentBytes) {
      error = "the values exceed the stand-in's document size limit";
      return std::nullopt;
    }
  }
  const std::size_t held = given.floatData ? given.floats.size() : given.words.size();
  // The flat values must match the dimensions exactly, neither short nor long.
  if (held != count) {
    error = std::to_string(held) + " values given for " + std::to_string(count);
    return std::nullopt;
  }
  const std::size_t perVolume = series.valuesPerVolume();
  // Volume v takes the flat values from v * perVolume up to (v + 1) * perVolume.
  for (int v = 0; v < series.volumes; ++v) {
    if (given.floatData)
      series.floats.emplace_back(given.floats.begin() + v * perVolume,
                                 given.floats.begin() + (v + 1) * perVolume);
    else
      series.words.emplace_back(given.words.begin() + v * perVolume,
                                given.words.begin() + (v + 1) * perVolume);
  }
  // Defaults go in first, so the given header overrides them.
  for (const auto& [key, value] : kDefaults) series.header.set(key, value);
  for (const auto& [key, value] : given.header) {
    HeaderValue parsed = zrfiles::parseTextValue(value);
    // PosSliceThickness names the position entry SliceThickness, kept apart from the main
    // SliceThickness field. seriesDocument maps it back.
    if (key == "PosSliceThickness")
      series.header.position["SliceThickness"] = parsed;
    else if (zrfiles::isPositionKey(key))
      series.header.position[key] = parsed;
    else
      series.header.fields[key] = parsed;
  }
  series.header.sliceTiming = given.sliceTiming;
  series.header.gradients = given.gradients;
  // A DMR gradient table needs exactly one row per volume, and supplying one sets
  // GradientInformationAvailable.
  if (series.kind == SeriesKind::Dmr && !given.gradients.empty()) {
    if (given.gradients.size() != static_cast<std::size_t>(given.volumes)) {
      error = "a gradient table needs one row per volume";
      return std::nullopt;
    }
    series.header.set("GradientInformationAvailable", "YES");
  }
  const HeaderValue* prefix = series.header.find("Prefix");
  // Without a Prefix, the series is described under the base name of its given name.
  describeSeries(series, prefix ? prefix->text : baseName(given.name));
  zrfiles::SeriesHeader check;
  // Encodes the header and parses it back. A parse error refuses the series, and the parsed copy
  // is discarded.
  if (!zrfiles::readSeriesHeader(zrfiles::encodeSeriesHeader(series.kind, series.header),
                                 series.kind, check, error))
    return std::nullopt;
  return series;
}

// The .fmr files of a folder other than `except` whose Prefix names `prefix`.
std::optional<std::string> fmrNaming(const fs::path& folder, const std::string& prefix,
                                     const std::string& except) {
  std::error_code code;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    const fs::path& file = it->path();
    if (file.extension() != ".fmr" || file.string() == except || !it->is_regular_file(code))
      continue;
    std::string text, error;
    zrfiles::readFile(file.string(), error, [&](zrfiles::Source& source) {
      // 1 << 20 is 1,048,576 bytes. Sources shorter than that are read whole.
      text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), 1 << 20)));
      return source.read(0, text.data(), text.size());
    });
    zrfiles::SeriesHeader header;
    zrfiles::readSeriesHeader(text, SeriesKind::Fmr, header, error);
    const HeaderValue* named = header.find("Prefix");
    if (named != nullptr && named->text == prefix) return file.string();
  }
  return std::nullopt;
}

// Why saving the current document under these names would overwrite another document's
// data; nothing when it would not.
std::optional<std::string> overwrites(const Document& self, const std::string& fmrPath,
                                      const std::string& stcPath, const std::string& prefix) {
  const auto& documents = state().documents;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const Document& other = *documents[i];
    if (&other == &self) continue;
    const std::string otherPath = hostPath(other.name);
    if (otherPath == fmrPath) return fmrPath + " is the file of open document " + std::to_string(i);
    if (other.type != "FMR" || other.series == nullptr) continue;
    const HeaderValue* otherPrefix = other.series->shape.header.find("Prefix");
    if (otherPrefix &&
        zrfiles::seriesDataPath(otherPath, otherPrefix->text, SeriesKind::Fmr) == stcPath)
      return stcPath + " holds the data of open document " + std::to_string(i);
  }
  auto saved = state().savedStc.find(stcPath);
  if (saved != state().savedStc.end() && saved->second != fmrPath)
    return stcPath + " holds the data saved with " + saved->second;
  if (auto named = fmrNaming(fs::path(stcPath).parent_path(), prefix, fmrPath))
    return stcPath + " holds the data of " + *named;
  return std::nullopt;
}

// Missing numbers read as 0. DataType is 2 for float data and 1 for 16-bit data.
void fillHeader(const Document& document, const SeriesData& data, FMR_Header& header) {
  const auto& shape = data.shape;
  const auto& fields = shape.header;
  std::memset(&header, 0, sizeof header);
  // Names were checked against their fields when the document was opened or saved.
  (void)zr::set_text(header.FileName, document.name);
  header.NrOfVolumes = shape.volumes;
  header.ResolutionX = shape.dimX;
  header.ResolutionY = shape.dimY;
  header.NrOfSlices = shape.slices;
  header.InplaneResolutionX = fields.number("InplaneResolutionX").value_or(0);
  header.InplaneResolutionY = fields.number("InplaneResolutionY").value_or(0);
  header.SliceThickness = fields.number("SliceThickness").value_or(0);
  // SliceAxisResolution is thickness plus gap: thickness 3 with gap 0.5 gives 3.5.
  header.SliceAxisResolution = header.SliceThickness + fields.number("SliceGap").value_or(0);
  header.VoxelResolutionVerified =
      static_cast<std::int32_t>(fields.integer("VoxelResolutionVerified").value_or(0));
  header.TE = static_cast<std::int32_t>(fields.integer("TE").value_or(0));
  header.TR = static_cast<std::int32_t>(fields.integer("TR").value_or(0));
  header.InterSliceTime = static_cast<std::int32_t>(fields.integer("InterSliceTime").value_or(0));
  header.DataType = shape.floatData ? 2 : 1;
  header.StorageCode = data.storageCode;
  const HeaderValue* prefix = fields.find("Prefix");
  (void)zr::set_text(header.Prefix, prefix ? prefix->text : "");
  (void)zr::set_text(header.LinkedFileName, asWritten(fields.find("ProtocolFile")));
  (void)zr::set_text(header.AMRFileName, asWritten(fields.find("LoadAMRFile")));
}

// seriesOf runs here, so callers can dereference document->series without a null check.
Document* currentFmrDocument() {
  Document* document = currentOfType("FMR");
  if (document != nullptr) seriesOf(*document);
  return document;
}

}  // namespace

// A document added without values gets, on first access, a series of one volume, one slice and one
// 16-bit value of 0, with the default header.
SeriesData& seriesOf(Document& document) {
  if (document.series == nullptr) {
    zrfiles::SliceSeries one;
    one.kind = kindOf(document.type);
    one.volumes = one.slices = one.dimX = one.dimY = 1;
    one.words.assign(1, std::vector<std::int16_t>(1, 0));
    for (const auto& [key, value] : kDefaults) one.header.set(key, value);
    describeSeries(one, baseName(document.name));
    document.series = makeSeries(std::move(one));
  }
  return *document.series;
}

SeriesData* currentFmr() {
  Document* document = currentFmrDocument();
  return document ? document->series.get() : nullptr;
}

}  // namespace zrsim::detail

using namespace zrsim::detail;

ZRSIM_HANDLER(zrGetHeaderOfCurrentFMR, int, (FMR_Header * header)) {
  Document* document = currentFmrDocument();
  if (document == nullptr || header == nullptr) {
    documentCall("zrGetHeaderOfCurrentFMR", {}, 0, document ? "no record passed" : kNoFMR);
    return 0;
  }
  fillHeader(*document, *document->series, *header);
  return 1;
}

// Compares the incoming record with the one the document gives now. Volumes, resolutions, slices,
// data type and file name are never taken, and any attempt to change them is noted in the call log
// while the call still returns 1.
ZRSIM_HANDLER(zrSetHeaderOfCurrentFMR, int, (FMR_Header * header)) {
  Document* document = currentFmrDocument();
  if (document == nullptr || header == nullptr) {
    documentCall("zrSetHeaderOfCurrentFMR", {}, 0, document ? "no record passed" : kNoFMR);
    return 0;
  }
  SeriesData& data = *document->series;
  FMR_Header now;
  fillHeader(*document, data, now);
  auto& fields = data.shape.header;
  std::vector<std::string> kept;
  if (header->NrOfVolumes != now.NrOfVolumes || header->ResolutionX != now.ResolutionX ||
      header->ResolutionY != now.ResolutionY || header->NrOfSlices != now.NrOfSlices ||
      header->DataType != now.DataType)
    kept.push_back("volumes, resolutions, slices and data type are not changed by a set");
  if (zr::get_text(header->FileName) != zr::get_text(now.FileName))
    kept.push_back("the file name is changed by a save, not by a set");
  const std::string_view prefix = zr::get_text(header->Prefix);
  // A text that fills the whole field has no terminating null within it, so it is refused, like an
  // empty Prefix.
  if (prefix.size() >= sizeof header->Prefix || prefix.empty())
    kept.push_back("a Prefix without its end or empty is not taken");
  else if (!zrfiles::isPlainFileName(prefix))
    kept.push_back("a Prefix that is not a plain file name is not taken");
  else
    fields.set("Prefix", std::string(prefix), true);
  // A value is written only when it differs from the current one, so unchanged values keep their
  // original text.
  auto setFloat = [&](const char* key, float value, float old) {
    if (value != old) fields.set(key, zrfiles::formatFloat(value));
  };
  auto setInt = [&](const char* key, std::int32_t value, std::int32_t old) {
    if (value != old) fields.set(key, std::to_string(value));
  };
  setFloat("InplaneResolutionX", header->InplaneResolutionX, now.InplaneResolutionX);
  setFloat("InplaneResolutionY", header->InplaneResolutionY, now.InplaneResolutionY);
  setFloat("SliceThickness", header->SliceThickness, now.SliceThickness);
  // The gap is rewritten when either the thickness or the axis resolution changed. For example,
  // 3.5 with thickness 3 gives SliceGap 0.5.
  if (header->SliceAxisResolution != now.SliceAxisResolution ||
      header->SliceThickness != now.SliceThickness)
    fields.set("SliceGap",
               zrfiles::formatFloat(header->SliceAxisResolution - header->SliceThickness));
  setInt("VoxelResolutionVerified", header->VoxelResolutionVerified, now.VoxelResolutionVerified);
  setInt("TE", header->TE, now.TE);
  setInt("TR", header->TR, now.TR);
  setInt("InterSliceTime", header->InterSliceTime, now.InterSliceTime);
  // The storage code and both linked names are always taken as given.
  data.storageCode = header->StorageCode;
  fields.fields["ProtocolFile"] = zrfiles::parseTextValue(zr::get_text(header->LinkedFileName));
  fields.fields["LoadAMRFile"] = zrfiles::parseTextValue(zr::get_text(header->AMRFileName));
  std::string note;
  // The notes are joined with "; " into the logged call.
  for (const auto& line : kept) note += (note.empty() ? "" : "; ") + line;
  documentCall("zrSetHeaderOfCurrentFMR", {}, 1, note);
  return 1;
}

// Gives the per-volume pointer table only when the series holds float data. For 16-bit data, the
// call is refused and logged.
ZRSIM_HANDLER(zrGetSTCFloatDataOfCurrentFMR, float**, ()) {
  SeriesData* data = currentFmr();
  if (data == nullptr || !data->shape.floatData) {
    documentCall("zrGetSTCFloatDataOfCurrentFMR", {}, 0,
                 data ? "the FMR holds 16-bit data" : kNoFMR);
    return nullptr;
  }
  return data->floatPointers.data.get();
}

ZRSIM_HANDLER(zrGetSTCIntDataOfCurrentFMR, short**, ()) {
  SeriesData* data = currentFmr();
  if (data == nullptr || data->shape.floatData) {
    documentCall("zrGetSTCIntDataOfCurrentFMR", {}, 0, data ? "the FMR holds float data" : kNoFMR);
    return nullptr;
  }
  return data->wordPointers.data.get();
}

// The table matches the series' data type, so the caller must check that type before reading
// through it.
ZRSIM_HANDLER(zrGetSTCDataOfCurrentFMR, void**, ()) {
  SeriesData* data = currentFmr();
  if (data == nullptr) {
    documentCall("zrGetSTCDataOfCurrentFMR", {}, 0, kNoFMR);
    return nullptr;
  }
  return data->shape.floatData ? reinterpret_cast<void**>(data->floatPointers.data.get())
                               : reinterpret_cast<void**>(data->wordPointers.data.get());
}

// Position entries are parsed with strtof: an absent or non-numeric text gives 0. Integer fields
// are truncated, so "1.9" gives 1.
ZRSIM_HANDLER(zrGetScannerPositionHeaderOfCurrentFMR, int, (FMR_ScannerPosition_Header * header)) {
  SeriesData* data = currentFmr();
  if (data == nullptr || header == nullptr) {
    documentCall("zrGetScannerPositionHeaderOfCurrentFMR", {}, 0,
                 data ? "no record passed" : kNoFMR);
    return 0;
  }
  std::memset(header, 0, sizeof *header);
  const auto& position = data->shape.header.position;
  auto number = [&](const char* key) -> float {
    auto found = position.find(key);
    return found == position.end() ? 0.0f : std::strtof(found->second.text.c_str(), nullptr);
  };
  auto integer = [&](const char* key) { return static_cast<std::int32_t>(number(key)); };
  header->PosInfosVerified = integer("PosInfosVerified");
  header->CoordinateSystem = integer("CoordinateSystem");
  float* floats[] = {&header->Slice1CenterX, &header->Slice1CenterY, &header->Slice1CenterZ,
                     &header->SliceNCenterX, &header->SliceNCenterY, &header->SliceNCenterZ,
                     &header->RowDirX,       &header->RowDirY,       &header->RowDirZ,
                     &header->ColDirX,       &header->ColDirY,       &header->ColDirZ};
  const char* names[] = {"Slice1CenterX", "Slice1CenterY", "Slice1CenterZ", "SliceNCenterX",
                         "SliceNCenterY", "SliceNCenterZ", "RowDirX",       "RowDirY",
                         "RowDirZ",       "ColDirX",       "ColDirY",       "ColDirZ"};
  for (int i = 0; i < 12; ++i) *floats[i] = number(names[i]);
  header->NRows = integer("NRows");
  header->NCols = integer("NCols");
  header->FoVRows = number("FoVRows");
  header->FoVCols = number("FoVCols");
  header->SliceThickness = number("SliceThickness");
  header->GapThickness = number("GapThickness");
  return 1;
}

// Writes the current FMR's data and header under new names. The prefix is the STC name's last
// component without ".stc": "out/run2.stc" gives "run2", while a bare ".stc" stays as it is.
ZRSIM_HANDLER(zrSaveFMRAndSTC, int, (const char* fmrName, const char* stcName)) {
  const std::string fmrText = fmrName ? fmrName : "", stcText = stcName ? stcName : "";
  auto refuse = [&](const std::string& why) {
    documentCall("zrSaveFMRAndSTC", {fmrText, stcText}, 0, why);
    return 0;
  };
  Document* document = currentFmrDocument();
  if (document == nullptr) return refuse(kNoFMR);
  const std::size_t slash = stcText.find_last_of("/\\");
  std::string prefix = slash == std::string::npos ? stcText : stcText.substr(slash + 1);
  if (prefix.size() > 4 && prefix.compare(prefix.size() - 4, 4, ".stc") == 0)
    prefix.resize(prefix.size() - 4);
  if (fmrText.empty() || prefix.empty()) return refuse("an FMR and an STC name are needed");
  if (fmrText.size() >= sizeof(FMR_Header::FileName) || prefix.size() >= sizeof(FMR_Header::Prefix))
    return refuse("a name does not fit the document's header record");
  const std::string fmrPath = hostPath(fmrText);
  const fs::path folder = fs::path(fmrPath).parent_path();
  // Appending "x" makes the STC's directory resolve like a file path, so parent_path gives its
  // folder for comparison with the FMR's.
  if (slash != std::string::npos &&
      fs::path(hostPath(stcText.substr(0, slash + 1) + "x")).parent_path() != folder)
    return refuse("the STC would not lie beside the FMR in " + folder.string());
  // The STC path is always rebuilt beside the FMR from the prefix.
  const std::string stcPath = (folder / (prefix + ".stc")).string();
  if (auto why = overwrites(*document, fmrPath, stcPath, prefix)) return refuse(*why);

  SeriesData& data = *document->series;
  // makeSeries emptied the shape's value vectors, so this copy carries only the header and sizes.
  // The values come from the blocks.
  zrfiles::SliceSeries saved = data.shape;
  describeSeries(saved, prefix);
  std::vector<const void*> volumes;
  for (int v = 0; v < saved.volumes; ++v)
    volumes.push_back(saved.floatData ? static_cast<const void*>(data.floats[v].data.get())
                                      : static_cast<const void*>(data.words[v].data.get()));
  const auto bytes = zrfiles::encodeSeriesData(saved, volumes);
  const std::string text = zrfiles::encodeSeriesHeader(SeriesKind::Fmr, saved.header);
  std::string error;
  // The STC is written before the FMR. Any failure refuses the save and leaves the document's
  // header and name unchanged.
  if (!zrfiles::writeFileAtomically(stcPath, bytes, error) ||
      !zrfiles::writeFileAtomically(
          fmrPath, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, error))
    return refuse(error);
  // The new header is adopted only after both writes succeed. The name is kept as the caller wrote
  // it, and the STC is recorded for later overwrite checks.
  data.shape.header = std::move(saved.header);
  document->name = fmrText;
  state().savedStc[stcPath] = fmrPath;
  documentCall("zrSaveFMRAndSTC", {fmrText, stcText}, 1, "STC written to " + stcPath);
  return 1;
}

namespace zrsim {

// The document keeps `path` as given, and the file is read through its host path.
int openSeries(const std::string& type, const std::string& path) {
  zrfiles::SliceSeries series;
  std::string error;
  if (type != "FMR" && type != "DMR") {
    setupError("a series is of type FMR or DMR, not \"" + type + "\"");
    return -1;
  }
  if (!zrfiles::readSeries(hostPath(path), kindOf(type), series, error)) {
    setupError(type + ": " + error);
    return -1;
  }
  return addSeriesDocument(type, path, makeSeries(std::move(series)));
}

int addSeries(const Series& given) {
  std::string error;
  auto series = buildSeries(given, error);
  if (!series) {
    setupError(given.type + ": " + error);
    return -1;
  }
  return addSeriesDocument(given.type, given.name, makeSeries(std::move(*series)));
}

// Writes the files without adding a document to the workspace.
bool writeSeries(const std::string& path, const Series& given) {
  std::string error;
  Series named = given;
  named.name = path;
  named.header.erase("Prefix");  // the data file goes beside the header, named like it
  auto series = buildSeries(named, error);
  if (!series || !zrfiles::writeSeries(hostPath(path), *series, error)) {
    setupError(given.type + " file: " + error);
    return false;
  }
  return true;
}

// Calls seriesOf, so a document without values gets its default series as a side effect. Volumes
// are flattened in order, and position entries are written after the fields, with SliceThickness
// renamed PosSliceThickness.
std::optional<Series> seriesDocument(int index) {
  if (index < 0 || index >= static_cast<int>(state().documents.size())) return std::nullopt;
  Document& document = *state().documents[index];
  if (document.type != "FMR" && document.type != "DMR") return std::nullopt;
  const SeriesData& data = seriesOf(document);
  const auto& shape = data.shape;
  Series series;
  series.type = document.type;
  series.name = document.name;
  series.volumes = shape.volumes;
  series.slices = shape.slices;
  series.dimX = shape.dimX;
  series.dimY = shape.dimY;
  series.floatData = shape.floatData;
  const std::size_t perVolume = shape.valuesPerVolume();
  for (int v = 0; v < shape.volumes; ++v) {
    if (shape.floatData) {
      const float* values = data.floats[v].data.get();
      series.floats.insert(series.floats.end(), values, values + perVolume);
    } else {
      const short* values = data.words[v].data.get();
      series.words.insert(series.words.end(), values, values + perVolume);
    }
  }
  for (const auto& [key, value] : shape.header.fields) series.header[key] = value.text;
  for (const auto& [key, value] : shape.header.position)
    series.header[key == "SliceThickness" ? "PosSliceThickness" : key] = value.text;
  series.sliceTiming = shape.header.sliceTiming;
  series.gradients = shape.header.gradients;
  return series;
}

// Sets only the sizes and values; the header, name and timing stay as they were. Each axis must
// lie in 1..2^30. The total is checked when the series is built by addSeries or writeSeries.
bool readSeriesValues(const std::string& npyPath, Series& series) {
  zrfiles::Array array;
  std::string error;
  if (!zrfiles::readNpy(hostPath(npyPath), array, error)) {
    setupError(series.type + ": " + error);
    return false;
  }
  if ((array.dtype != zrfiles::DType::Float32 && array.dtype != zrfiles::DType::Int16) ||
      array.shape.size() != 4) {
    setupError(series.type + ": " + npyPath +
               " must hold an array of shape (volumes, slices, y, x), <f4 or <i2");
    return false;
  }
  for (auto size : array.shape)
    if (size < 1 || size > (1 << 30)) {
      setupError(series.type + ": " + npyPath + " has an empty or oversized axis");
      return false;
    }
  series.volumes = static_cast<int>(array.shape[0]);
  series.slices = static_cast<int>(array.shape[1]);
  series.dimY = static_cast<int>(array.shape[2]);
  series.dimX = static_cast<int>(array.shape[3]);
  series.floatData = array.dtype == zrfiles::DType::Float32;
  series.floats.clear();
  series.words.clear();
  if (series.floatData) {
    series.floats.resize(array.count());
    if (!array.bytes.empty())
      std::memcpy(series.floats.data(), array.bytes.data(), array.bytes.size());
  } else {
    series.words.resize(array.count());
    if (!array.bytes.empty())
      std::memcpy(series.words.data(), array.bytes.data(), array.bytes.size());
  }
  return true;
}

// Takes one row of four floats per entry. Rows are matched to volumes when a DMR is built from the
// series.
bool readGradients(const std::string& npyPath, Series& series) {
  zrfiles::Array array;
  std::string error;
  if (!zrfiles::readNpy(hostPath(npyPath), array, error)) {
    setupError("DMR: " + error);
    return false;
  }
  if (array.dtype != zrfiles::DType::Float32 || array.shape.size() != 2 || array.shape[1] != 4) {
    setupError("DMR: " + npyPath + " must hold an array of shape (volumes, 4), <f4");
    return false;
  }
  series.gradients.resize(static_cast<std::size_t>(array.shape[0]));
  if (!array.bytes.empty())
    std::memcpy(series.gradients.data(), array.bytes.data(), array.bytes.size());
  return true;
}

}  // namespace zrsim
