#include "SeriesDocument.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "IOError.h"
#include "binary_io.h"
#include "filenames.h"
#include "zr/whole_file.h"

namespace {

constexpr const char* kPositionMarker = "PositionInformationFromImageHeaders";

// Float planes of at least this size are transferred one by one, straight from or into their
// slices: the stream passes such transfers through unbuffered.
constexpr std::size_t kDirectPlaneBytes = std::size_t{16} << 10;

// Maps a fresh block's pages in one call ahead of the reads that fill it, where the system
// offers that: page by page faults are far slower, most of all under virtualisation. Only a hint:
// a refusal leaves the pages to be faulted in as they are written.
void prefault(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + bytes) / page * page;
  if (page > 0 && last > first)
    madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)bytes;
#endif
}

std::string keyText(const std::string& name) {
  return "\"" + name + ":\"";
}

// a * b, or false when the product leaves 64 bits.
bool multiply(uint64_t& product, uint64_t factor) {
  return !__builtin_mul_overflow(product, factor, &product);
}

}  // namespace

int16_t toInt16Sample(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 32767.0f) return 32767;
  if (value <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::round(value));
}

namespace {

// `count` values of a data file, float (4 bytes) or 16-bit (2 bytes), as floats and back; a
// 16-bit sample is stored by toInt16Sample.
void toFloats(const char* source, std::size_t count, std::size_t valueBytes, float* target) {
  if (valueBytes == 4) {
    std::memcpy(target, source, count * 4);
    return;
  }
  for (std::size_t k = 0; k < count; ++k) {
    int16_t sample;
    std::memcpy(&sample, source + 2 * k, 2);
    target[k] = sample;
  }
}

void fromFloats(const float* source, std::size_t count, std::size_t valueBytes, char* target) {
  if (valueBytes == 4) {
    std::memcpy(target, source, count * 4);
    return;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const int16_t sample = toInt16Sample(source[k]);
    std::memcpy(target + 2 * k, &sample, 2);
  }
}

}  // namespace

SeriesDocument::SeriesDocument(DataFile dataFile) : dataFile_(dataFile) {
  FileVersion.updateValue(-1);
}

std::vector<SeriesDocument::HeaderField> SeriesDocument::leadingFields(HeaderField row24) const {
  auto* d = const_cast<SeriesDocument*>(this);
  return {
      {"FileVersion:", &d->FileVersion, 1},
      {"NrOfVolumes:", &d->NrOfVolumes, 1},
      {"NrOfSlices:", &d->NrOfSlices, 1},
      {"NrOfSkippedVolumes:", &d->NrOfSkippedVolumes, 1},
      {"Prefix:", &d->Prefix, 1},
      {"DataStorageFormat:", &d->DataStorageFormat, 1},
      {"DataType:", &d->DataType, 1},
      {"TR:", &d->TR, 1},
      {"InterSliceTime:", &d->InterSliceTime, 1},
      {"TimeResolutionVerified:", &d->TimeResolutionVerified, 1},
      {"TE:", &d->TE, 1},
      {"SliceAcquisitionOrder:", &d->SliceAcquisitionOrder, 1},
      {"SliceAcquisitionOrderVerified:", &d->SliceAcquisitionOrderVerified, 1},
      {"ResolutionX:", &d->ResolutionX, 1},
      {"ResolutionY:", &d->ResolutionY, 1},
      {"LoadAMRFile:", &d->LoadAMRFile, 1},
      {"ShowAMRFile:", &d->ShowAMRFile, 1},
      {"ImageIndex:", &d->ImageIndex, 1},
      {"LayoutNColumns:", &d->LayoutNColumns, 1},
      {"LayoutNRows:", &d->LayoutNRows, 1},
      {"LayoutZoomLevel:", &d->LayoutZoomLevel, 1},
      {"SegmentSize:", &d->SegmentSize, 1},
      {"SegmentOffset:", &d->SegmentOffset, 1},
      std::move(row24),
      {"ProtocolFile:", &d->ProtocolFile, 1},
      {"InplaneResolutionX:", &d->InplaneResolutionX, 1},
      {"InplaneResolutionY:", &d->InplaneResolutionY, 1},
      {"SliceThickness:", &d->SliceThickness, 1},
      {"SliceGap:", &d->SliceGap, 1},
      {"VoxelResolutionVerified:", &d->VoxelResolutionVerified, 2},
  };
}

