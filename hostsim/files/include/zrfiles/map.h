// Maps of an FMR document as MAP files: one record per map, one after another.
//
//   offset 0   u16  10000 * map type + slice count
//          2   u16  slice count (when 0, the first word modulo 10000 is the count)
//          4   u16  DimY        6  u16  DimX        8  u16  cluster size
//         10   f32  threshold  14  f32  maximum
//         18   u16  present only for map type 2 (0 when written)
//       next   u16  0, then u16 the format number F (2 when written)
//       next   two u32, present only when F is 3 or more
//       next   the map's name and one NUL byte
//       then   per slice: a u16 (the slice's index when written), DimY * DimX f32, x fastest
// Native little-endian, all values as the host's records hold them. The reader takes every
// record up to the end of the file and refuses a file that ends inside one, checking each
// record's size against the bytes left before allocating.
#pragma once

#include "zrfiles/source.h"

namespace zrfiles {

struct MapRecord {
  int type = 1;
  int slices = 0, dimY = 0, dimX = 0;
  int clusterSize = 0;
  float threshold = 0, maximum = 0;
  int format = 2;
  std::string name;
  std::vector<float> values;  // slices * dimY * dimX, x fastest, then y, then slice
};

bool readMaps(Source& source, std::vector<MapRecord>& out, std::string& error);
bool readMaps(const std::string& path, std::vector<MapRecord>& out, std::string& error);
// Appends one record in format 2; false (nothing appended) when a value does not fit its word:
// a first word over 65535 (a type over 6, or 10000 slices or more), dimensions or a cluster
// size outside 0..65535.
bool encodeMap(const MapRecord& map, std::vector<std::uint8_t>& out, std::string& error);

}  // namespace zrfiles
