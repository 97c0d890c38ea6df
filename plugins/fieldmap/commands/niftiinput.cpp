// Loading an input image: a NIfTI-1 file through nifticlib, or an FMR document of the host.
// A NIfTI header is checked before nifticlib reads any voxel, so a hostile header never makes
// it allocate: every dimension at least 1, nvox covering their product, and the data block
// within the file (a compressed file bounds nothing, so it may announce at most 2^31 values).
#include "niftiinput.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "datahandler.h"
#include "fieldmapio.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

// The file-type id that means an FMR document open in the host.
constexpr int kFmrTypeId = 21;
// The largest value count a compressed image may announce.
constexpr std::int64_t kMaxCompressedValues = std::int64_t{1} << 31;

bool convertible(int datatype) {
  switch (datatype) {
    case DT_UINT8:
    case DT_INT16:
    case DT_INT32:
    case DT_FLOAT32:
    case DT_FLOAT64:
    case DT_UINT16:
    case DT_UINT32:
      return true;
    default:
      return false;
  }
}

void logUnconvertible(int datatype) {
  if (datatype == DT_COMPLEX64 || datatype == DT_COMPLEX128)
    zrLogText("Data are complex. Please use the morvane utility functions to split to two files.");
  else
    zrLogText("Datatype not yet convertible");
}

// nx * ny * nz * nt, or -1 when a dimension is below 1 or the product overflows.
std::int64_t valuesOf(const nifti_image& image) {
  const std::int64_t dims[] = {image.nx, image.ny, image.nz, image.nt};
  std::int64_t product = 1;
  for (std::int64_t d : dims) {
    if (d < 1 || __builtin_mul_overflow(product, d, &product)) return -1;
  }
  return product;
}

// Whether nifticlib may now read the voxels the header announces.
bool headerFitsFile(const nifti_image& image) {
  const std::int64_t values = valuesOf(image);
  const std::uint64_t nvox = image.nvox;
  if (values < 0 || nvox < static_cast<std::uint64_t>(values) || image.nbyper < 1) return false;
  if (image.iname == nullptr) return false;
  if (nifti_is_gzfile(image.iname)) return nvox <= static_cast<std::uint64_t>(kMaxCompressedValues);
  std::int64_t bytes = 0, end = 0;
  if (nvox > static_cast<std::uint64_t>(INT64_MAX) ||
      __builtin_mul_overflow(static_cast<std::int64_t>(nvox),
                             static_cast<std::int64_t>(image.nbyper), &bytes) ||
      image.iname_offset < 0 ||
      __builtin_add_overflow(bytes, static_cast<std::int64_t>(image.iname_offset), &end))
    return false;
  std::error_code error;
  const auto size = std::filesystem::file_size(image.iname, error);
  return !error && static_cast<std::uintmax_t>(end) <= size;
}

template <typename T>
std::unique_ptr<double[]> convert(const nifti_image& image, std::int64_t values) {
  // The image's voxels are viewed, not copied: the container never frees them.
  datahandler<T> view;
  view.nx = image.nx;
  view.ny = image.ny;
  view.nz = image.nz;
  view.nt = image.nt;
  view.nvox = values;
  view.viewdata(static_cast<T*>(image.data));
  const std::vector<double> converted = view.cast2double();
  auto out = std::make_unique<double[]>(converted.size());
  std::copy(converted.begin(), converted.end(), out.get());
  return out;
}

template <typename T>
std::unique_ptr<float[]> tofloats(const nifti_image& image) {
  const auto* values = static_cast<const T*>(image.data);
  auto out = std::make_unique<float[]>(image.nvox);
  for (std::size_t i = 0; i < image.nvox; ++i) out[i] = static_cast<float>(values[i]);
  return out;
}

bool readFailed(datahandler<double>* out) {
  zrLogText("Could not read NIfTI file.");
  out->status = STATUS_UNREADABLE;
  return false;
}

}  // namespace

