// The multi-VTC analysis: a list of VTC files whose time courses are delivered one box voxel
// at a time, all added VTCs' courses one after another. Each file is mapped read-only when it
// is added and read in place; a call allocates nothing. 16-bit values are delivered as the
// unsigned numbers they store.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "handlers.h"
#include "state.h"
#include "zrfiles/vtc.h"

namespace zrsim::detail {

// A file mapped read-only for as long as it is in the list.
class MappedFile {
 public:
  // The descriptor is closed right after mapping, which a POSIX mapping outlives. A failed fstat,
  // a non-regular file or an empty one leaves bytes at MAP_FAILED and gives "cannot be read".
  static std::unique_ptr<MappedFile> open(const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      why = path + ": cannot be opened";
      return nullptr;
    }
    struct stat info {};
    void* bytes = MAP_FAILED;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
      bytes =
          ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (bytes == MAP_FAILED) {
      why = path + ": cannot be read";
      return nullptr;
    }
    return std::unique_ptr<MappedFile>(
        new MappedFile(static_cast<const std::uint8_t*>(bytes), info.st_size));
  }
  // Copying is deleted so exactly one object unmaps each mapping.
  ~MappedFile() { ::munmap(const_cast<std::uint8_t*>(bytes_), size_); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> bytes() const { return {bytes_, size_}; }

 private:
  MappedFile(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  const std::uint8_t* bytes_;
  std::size_t size_;
};

struct MultiVTC {
  // data points into the mapping at the header's data offset; the two flags let each kind of
  // warning appear at most once per entry.
  struct Entry {
    std::string path;
    zrfiles::Vtc header;
    std::unique_ptr<MappedFile> file;
    const std::uint8_t* data = nullptr;
    std::uint64_t voxels = 0;
    bool notedOutside = false, notedNegative = false;
  };
  std::vector<Entry> vtcs;
};

}  // namespace zrsim::detail

using namespace zrsim::detail;

// Reads the list without creating it, so it is empty before any VTC was added.
std::vector<std::string> zrsim::detail::multiVTCPaths() {
  std::vector<std::string> paths;
  if (state().multiVTC != nullptr)
    for (const auto& entry : state().multiVTC->vtcs) paths.push_back(entry.path);
  return paths;
}

namespace {
constexpr const char* kGet = "zrGetVoxelTimeCourseOfVTCs";

// Created on first use, so every handler can rely on a list.
MultiVTC& multi() {
  if (state().multiVTC == nullptr) state().multiVTC = std::make_shared<MultiVTC>();
  return *state().multiVTC;
}

// 1-based position plus path, for messages.
std::string which(std::size_t index, const MultiVTC::Entry& entry) {
  return "VTC " + std::to_string(index + 1) + " (" + entry.path + ")";
}
}  // namespace

ZRSIM_HANDLER(zrClearMultiVTCAnalysis, int, ()) {
  multi().vtcs.clear();
  documentCall("zrClearMultiVTCAnalysis", {}, 1);
  return 1;
}

// The resolved path is mapped, but messages use the text as given. A header that fails to parse
// drops the mapping, so the entry is rejected. Moving the entry moves only the unique_ptr, so the
// mapping and data stay where they are as the vector grows.
ZRSIM_HANDLER(zrAddVTCRefForMultiVTCAnalysis, int, (const char* path)) {
  const std::string given = path ? path : "";
  std::string why;
  MultiVTC::Entry entry;
  entry.path = hostPath(given);
  entry.file = MappedFile::open(entry.path, why);
  if (entry.file != nullptr) {
    zrfiles::MemorySource source(entry.file->bytes());
    if (zrfiles::readVtcHeader(source, entry.header, why)) {
      entry.data = entry.file->bytes().data() + entry.header.dataOffset;
      entry.voxels = entry.header.voxels();
    } else {
      why = given + ": " + why;
      entry.file.reset();
    }
  }
  if (entry.file == nullptr) {
    documentCall("zrAddVTCRefForMultiVTCAnalysis", {given}, 0, why);
    return 0;
  }
  multi().vtcs.push_back(std::move(entry));
  documentCall("zrAddVTCRefForMultiVTCAnalysis", {given}, 1);
  return 1;
}

// The caller's buffer holds the sum of the added VTCs' volume counts.
ZRSIM_HANDLER(zrGetVoxelTimeCourseOfVTCs, int, (int voxel, float* values)) {
  // Each VTC stores a voxel's volumes together, so voxel v starts v times volumes values past the
  // data; with 100 float volumes, voxel 3 starts 1200 bytes in.
  MultiVTC& list = multi();
  if (list.vtcs.empty() || values == nullptr) {
    documentCall(kGet, {std::to_string(voxel)}, 0,
                 values == nullptr ? "no buffer passed" : "no VTC added");
    return 0;
  }
  // A negative index writes nothing and fails, with at most one note per entry.
  if (voxel < 0) {
    for (std::size_t i = 0; i < list.vtcs.size(); ++i) {
      auto& entry = list.vtcs[i];
      if (entry.notedNegative) continue;
      entry.notedNegative = true;
      documentCall(kGet, {std::to_string(voxel)}, 0,
                   "a negative voxel index: nothing written for " + which(i, entry));
    }
    return 0;
  }
  float* out = values;
  for (std::size_t i = 0; i < list.vtcs.size(); ++i) {
    auto& entry = list.vtcs[i];
    const auto volumes = static_cast<std::size_t>(entry.header.volumes);
    const auto index = static_cast<std::uint64_t>(voxel);
    // A voxel past this VTC's box still fills its part with zeros and the call still returns 1, so
    // the later VTCs' courses keep their place.
    if (index >= entry.voxels) {
      std::fill(out, out + volumes, 0.0f);
      if (!entry.notedOutside) {
        entry.notedOutside = true;
        documentCall(kGet, {std::to_string(voxel)}, 1,
                     "voxel " + std::to_string(voxel) + " lies outside the box of " +
                         which(i, entry) + ": its part is zeros");
      }
    } else if (entry.header.floatData()) {
      std::memcpy(out, entry.data + index * volumes * sizeof(float), volumes * sizeof(float));
    } else {
      // Little-endian 16-bit words widened as unsigned: bytes 0x34, 0x12 give 4660.
      const std::uint8_t* words = entry.data + index * volumes * 2;
      for (std::size_t t = 0; t < volumes; ++t)
        out[t] = static_cast<float>(words[2 * t] | words[2 * t + 1] << 8);
    }
    // Advancing by each VTC's volume count lays the courses end to end in the order they were
    // added.
    out += volumes;
  }
  return 1;
}
