// The host's mask files as this plug-in reads them itself, to say why the host did not take
// one: the host's container (the bytes "ZRHOSTC1", the length of a JSON header as an unsigned
// 64-bit little-endian number, the header) of kind "mask", whose fields give a box (six whole
// numbers) and a resolution, and whose byte array "mask" covers that box's grid. The host takes
// a mask whose box and resolution are those of the grid it fits masks to.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace mdss {

struct MaskGrid {
  std::int32_t box[6] = {0, 0, 0, 0, 0, 0};  // XStart, XEnd, YStart, YEnd, ZStart, ZEnd
  std::int32_t resolution = 1;
};

// "box (100, 112, 100, 109, 100, 106) at resolution 3"
std::string maskGridText(const MaskGrid& grid);

// The first reason the `size` bytes of `in` are no mask of `grid` (named in the text by
// `gridName`, "the maps' grid"), in words; empty when they are one. Reads the header only and
// allocates no more than its stated length, which is bounded.
std::string maskFileProblem(std::istream& in, std::uint64_t size, const MaskGrid& grid,
                            const std::string& gridName);

}  // namespace mdss
