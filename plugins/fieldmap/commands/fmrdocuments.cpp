// FMR documents of the host: choosing one from the workspace, taking its values as doubles,
// probing an FMR text header on disk, and storing a result into the current document and
// saving it through the host.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "displayfuncs.h"
#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "fmrroutines.h"
#include "fmrtokens.h"
#include "helpertools.h"
#include "zr/file_problem.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

// The longest name handed to the host for a save.
constexpr std::size_t kMaxSaveName = 300;

std::int64_t valuesPerVolume(const FMR_Header& header) {
  return std::int64_t{header.ResolutionX} * header.ResolutionY * header.NrOfSlices;
}

// The files the workspace's open FMR documents hold: each one's FMR and the STC its Prefix names
// beside it. Reading them makes each document current in turn; the one current before is current
// again afterwards.
std::vector<std::string> openfmrfiles() {
  std::vector<std::string> files;
  const int before = zrGetIDOfCurrentDocument();
  const int documents = zrGetNumberOfDocsInWorkspace();
  for (int i = 0; i < documents; ++i) {
    if (zrGetDocumentType(i) != 1) continue;
    zrSetAsCurrentDocument(i);
    FMR_Header header{};
    if (zrGetHeaderOfCurrentFMR(&header) <= 0) continue;
    const std::string name(zr::get_text(header.FileName));
    const std::string prefix(zr::get_text(header.Prefix));
    files.push_back(name);
    if (prefix.empty()) continue;
    const std::string folder = helperTools::getfilepath(name);
    files.push_back((folder == "-1" ? std::string() : folder) + prefix + ".stc");
  }
  if (before >= 0) zrSetAsCurrentDocument(before);
  return files;
}

// Why a result may not be written as one of these files: "<file> is the file of an open
// document" or "<file> is an input of this run"; empty when it may.
std::string heldfile(const std::vector<std::string>& targets) {
  const std::vector<std::string> open = openfmrfiles();
  for (const std::string& target : targets) {
    for (const std::string& file : open)
      if (zr::sameFile(target, file)) return target + " is the file of an open document";
    std::string input = runfiles::heldasinput(target);
    if (!input.empty()) return input;
  }
  return {};
}

// The values of the image's nt volumes that are not finite, as doubles or, `asfloat`, once
// stored as 32-bit floats (a finite double beyond the float range is stored as an infinity).
std::int64_t nonfinitevalues(const datahandler<double>& image, bool asfloat) {
  const std::int64_t n = image.nx * image.ny * image.nz * image.nt;
  std::int64_t count = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const double value = image.data[i];
    if (!(asfloat ? std::isfinite(static_cast<float>(value)) : std::isfinite(value))) ++count;
  }
  return count;
}

}  // namespace

short to16bit(double value) {
  if (std::isnan(value)) return 0;
  const double whole = std::trunc(value);
  if (whole <= -32768.0) return -32768;
  if (whole >= 32767.0) return 32767;
  return static_cast<short>(whole);
}

bool hasfmrshape(const FMR_Header& header, std::int64_t nx, std::int64_t ny, std::int64_t nz,
                 std::int64_t nt) {
  return valuesPerVolume(header) == nx * ny * nz && header.NrOfVolumes == nt;
}

bool fitsfmrshape(const FMR_Header& header, std::int64_t nx, std::int64_t ny, std::int64_t nz,
                  std::int64_t nt, std::int64_t nvox) {
  if (hasfmrshape(header, nx, ny, nz, nt) && nvox >= nx * ny * nz * nt) return true;
  zrLogText(formattext("The image (%lld x %lld x %lld, %lld volumes) does not have the shape "
                       "of the current FMR (%d x %d x %d, %d volumes): it is not saved.",
                       static_cast<long long>(nx), static_cast<long long>(ny),
                       static_cast<long long>(nz), static_cast<long long>(nt), header.ResolutionX,
                       header.ResolutionY, header.NrOfSlices, header.NrOfVolumes)
                .c_str());
  return false;
}

