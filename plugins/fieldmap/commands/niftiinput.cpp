// Loading an input image: a NIfTI-1 file, or an FMR document of the host.
// A NIfTI header is read by nifticlib and checked before any voxel is read, so a hostile header
// never makes anything allocate: every dimension at least 1, nvox covering their product, and the
// data block within the file (a compressed file bounds nothing, so it may announce at most 2^31
// values). The voxels are then read here, a block at a time straight into doubles: a file that
// ends before its voxels is a failed read (nifticlib would fill the rest with zeros), and no
// second whole copy of the image is made on the way.
#include "niftiinput.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "datahandler.h"
#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

// The file-type id that means an FMR document open in the host.
constexpr int kFmrTypeId = 21;
// The largest value count a compressed image may announce.
constexpr std::int64_t kMaxCompressedValues = std::int64_t{1} << 31;
// Deflate expands a stream at most 1032-fold: a compressed file announcing more bytes than that
// cannot hold them, and is refused before the values are allocated.
constexpr std::int64_t kMaxDeflateRatio = 1032;

// The bytes of one value of a type that is converted to double, 0 for any other type.
std::size_t convertiblesize(int datatype) {
  switch (datatype) {
    case DT_UINT8:
      return 1;
    case DT_INT16:
    case DT_UINT16:
      return 2;
    case DT_INT32:
    case DT_FLOAT32:
    case DT_UINT32:
      return 4;
    case DT_FLOAT64:
      return 8;
    default:
      return 0;
  }
}

bool convertible(int datatype) {
  return convertiblesize(datatype) != 0;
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

// Whether the voxels the header announces may now be read.
bool headerFitsFile(const nifti_image& image) {
  const std::int64_t values = valuesOf(image);
  const std::uint64_t nvox = image.nvox;
  if (values < 0 || nvox < static_cast<std::uint64_t>(values) || image.nbyper < 1) return false;
  if (image.iname == nullptr) return false;
  const bool compressed = nifti_is_gzfile(image.iname);
  if (compressed && nvox > static_cast<std::uint64_t>(kMaxCompressedValues)) return false;
  std::int64_t bytes = 0, end = 0;
  if (nvox > static_cast<std::uint64_t>(INT64_MAX) ||
      __builtin_mul_overflow(static_cast<std::int64_t>(nvox),
                             static_cast<std::int64_t>(image.nbyper), &bytes) ||
      image.iname_offset < 0 ||
      __builtin_add_overflow(bytes, static_cast<std::int64_t>(image.iname_offset), &end))
    return false;
  std::error_code error;
  const auto size = std::filesystem::file_size(image.iname, error);
  if (error) return false;
  if (!compressed) return static_cast<std::uintmax_t>(end) <= size;
  return static_cast<std::uintmax_t>(end) / kMaxDeflateRatio <= size;
}

// count values of type T, stored from `bytes` on (not necessarily aligned for T), as doubles.
// Non-finite floats become 0, as nifticlib's own reading makes them.
template <typename T>
void todoubles(const unsigned char* bytes, std::size_t count, double* out) {
  for (std::size_t i = 0; i < count; ++i) {
    T value;
    std::memcpy(&value, bytes + i * sizeof(T), sizeof(T));
    out[i] = static_cast<double>(value);
    if constexpr (std::is_floating_point_v<T>)
      if (!std::isfinite(out[i])) out[i] = 0.0;
  }
}

// count values of a convertible type as doubles.
void convertvalues(int datatype, const unsigned char* bytes, std::size_t count, double* out) {
  switch (datatype) {
    case DT_UINT8:
      return todoubles<unsigned char>(bytes, count, out);
    case DT_INT16:
      return todoubles<short>(bytes, count, out);
    case DT_INT32:
      return todoubles<std::int32_t>(bytes, count, out);
    case DT_FLOAT32:
      return todoubles<float>(bytes, count, out);
    case DT_FLOAT64:
      return todoubles<double>(bytes, count, out);
    case DT_UINT16:
      return todoubles<unsigned short>(bytes, count, out);
    default:  // DT_UINT32
      return todoubles<unsigned int>(bytes, count, out);
  }
}

// The first `count` values of a checked header's image, read from its data file a block at a
// time in this machine's byte order; false when the file cannot be opened or ends before them.
bool readvalues(const nifti_image& image, std::size_t count, double* out) {
  znzFile file = znzopen(image.iname, "rb", nifti_is_gzfile(image.iname));
  if (znz_isnull(file)) return false;
  struct Closer {
    znzFile& file;
    ~Closer() { znzclose(file); }
  } closer{file};
  if (image.iname_offset < 0 || znzseek(file, image.iname_offset, SEEK_SET) < 0) return false;
  const std::size_t size = convertiblesize(image.datatype);
  if (size == 0 || static_cast<std::size_t>(image.nbyper) != size) return false;
  const bool swap = image.swapsize > 1 && image.byteorder != nifti_short_order();
  constexpr std::size_t kBlockValues = std::size_t{1} << 16;
  std::vector<unsigned char> block(std::min(count, kBlockValues) * size);
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(kBlockValues, count - done);
    if (znzread(block.data(), 1, n * size, file) != n * size) return false;
    if (swap) nifti_swap_Nbytes(n, image.swapsize, block.data());
    convertvalues(image.datatype, block.data(), n, out + done);
    done += n;
  }
  return true;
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
  if (image->data == nullptr || values < 0 || image->nvox < static_cast<std::uint64_t>(values) ||
      static_cast<std::size_t>(image->nbyper) != convertiblesize(image->datatype))
    return nullptr;
  auto out = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(values));
  convertvalues(image->datatype, static_cast<const unsigned char*>(image->data),
                static_cast<std::size_t>(values), out.get());
  return out;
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
    if (out->status != STATUS_VALID) return false;
    // A float document may hold values that are no numbers; they are read as 0, as a NIfTI
    // image's are, so that no step computes with them.
    std::int64_t replaced = 0;
    for (std::int64_t i = 0; i < out->nvox; ++i)
      if (!std::isfinite(out->data[i])) {
        out->data[i] = 0.0;
        ++replaced;
      }
    if (replaced > 0)
      zrLogText(formattext("%s: %lld %s read as 0.", out->name.str().c_str(),
                           static_cast<long long>(replaced),
                           replaced == 1 ? "value that is not a finite number is"
                                         : "values that are not finite numbers are")
                    .c_str());
    return true;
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
  if ((image->scl_slope != 0.0f && image->scl_slope != 1.0f) || image->scl_inter != 0.0f)
    zrLogText("The image's scaling slope and intercept are not applied: its raw values are used.");

  const std::string name = image->fname ? image->fname : filename;
  if (name.size() > containername::kMaxLength) {
    zrLogText("The file name is too long for an image name (at most 511 characters).");
    out->status = STATUS_UNREADABLE;
    return false;
  }
  const auto count = static_cast<std::size_t>(valuesOf(*image));
  // A header may announce more values than this machine can hold as doubles: that is a failed
  // read naming what it needs, not an exception out of the command.
  std::unique_ptr<double[]> values(new (std::nothrow) double[count]);
  if (!values) {
    const std::string line = formattext(
        "Not enough memory to read %s: its %llu values need %llu MiB.", filename.c_str(),
        static_cast<unsigned long long>(count),
        static_cast<unsigned long long>((count * sizeof(double) + (1u << 20) - 1) >> 20));
    zrLogText(line.c_str());
    runfiles::noteunreadable(line);
    out->status = STATUS_UNREADABLE;
    return false;
  }
  if (!readvalues(*image, count, values.get())) return readFailed(out);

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
  return true;
}

}  // namespace morvane
