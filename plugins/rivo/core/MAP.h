// A map file as the host saves the maps of an FMR document, read directly: the header of its
// first map and that map's slices; whatever follows them is not read.
//
//   offset 0   u16  first word: 10000 * map kind + slice count
//          2   u16  slice count (0: the first word modulo 10000)
//          4   u16  DimY        6  u16  DimX        8  u16  kept
//         10   f32  kept       14  f32  kept
//         18   u16  kept, present only for map kind 2
//       next   u16  kept, then u16 the format number
//       next   two u32 kept, present only for format 3 or more
//       next   the map's name and one NUL byte
//       then   per slice: a u16 (ignored), then DimY * DimX f32, x fastest
// Native little-endian. The data's size is checked against the file before the volume is
// allocated; a file that ends early gives ReadFileError, one that cannot be opened
// OpenFileError("could not open file <name>").
#pragma once

#include <cstdint>
#include <string>

#include "volume.h"

class MAP {
 public:
  // Reads the header; with `loadData` also the first map's slices into `volume`.
  MAP(const std::string& filename, bool loadData);

  std::string filename;
  int32_t firstWord = 0;
  int32_t mapKind = 0;
  int32_t sliceCount = 0;
  int32_t dimY = 0;
  int32_t dimX = 0;
  int32_t clusterSize = 0;  // the value at offset 8
  float threshold = 0;
  float maximum = 0;
  int32_t kindTwoValue = 0;  // 0 when absent
  int32_t reservedValue = 0;
  int32_t formatNumber = 0;
  int32_t formatThreeValueA = 0;  // 0 when absent
  int32_t formatThreeValueB = 0;
  std::string name;
  // DimX x DimY x slice count; empty when the data was not requested.
  Volume<float> volume;
};
