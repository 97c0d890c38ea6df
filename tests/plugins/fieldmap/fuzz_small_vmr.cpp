// The small VMR reader on arbitrary bytes: version 1, the voxels only when the block fits, and
// a record read whole is written back as the volume it came from.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_scratch_file.h"
#include "vmrvolumes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fieldmap_fuzz::ScratchFile input("/tmp/fieldmap_svmr_fuzz_XXXXXX.vmr");
  static const fieldmap_fuzz::ScratchFile output("/tmp/fieldmap_svmr_out_XXXXXX.vmr");
  if (!input.Write(data, size)) return 0;
  auto volume = morvane::readsmallvmr(input.path().c_str());
  if (!volume) std::abort();
  if (volume->voxelstore.size() > size || !volume->transformations.empty()) std::abort();
  if (volume->name.empty()) return 0;
  if (volume->version != 1 || (volume->voxels == nullptr && volume->voxelcount() > 0)) std::abort();
  volume->name = output.path();
  if (!morvane::writesmallvmr(volume.get())) return 0;
  // Version 1 is written without a version word: the dimensions, then the voxels.
  std::FILE* file = std::fopen(output.path().c_str(), "rb");
  if (file == nullptr) std::abort();
  std::vector<uint8_t> written(6 + volume->voxelstore.size() + 1);
  const std::size_t n = std::fread(written.data(), 1, written.size(), file);
  std::fclose(file);
  if (n != 6 + volume->voxelstore.size() ||
      (!volume->voxelstore.empty() &&
       std::memcmp(written.data() + 6, volume->voxelstore.data(), volume->voxelstore.size()) != 0))
    std::abort();
  return 0;
}