std::vector<SeriesDocument::HeaderField> SeriesDocument::positionFields() const {
  auto* d = const_cast<SeriesDocument*>(this);
  return {
      {"PosInfosVerified:", &d->PosInfosVerified, 1},
      {"CoordinateSystem:", &d->CoordinateSystem, 1},
      {"Slice1CenterX:", &d->Slice1CenterX, 1},
      {"Slice1CenterY:", &d->Slice1CenterY, 1},
      {"Slice1CenterZ:", &d->Slice1CenterZ, 1},
      {"SliceNCenterX:", &d->SliceNCenterX, 1},
      {"SliceNCenterY:", &d->SliceNCenterY, 1},
      {"SliceNCenterZ:", &d->SliceNCenterZ, 1},
      {"RowDirX:", &d->RowDirX, 1},
      {"RowDirY:", &d->RowDirY, 1},
      {"RowDirZ:", &d->RowDirZ, 1},
      {"ColDirX:", &d->ColDirX, 1},
      {"ColDirY:", &d->ColDirY, 1},
      {"ColDirZ:", &d->ColDirZ, 1},
      {"NRows:", &d->NRows, 1},
      {"NCols:", &d->NCols, 1},
      {"FoVRows:", &d->FoVRows, 1},
      {"FoVCols:", &d->FoVCols, 1},
      {"SliceThickness:", &d->PosSliceThickness, 1},
      {"GapThickness:", &d->GapThickness, 3},
  };
}

std::vector<SeriesDocument::HeaderField> SeriesDocument::closingFields() const {
  auto* d = const_cast<SeriesDocument*>(this);
  return {
      {"NrOfPastSpatialTransformations:", &d->NrOfPastSpatialTransformations, 3},
      {"LeftRightConvention:", &d->LeftRightConvention, 3},
      {"FirstDataSourceFile:", &d->FirstDataSourceFile, 2},
  };
}

void SeriesDocument::readField(std::istream& in, const std::string& word,
                               const HeaderField& field) {
  if (field.yesNo)
    readYesNo(*std::get<Line<bool>*>(field.line), in, word);
  else
    std::visit([&](auto* line) { line->readLine(in, word); }, field.line);
  if (field.after) field.after(in);
}

void SeriesDocument::printField(std::ostream& out, const HeaderField& field) {
  if (field.yesNo)
    printYesNoIfAllSet(*std::get<Line<bool>*>(field.line), out, field.lineEnds);
  else
    std::visit([&](auto* line) { line->printLineIfAllSet(out, field.lineEnds); }, field.line);
}

void SeriesDocument::readHeader(const std::vector<HeaderField>& outer) {
  // A folder opens like a file but reads as nothing; it is no header either.
  std::error_code ignored;
  std::ifstream in;
  if (!std::filesystem::is_directory(filename, ignored)) in.open(filename);
  if (!in.is_open()) throw OpenFileError("Failed opening for reading: " + filename);

  const std::vector<HeaderField> position = positionFields();
  auto find = [](const std::vector<HeaderField>& table, const std::string& word) {
    return std::find_if(table.begin(), table.end(),
                        [&](const HeaderField& field) { return word == field.key; });
  };
  // A value that cannot be parsed fails the stream and so ends the reading; its key is kept
  // for the messages of what then goes missing. The end of the file is no such value.
  std::string word;
  auto read = [&](const HeaderField& field) {
    readField(in, word, field);
    if (in.fail() && !in.eof()) unreadableKey_ = field.key;
  };
  while (in.good()) {
    if (!(in >> word)) break;
    if (word == kPositionMarker) {
      while (in.good()) {
        if (!(in >> word)) break;
        const auto field = find(position, word);
        if (field == position.end()) continue;
        read(*field);
        if (field->line == HeaderField::Target(&GapThickness)) break;
      }
      continue;
    }
    const auto field = find(outer, word);
    if (field != outer.end()) read(*field);
  }
}

void SeriesDocument::open(const std::string& name, HeaderField row24,
                          const std::vector<HeaderField>& tail, bool withData) {
  filename = name;
  unreadableKey_.clear();
  std::vector<HeaderField> outer = leadingFields(std::move(row24));
  for (auto& field : closingFields()) outer.push_back(std::move(field));
  outer.insert(outer.end(), tail.begin(), tail.end());
  readHeader(outer);
  if (withData)
    loadData();
  else
    volumes.clear();
}

