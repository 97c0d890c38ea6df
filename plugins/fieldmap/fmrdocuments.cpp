// FMR documents of the host: choosing one from the workspace, taking its values as doubles,
// probing an FMR text header on disk, and storing a result into the current document and
// saving it through the host.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "displayfuncs.h"
#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "helpertools.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

// The longest name handed to the host for a save.
constexpr std::size_t kMaxSaveName = 300;

std::int64_t valuesPerVolume(const FMR_Header& header) {
  // The first factor is widened to 64 bits before the multiply, so the product is never formed in
  // int.
  return std::int64_t{header.ResolutionX} * header.ResolutionY * header.NrOfSlices;
}

// Whitespace-separated tokens of a text file, each at most kMaxToken characters: a longer one
// (a binary file, a garbled header) ends the reading.
class TokenReader {
 public:
  // A null path or a failed fopen leaves file_ null. word reads file_ unchecked, so callers must
  // test open() first.
  explicit TokenReader(const char* path) : file_(path ? std::fopen(path, "r") : nullptr) {}
  ~TokenReader() {
    if (file_) std::fclose(file_);
  }
  TokenReader(const TokenReader&) = delete;
  TokenReader& operator=(const TokenReader&) = delete;
  bool open() const { return file_ != nullptr; }

  // Leading whitespace is skipped, and the whitespace that ends a token is consumed. Tokens of up
  // to 1024 characters succeed; a 1025th non-space character returns false. End of file before any
  // character also returns false.
  bool word(std::string& token) {
    token.clear();
    int c = std::fgetc(file_);
    while (c != EOF && std::isspace(c)) c = std::fgetc(file_);
    while (c != EOF && !std::isspace(c)) {
      if (token.size() == kMaxToken) return false;
      token.push_back(static_cast<char>(c));
      c = std::fgetc(file_);
    }
    return !token.empty();
  }
  // A key and the whole decimal integer after it.
  bool pair(std::string& key, int& value) {
    std::string number;
    if (!word(key) || !word(number)) return false;
    const char* end = number.data() + number.size();
    // from_chars must consume the whole token: "12abc" stops at 'a' and fails, and "+5" fails
    // because a leading '+' is not accepted.
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    return error == std::errc() && stop == end;
  }
  // Keys are discarded, and last ends with the value of the final pair read. Reading stops at the
  // first pair that fails.
  bool pairs(int count, int& last) {
    std::string key;
    for (int i = 0; i < count; ++i)
      if (!pair(key, last)) return false;
    return true;
  }
  // The value is read as text only, such as the Prefix entry.
  bool textpair() {
    std::string key, value;
    return word(key) && word(value);
  }

 private:
  static constexpr std::size_t kMaxToken = 1024;
  std::FILE* file_;
};

// Examples: -3.7 gives -3, 40000.2 gives 32767 and -40000 gives -32768.
short to16bit(double value) {
  // Truncated toward zero, saturated to the 16-bit range, NaN stored as 0.
  if (std::isnan(value)) return 0;
  const double whole = std::trunc(value);
  if (whole <= -32768.0) return -32768;
  if (whole >= 32767.0) return 32767;
  return static_cast<short>(whole);
}

}  // namespace

