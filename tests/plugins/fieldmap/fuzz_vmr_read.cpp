// The VMR reader on arbitrary bytes, with and without the voxels: nothing read beyond the file,
// and a record read whole is written so that it reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_scratch_file.h"
#include "vmrvolumes.h"

namespace {

bool SameBytes(const void* a, const void* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

bool Same(const morvane::vmrHdr& a, const morvane::vmrHdr& b) {
  if (a.version != b.version || a.DimX != b.DimX || a.DimY != b.DimY || a.DimZ != b.DimZ ||
      a.voxelstore != b.voxelstore)
    return false;
  // A version-1 record is written without the versioned tail.
  if (a.version < 2) return b.transformations.empty();
  if (a.headervalues != b.headervalues || a.tailbyte != b.tailbyte ||
      !SameBytes(a.voxelsize, b.voxelsize, sizeof a.voxelsize) ||
      !SameBytes(a.closingbytes, b.closingbytes, sizeof a.closingbytes) ||
      a.transformations.size() != b.transformations.size())
    return false;
  for (std::size_t i = 0; i < a.transformations.size(); ++i) {
    const auto& s = a.transformations[i];
    const auto& t = b.transformations[i];
    if (s.name != t.name || s.type != t.type || s.sourcefile != t.sourcefile ||
        s.values.size() != t.values.size() ||
        !SameBytes(s.values.data(), t.values.data(), 4 * s.values.size()))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fieldmap_fuzz::ScratchFile input("/tmp/fieldmap_vmr_fuzz_XXXXXX.vmr");
  static const fieldmap_fuzz::ScratchFile output("/tmp/fieldmap_vmr_out_XXXXXX.vmr");
  if (!input.Write(data, size)) return 0;
  for (const bool readdata : {true, false}) {
    auto volume = morvane::readvmr(input.path().c_str(), readdata);
    if (!volume) std::abort();
    if (volume->voxels != nullptr &&
        (!readdata || volume->voxelstore.size() != std::size_t(volume->voxelcount())))
      std::abort();
    std::size_t held = volume->voxelstore.size();
    for (const auto& t : volume->transformations)
      held += t.name.size() + t.sourcefile.size() + 4 * t.values.size();
    if (held > size) std::abort();
    if (!readdata || volume->name.empty()) continue;
    volume->name = output.path();
    if (!morvane::writevmr(volume.get())) continue;
    // What was written reads back as the same record.
    auto back = morvane::readvmr(output.path().c_str(), true);
    if (!back || back->name.empty() || !Same(*volume, *back)) std::abort();
  }
  return 0;
}