void SeriesDocument::printHeader(std::ostream& out, HeaderField row24,
                                 const std::vector<HeaderField>& tail) const {
  out << '\n';
  for (const auto& field : leadingFields(std::move(row24))) printField(out, field);
  if (PosInfosVerified.isSet()) out << '\n' << kPositionMarker << "\n\n";
  for (const auto& field : positionFields()) printField(out, field);
  for (const auto& field : closingFields()) printField(out, field);
  for (const auto& field : tail) printField(out, field);
}

std::string SeriesDocument::dataFileName() const {
  return getPath(filename) + Prefix.value() + dataFile_.extension;
}

template <class Error>
void SeriesDocument::requireDataKeys() const {
  const std::string unreadable =
      "The \"" + unreadableKey_ + "\" value in the header cannot be read";
  // The keys data transfers need, and DataType, which sets the size of every value: a value that
  // could not be read is named, and so is the one that ended the header before a needed key.
  for (const char* name :
       {"NrOfVolumes", "NrOfSlices", "ResolutionX", "ResolutionY", "Prefix", "DataType"})
    if (unreadableKey_ == std::string(name) + ":") throw Error(unreadable + ": " + filename);
  const std::pair<const char*, bool> required[] = {{"NrOfVolumes", NrOfVolumes.isSet()},
                                                   {"NrOfSlices", NrOfSlices.isSet()},
                                                   {"ResolutionX", ResolutionX.isSet()},
                                                   {"ResolutionY", ResolutionY.isSet()},
                                                   {"Prefix", Prefix.isSet()}};
  for (const auto& [name, isSet] : required) {
    if (isSet) continue;
    if (!unreadableKey_.empty())
      throw Error(unreadable + ", so the header ends before its " + keyText(name) +
                  " line: " + filename);
    throw Error("No " + keyText(name) + " line in the header: " + filename);
  }
  if (!isPlainFileName(Prefix.value()))
    throw Error("The Prefix \"" + Prefix.value() +
                "\" is not a plain file name in the header's folder: " + filename);
}

SeriesDocument::DataReader SeriesDocument::openData() const {
  requireDataKeys<ReadFileError>();
  DataReader reader;
  reader.name = dataFileName();
  std::error_code ignored;
  std::ifstream& in = reader.in;
  if (!std::filesystem::is_directory(reader.name, ignored)) in.open(reader.name, std::ios::binary);
  if (!in.is_open()) throw OpenFileError(dataFile_.openForReading + reader.name);
  checkLayout();

  for (const Line<int>* size : {&ResolutionX, &ResolutionY})
    if (size->value() < 0)
      throw ReadFileError("Invalid " + keyText(size->getName()) + " value " +
                          std::to_string(size->value()) + " in the header: " + filename);
  // Without a slice, a row or a column there is nothing to read; without a volume, too.
  if (NrOfVolumes.value() < 1 || NrOfSlices.value() < 1 || ResolutionX.value() == 0 ||
      ResolutionY.value() == 0)
    return reader;

  const uint64_t valueBytes = hasFloatData() ? 4 : 2;
  uint64_t voxels = static_cast<uint64_t>(ResolutionX.value());
  uint64_t needed = valueBytes;
  const bool fits = multiply(voxels, static_cast<uint64_t>(ResolutionY.value())) &&
                    multiply(voxels, static_cast<uint64_t>(NrOfSlices.value())) &&
                    multiply(needed, voxels) &&
                    multiply(needed, static_cast<uint64_t>(NrOfVolumes.value()));
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  if (end < 0 || !in) throw ReadFileError("error reading from binary file");
  const auto available = static_cast<uint64_t>(end);
  if (!fits || available < needed)
    throw ReadFileError(std::string(dataFile_.kind) + " file holds " + std::to_string(available) +
                        " bytes, fewer than its header announces (" +
                        (fits ? std::to_string(needed) : std::string("beyond 64 bits")) +
                        "): " + reader.name);
  // A longer file is not this header's data either: float values under a 16-bit DataType, for
  // one, would be read as twice as many halves.
  if (available > needed)
    throw ReadFileError(std::string(dataFile_.kind) + " file holds " + std::to_string(available) +
                        " bytes, more than its header announces (" + std::to_string(needed) +
                        " bytes of " + (hasFloatData() ? "32-bit floats" : "16-bit values") +
                        "): " + reader.name);
  if (voxels > static_cast<uint64_t>(kMaxElementCount))
    throw ReadFileError("Volumes of " + std::to_string(voxels) +
                        " voxels are more than this program handles: " + reader.name);
  reader.volumes = NrOfVolumes.value();
  reader.slices = NrOfSlices.value();
  reader.plane = static_cast<std::size_t>(ResolutionX.value()) * ResolutionY.value();
  reader.valueBytes = static_cast<std::size_t>(valueBytes);
  return reader;
}