template <fieldmap_real T>
bool rescalefor16bit(const datahandler<T>& image, std::vector<T>& rescaled) {
  const std::int64_t n = image.data ? image.nvox : 0;
  float largest = 0.0f;
  for (std::int64_t i = 0; i < n; ++i)
    if (static_cast<float>(image.data[i]) > largest) largest = static_cast<float>(image.data[i]);
  if (largest <= 16384.0f) return false;
  rescaled.resize(static_cast<std::size_t>(n));
  // The scaling reads an array its container owns; a viewed one is copied first.
  datahandler<T> owned;
  const datahandler<T>* source = &image;
  if (image.nodata) {
    owned.nvox = n;
    owned.allocatedata(n);
    std::copy(image.data, image.data + n, owned.data);
    source = &owned;
  }
  source->scaleintensities_tormel2(rescaled.data(), 0.0, 16384.0);
  return true;
}
template bool rescalefor16bit(const datahandler<double>&, std::vector<double>&);
template bool rescalefor16bit(const datahandler<float>&, std::vector<float>&);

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
    if (type != 1) continue;
    FMR_Header header{};
    if (zrGetHeaderOfCurrentFMR(&header) > 0) fmrs[id] = std::string(zr::get_text(header.FileName));
  }
  std::string text = std::string("<HTML>") + (prompt ? prompt : "") + "<P>\n\n";
  for (const auto& [id, name] : fmrs) text += formattext("%d %c %s<BR>\n\n", id, '=', name.c_str());
  text += "</HTML>";
  const int largest = fmrs.empty() ? 0 : fmrs.rbegin()->first;
  const int chosen = zrGetIntegerInput(text.c_str(), 0, 0, largest);
  if (fmrs.count(chosen)) return chosen;
  // A cancel, or a number that names no FMR document: nothing is taken, and the document
  // the user had current stays current.
  if (before >= 0) zrSetAsCurrentDocument(before);
  return -1;
}

bool getcurrentfmr(fmrfile* record) {
  if (record == nullptr) return false;
  record->header = FMR_Header{};
  if (zrGetHeaderOfCurrentFMR(&record->header) <= 0) return false;
  const FMR_Header& header = record->header;
  if (header.ResolutionX < 0 || header.ResolutionY < 0 || header.NrOfSlices < 0) return false;
  if (header.DataType == 2) {
    record->datafloat = zrGetSTCFloatDataOfCurrentFMR();
    record->isfloat = true;
    if (record->datafloat == nullptr) return false;
  } else if (header.DataType == 1) {
    record->data16 = zrGetSTCIntDataOfCurrentFMR();
    record->isfloat = false;
    if (record->data16 == nullptr) return false;
    if (helperTools::getsysbyteorder() == 2) {
      zrLogText("Swap data...");
      swapfmr(record);
    }
  }
  const std::int64_t perVolume = valuesPerVolume(header);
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
      volume[i] = static_cast<short>(static_cast<unsigned short>((word << 8) | (word >> 8)));
    }
  }
  zrLogText("Finished swapping.");
}

std::unique_ptr<double[]> fmrzr2double(const fmrfile* record, bool contiguous) {
  if (record == nullptr) return nullptr;
  const std::int64_t count = record->valuecount > 0 ? record->valuecount : 0;
  auto out = std::make_unique<double[]>(static_cast<std::size_t>(count));
  if (contiguous) {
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
    for (std::int64_t i = 0; i < perVolume && v * perVolume + i < count; ++i) {
      if (floats)
        out[v * perVolume + i] = floats[i];
      else if (words)
        out[v * perVolume + i] = words[i];
    }
  }
  return out;
}

bool takechosenfmr(const char* prompt, fmrfile* record) {
  const int chosen = selectfmrfromcurrentdocs(prompt);
  if (chosen < 0) return false;
  zrSetAsCurrentDocument(chosen);
  return getcurrentfmr(record);
}

template <fieldmap_real T>
void setfmrshape(const FMR_Header& header, datahandler<T>* out) {
  // The header's name field is shorter than a container's name, so it always fits.
  out->name.assign(zr::get_text(header.FileName));
  out->nx = header.ResolutionX;
  out->ny = header.ResolutionY;
  out->nz = header.NrOfSlices;
  out->nt = header.NrOfVolumes;
  out->nvox = out->nx * out->ny * out->nz * out->nt;
  out->bytespervalue = sizeof(T);
  out->voxelsize[0] = header.InplaneResolutionX;
  out->voxelsize[1] = header.InplaneResolutionY;
  out->voxelsize[2] = header.SliceAxisResolution;
  out->voxelsize[3] = 0.0f;
  out->status = STATUS_VALID;
}
template void setfmrshape(const FMR_Header&, datahandler<double>*);
template void setfmrshape(const FMR_Header&, datahandler<float>*);

bool getcurrentfmrdouble_gui(const char* prompt, datahandler<double>* out) {
  if (out == nullptr) return true;
  fmrfile record;
  if (!takechosenfmr(prompt, &record)) {
    zrLogText("Could not get FMR data");
    out->status = STATUS_UNREADABLE;
    return true;
  }
  out->adoptdata(fmrzr2double(&record, false));
  setfmrshape(record.header, out);
  zrLogText(out->displayintensityvalues("Values of current FMR").c_str());
  return true;
}

