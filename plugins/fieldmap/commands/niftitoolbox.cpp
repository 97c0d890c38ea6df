// NIfTI-1 files of the toolbox through nifticlib, and complex image pairs.
#include "niftitoolbox.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "displayfuncs.h"
#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "fmrroutines.h"
#include "helpertools.h"
#include "phasescaling.h"
#include "vmrvolumes.h"
#include "zr/host_api.h"
#include "zr/whole_file.h"

namespace morvane {
namespace {

constexpr const char* kNiftiPrompt = "Please select a NIfTI-1 file (*.nii or *.hdr)";
constexpr const char* kWriteFailed = "Writing NIfTI image did not succeed.";
// The NIfTI-1 header and its extension flag before the voxels of a ".nii" file.
constexpr std::uintmax_t kNiftiDataOffset = 352;

NiftiPtr notread() {
  NiftiPtr image(nifti_simple_init_nim());
  if (image) image->nifti_type = NIFTI_NOT_READ;
  return image;
}

bool isnotread(const NiftiPtr& image) {
  return !image || image->nifti_type == NIFTI_NOT_READ;
}

template <typename T>
std::string niftiname(const datahandler<T>& image, const char* suffix) {
  return replaceextension(helperTools::createFileName(image.name.str(), suffix ? suffix : ""),
                          ".nii");
}

// A folder of its own under the system's temporary folder, where nifticlib writes an image
// under a name of ours (it writes the name it is given itself, so it cannot write whole or not
// at all). Removed with what is in it when the object goes.
class privatefolder {
 public:
  privatefolder() {
    std::error_code error;
    parent_ = std::filesystem::temp_directory_path(error).string();
    if (error) {
      error_ = error.value();
      return;
    }
    std::string pattern = (std::filesystem::path(parent_) / "zr-nifti-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error_ = errno != 0 ? errno : EIO;
      return;
    }
    path_ = pattern;
  }
  ~privatefolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  privatefolder(const privatefolder&) = delete;
  privatefolder& operator=(const privatefolder&) = delete;

  bool ok() const { return !path_.empty(); }
  int error() const { return error_; }
  // The system's temporary folder, as messages name it.
  const std::string& parent() const { return parent_; }
  // A single-file image name: ".nii" keeps nifticlib from a second file or compression.
  std::string image() const { return (std::filesystem::path(path_) / "image.nii").string(); }

 private:
  std::string parent_;
  std::string path_;
  int error_ = 0;
};

// The log's two lines for a file not written: the old line, then the file and the reason.
void logfailure(const std::string& problem) {
  zrLogText(kWriteFailed);
  zrLogText(problem.c_str());
}

// A failure on the way to the temporary copy, told as the target's with where it happened.
void logstagingfailure(const std::string& target, int error, const std::string& folder) {
  logfailure(target + ": " + zr::systemReason(error) + " (writing its temporary copy in " + folder +
             ")");
}

// The bytes nifticlib wrote put under the target's name whole, or the target left as it was.
bool placecopy(const std::string& copy, const std::string& target, const std::string& folder) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(copy.c_str(), "rb"), &std::fclose);
  if (!in) {
    logstagingfailure(target, errno != 0 ? errno : EIO, folder);
    return false;
  }
  zr::WholeFile out(target);
  std::vector<char> buffer(1 << 16);
  while (out.ok()) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (got > 0) out.write(buffer.data(), got);
    if (got < buffer.size()) break;
  }
  if (std::ferror(in.get())) {
    const int error = errno != 0 ? errno : EIO;
    out.discard();
    logstagingfailure(target, error, folder);
    return false;
  }
  if (out.commit()) return true;
  logfailure(out.problem());
  return false;
}

struct niftilayout {
  int datatype;
  int nbyper;
  bool atleastonevolume;  // nt 0 written as 1
  bool sform;             // the sform from the position
};