// Each document in turn is made current to read its id and header. On success the last document
// scanned stays current, so the caller must make the chosen id current itself.
int selectfmrfromcurrentdocs(const char* prompt) {
  zrLogText("Collecting names of open projects...");
  const int before = zrGetIDOfCurrentDocument();
  std::map<int, std::string> fmrs;  // by id; a later document of the same id replaces one
  const int documents = zrGetNumberOfDocsInWorkspace();
  for (int i = 0; i < documents; ++i) {
    const int type = zrGetDocumentType(i);
    zrSetAsCurrentDocument(i);
    const int id = zrGetIDOfCurrentDocument();
    zrLogText(formattext("Number in workspace: %i, project type: %s", i,
                         displayFuncs::getDocTypeString(type))
                  .c_str());
    // Only type 1 documents whose header can be read are offered.
    if (type != 1) continue;
    FMR_Header header{};
    if (zrGetHeaderOfCurrentFMR(&header) > 0) fmrs[id] = std::string(zr::get_text(header.FileName));
  }
  std::string text = std::string("<HTML>") + (prompt ? prompt : "") + "<P>\n\n";
  for (const auto& [id, name] : fmrs) text += formattext("%d %c %s<BR>\n\n", id, '=', name.c_str());
  text += "</HTML>";
  // The largest listed id is the input's upper bound, or 0 when none is listed.
  const int largest = fmrs.empty() ? 0 : fmrs.rbegin()->first;
  const int chosen = zrGetIntegerInput(text.c_str(), 0, 0, largest);
  // Only a listed id is returned: with ids 3 and 7 listed, entering 5 gives -1.
  if (fmrs.count(chosen)) return chosen;
  // A cancel, or a number that names no FMR document: nothing is taken, and the document
  // the user had current stays current.
  if (before >= 0) zrSetAsCurrentDocument(before);
  return -1;
}

bool getcurrentfmr(fmrfile* record) {
  if (record == nullptr) return false;
  // The header is reset first, so a failed read leaves it zeroed rather than holding another
  // document's values.
  record->header = FMR_Header{};
  if (zrGetHeaderOfCurrentFMR(&record->header) <= 0) return false;
  const FMR_Header& header = record->header;
  if (header.ResolutionX < 0 || header.ResolutionY < 0 || header.NrOfSlices < 0) return false;
  // DataType 2 selects the float volumes and 1 the 16-bit volumes. A null array from the host
  // fails the read.
  if (header.DataType == 2) {
    record->datafloat = zrGetSTCFloatDataOfCurrentFMR();
    record->isfloat = true;
    if (record->datafloat == nullptr) return false;
  } else if (header.DataType == 1) {
    record->data16 = zrGetSTCIntDataOfCurrentFMR();
    record->isfloat = false;
    if (record->data16 == nullptr) return false;
    // The 16-bit values are byte-swapped in place when getsysbyteorder reports 2.
    if (helperTools::getsysbyteorder() == 2) {
      zrLogText("Swap data...");
      swapfmr(record);
    }
  }
  const std::int64_t perVolume = valuesPerVolume(header);
  // NrOfVolumes below 1 counts as one volume. For example, 64 x 64 x 30 with 0 volumes gives
  // 122,880 values.
  record->valuecount = header.NrOfVolumes < 1 ? perVolume : perVolume * header.NrOfVolumes;
  record->fileversion = 5;
  return true;
}

void swapfmr(fmrfile* record) {
  if (record == nullptr || record->data16 == nullptr) return;
  const std::int64_t perVolume = valuesPerVolume(record->header);
  for (int v = 0; v < record->header.NrOfVolumes; ++v) {
    short* volume = record->data16[v];
    if (volume == nullptr) continue;
    for (std::int64_t i = 0; i < perVolume; ++i) {
      const auto word = static_cast<unsigned short>(volume[i]);
      // Works on the unsigned value so the shift does not sign-extend: 0x1234 becomes 0x3412. A
      // second call restores the original.
      volume[i] = static_cast<short>(static_cast<unsigned short>((word << 8) | (word >> 8)));
    }
  }
  zrLogText("Finished swapping.");
}

