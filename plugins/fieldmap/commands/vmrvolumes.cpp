// VMR files read and written directly, the host's current VMR, and AR map sets.
#include "vmrvolumes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>

#include "datahandler.h"
#include "displayfuncs.h"
#include "distortioncorrector.h"
#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "helpertools.h"
#include "zr/host_api.h"
#include "zr/whole_file.h"

namespace morvane {
namespace {

constexpr const char* kReadError = "Error while reading VMR file.";
constexpr const char* kWriteError = "Error while writing VMR file";
// A first word below this is a version, from it on the volume's DimX.
constexpr std::uint16_t kFirstDimension = 11;
constexpr std::size_t kMaxName = 255;
// The smallest transformation record: two empty names, the type and the value count.
constexpr std::uint64_t kMinTransformationBytes = 1 + 4 + 1 + 4;
// The longest map file name handed to the host.
constexpr std::size_t kMaxVmpName = 299;

void logline(const std::string& text) {
  distortioncorrector::sendLogText(text.c_str(), true);
}

// Reads that never pass the file's end: every count is checked against the bytes left before
// anything is allocated or read for it.
class VmrInput {
 public:
  explicit VmrInput(const char* path) : file_(path ? std::fopen(path, "rb") : nullptr) {
    struct stat info {};
    if (file_ && fstat(fileno(file_), &info) == 0 && info.st_size > 0)
      left_ = static_cast<std::uint64_t>(info.st_size);
  }
  ~VmrInput() {
    if (file_) std::fclose(file_);
  }
  VmrInput(const VmrInput&) = delete;
  VmrInput& operator=(const VmrInput&) = delete;

  bool open() const { return file_ != nullptr; }
  std::uint64_t left() const { return left_; }
  bool bytes(void* out, std::uint64_t n) {
    if (n == 0) return true;
    if (n > left_ || std::fread(out, 1, n, file_) != n) return false;
    left_ -= n;
    return true;
  }
  bool skip(std::uint64_t n) {
    if (n > left_ || n > std::uint64_t(std::numeric_limits<long>::max())) return false;
    if (std::fseek(file_, static_cast<long>(n), SEEK_CUR) != 0) return false;
    left_ -= n;
    return true;
  }
  // Native little-endian values, as the files are written.
  template <typename T>
  bool value(T& out) {
    return bytes(&out, sizeof out);
  }
  // Characters up to a NUL, at most kMaxName of them.
  bool name(std::string& out) {
    out.clear();
    for (;;) {
      char c = 0;
      if (!value(c)) return false;
      if (c == '\0') return true;
      if (out.size() == kMaxName) return false;
      out.push_back(c);
    }
  }

 private:
  std::FILE* file_;
  std::uint64_t left_ = 0;
};

// Parts 1 and 2: the first word, the dimensions, and the voxels read or skipped.
bool readvolume(VmrInput& in, vmrHdr& volume, bool readdata, bool& versioned) {
  std::uint16_t first = 0;
  if (!in.value(first)) return false;
  versioned = first < kFirstDimension;
  if (versioned) {
    volume.version = static_cast<std::int16_t>(first);
    if (!in.value(volume.DimX)) return false;
  } else {
    volume.version = 1;
    volume.DimX = first;
  }
  if (!in.value(volume.DimY) || !in.value(volume.DimZ)) return false;
  const auto count = static_cast<std::uint64_t>(volume.voxelcount());
  if (count > in.left()) return false;
  if (!readdata) return in.skip(count);
  std::vector<unsigned char> voxels(count);
  if (!in.bytes(voxels.data(), count)) return false;
  volume.voxelstore = std::move(voxels);
  volume.voxels = volume.voxelstore.data();
  return true;
}

// Parts 3 to 5, after a version word.
bool readtail(VmrInput& in, vmrHdr& volume) {
  std::int32_t count = 0;
  if (!in.bytes(volume.headervalues.data(), sizeof volume.headervalues) || !in.value(count))
    return false;
  if (count < 0 || static_cast<std::uint64_t>(count) > in.left() / kMinTransformationBytes)
    return false;
  for (std::int32_t i = 0; i < count; ++i) {
    vmrtransformation t;
    std::int32_t values = 0;
    if (!in.name(t.name) || !in.value(t.type) || !in.name(t.sourcefile) || !in.value(values))
      return false;
    if (values < 0 || static_cast<std::uint64_t>(values) > in.left() / sizeof(float)) return false;
    t.values.resize(static_cast<std::size_t>(values));
    if (!in.bytes(t.values.data(), t.values.size() * sizeof(float))) return false;
    volume.transformations.push_back(std::move(t));
  }
  return in.value(volume.tailbyte) && in.bytes(volume.voxelsize, sizeof volume.voxelsize) &&
         in.bytes(volume.closingbytes, sizeof volume.closingbytes);
}

std::unique_ptr<vmrHdr> readfile(const char* path, bool readdata, bool small) {
  VmrInput in(path);
  if (!in.open()) return nullptr;
  auto volume = std::make_unique<vmrHdr>();
  bool versioned = false;
  bool ok = false;
  try {
    ok = readvolume(in, *volume, readdata, versioned) &&
         (small || !versioned || readtail(in, *volume));
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    logline(kReadError);
    return volume;
  }
  if (small) volume->version = 1;
  volume->name = path;
  return volume;
}

// The VMR file, written whole or not at all (zr::WholeFile): a failed write leaves no cut
// volume, and a VMR file of the same name that was there stays as it was.
class VmrOutput {
 public:
  explicit VmrOutput(const std::string& path) : file_(path) {}