// Writes the container through nifticlib as a single ".nii" file of the layout, under a private
// temporary name; once that file holds the header and every value its bytes replace the target
// whole. A failure logs the old line, then the file and the system's reason.
template <typename T>
bool writecontainer(datahandler<T>& image, const std::string& path, const niftilayout& layout) {
  if (image.data == nullptr || image.nvox < 1) {
    zrLogText(kWriteFailed);
    return false;
  }
  NiftiPtr nim(nifti_simple_init_nim());
  if (!nim) {
    zrLogText(kWriteFailed);
    return false;
  }
  privatefolder folder;
  if (!folder.ok()) {
    logstagingfailure(path, folder.error(), folder.parent());
    return false;
  }
  const std::string copy = folder.image();
  nim->fname = nifti_strdup(copy.c_str());
  nim->nx = static_cast<int>(image.nx);
  nim->ny = static_cast<int>(image.ny);
  nim->nz = static_cast<int>(image.nz);
  nim->nt = static_cast<int>(layout.atleastonevolume && image.nt == 0 ? 1 : image.nt);
  // A container of several volumes is a 4-D image; nifti_simple_init_nim makes 3-D ones.
  nim->ndim = nim->nt > 1 ? 4 : 3;
  const int dims[] = {nim->ndim, nim->nx, nim->ny, nim->nz, nim->nt, 1, 1, 1};
  std::copy(std::begin(dims), std::end(dims), nim->dim);
  nim->dx = nim->pixdim[1] = image.voxelsize[0];
  nim->dy = nim->pixdim[2] = image.voxelsize[1];
  nim->dz = nim->pixdim[3] = image.voxelsize[2];
  nim->dt = nim->pixdim[4] = image.voxelsize[3];
  if (layout.sform && image.hasposition) {
    nim->sform_code = 2;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        nim->sto_xyz.m[r][c] = static_cast<float>(image.position[std::size_t(4 * r + c)]);
  }
  nim->data = image.data;
  nim->datatype = layout.datatype;
  nim->nbyper = layout.nbyper;
  nim->nvox = static_cast<std::size_t>(image.nvox);
  nim->nifti_type = 1;
  // nifticlib tells a failed write only on stderr: the error number its last call left, and
  // the size of what it wrote, tell it here.
  errno = 0;
  nifti_image_write(nim.get());
  const int writeerror = errno;
  // The array stays the container's.
  nim->data = nullptr;

  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(copy, error);
  if (error || size < kNiftiDataOffset + nim->nvox * std::uintmax_t(layout.nbyper)) {
    logstagingfailure(path, writeerror != 0 ? writeerror : EIO, folder.parent());
    return false;
  }
  return placecopy(copy, path, folder.parent());
}

template <typename T>
void setpairheader(datahandler<double>* image, T nx, T ny, T nz, const std::string& name) {
  image->nx = nx;
  image->ny = ny;
  image->nz = nz;
  image->nt = 1;
  image->nvox = image->nx * image->ny * image->nz;
  image->bytespervalue = 8;
  image->name.assign(name);
  image->status = STATUS_VALID;
}

// The document's first volume, and a second STC file of its shape, the user's choice.
bool readfmrpair(datahandler<double>* first, datahandler<double>* second, int representation,
                 const char* secondprompt) {
  zrLogText(representation == '0' ? "Get real image from current FMR in Talvoro..."
                                  : "Get magnitude image from current FMR in Talvoro...");
  fmrfile record;
  if (!getcurrentfmr(&record)) {
    zrLogText("Could not get current FMR.");
    return false;
  }
  const FMR_Header& header = record.header;
  const std::string name(zr::get_text(header.FileName));
  first->adoptdata(fmrzr2double(&record, false));
  setpairheader(first, header.ResolutionX, header.ResolutionY, header.NrOfSlices, name);
  auto values = get2ndstcgui(&record, secondprompt);
  if (!values) return false;
  second->adoptdata(std::move(values));
  setpairheader(second, header.ResolutionX, header.ResolutionY, header.NrOfSlices, name);
  for (auto* image : {first, second}) {
    image->voxelsize[0] = header.InplaneResolutionX;
    image->voxelsize[1] = header.InplaneResolutionY;
    image->voxelsize[2] = header.SliceAxisResolution;
    image->voxelsize[3] = static_cast<float>(header.TR);
  }
  return true;
}

