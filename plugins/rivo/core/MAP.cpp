/*
 * Reads a binary map header field by field in file order. One field exists only for map kind 2 and
 * two only for format 3 and above, so each read depends on those before it. With loadData it then
 * checks that the rest of the file covers every announced slice and that the voxel count stays
 * within kMaxElementCount before allocating volume and reading the planes.
 */
#include "MAP.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "IOError.h"
#include "binary_io.h"

MAP::MAP(const std::string& name, bool loadData) : filename(name) {
  std::error_code ignored;
  std::ifstream in;
  if (!std::filesystem::is_directory(filename, ignored)) in.open(filename, std::ios::binary);
  if (!in.is_open()) throw OpenFileError("could not open file " + filename);

  firstWord = read_uint16(in);
  // A first word of 20015 gives map kind 2 and, when the next word is 0, 15 slices.
  mapKind = firstWord / 10000;
  sliceCount = read_uint16(in);
  if (sliceCount == 0) sliceCount = firstWord % 10000;
  dimY = read_uint16(in);
  dimX = read_uint16(in);
  clusterSize = read_uint16(in);
  threshold = read_float(in);
  maximum = read_float(in);
  if (mapKind == 2) kindTwoValue = read_uint16(in);
  reservedValue = read_uint16(in);
  formatNumber = read_uint16(in);
  if (formatNumber >= 3) {
    // Kept as the 32-bit patterns the file holds.
    formatThreeValueA = static_cast<int32_t>(read_uint32(in));
    formatThreeValueB = static_cast<int32_t>(read_uint32(in));
  }
  this->name = read_zstring(in);
  if (!loadData) return;

  // Every count is a 16-bit word, so the sizes fit 64 bits; the file must hold them all
  // before the volume is made.
  const uint64_t plane = static_cast<uint64_t>(dimX) * static_cast<uint64_t>(dimY);
  // Each slice is a 2-byte word plus 4 bytes per voxel: 64 x 64 with 30 slices needs 30 * (2 +
  // 16384) = 491580 bytes.
  const uint64_t needed = static_cast<uint64_t>(sliceCount) * (2 + 4 * plane);
  const std::streamoff at = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  // Restores the position, so reading continues right after the name.
  in.seekg(at);
  if (at < 0 || end < at || !in) throw ReadFileError("error reading from binary file");
  if (static_cast<uint64_t>(end - at) < needed)
    throw ReadFileError("error reading from binary file: " + filename + " holds " +
                        std::to_string(end - at) + " bytes of map data, its header announces " +
                        std::to_string(needed));

  if (plane * static_cast<uint64_t>(sliceCount) > static_cast<uint64_t>(kMaxElementCount))
    throw ReadFileError("A map of " + std::to_string(dimX) + " x " + std::to_string(dimY) + " x " +
                        std::to_string(sliceCount) +
                        " voxels is more than this program handles: " + filename);
  volume = Volume<float>(dimX, dimY, sliceCount);
  for (int z = 0; z < sliceCount; ++z) {
    // The per-slice word is read and dropped; slice z lands z * plane floats into volume.
    read_uint16(in);
    read_bytes(in, volume.data() + static_cast<std::size_t>(z) * plane, 4 * plane);
  }
}