bool SeriesDocument::checkData() const {
  return openData().volumes > 0;
}

void SeriesDocument::loadData() {
  DataReader reader = openData();
  volumes.clear();
  if (reader.volumes == 0) return;
  std::ifstream& in = reader.in;

  std::vector<Volume<float>> loaded;
  loaded.reserve(static_cast<std::size_t>(reader.volumes));
  for (int v = 0; v < reader.volumes; ++v)
    loaded.emplace_back(ResolutionX.value(), ResolutionY.value(), reader.slices);

  for (Volume<float>& volume : loaded)
    prefault(volume.data(), static_cast<std::size_t>(volume.size()) * sizeof(float));

  // Planes in file order, several per transfer, each scattered into its volume and slice.
  const int nv = reader.volumes, nz = reader.slices;
  const std::size_t plane = reader.plane, valueBytes = reader.valueBytes;
  const std::size_t planeBytes = plane * valueBytes;
  const std::size_t planes = static_cast<std::size_t>(nv) * nz;
  if (valueBytes == 4 && planeBytes >= kDirectPlaneBytes) {
    // Float planes large enough go straight into their slices, without a staging copy.
    for (std::size_t p = 0; p < planes; ++p) {
      const auto [v, z] = planeAt(p, nv, nz);
      read_bytes(in, loaded[v].data() + static_cast<std::size_t>(z) * plane, planeBytes);
    }
    volumes = std::move(loaded);
    return;
  }
  const std::size_t perTransfer = std::max<std::size_t>(1, kTransferBytes / planeBytes);
  std::vector<char> buffer(std::min(perTransfer, planes) * planeBytes);
  for (std::size_t first = 0; first < planes; first += perTransfer) {
    const std::size_t count = std::min(perTransfer, planes - first);
    read_bytes(in, buffer.data(), count * planeBytes);
    for (std::size_t i = 0; i < count; ++i) {
      const auto [v, z] = planeAt(first + i, nv, nz);
      toFloats(buffer.data() + i * planeBytes, plane, valueBytes,
               loaded[v].data() + static_cast<std::size_t>(z) * plane);
    }
  }
  volumes = std::move(loaded);
}

std::pair<int, int> SeriesDocument::planeAt(std::size_t p, int nv, int nz) const {
  if (dataFile_.volumeMajor) return {static_cast<int>(p / nz), static_cast<int>(p % nz)};
  return {static_cast<int>(p % nv), static_cast<int>(p / nv)};
}

void SeriesDocument::checkVolumeDimensions() const {
  const int nx = ResolutionX.value(), ny = ResolutionY.value(), nz = NrOfSlices.value();
  for (std::size_t v = 0; v < volumes.size(); ++v) {
    const Volume<float>& volume = volumes[v];
    if (volume.nx() != nx || volume.ny() != ny || volume.nz() != nz)
      throw std::logic_error("Volume " + std::to_string(v) + " has " + std::to_string(volume.nx()) +
                             " x " + std::to_string(volume.ny()) + " x " +
                             std::to_string(volume.nz()) + " voxels where the header of " +
                             filename + " gives " + std::to_string(nx) + " x " +
                             std::to_string(ny) + " x " + std::to_string(nz));
  }
}