bool readvmrimage(datahandler<double>* image, const char* prompt) {
  auto volume = readsmallvmrgui(prompt);
  if (!volume || volume->version == STATUS_CANCELLED || volume->voxels == nullptr) return false;
  if (volume->name.size() > containername::kMaxLength) return false;
  image->adoptdata(getvmrdata(volume.get()));
  setpairheader(image, volume->DimX, volume->DimY, volume->DimZ, volume->name);
  for (int i = 0; i < 3; ++i) image->voxelsize[i] = volume->voxelsize[i];
  image->voxelsize[3] = 0.0f;
  return true;
}

bool readniftiimage(datahandler<double>* image, const char* prompt) {
  NiftiPtr nim = getniftigui(prompt);
  if (isnotread(nim)) return false;
  auto values = getniidata2double(nim.get());
  const std::string name = nim->fname ? nim->fname : "";
  if (!values || name.size() > containername::kMaxLength) return false;
  image->adoptdata(std::move(values));
  setpairheader(image, nim->nx, nim->ny, nim->nz, name);
  image->voxelsize[0] = nim->dx;
  image->voxelsize[1] = nim->dy;
  image->voxelsize[2] = nim->dz;
  image->voxelsize[3] = nim->dt;
  return true;
}

}  // namespace

NiftiPtr getniftigui(const char* prompt) {
  int answer = 0;
  const std::string path = displayFuncs::openfilename(prompt ? prompt : "", "*.*", &answer);
  if (answer < 1 || path.empty()) return notread();
  zrLogText("Reading file:");
  zrLogText(path.c_str());
  NiftiPtr image = readcheckedniftiheader(path.c_str());
  if (!image || nifti_image_load(image.get()) != 0 || image->data == nullptr) {
    zrLogText("Could not read NIfTI file.");
    return notread();
  }
  return image;
}

NiftiPtr getniftigui() {
  return getniftigui(kNiftiPrompt);
}

std::complex<double>* getniicdata(nifti_image* image) {
  if (image == nullptr || image->datatype != DT_COMPLEX128) return nullptr;
  return static_cast<std::complex<double>*>(image->data);
}

bool writedouble2nii(datahandler<double>* image, const char* suffix) {
  if (image == nullptr) return false;
  const std::string path = niftiname(*image, suffix);
  zrLogText("Write NIfTI image with name:");
  zrLogText(path.c_str());
  return writecontainer(*image, path, {DT_FLOAT64, 8, true, true});
}

bool writef2nii(datahandler<float>* image, const char* suffix) {
  if (image == nullptr) return false;
  const std::string path = niftiname(*image, suffix);
  zrLogText("Write NIfTI image with name:");
  zrLogText(path.c_str());
  if (!image->hasposition) zrMessageBox("has no position!");
  return writecontainer(*image, path, {DT_FLOAT32, 4, true, true});
}

bool writecomplexnifti(datahandler<std::complex<double>>* image) {
  if (image == nullptr) return false;
  zrLogText("In writecomplexnifti(), representation:");
  zrLogText(helperTools::getRepresentationDescription(image->representation));
  const char* suffix = image->representation == '1'   ? "_COMPLEX_POLAR"
                       : image->representation == '0' ? "_COMPLEX_RECTANGULAR"
                                                      : "_COMPLEX";
  const std::string path = niftiname(*image, suffix);
  zrLogText("Write complex NIfTI image with name:");
  zrLogText(path.c_str());
  return writecontainer(*image, path, {DT_COMPLEX128, 16, false, false});
}

bool write2nii(datahandler<double>*, const char*) {
  return true;
}

bool writeimg(const char* name, const float* data, int n) {
  if (name == nullptr || (data == nullptr && n > 0) || n < 0) return false;
  // Whole or not at all; a failure is told by false alone.
  zr::WholeFile file(replaceextension(name, ".img"));
  file.write(data, sizeof(float) * std::size_t(n));
  return file.commit();
}