NiftiPtr readcheckedniftiheader(const char* path) {
  if (path == nullptr) return nullptr;
  NiftiPtr image(nifti_image_read(path, 0));
  if (!image || !headerFitsFile(*image)) return nullptr;
  return image;
}

std::unique_ptr<double[]> getniidata2double(const nifti_image* image) {
  if (image == nullptr) return nullptr;
  const std::int64_t values = valuesOf(*image);
  if (!convertible(image->datatype)) {
    logUnconvertible(image->datatype);
    return nullptr;
  }
  if (image->data == nullptr || values < 0 || image->nvox < static_cast<std::uint64_t>(values))
    return nullptr;
  switch (image->datatype) {
    case DT_UINT8:
      return convert<unsigned char>(*image, values);
    case DT_INT16:
      return convert<short>(*image, values);
    case DT_INT32:
      return convert<std::int32_t>(*image, values);
    case DT_FLOAT32:
      return convert<float>(*image, values);
    case DT_FLOAT64:
      return convert<double>(*image, values);
    case DT_UINT16:
      return convert<unsigned short>(*image, values);
    default:  // DT_UINT32
      return convert<unsigned int>(*image, values);
  }
}

float* getniidata(nifti_image* image, std::unique_ptr<float[]>& converted) {
  converted.reset();
  if (image == nullptr) return nullptr;
  if (!convertible(image->datatype)) {
    logUnconvertible(image->datatype);
    return nullptr;
  }
  if (image->data == nullptr) return nullptr;
  switch (image->datatype) {
    case DT_FLOAT32:
      return static_cast<float*>(image->data);
    case DT_UINT8:
      converted = tofloats<unsigned char>(*image);
      break;
    case DT_INT16:
      converted = tofloats<short>(*image);
      break;
    case DT_INT32:
      converted = tofloats<std::int32_t>(*image);
      break;
    case DT_FLOAT64:
      converted = tofloats<double>(*image);
      break;
    case DT_UINT16:
      converted = tofloats<unsigned short>(*image);
      break;
    default:  // DT_UINT32
      converted = tofloats<unsigned int>(*image);
  }
  return converted.get();
}

bool getdatafromfile(const std::string& filename, int filetypeid, datahandler<double>* out,
                     const char* prompt) {
  if (out == nullptr) return false;
  zrLogText("Get data from file...");
  if (filetypeid == kFmrTypeId) {
    getcurrentfmrdouble_gui(prompt, out);
    return out->status == STATUS_VALID;
  }
  zrLogText("Reading file:");
  zrLogText(filename.c_str());

  // The header alone first; the voxels only once it has been checked against the file.
  NiftiPtr image = readcheckedniftiheader(filename.c_str());
  if (!image) return readFailed(out);
  if (!convertible(image->datatype)) {
    logUnconvertible(image->datatype);
    out->status = STATUS_UNREADABLE;
    return false;
  }
  if (nifti_image_load(image.get()) != 0 || image->data == nullptr) return readFailed(out);
  if ((image->scl_slope != 0.0f && image->scl_slope != 1.0f) || image->scl_inter != 0.0f)
    zrLogText("The image's scaling slope and intercept are not applied: its raw values are used.");

  const std::string name = image->fname ? image->fname : filename;
  if (name.size() > containername::kMaxLength) {
    zrLogText("The file name is too long for an image name (at most 511 characters).");
    out->status = STATUS_UNREADABLE;
    return false;
  }
  std::unique_ptr<double[]> values = getniidata2double(image.get());
  if (!values) return readFailed(out);

  out->adoptdata(std::move(values));
  out->nx = image->nx;
  out->ny = image->ny;
  out->nz = image->nz;
  out->nt = image->nt;
  out->nvox = out->nx * out->ny * out->nz * out->nt;
  out->bytespervalue = 8;
  out->voxelsize[0] = image->dx;
  out->voxelsize[1] = image->dy;
  out->voxelsize[2] = image->dz;
  out->voxelsize[3] = 0.0f;
  out->name.assign(name);
  out->status = STATUS_VALID;
  // The image is no longer needed once its values are converted.
  return true;
}

}  // namespace morvane
