// Fuzz target: any bytes as a VTC file. The header reader checks every field against the
// file; an accepted header gives an open file whose slices and a VOI time course are read.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "VtcFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  if (file == nullptr) return 0;
  VTC_Header header;
  if (!gcm::readVTCHeader(file, header)) {
    std::fclose(file);
    return 0;
  }
  auto vtc = gcm::VtcFile::create("fuzz.vtc", header, file);
  if (!vtc) return 0;
  // A VOI on the first and the last grid voxel and one far outside.
  const gcm::VtcGrid g = vtc->grid();
  const int r = header.Resolution;
  const int voxels[9] = {header.XStart,
                         header.YStart,
                         header.ZStart,
                         header.XStart + (g.dimX - 1) * r,
                         header.YStart + (g.dimY - 1) * r,
                         header.ZStart + (g.dimZ - 1) * r,
                         -100000,
                         0,
                         0};
  vemra::Matrix<float> tc(1, vtc->nVols(), 1, 1);
  int buffer[9];
  gcm::getVOITcFromVTC<float>(vtc->file(), header, voxels, 3, 0, tc, 1, buffer);
  if (!vtc->seekToData()) return 0;
  for (int z = 0; z < g.dimZ && vtc->readZSlice(); ++z) {
    for (int v = 0; v < g.dimX * g.dimY; ++v) {
      vtc->copyVoxelToRow();
      vtc->advanceCursor();
    }
  }
  return 0;
}