namespace {

constexpr const char* kWriteError = "error writing to binary file";

// Sends what a file's stream holds to the disk. On failure the file is given up: its commit
// cannot succeed after a failed flush, so it removes the temporary and keeps the system's reason.
bool flushed(zr::WholeFile& file) {
  if (file.ok() && std::fflush(file.stream()) == 0) return true;
  file.commit();
  return false;
}

// "error writing to binary file: <file>: <the system's reason>".
WriteFileError dataFailure(const zr::WholeFile& file) {
  return WriteFileError(std::string(kWriteError) + ": " + file.problem());
}

WriteFileError headerFailure(const zr::WholeFile& file) {
  return WriteFileError("Failed writing the header: " + file.problem());
}

void writeBytes(zr::WholeFile& file, const void* bytes, std::size_t count) {
  if (!file.write(bytes, count)) throw dataFailure(file);
}

// The plain file that stands under a name, kept under a second name while a new file takes its
// place, so that it can be put back. A link or a device is left as it is, and so is a file where
// the file system offers no second name; the second name goes when this does.
class FileBefore {
 public:
  explicit FileBefore(std::string name) : name_(std::move(name)) {
    struct stat status {};
    existed_ = ::lstat(name_.c_str(), &status) == 0;
    if (!existed_ || !S_ISREG(status.st_mode)) return;
    const std::filesystem::path path(name_);
    const std::string kept = (path.parent_path() / ("." + path.filename().string() + "." +
                                                    std::to_string(::getpid()) + ".before"))
                                 .string();
    if (::link(name_.c_str(), kept.c_str()) == 0) kept_ = kept;
  }
  ~FileBefore() {
    if (!kept_.empty()) ::unlink(kept_.c_str());
  }
  FileBefore(const FileBefore&) = delete;
  FileBefore& operator=(const FileBefore&) = delete;

  // The file before back under its name; a name that held none loses the new file.
  void restore() {
    if (!kept_.empty() && ::rename(kept_.c_str(), name_.c_str()) == 0)
      kept_.clear();
    else if (!existed_)
      ::unlink(name_.c_str());
  }

 private:
  std::string name_, kept_;
  bool existed_ = false;
};

// Gives the files of a series, written whole under temporary names, their own names: the data
// file, then the header. Every byte of both is written, and the room of either one updated in
// place reserved, before the first is placed, so a full disk leaves neither. Should the header still not take its name, the data file that stood there
// before is put back (a name that held none is emptied again): no header or data is left beside
// a part of another series.
void placeSeries(zr::WholeFile& header, zr::WholeFile* data) {
  if (!flushed(header)) throw headerFailure(header);
  if (data != nullptr) {
    if (!flushed(*data)) throw dataFailure(*data);
    if (!header.makeRoom()) throw headerFailure(header);
    if (!data->makeRoom()) throw dataFailure(*data);
    FileBefore before(data->target());
    if (!data->commit()) throw dataFailure(*data);
    if (!header.commit()) {
      before.restore();
      throw headerFailure(header);
    }
    return;
  }
  if (!header.commit()) throw headerFailure(header);
}

}  // namespace

void SeriesDocument::Save() {
  if (!volumes.empty()) {
    requireDataKeys<WriteFileError>();
    checkVolumeDimensions();
    NrOfVolumes.updateValue(static_cast<int>(volumes.size()));
  }
  zr::WholeFile header(filename);
  writeHeader(header);
  if (volumes.empty()) {
    placeSeries(header, nullptr);
    return;
  }
  zr::WholeFile data(dataFileName());
  writeData(data);
  placeSeries(header, &data);
}

void SeriesDocument::writeHeader(zr::WholeFile& file) const {
  if (!file.ok()) throw WriteFileError("Cannot Create file: " + file.problem());
  std::ostringstream text;
  PrintTo(text);
  // On the disk at once: a folder too full even for the header is found before any data is
  // read or written.
  if (!file.write(text.str()) || !flushed(file)) throw headerFailure(file);
}

void SeriesDocument::writeData(zr::WholeFile& out) const {
  if (!out.ok()) throw WriteFileError(dataFile_.openForWriting + out.problem());
  const std::size_t valueBytes = hasFloatData() ? 4 : 2;
  const int nv = static_cast<int>(volumes.size()), nz = NrOfSlices.value();
  const std::size_t plane = static_cast<std::size_t>(ResolutionX.value()) * ResolutionY.value();
  const std::size_t planeBytes = plane * valueBytes;
  const std::size_t planes = nz > 0 ? static_cast<std::size_t>(nv) * nz : 0;
  if (planeBytes == 0 || planes == 0) return;
  const bool direct = valueBytes == 4 && planeBytes >= kDirectPlaneBytes;
  for (std::size_t p = 0; direct && p < planes; ++p) {
    const auto [v, z] = planeAt(p, nv, nz);
    writeBytes(out, volumes[v].data() + static_cast<std::size_t>(z) * plane, planeBytes);
  }
  const std::size_t perTransfer = std::max<std::size_t>(1, kTransferBytes / planeBytes);
  std::vector<char> buffer(direct ? 0 : std::min(perTransfer, planes) * planeBytes);
  for (std::size_t first = 0; !direct && first < planes; first += perTransfer) {
    const std::size_t count = std::min(perTransfer, planes - first);
    for (std::size_t i = 0; i < count; ++i) {
      const auto [v, z] = planeAt(first + i, nv, nz);
      fromFloats(volumes[v].data() + static_cast<std::size_t>(z) * plane, plane, valueBytes,
                 buffer.data() + i * planeBytes);
    }
    writeBytes(out, buffer.data(), count * planeBytes);
  }
}