std::unique_ptr<double[]> fmrzr2double(const fmrfile* record, bool contiguous) {
  if (record == nullptr) return nullptr;
  // A negative count becomes 0. make_unique value-initializes the array, so every slot not copied
  // below stays 0.0.
  const std::int64_t count = record->valuecount > 0 ? record->valuecount : 0;
  auto out = std::make_unique<double[]>(static_cast<std::size_t>(count));
  if (contiguous) {
    // At most the smaller of count and the vector's size is copied.
    const std::int64_t n = std::min<std::int64_t>(count, std::ssize(record->contiguous));
    for (std::int64_t i = 0; i < n; ++i) out[i] = record->contiguous[static_cast<std::size_t>(i)];
    return out;
  }
  const std::int64_t perVolume = valuesPerVolume(record->header);
  const int dataType = record->header.DataType;
  for (std::int64_t v = 0; v < record->header.NrOfVolumes; ++v) {
    const float* floats =
        dataType == 2 && record->isfloat && record->datafloat ? record->datafloat[v] : nullptr;
    const short* words = dataType == 1 && record->data16 ? record->data16[v] : nullptr;
    // The index check keeps writes inside count even when the header has more volumes than
    // valuecount covers.
    for (std::int64_t i = 0; i < perVolume && v * perVolume + i < count; ++i) {
      if (floats)
        out[v * perVolume + i] = floats[i];
      else if (words)
        out[v * perVolume + i] = words[i];
    }
  }
  return out;
}

bool getcurrentfmrdouble_gui(const char* prompt, datahandler<double>* out) {
  // Every path returns true; out->status tells the caller whether the data was filled.
  if (out == nullptr) return true;
  const int chosen = selectfmrfromcurrentdocs(prompt);
  fmrfile record;
  bool taken = false;
  if (chosen >= 0) {
    // getcurrentfmr reads the current document, so the chosen one is made current before the read.
    zrSetAsCurrentDocument(chosen);
    taken = getcurrentfmr(&record);
  }
  if (!taken) {
    zrLogText("Could not get FMR data");
    out->status = STATUS_UNREADABLE;
    return true;
  }
  const FMR_Header& header = record.header;
  // The header's name field is shorter than a container's name, so it always fits.
  out->name.assign(zr::get_text(header.FileName));
  out->adoptdata(fmrzr2double(&record, false));
  out->nx = header.ResolutionX;
  out->ny = header.ResolutionY;
  out->nz = header.NrOfSlices;
  out->nt = header.NrOfVolumes;
  out->nvox = out->nx * out->ny * out->nz * out->nt;
  // Eight bytes, matching the double array from fmrzr2double.
  out->bytespervalue = 8;
  out->voxelsize[0] = header.InplaneResolutionX;
  out->voxelsize[1] = header.InplaneResolutionY;
  out->voxelsize[2] = header.SliceAxisResolution;
  out->voxelsize[3] = 0.0f;
  out->status = STATUS_VALID;
  zrLogText(out->displayintensityvalues("Values of current FMR").c_str());
  return true;
}

std::unique_ptr<datahandler<double>> getcurrentfmrext_gui(const char* prompt) {
  // A container is always returned, filled or not; its status tells which.
  auto image = std::make_unique<datahandler<double>>();
  getcurrentfmrdouble_gui(prompt, image.get());
  return image;
}

bool fmrhasfloatdatatype(const char* path) {
  zrLogText("Checking FMR datatype (assuming file version 6)");
  TokenReader reader(path);
  if (!reader.open()) {
    zrLogText("Tried checking FMR datatype, but it was not possible to open file.");
    return false;
  }
  // FileVersion, NrOfVolumes, NrOfSlices, NrOfSkippedVolumes, Prefix, DataStorageFormat,
  // DataType, by position.
  int value = 0;
  // The first four integer pairs run from FileVersion to NrOfSkippedVolumes, then comes Prefix as
  // text. The next two pairs are DataStorageFormat and DataType, so value ends as DataType, where
  // 2 means float as in getcurrentfmr.
  if (!reader.pairs(4, value) || !reader.textpair() || !reader.pairs(2, value)) return false;
  return value == 2;
}