  void bytes(const void* data, std::size_t n) {
    if (n > 0) file_.write(data, n);
  }
  template <typename T>
  void value(T v) {
    bytes(&v, sizeof v);
  }
  void name(const std::string& text) { bytes(text.c_str(), text.size() + 1); }
  // Puts the file in place; whether everything was written.
  bool close() { return file_.commit(); }
  // "<path>: <the system's reason>" once close() failed.
  std::string problem() const { return file_.problem(); }

 private:
  zr::WholeFile file_;
};

bool writablename(const std::string& text) {
  return text.size() <= kMaxName && text.find('\0') == std::string::npos;
}

// Whether the record can be written so that it reads back as itself: a version word is below
// 11, an unversioned volume's DimX (its first word) from 11 on, the voxels are there, and each
// name fits its NUL-ended field.
bool writable(const vmrHdr& volume, bool withtail) {
  if (volume.name.empty() || volume.version < 1 || volume.version >= kFirstDimension) return false;
  if (volume.version == 1 && volume.DimX < kFirstDimension) return false;
  if (volume.voxels == nullptr && volume.voxelcount() > 0) return false;
  if (!withtail || volume.version < 2) return true;
  if (volume.transformations.size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
    return false;
  return std::all_of(volume.transformations.begin(), volume.transformations.end(), [](auto& t) {
    return writablename(t.name) && writablename(t.sourcefile) &&
           t.values.size() <= std::size_t(std::numeric_limits<std::int32_t>::max());
  });
}

// Parts 1 and 2, then the tail or the extra block.
bool writefile(const vmrHdr* volume, bool small) {
  if (volume == nullptr || !writable(*volume, !small)) {
    logline(kWriteError);
    return false;
  }
  VmrOutput out(replaceextension(volume->name, ".vmr"));
  if (volume->version != 1) out.value(static_cast<std::uint16_t>(volume->version));
  out.value(volume->DimX);
  out.value(volume->DimY);
  out.value(volume->DimZ);
  out.bytes(volume->voxels, static_cast<std::size_t>(volume->voxelcount()));
  if (small && volume->version > 1) {
    out.bytes(volume->extrablock.data(), volume->extrablock.size());
  } else if (!small && volume->version >= 2) {
    out.bytes(volume->headervalues.data(), sizeof volume->headervalues);
    out.value(static_cast<std::int32_t>(volume->transformations.size()));
    for (const auto& t : volume->transformations) {
      out.name(t.name);
      out.value(t.type);
      out.name(t.sourcefile);
      out.value(static_cast<std::int32_t>(t.values.size()));
      out.bytes(t.values.data(), t.values.size() * sizeof(float));
    }
    out.value(volume->tailbyte);
    out.bytes(volume->voxelsize, sizeof volume->voxelsize);
    out.bytes(volume->closingbytes, sizeof volume->closingbytes);
  }
  if (out.close()) return true;
  logline(kWriteError);
  logline(out.problem());
  return false;
}

}  // namespace

std::unique_ptr<vmrHdr> readvmr(const char* path, bool readdata) {
  return readfile(path, readdata, false);
}

std::unique_ptr<vmrHdr> readsmallvmr(const char* path) {
  return readfile(path, true, true);
}

std::unique_ptr<vmrHdr> readsmallvmrgui(const char* prompt) {
  const std::string filter = helperTools::getFileExtension(20, true);
  int answer = 0;
  const std::string path =
      displayFuncs::openfilename(prompt ? prompt : "", filter.c_str(), &answer);
  if (answer < 1 || path.empty()) {
    auto cancelled = std::make_unique<vmrHdr>();
    cancelled->version = STATUS_CANCELLED;
    return cancelled;
  }
  return readsmallvmr(path.c_str());
}

bool writevmr(const vmrHdr* volume) {
  return writefile(volume, false);
}

bool writesmallvmr(const vmrHdr* volume) {
  return writefile(volume, true);
}

bool getcurrentvmr(vmrHdr* volume) {
  if (volume == nullptr) return false;
  VMR_Header header{};
  if (zrGetMainHeaderOfCurrentVMR(&header) <= 0) return false;
  int x = 0, y = 0, z = 0;
  volume->voxels = zrGetCurrentVMR(&x, &y, &z);
  volume->voxelstore.clear();
  volume->version = 1;
  volume->DimX = static_cast<std::uint16_t>(header.DimX);
  volume->DimY = static_cast<std::uint16_t>(header.DimY);
  volume->DimZ = static_cast<std::uint16_t>(header.DimZ);
  volume->name = std::string(zr::get_text(header.FilePath));
  return true;
}

std::unique_ptr<double[]> getvmrdata(const vmrHdr* volume) {
  if (volume == nullptr) return nullptr;
  datahandler<unsigned char> view;
  view.nx = volume->DimX;
  view.ny = volume->DimY;
  view.nz = volume->DimZ;
  view.nt = 1;
  view.nvox = volume->voxelcount();
  view.bytespervalue = 1;
  view.viewdata(volume->voxels);
  const std::vector<double> values = view.cast2double();
  auto out = std::make_unique<double[]>(values.size());
  std::copy(values.begin(), values.end(), out.get());
  return out;
}

unsigned char getvmrmax(const vmrHdr* volume) {
  if (volume == nullptr || volume->voxels == nullptr || volume->voxelcount() == 0) return 0;
  return *std::max_element(volume->voxels, volume->voxels + volume->voxelcount());
}

std::string getvmrvalues(const vmrHdr* volume) {
  const int maximum = getvmrmax(volume);
  // The running minimum starts at 0, which no byte is below.
  const int minimum = 0;
  return formattext("Intensity values of data:\n\tMaximum: %d\n\tMinimum: %d\n\tRange: %d", maximum,
                    minimum, maximum + minimum);
}

bool similardimensionsvmr(const vmrHdr* first, const vmrHdr* second) {
  return first != nullptr && second != nullptr && first->DimX == second->DimX &&
         first->DimY == second->DimY && first->DimZ == second->DimZ;
}

bool savecurrentvmr() {
  return false;
}

bool saveasvmp(const char* name, const float*, int nx, int ny, int nz, int nrofmaps) {
  vmrHdr current;
  if (!getcurrentvmr(&current)) {
    logline("Could not get current VMR.");
    return false;
  }
  const std::string vmpname = replaceextension(name ? name : "", ".vmp");
  AR_VMPs_Header set{};
  set.NrOfMaps = nrofmaps;
  set.Resolution = 3;
  set.XStart = 128 - nx / 2;
  set.XEnd = 128 + nx / 2;
  set.YStart = 128 - ny / 2;
  set.YEnd = 128 + ny / 2;
  set.ZStart = 128 - nz / 2;
  set.ZEnd = 128 + nz / 2;
  logline(
      formattext("nrofmaps: %d, res: %d, name: %s\n Xstart: %d, Xend: %d, Ystart: %d, "
                 "Yend: %d, Zstart: %d, Zend: %d",
                 set.NrOfMaps, set.Resolution, zr::get_text(set.Name).data(), set.XStart, set.XEnd,
                 set.YStart, set.YEnd, set.ZStart, set.ZEnd));
  logline("Creating VMP...");
  const int created = zrCreateARVMPsForCurrentVMR(1, &set);
  logline(formattext("retval for createVMP: %d", created));
  // Without a new set the VMR may still hold an earlier one, which must not be saved under
  // this name.
  if (created <= 0) return false;

  logline("Get pointer to data...");
  AR_VMP_Header map{};
  zrGetARVMPOfCurrentVMR(0, &map);
  // The prepared map header stays with the plug-in: the host takes the set's header only.
  static char mapname[] = "phasedata";
  map.MapName = mapname;
  map.MapType = 3;
  map.Setting12 = 0;
  map.Threshold = 3.0f;
  map.Setting20 = 1;
  map.Setting24 = 50;
  map.Setting28 = map.Setting32 = map.Setting36 = 0;
  map.NrOfValues = static_cast<std::int32_t>(static_cast<std::uint64_t>(nx) * ny * nz * nrofmaps);
  map.Setting64 = 255;
  map.Setting68 = 100;
  map.Colours[0] = 13158500;
  map.Colours[1] = 6579250;
  map.UseOwnColours = 1;
  map.Factor = 1.0f;
  map.Flag = 1;

  if (nrofmaps <= 0) return false;
  if (vmpname.size() > kMaxVmpName) {
    logline(
        formattext("The name %s is too long to save (at most 299 characters).", vmpname.c_str()));
    return false;
  }
  return zrSaveARVMPsOfCurrentVMR(vmpname.c_str()) > 0;
}

}  // namespace morvane