std::unique_ptr<datahandler<double>> getcurrentfmrext_gui(const char* prompt) {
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
  if (resolutionx) *resolutionx = x;
  if (resolutiony) *resolutiony = y;
  if (nrofslices) *nrofslices = slices;
  return true;
}

std::string replaceextension(const std::string& name, const char* ext) {
  const std::size_t separator = name.find_last_of("/\\");
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator))
    return name + ext;
  return helperTools::exchangeExtension(name, ext);
}

std::string fmrsavename(const std::string& name) {
  return replaceextension(name, ".fmr");
}

std::string resultname(const std::string& source, const char* suffix) {
  constexpr std::string_view kCompressed = ".nii.gz";
  const bool compressed =
      source.size() > kCompressed.size() &&
      std::string_view(source).substr(source.size() - kCompressed.size()) == kCompressed;
  const std::string name = compressed ? source.substr(0, source.size() - 3) : source;
  return helperTools::createFileName(name, suffix ? suffix : "");
}

runfiles* runfiles::active_ = nullptr;

runfiles::runfiles() {
  active_ = this;
}

runfiles::~runfiles() {
  if (active_ == this) active_ = nullptr;
}

void runfiles::addinput(const std::string& path) {
  if (!path.empty()) inputs_.push_back(path);
}

std::string runfiles::heldasinput(const std::string& path) {
  if (active_ == nullptr) return {};
  for (const std::string& input : active_->inputs_)
    if (zr::sameFile(path, input)) return path + " is an input of this run";
  return {};
}

void runfiles::noteunwrittenamr(const std::string& path) {
  if (active_ != nullptr && active_->unwrittenamr_.empty()) active_->unwrittenamr_ = path;
}

std::string runfiles::unwrittenamr() {
  return active_ == nullptr ? std::string() : active_->unwrittenamr_;
}

void runfiles::noteunreadable(const std::string& line) {
  if (active_ != nullptr && active_->unreadable_.empty()) active_->unreadable_ = line;
}

std::string runfiles::unreadable() {
  return active_ == nullptr ? std::string() : active_->unreadable_;
}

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
  if (!fitsfmrshape(header, image->nx, image->ny, image->nz, image->nt, image->nvox)) return false;
  if (header.DataType != 1 && header.DataType != 2) {
    zrLogText("Datatype not recognized. New data could not be saved in FMR.");
    return false;
  }

  // A command's step whose result holds values that are no numbers, or that the document's
  // float values cannot hold, has failed: every later step would carry them.
  const std::int64_t notfinite =
      runfiles::running() ? nonfinitevalues(*image, header.DataType == 2) : 0;
  if (notfinite > 0) {
    zrLogText(formattext("%s is not saved: it holds values that are not finite numbers%s (%lld of "
                         "%lld).",
                         target.c_str(), header.DataType == 2 ? " as 32-bit floats" : "",
                         static_cast<long long>(notfinite),
                         static_cast<long long>(perVolume * image->nt))
                  .c_str());
    return false;
  }

  // A result never replaces what the workspace or the run still holds: the document saved into
  // (which would lose its own file), another open document, or an input of the command.
  const std::string held = heldfile({target, replaceextension(target, ".stc")});
  if (!held.empty()) {
    zrLogText((held + ": the result is not saved over it.").c_str());
    return false;
  }

  const double* values = image->data;
  std::vector<double> rescaled;
  if (header.DataType == 1 && rescalefor16bit(*image, rescaled)) {
    zrLogText("Rescaling between 0 and 16384...");
    values = rescaled.data();
  }

  if (linkamr) {
    const std::string amr = replaceextension(target, ".amr");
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
  zrSetHeaderOfCurrentFMR(&header);

  // The toolbox's own text header and float STC, written beside each other without the host.
  if (header.DataType == 2 && writetext) return writezr2fmr(image, target.c_str());
  if (header.DataType == 2) {
    try {
      float** volumes = zrGetSTCFloatDataOfCurrentFMR();
      if (volumes == nullptr) throw std::runtime_error("no float data");
      for (std::int64_t t = 0; t < image->nt; ++t) {
        if (volumes[t] == nullptr) throw std::runtime_error("no float volume");
        for (std::int64_t i = 0; i < perVolume; ++i)
          volumes[t][i] = static_cast<float>(values[t * perVolume + i]);
      }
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
  return saveaszr2fmr(image, name, false, false);
}

bool saveaszr2fmr(datahandler<double>* image, const char* name) {
  return saveaszr2fmr(image, name, false, false);
}

}  // namespace morvane
