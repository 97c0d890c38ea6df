// The toolbox's FMR routines: its text writer with a float STC file, its savers into the
// current document, the second-STC reader, probes, conversions and summaries.
#include "fmrroutines.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "displayfuncs.h"
#include "fieldmaptext.h"
#include "fmrtokens.h"
#include "helpertools.h"
#include "zr/host_api.h"
#include "zr/whole_file.h"

namespace morvane {
namespace {

constexpr const char* kNoFMR = "No FMR available in current workspace";
constexpr const char* kHostFailure = "Error while retrieving FMR data";
// The longest name handed to the host for a save.
constexpr std::size_t kMaxSaveName = 300;

// Values in one volume. The first factor is widened to 64 bits before multiplying, so the whole
// product is taken in 64 bits, e.g. 256 * 256 * 64 = 4194304.
std::int64_t perVolume(const FMR_Header& header) {
  return std::int64_t{header.ResolutionX} * header.ResolutionY * header.NrOfSlices;
}

// Converts by truncating toward zero and clamping to the unsigned 16-bit range: NaN and anything
// at or below 0 give 0, 3.9 gives 3, and 70000.0 gives 65535. The float and double savers apply it
// after any rescaling.
unsigned short tounsigned16(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  const double whole = std::trunc(value);
  return whole >= 65535.0 ? 65535 : static_cast<unsigned short>(whole);
}

// The header text, key by key as the other FMR readers expect it.
std::string fmrheadertext(const FMR_Header& header, const FMR_ScannerPosition_Header& position,
                          const std::string& prefix, const std::string& source) {
  std::ostringstream out;
  // The classic locale keeps the decimal point as '.' and writes integers without grouping
  // separators, whatever the process locale is, so every number in the header parses the same way.
  out.imbue(std::locale::classic());
  out << "\n";
  // FileVersion is always 6, and the data is declared as DataType 2 in storage format 2, the float
  // layout that writezr2fmr's STC file has. The skipped-volume count and the verified flags are
  // written as 0.
  out << "FileVersion:\t\t\t\t\t  " << 6 << "\n";
  out << "NrOfVolumes:\t\t\t\t\t  " << header.NrOfVolumes << "\n";
  out << "NrOfSlices:\t\t\t\t\t  " << header.NrOfSlices << "\n";
  out << "NrOfSkippedVolumes:\t\t\t  " << 0 << "\n";
  // The prefix is written between double quotes, so a prefix containing blanks stays one value for
  // a reader that takes quoted tokens whole.
  out << "Prefix:\t\t\t\t\t  \t  \"" << prefix << "\"\n";
  out << "DataStorageFormat:             2\n";
  out << "DataType:                      2\n";
  // The header record holds TR and InterSliceTime in whole milliseconds already.
  out << "TR:\t\t\t\t\t\t\t  " << header.TR << "\n";
  out << "InterSliceTime:\t\t\t\t  " << header.InterSliceTime << "\n";
  out << "TimeResolutionVerified:\t\t  " << 0 << "\n";
  out << "TE:\t\t\t\t\t\t\t  " << header.TE << "\n";
  out << "SliceAcquisitionOrder:\t\t  " << 5 << "\n";
  out << "SliceAcquisitionOrderVerified: " << 0 << "\n";
  out << "ResolutionX:\t\t\t\t\t  " << header.ResolutionX << "\n";
  out << "ResolutionY:\t\t\t\t\t  " << header.ResolutionY << "\n";
  out << "LoadAMRFile:\t\t\t\t\t  \"<none>\"\n";
  out << "ShowAMRFile:\t\t\t\t\t  " << 0 << "\n";
  out << "ImageIndex:\t\t\t\t\t  " << 0 << "\n";
  out << "LayoutNColumns:\t\t\t\t  " << 5 << "\n";
  out << "LayoutNRows:              \t  " << 5 << "\n";
  out << "LayoutZoomLevel:          \t  " << 5 << "\n";
  out << "SegmentSize:              \t  " << 2 << "\n";
  out << "SegmentOffset:            \t  " << 0 << "\n";
  out << "NrOfLinkedProtocols:      \t  " << 1 << "\n";
  out << "ProtocolFile: \t              \"<none>\"\n";
  out << "InplaneResolutionX:    \t      " << header.InplaneResolutionX << "\n";
  out << "InplaneResolutionY:       \t  " << header.InplaneResolutionY << "\n";
  out << "SliceThickness:           \t  " << header.SliceThickness << "\n";
  out << "SliceGap:                 \t  " << 0.0f << "\n";
  out << "VoxelResolutionVerified:  \t  " << header.VoxelResolutionVerified << "\n";
  out << "\n\nPositionInformationFromImageHeaders\n\n";
  out << "PosInfosVerified: " << position.PosInfosVerified << "\n";
  out << "CoordinateSystem: " << position.CoordinateSystem << "\n";
  // The twelve float position fields are held as key/value pairs so each is written the same way.
  // Each key carries its own padding.
  const std::pair<const char*, float> floats[] = {{"Slice1CenterX:    ", position.Slice1CenterX},
                                                  {"Slice1CenterY:    ", position.Slice1CenterY},
                                                  {"Slice1CenterZ:    ", position.Slice1CenterZ},
                                                  {"SliceNCenterX:    ", position.SliceNCenterX},
                                                  {"SliceNCenterY:    ", position.SliceNCenterY},
                                                  {"SliceNCenterZ:    ", position.SliceNCenterZ},
                                                  {"RowDirX:          ", position.RowDirX},
                                                  {"RowDirY:          ", position.RowDirY},
                                                  {"RowDirZ:          ", position.RowDirZ},
                                                  {"ColDirX:          ", position.ColDirX},
                                                  {"ColDirY:          ", position.ColDirY},
                                                  {"ColDirZ:          ", position.ColDirZ}};
  for (const auto& [key, value] : floats) out << key << value << "\n";
  out << "NRows:            " << position.NRows << "\n";
  out << "NCols:            " << position.NCols << "\n";
  out << "FoVRows:          " << position.FoVRows << "\n";
  out << "FoVCols:          " << position.FoVCols << "\n";
  out << "SliceThickness    " << position.SliceThickness << "\n";
  out << "GapThickness      " << position.GapThickness << "\n";
  out << "\n\nNrOfPastSpatialTransformations: " << 0 << "\n";
  out << "\n\nRadiologicalConvention: YES\n";
  out << "\n\nFirstDataSourceFile: \"" << source << "\"\n";
  return out.str();
}

// The image as float STC data: for each slice, each volume, each row, each column. Written whole
// or not at all; "" when done, else the file and the system's reason.
std::string writefloatstc(const datahandler<double>& image, const std::string& path) {
  // The loops stop at the first failed write. commit() is still called afterwards, and its result
  // alone decides between "" and problem().
  zr::WholeFile file(path);
  // One row buffer of nx floats is reused for every row.
  std::vector<float> row(static_cast<std::size_t>(image.nx));
  bool written = file.ok();
  for (std::int64_t z = 0; z < image.nz && written; ++z)
    for (std::int64_t t = 0; t < image.nt && written; ++t)
      for (std::int64_t y = 0; y < image.ny && written; ++y) {
        // The image is laid out with x fastest, then y, then z, then t, so volume t, slice z, row
        // y starts at ((t*nz + z)*ny + y)*nx. For example nx=64, ny=64, nz=30, t=1, z=2, y=5 gives
        // ((30+2)*64+5)*64 = 131392.
        const double* values = image.data + ((t * image.nz + z) * image.ny + y) * image.nx;
        std::transform(values, values + image.nx, row.begin(),
                       [](double v) { return static_cast<float>(v); });
        written = file.write(row.data(), sizeof(float) * row.size());
      }
  return file.commit() ? std::string() : file.problem();
}

// The current FMR's header; shows the message when there is none.
bool currentfmrheader(FMR_Header& header) {
  // A result below 1 means the host has no current FMR. The callers then return false without
  // using the header.
  if (zrGetHeaderOfCurrentFMR(&header) >= 1) return true;
  zrMessageBox(kNoFMR);
  return false;
}

// The name the host saves under, or "" (logged) when there is nothing to save under it.
template <typename T>
std::string savetarget(const datahandler<T>* image, const char* name) {
  // A null image, null data, or a null or empty name each give an empty target, which every caller
  // treats as failure.
  if (image == nullptr || image->data == nullptr || name == nullptr || *name == '\0') {
    zrLogText("No image or no name to save in the FMR.");
    return {};
  }
  std::string target = fmrsavename(name);
  // The length limit applies to the name the host will receive, after fmrsavename has made it, not
  // to the caller's name.
  if (target.size() > kMaxSaveName) {
    zrLogText(
        formattext("The name %s is too long to save (at most 300 characters).", target.c_str())
            .c_str());
    return {};
  }
  return target;
}

// Has the host save the current document under target, the STC named by target's own base so
// that saves into one folder never share an STC file.
bool savecurrentfmr(const std::string& target) {
  // The STC name passed to the host is the target's base name. zrUpdateActiveWindow runs whether
  // or not the save succeeded, and only a positive host result counts as saved.
  const std::string base = helperTools::getbasename(target, true, false);
  const int saved = zrSaveFMRAndSTC(target.c_str(), base.c_str());
  zrUpdateActiveWindow();
  return saved > 0;
}

// Copies the values volume by volume into the document's arrays, converted by `store`.
template <typename Cell, typename Value, typename Store>
void storevolumes(Cell** volumes, const Value* values, std::int64_t volumeCount, std::int64_t count,
                  Store store) {
  // Problems are thrown rather than returned, so the callers' single catch(...) handles a missing
  // list and a missing volume alike. Volumes before a failing one have already been overwritten by
  // then.
  if (volumes == nullptr) throw std::runtime_error("no data arrays");
  for (std::int64_t t = 0; t < volumeCount; ++t) {
    if (volumes[t] == nullptr) throw std::runtime_error("no volume array");
    // Value t*count+i is read from volume t of the source, so the source must hold
    // volumeCount*count values. store converts each value to the cell type.
    for (std::int64_t i = 0; i < count; ++i) volumes[t][i] = store(values[t * count + i]);
  }
}

// Visits every 16-bit value of every volume of the record's document.
template <typename Visit>
void each16bitvalue(const fmrfile* record, Visit visit) {
  // With no record or no 16-bit arrays nothing is visited, so any running extremes keep their
  // starting values.
  if (record == nullptr || record->data16 == nullptr) return;
  const std::int64_t count = perVolume(record->header);
  for (std::int64_t v = 0; v < record->header.NrOfVolumes; ++v) {
    const short* volume = record->data16[v];
    // A missing volume array is skipped; the walk continues with the next volume.
    if (volume == nullptr) continue;
    for (std::int64_t i = 0; i < count; ++i) visit(volume[i]);
  }
}

// Both extremes start at 0. A record with only positive values therefore reports minimum 0, and
// one with only negative values reports maximum 0.
struct extremes16 {
  int maximum = 0;
  int minimum = 0;
};

extremes16 extremesof16bit(const fmrfile* record) {
  extremes16 e;
  each16bitvalue(record, [&](short v) {
    e.maximum = std::max<int>(e.maximum, v);
    e.minimum = std::min<int>(e.minimum, v);
  });
  return e;
}

// Because minimum never exceeds 0, maximum + |minimum| equals maximum - minimum: maximum 1200 and
// minimum -300 give a range of 1500.
std::string valuestext(const extremes16& e) {
  // The range is taken in full integers: the 16-bit extremes' span does not fit 16 bits.
  return formattext("Intensity values of data:\n\tMaximum: %d\n\tMinimum: %d\n\tRange: %d",
                    e.maximum, e.minimum, e.maximum + std::abs(e.minimum));
}

// Builds valuecount values of type T from one of the record's two 16-bit sources; a negative count
// gives an empty array. make_unique value-initialises, so positions not filled below stay 0. The
// contiguous source is copied up to the shorter of the count and its own length.
template <typename T>
std::unique_ptr<T[]> fmr16values(const fmrfile* record, bool contiguous) {
  if (record == nullptr) return nullptr;
  const std::int64_t count = std::max<std::int64_t>(record->valuecount, 0);
  auto out = std::make_unique<T[]>(static_cast<std::size_t>(count));
  if (contiguous) {
    const std::int64_t n = std::min<std::int64_t>(count, std::ssize(record->contiguous));
    for (std::int64_t i = 0; i < n; ++i) out[i] = record->contiguous[static_cast<std::size_t>(i)];
    return out;
  }
  // Volume v fills positions from v*volumeSize onward. Each write is bounded by count, so a header
  // larger than valuecount cannot write past the array. A null volume array gives zeros, and null
  // data16 leaves every value 0.
  const std::int64_t volumeSize = perVolume(record->header);
  for (std::int64_t v = 0; record->data16 && v < record->header.NrOfVolumes; ++v) {
    const short* volume = record->data16[v];
    for (std::int64_t k = 0; k < volumeSize && v * volumeSize + k < count; ++k)
      out[v * volumeSize + k] = volume ? volume[k] : 0;
  }
  return out;
}

}  // namespace

// The current document's header supplies the shape check and every header value. The image
// supplies only the STC values and the source name.
bool writezr2fmr(datahandler<double>* image, const char* name) {
  FMR_Header header{};
  if (!currentfmrheader(header)) return false;
  if (image == nullptr || image->data == nullptr || name == nullptr || *name == '\0') {
    zrLogText("No image or no name to write as FMR.");
    return false;
  }
  if (!fitsfmrshape(header, image->nx, image->ny, image->nz, image->nt, image->nvox)) return false;
  const std::string textPath = name;
  const std::string stcPath = replaceextension(textPath, ".stc");
  // When the STC name equals the header name, writing both would leave a single file, so neither
  // is written.
  if (stcPath == textPath) {
    zrLogText(formattext("The FMR name %s is its own STC name: nothing is written.", name).c_str());
    return false;
  }

  zrLogText("Write FMR header...");
  // ok records a header failure but does not stop the STC write, so the result is false if either
  // write failed.
  bool ok = true;
  // Each file whole or not at all: a failure leaves the file of that name as it was.
  zr::WholeFile text(textPath);
  if (!text.ok()) {
    zrMessageBox("Unable to create new file, please consult the manual.");
    zrLogText(text.problem().c_str());
    ok = false;
  } else {
    FMR_ScannerPosition_Header position{};
    // When the host has no scanner-position header, every position field is written as zero.
    if (zrGetScannerPositionHeaderOfCurrentFMR(&position) < 1) position = {};
    text.write(fmrheadertext(header, position, helperTools::getbasename(textPath, true, false),
                             image->name.str()));
    if (!text.commit()) {
      zrLogText("An error occurred while writing FMR/STC data.");
      zrLogText(text.problem().c_str());
      ok = false;
    }
  }

  zrLogText("Write FMR data...");
  // Only a float document (DataType 2) gets an STC file here. Any other type returns right after
  // the header, with the header write's result.
  if (header.DataType != 2) return ok;
  const std::string problem = writefloatstc(*image, stcPath);
  if (!problem.empty()) {
    zrLogText("An error occurred while writing FMR/STC data.");
    zrLogText(problem.c_str());
    return false;
  }
  return ok;
}

// The header is taken first so that the shape check has something to compare against. The type
// check runs before any host array is touched.
bool saveaszr2fmr(datahandler<float>* image, const char* name) {
  FMR_Header header{};
  if (!currentfmrheader(header)) return false;
  const std::string target = savetarget(image, name);
  if (target.empty()) return false;
  if (!fitsfmrshape(header, image->nx, image->ny, image->nz, image->nt, image->nvox)) return false;
  if (header.DataType != 1 && header.DataType != 2) {
    zrLogText("Datatype not recognized. New data could not be saved in FMR.");
    return false;
  }
  // count comes from the document header, not from the image, and it is the per-volume stride into
  // both the image and the host's arrays.
  const std::int64_t count = perVolume(header);
  try {
    if (header.DataType == 2) {
      storevolumes(zrGetSTCFloatDataOfCurrentFMR(), image->data, image->nt, count,
                   [](float v) { return v; });
    } else {
      const float* values = image->data;
      std::vector<float> rescaled;
      // When rescalefor16bit returns true, the rescaled copy is stored instead of the image's own
      // values. That copy lives in this block, so it outlasts the storevolumes call.
      if (rescalefor16bit(*image, rescaled)) values = rescaled.data();
      storevolumes(zrGetSTCIntDataOfCurrentFMR(), values, image->nt, count,
                   [](float v) { return to16bit(v); });
    }
  } catch (...) {
    zrLogText(kHostFailure);
    return false;
  }
  // The host save runs only after every volume has been stored; a throw skips it.
  return savecurrentfmr(target);
}

// The host's volume arrays are untyped, and the header's DataType decides whether they are treated
// as short or float arrays. They are fetched before the type is checked.
bool saveasfmr(datahandler<unsigned short>* image, const char* name) {
  FMR_Header header{};
  if (!currentfmrheader(header)) return false;
  const std::string target = savetarget(image, name);
  if (target.empty()) return false;
  if (!fitsfmrshape(header, image->nx, image->ny, image->nz, image->nt, image->nvox)) return false;
  const std::int64_t count = perVolume(header);
  try {
    void** volumes = zrGetSTCDataOfCurrentFMR();
    // For a 16-bit document values are capped, not wrapped: 40000 is stored as 32767, while 1200
    // stays 1200.
    if (header.DataType == 1) {
      // A signed 16-bit document holds at most 32767.
      storevolumes(reinterpret_cast<short**>(volumes), image->data, image->nt, count,
                   [](unsigned short v) { return static_cast<short>(std::min<int>(v, 32767)); });
    } else if (header.DataType == 2) {
      // A float document's arrays hold floats: the values are stored as such.
      storevolumes(reinterpret_cast<float**>(volumes), image->data, image->nt, count,
                   [](unsigned short v) { return static_cast<float>(v); });
    } else {
      zrLogText("Datatype not recognized. New data could not be saved in FMR.");
      return false;
    }
  } catch (...) {
    zrLogText(kHostFailure);
    return false;
  }
  return savecurrentfmr(target);
}

namespace {

// An unsigned 16-bit container of the image's shape, name and first three voxel sizes.
template <typename T>
datahandler<unsigned short> unsignedcopy(const datahandler<T>& image) {
  // Copies the shape, value count, name and status, sets 2 bytes per value and zeroes the fourth
  // voxel size. When the source has no data, allocatedata is asked for 0 values.
  datahandler<unsigned short> out;
  out.nx = image.nx;
  out.ny = image.ny;
  out.nz = image.nz;
  out.nt = image.nt;
  out.nvox = image.nvox;
  out.bytespervalue = 2;
  for (int i = 0; i < 3; ++i) out.voxelsize[i] = image.voxelsize[i];
  out.voxelsize[3] = 0.0f;
  out.name = image.name;
  out.status = image.status;
  out.allocatedata(image.data ? image.nvox : 0);
  return out;
}

}  // namespace

bool saveasfmr(datahandler<double>* image, const char* name) {
  // A null image is passed on as a null unsigned container, so the no-FMR message and the
  // savetarget log come from the unsigned form.
  if (image == nullptr) return saveasfmr(static_cast<datahandler<unsigned short>*>(nullptr), name);
  datahandler<unsigned short> words = unsignedcopy(*image);
  if (image->data != nullptr) {
    const double* values = image->data;
    std::vector<double> rescaled;
    // After any rescaling, values are truncated into words: 123.7 becomes 123 and -5 becomes 0.
    if (rescalefor16bit(*image, rescaled)) values = rescaled.data();
    std::transform(values, values + image->nvox, words.data, tounsigned16);
  }
  return saveasfmr(&words, name);
}

bool saveasfmr(datahandler<float>* image, const char* name) {
  if (image == nullptr) return saveasfmr(static_cast<datahandler<unsigned short>*>(nullptr), name);
  datahandler<unsigned short> words = unsignedcopy(*image);
  if (image->data != nullptr) {
    float largest = 0.0f;
    // The largest value is searched from 0, so all-negative data counts as largest 0 and goes
    // through tounsigned16, giving zeros.
    for (std::int64_t i = 0; i < image->nvox; ++i) largest = std::max(largest, image->data[i]);
    // The threshold is strict: a largest value of exactly 16384 is truncated directly, not
    // rescaled.
    if (largest > 16384.0f)
      words.castfloat2native(image->data, 0.0f, 16384.0f);
    else
      std::transform(image->data, image->data + image->nvox, words.data, tounsigned16);
  }
  return saveasfmr(&words, name);
}

// The path is ignored and the record is default-constructed.
std::unique_ptr<fmrfile> readfmr(const char*) {
  return std::make_unique<fmrfile>();
}

bool readstc(const char* path, fmrfile* record) {
  // A count no file could hold is refused before its size is computed.
  if (record == nullptr || path == nullptr || record->valuecount < 0 ||
      record->valuecount > (std::int64_t{1} << 60))
    return false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  // Below file version 5, 4 bytes (two 16-bit values) are skipped, and needed counts them. For
  // example 1000 values at version 4 need 4 + 2000 = 2004 bytes.
  const std::uint64_t skip = record->fileversion < 5 ? 4 : 0;
  const std::uint64_t needed = skip + 2 * static_cast<std::uint64_t>(record->valuecount);
  struct stat info {};
  // A file larger than needed is accepted; only the first valuecount values after the skip are
  // read.
  bool ok = fstat(fileno(file), &info) == 0 && static_cast<std::uint64_t>(info.st_size) >= needed;
  // The size is known to cover the values before anything is allocated for them.
  if (ok) ok = std::fseek(file, static_cast<long>(skip), SEEK_SET) == 0;
  if (ok) {
    try {
      // The vector replaces record->contiguous only after a full read. A short read or a failed
      // allocation leaves the record's previous values in place.
      std::vector<short> values(static_cast<std::size_t>(record->valuecount));
      ok = std::fread(values.data(), sizeof(short), values.size(), file) == values.size();
      if (ok) record->contiguous = std::move(values);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  // Once the file is open, it is closed on every path.
  std::fclose(file);
  return ok;
}

std::unique_ptr<double[]> get2ndstcgui(const fmrfile* record, const char* prompt) {
  if (record == nullptr) return nullptr;
  // A null prompt is shown, and passed on, as an empty string.
  zrMessageBox(prompt ? prompt : "");
  const std::string filter = helperTools::getFileExtension(23, true);
  int answer = 0;
  const std::string path =
      displayFuncs::openfilename(prompt ? prompt : "", filter.c_str(), &answer);
  // An answer below 1 or an empty path counts as cancelled and gives null, whereas a failed read
  // below gives zeros.
  if (answer < 1 || path.empty()) {
    zrLogText("Reading 2nd *.stc file was not successful.");
    return nullptr;
  }
  // The second record copies only the shape and the value count. Version 5 makes readstc read from
  // offset 0 with nothing skipped.
  fmrfile second;
  second.fileversion = 5;
  second.header.NrOfVolumes = record->header.NrOfVolumes;
  second.header.ResolutionX = record->header.ResolutionX;
  second.header.ResolutionY = record->header.ResolutionY;
  second.header.NrOfSlices = record->header.NrOfSlices;
  second.valuecount = record->valuecount;
  zrLogText("Reading 2nd *.stc file...");
  if (readstc(path.c_str(), &second)) return fmr2double(&second, true);
  zrLogText("Could not read 2nd *.stc file. Initializing data to 0...");
  zrLogText("Reading 2nd *.stc file was not successful.");
  // A failed read still gives valuecount zeros, so the caller gets an array of the expected
  // length; a negative count gives an empty array.
  return std::make_unique<double[]>(
      static_cast<std::size_t>(std::max<std::int64_t>(0, record->valuecount)));
}

// Only the opening tokens are checked. A first token starting with N or n gives 1. One starting
// with F or f needs the next token to be a whole integer, returned as it stands, so "FileVersion:
// 6" gives 6. Anything else, an unopened file or a bad number logs a message and gives 0.
int getfmrversion(const char* path) {
  TokenReader reader(path);
  std::string key;
  int version = 0;
  if (reader.open() && reader.word(key)) {
    // A header that starts with NrOfVolumes is of version 1, whatever follows.
    if (key[0] == 'N' || key[0] == 'n') return 1;
    if ((key[0] == 'F' || key[0] == 'f') && reader.integer(version)) return version;
  }
  zrLogText("Attempt to check FMR file version unsuccessful.");
  return 0;
}

// Only a regular file reports its size. A directory or other non-regular file opened this way
// gives 0, the same as a missing file.
std::uint64_t getfilesize(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 0;
  struct stat info {};
  const bool known = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  std::fclose(file);
  return known ? static_cast<std::uint64_t>(info.st_size) : 0;
}

bool equalfilesize(const char* first, const char* second) {
  // Two files that both give 0, such as two missing files, compare as equal.
  return getfilesize(first) == getfilesize(second);
}

int guessfmrversion(const char* path, std::int64_t nvalues) {
  // Compares the file's count of 16-bit words with nvalues. For example 2004 bytes with nvalues
  // 1000 gives 1002 words, more than 1000, so 4; exactly 2000 bytes gives 5. A negative nvalues
  // always gives 4.
  const std::uint64_t words = getfilesize(path) / 2;
  return nvalues < 0 || words > static_cast<std::uint64_t>(nvalues) ? 4 : 5;
}

std::unique_ptr<float[]> fmr2float(const fmrfile* record, bool contiguous) {
  return fmr16values<float>(record, contiguous);
}

std::unique_ptr<double[]> fmr2double(const fmrfile* record, bool contiguous) {
  return fmr16values<double>(record, contiguous);
}

std::unique_ptr<datahandler<float>> getcurrentfmr2fext_gui(const char* prompt) {
  auto image = std::make_unique<datahandler<float>>();
  fmrfile record;
  // When no record can be taken, the container stays empty and is only marked unreadable.
  if (!takechosenfmr(prompt, &record)) {
    image->status = STATUS_UNREADABLE;
    return image;
  }
  // A float document gives its float values, a 16-bit one its words.
  const auto values = fmrzr2double(&record, false);
  auto floats = std::make_unique<float[]>(static_cast<std::size_t>(record.valuecount));
  std::transform(values.get(), values.get() + record.valuecount, floats.get(),
                 [](double v) { return static_cast<float>(v); });
  // The container takes ownership of the floats before its shape is set from the record's header.
  image->adoptdata(std::move(floats));
  setfmrshape(record.header, image.get());
  return image;
}

// Takes the document's values through to16bit, while displayfmrvalues and the getters below read
// the 16-bit arrays, so the two kinds can report different extremes.
std::string getfmrvalues(const fmrfile* record) {
  extremes16 e;
  if (record != nullptr) {
    const auto values = fmrzr2double(record, false);
    for (std::int64_t i = 0; i < record->valuecount; ++i) {
      const short v = to16bit(values[i]);
      e.maximum = std::max<int>(e.maximum, v);
      e.minimum = std::min<int>(e.minimum, v);
    }
  }
  return valuestext(e);
}

void displayfmrvalues(const fmrfile* record) {
  zrLogText(valuestext(extremesof16bit(record)).c_str());
}

short getfmrmax(const fmrfile* record) {
  return static_cast<short>(extremesof16bit(record).maximum);
}

short getfmrmin(const fmrfile* record) {
  return static_cast<short>(extremesof16bit(record).minimum);
}

// Uses integer division, and since minimum is at most 0 the result is half the range: 1200 and
// -300 give 750.
short getfmrmid(const fmrfile* record) {
  const extremes16 e = extremesof16bit(record);
  return static_cast<short>((e.maximum + std::abs(e.minimum)) / 2);
}

// The search starts at 0, so all-negative values give 0.
double getfmrzrmax(const fmrfile* record) {
  if (record == nullptr) return 0.0;
  const auto values = fmrzr2double(record, false);
  double largest = 0.0;
  for (std::int64_t i = 0; i < record->valuecount; ++i) largest = std::max(largest, values[i]);
  return largest;
}

}  // namespace morvane