bool readcomplexpair(datahandler<double>* first, datahandler<double>* second, int representation,
                     int filetypeid) {
  if (first == nullptr || second == nullptr) return false;
  bool good = true;
  if (representation == 0) {
    representation = displayFuncs::getRepresentationGUI();
    good = representation != 0;
  }
  const bool polar = representation == '1';
  const char* firstprompt =
      polar ? "Please select the magnitude image" : "Please select the real image";
  const char* secondprompt =
      polar ? "Please select the phase image" : "Please select the imaginary image";
  if (filetypeid == 0) {
    const int answer = zrGetIntegerInput(
        " ~ merge to complex ~ \n\nPlease select a filetype:\n\n1 = fmr\n2 = vmr\n3 = nifti\n", 1,
        1, 3);
    filetypeid = answer == 1 ? 21 : answer == 2 ? 20 : answer == 3 ? 1 : -1;
  }
  bool read = false;
  if (filetypeid == 21) {
    read = readfmrpair(first, second, representation, secondprompt);
  } else if (filetypeid == 20) {
    // Both images are read before their shapes are compared.
    const bool one = readvmrimage(first, firstprompt);
    read = readvmrimage(second, secondprompt) && one;
  } else if (filetypeid == 1) {
    const bool one = readniftiimage(first, firstprompt);
    read = readniftiimage(second, secondprompt) && one;
  }
  if (!read) return false;
  if (first->nx == second->nx && first->ny == second->ny && first->nz == second->nz) {
    zrLogText("Similar image dimensions.");
    return good;
  }
  zrLogText("Image dimensions are not similar.");
  return false;
}

bool readcomplexdata(datahandler<std::complex<double>>* out) {
  if (out == nullptr) return false;
  const int single = zrYesNoMessageBox(
      "Are the images in one complex NIfTI file (YES) or in two FMR/VMR/NIfTI files (NO)?");
  const char representation = displayFuncs::getRepresentationGUI();
  out->representation = representation != 0 ? 1 : 0;
  if (single > 0) {
    NiftiPtr image = getniftigui(kNiftiPrompt);
    if (isnotread(image)) {
      zrLogText("No image read, stop retrieving complex file...");
      return false;
    }
    const std::int64_t count = std::int64_t{image->nx} * image->ny * image->nz;
    const std::string name = image->fname ? image->fname : "";
    if ((image->datatype == DT_COMPLEX128 || image->datatype == DT_COMPLEX64) &&
        count <= static_cast<std::int64_t>(image->nvox) &&
        name.size() <= containername::kMaxLength) {
      // The values are copied out (single-precision pairs widened): the image record and its
      // array are released with it, so nothing is shared or freed twice.
      std::unique_ptr<std::complex<double>[]> values(new std::complex<double>[std::size_t(count)]);
      if (image->datatype == DT_COMPLEX128) {
        const auto* pairs = getniicdata(image.get());
        std::copy(pairs, pairs + count, values.get());
      } else {
        const auto* pairs = static_cast<const std::complex<float>*>(image->data);
        std::transform(pairs, pairs + count, values.get(),
                       [](std::complex<float> v) { return std::complex<double>(v); });
      }
      out->adoptdata(std::move(values));
      out->nx = image->nx;
      out->ny = image->ny;
      out->nz = image->nz;
      out->nt = 1;
      out->nvox = count;
      out->bytespervalue = 16;
      out->name.assign(name);
      out->status = STATUS_VALID;
    }
    return true;
  }
  datahandler<double> first, second;
  const bool good = readcomplexpair(&first, &second, representation, 0);
  if (!good) return false;
  auto merged = merge2complex(&first, &second, representation);
  if (!merged) return false;
  out->adoptdata(std::move(merged));
  out->nx = first.nx;
  out->ny = first.ny;
  out->nz = first.nz;
  out->nt = 1;
  out->nvox = first.nvox;
  out->bytespervalue = 16;
  out->name = first.name;
  out->status = STATUS_VALID;
  return true;
}

}  // namespace morvane