void SeriesDocument::SaveAs(const std::string& newName) {
  if (volumes.empty()) loadData();
  filename = newName;
  Prefix.updateValue(removeExtension(getFileName(newName)));
  Save();
}

std::string SeriesDocument::savedDataFileName(const std::string& newName) const {
  // The new name's folder and the Prefix SaveAs gives it.
  return getPath(newName) + removeExtension(getFileName(newName)) + dataFile_.extension;
}

bool SeriesDocument::writesOverItsData(const std::string& newName) const {
  std::error_code ignored;
  return std::filesystem::equivalent(dataFileName(), savedDataFileName(newName), ignored);
}

void SeriesDocument::SaveAs(const std::string& newName, const PlaneTransform& transform,
                            std::size_t blockBytes) {
  if (!volumes.empty() || writesOverItsData(newName)) {
    // Loaded, or about to be overwritten: the planes are transformed in memory, in file order.
    if (volumes.empty()) loadData();
    if (!volumes.empty()) checkVolumeDimensions();
    const int nv = static_cast<int>(volumes.size()), nz = NrOfSlices.value();
    const std::size_t size = static_cast<std::size_t>(ResolutionX.value()) * ResolutionY.value();
    std::vector<float> plane(nv > 0 ? size : 0);
    for (std::size_t p = 0; p < static_cast<std::size_t>(nv) * nz; ++p) {
      const auto [v, z] = planeAt(p, nv, nz);
      float* slice = volumes[v].data() + static_cast<std::size_t>(z) * size;
      transform(z, slice, plane.data());
      std::copy(plane.begin(), plane.end(), slice);
    }
    SaveAs(newName);
    return;
  }
  DataReader reader = openData();
  filename = newName;
  Prefix.updateValue(removeExtension(getFileName(newName)));
  zr::WholeFile header(filename);
  writeHeader(header);
  if (reader.volumes == 0) {
    placeSeries(header, nullptr);
    return;
  }

  // A read or write that fails on the way leaves no part of the copy: the two files are
  // given up with `header` and `out`.
  zr::WholeFile out(dataFileName());
  if (!out.ok()) throw WriteFileError(dataFile_.openForWriting + out.problem());
  const int nv = reader.volumes, nz = reader.slices;
  const std::size_t plane = reader.plane, valueBytes = reader.valueBytes;
  const std::size_t planeBytes = plane * valueBytes;
  const std::size_t planes = static_cast<std::size_t>(nv) * nz;
  const std::size_t perTransfer =
      std::min(planes, std::max<std::size_t>(1, blockBytes / planeBytes));
  // Float data are read and written where they are transformed; 16-bit data pass through bytes.
  std::vector<float> values(perTransfer * plane), transformed(perTransfer * plane);
  std::vector<char> bytes(valueBytes == 4 ? 0 : perTransfer * planeBytes);
  for (std::size_t first = 0; first < planes; first += perTransfer) {
    const std::size_t count = std::min(perTransfer, planes - first);
    if (valueBytes == 4) {
      read_bytes(reader.in, values.data(), count * planeBytes);
    } else {
      read_bytes(reader.in, bytes.data(), count * planeBytes);
      toFloats(bytes.data(), count * plane, valueBytes, values.data());
    }
    for (std::size_t i = 0; i < count; ++i)
      transform(planeAt(first + i, nv, nz).second, values.data() + i * plane,
                transformed.data() + i * plane);
    if (valueBytes == 4) {
      writeBytes(out, transformed.data(), count * planeBytes);
    } else {
      fromFloats(transformed.data(), count * plane, valueBytes, bytes.data());
      writeBytes(out, bytes.data(), count * planeBytes);
    }
  }
  placeSeries(header, &out);
}