bool getfmrdims(const char* path, int* resolutionx, int* resolutiony, int* nrofslices) {
  zrLogText("Checking FMR dimensions (assuming file version 6)");
  TokenReader reader(path);
  if (!reader.open()) return false;
  std::string firstKey;
  int version = 0, volumes = 0, slices = 0, skipped = 0, value = 0, x = 0, y = 0;
  // A header that starts with NrOfVolumes (no FileVersion line) counts as version 1.
  if (!reader.pair(firstKey, version)) return false;
  if (firstKey[0] == 'N' || firstKey[0] == 'n') version = 1;
  std::string key;
  if (!reader.pair(key, volumes) || !reader.pair(key, slices) || !reader.pair(key, skipped) ||
      !reader.textpair())
    return false;
  // DataStorageFormat, DataType, TR, InterSliceTime, TimeResolutionVerified, TE, and from
  // version 4 on SliceAcquisitionOrder and SliceAcquisitionOrderVerified.
  if (!reader.pairs(version >= 4 ? 8 : 6, value)) return false;
  if (!reader.pair(key, x) || !reader.pair(key, y)) return false;
  if (x < 1 || y < 1 || slices < 1) return false;
  // The outputs are written only after every check passes, so on false they keep their previous
  // values.
  if (resolutionx) *resolutionx = x;
  if (resolutiony) *resolutiony = y;
  if (nrofslices) *nrofslices = slices;
  return true;
}

std::string replaceextension(const std::string& name, const char* ext) {
  const std::size_t separator = name.find_last_of("/\\");
  const std::size_t dot = name.rfind('.');
  // A dot counts only after the last separator: "dir.v2/scan" gives "dir.v2/scan.fmr", while
  // "scan.nii" goes to exchangeExtension.
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
    return name + ext;
  return helperTools::exchangeExtension(name, ext);
}

std::string fmrsavename(const std::string& name) {
  return replaceextension(name, ".fmr");
}

// Every check runs before the document is changed: a header exists, the image and name are
// present, the name length, the shape and the data type. Only after all of them pass is the header
// set and the volumes overwritten.
bool saveaszr2fmr(datahandler<double>* image, const char* name, bool writetext, bool linkamr) {
  FMR_Header header{};
  if (zrGetHeaderOfCurrentFMR(&header) < 1) {
    zrMessageBox("No FMR available in current workspace");
    return false;
  }
  if (image == nullptr || image->data == nullptr || name == nullptr || *name == '\0') {
    zrLogText("No image or no name to save in the FMR.");
    return false;
  }
  const std::string target = fmrsavename(name);
  if (target.size() > kMaxSaveName) {
    zrLogText(
        formattext("The name %s is too long to save (at most 300 characters).", target.c_str())
            .c_str());
    return false;
  }
  // The document must have the image's shape: a document with more volumes would keep its
  // stale volumes after the image's, one with fewer values could not hold them.
  const std::int64_t perVolume = image->nx * image->ny * image->nz;
  if (valuesPerVolume(header) != perVolume || header.NrOfVolumes != image->nt ||
      image->nvox < perVolume * image->nt) {
    zrLogText(formattext("The image (%lld x %lld x %lld, %lld volumes) does not have the shape "
                         "of the current FMR (%d x %d x %d, %d volumes): it is not saved.",
                         static_cast<long long>(image->nx), static_cast<long long>(image->ny),
                         static_cast<long long>(image->nz), static_cast<long long>(image->nt),
                         header.ResolutionX, header.ResolutionY, header.NrOfSlices,
                         header.NrOfVolumes)
                  .c_str());
    return false;
  }
  if (header.DataType != 1 && header.DataType != 2) {
    zrLogText("Datatype not recognized. New data could not be saved in FMR.");
    return false;
  }
  if (header.DataType == 2 && writetext) {
    zrLogText("The FMR text writer is not available: the image is not saved.");
    return false;
  }

  const double* values = image->data;
  std::vector<double> rescaled;
  if (header.DataType == 1) {
    // The maximum starts at 0 and is compared in float, so an image with no value above 16384 is
    // stored without rescaling.
    float largest = 0.0f;
    for (std::int64_t i = 0; i < perVolume * image->nt; ++i)
      if (static_cast<float>(values[i]) > largest) largest = static_cast<float>(values[i]);
    if (largest > 16384.0f) {
      zrLogText("Rescaling between 0 and 16384...");
      rescaled.resize(static_cast<std::size_t>(image->nvox));
      // The scaling reads an array its container owns; a viewed one is copied first.
      datahandler<double> owned;
      const datahandler<double>* source = image;
      if (image->nodata) {
        owned.nvox = image->nvox;
        owned.allocatedata(image->nvox);
        std::copy(image->data, image->data + image->nvox, owned.data);
        source = &owned;
      }
      // The rescaled copy is passed to the container's scaling with the range 0 to 16384, and it
      // replaces the source values for the store.
      source->scaleintensities_tormel2(rescaled.data(), 0.0, 16384.0);
      values = rescaled.data();
    }
  }

  if (linkamr) {
    const std::string amr = replaceextension(target, ".amr");
    // The AMR name is the target with ".amr". If it is too long, the function returns before the
    // header is touched.
    if (!zr::set_text(header.AMRFileName, amr)) {
      zrLogText(formattext("The AMR name %s does not fit the FMR header (at most %d characters): "
                           "the image is not saved.",
                           amr.c_str(), static_cast<int>(sizeof header.AMRFileName) - 1)
                    .c_str());
      return false;
    }
  } else {
    (void)zr::set_text(header.AMRFileName, "\"<none>\"");
  }
  // The header is written before the volumes. A later failure leaves the header changed and the
  // volumes only partly replaced.
  zrSetHeaderOfCurrentFMR(&header);

  if (header.DataType == 2) {
    try {
      float** volumes = zrGetSTCFloatDataOfCurrentFMR();
      if (volumes == nullptr) throw std::runtime_error("no float data");
      for (std::int64_t t = 0; t < image->nt; ++t) {
        if (volumes[t] == nullptr) throw std::runtime_error("no float volume");
        for (std::int64_t i = 0; i < perVolume; ++i)
          volumes[t][i] = static_cast<float>(values[t * perVolume + i]);
      }
      // The second name passed to zrSaveFMRAndSTC is getbasename(target, true, false) here, and
      // target without its extension on the 16-bit path.
      const std::string base = helperTools::getbasename(target, true, false);
      const int saved = zrSaveFMRAndSTC(target.c_str(), base.c_str());
      zrUpdateActiveWindow();
      return saved > 0;
    } catch (...) {
      zrLogText("An error occurred while writing FMR/STC data.");
      return false;
    }
  }
  try {
    short** volumes = zrGetSTCIntDataOfCurrentFMR();
    if (volumes == nullptr) throw std::runtime_error("no 16-bit data");
    for (std::int64_t t = 0; t < image->nt; ++t) {
      if (volumes[t] == nullptr) throw std::runtime_error("no 16-bit volume");
      for (std::int64_t i = 0; i < perVolume; ++i)
        volumes[t][i] = to16bit(values[t * perVolume + i]);
    }
    const std::string stem = helperTools::removeExtension(target);
    const int saved = zrSaveFMRAndSTC(target.c_str(), stem.c_str());
    zrUpdateActiveWindow();
    return saved > 0;
  } catch (...) {
    zrLogText("Error while retrieving FMR data");
    return false;
  }
}

bool saveaszr2fmr(datahandler<double>* image, const char* name, bool) {
  // The third flag is not read. Both short overloads store without the text writer and without an
  // AMR link.
  return saveaszr2fmr(image, name, false, false);
}

bool saveaszr2fmr(datahandler<double>* image, const char* name) {
  return saveaszr2fmr(image, name, false, false);
}

}  // namespace morvane
