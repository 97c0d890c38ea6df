// Slice-series and map files built byte by byte for tests, independently of every reader and
// writer under test: FMR headers, STC data (slice by slice), DWI data (volume by volume) and
// MAP files, plus a plain reader of MAP bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zrtest/support.h"

namespace zrtest {

// A value no two voxels of a fixture share: volume, slice, row and column in its digits
// (negative ones too). Valid for up to 9 rows and columns.
int seriesValue(int volume, int slice, int y, int x);

// A header in the layout of the format's writer with the spacing a user's editor leaves: tabs,
// runs of blanks, a carriage return, no DataType line (16-bit data), a quoted Prefix "run1",
// 2 volumes of 3 slices of 4 x 5 voxels, a position block and a slice timing table of three.
extern const char* const kOddHeader;

// Every voxel of `volumes` volumes of `slices` slices of dimX x dimY as seriesValue gives it:
// signed 16-bit words, or, with `floats`, 32-bit floats holding half the value (so fractions
// appear). STC order: for each slice, each volume, each row, each column.
Bytes stcBytes(int volumes, int slices, int dimX, int dimY, bool floats = false);
// The same values in DWI order: for each volume, each slice, row and column.
Bytes dwiBytes(int volumes, int slices, int dimX, int dimY, bool floats = false);
// The value stcBytes and dwiBytes store for a voxel, as a float.
float seriesStoredValue(int volume, int slice, int y, int x, bool floats);

// One map of a MAP file, field by field as the format lays it out; the words are written as
// given, so a test can build every variant and files a reader must refuse.
struct MapLayout {
  int first = 10001;  // 10000 * map kind + slice count
  int second = 0;     // the slice count; 0: the first word's
  int dimY = 1, dimX = 1;
  int cluster = 0;
  float threshold = 0, maximum = 0;
  int kindTwoWord = 0;  // written only for map kind 2
  int reserved = 0;
  int format = 2;
  uint32_t formatThreeA = 0, formatThreeB = 0;  // written only for format 3 or more
  std::string name;
  std::vector<int> sliceWords;  // the word before each slice; empty: the slice indices
  std::vector<float> values;    // slices() * dimY * dimX, x fastest, then y, then slice

  int kind() const { return first / 10000; }
  int slices() const { return second != 0 ? second : first % 10000; }
  // Fills `values` with 1000 * z + 10 * y + x.
  MapLayout& IndexCoded();
};
ByteWriter MapBytes(const MapLayout& map);

// A map file read by the layout's table, every map up to the end of the bytes; throws
// std::runtime_error when the bytes end inside a map.
struct MapSeen {
  int first = 0, slices = 0, dimY = 0, dimX = 0, cluster = 0, format = 0;
  float threshold = 0, maximum = 0;
  std::string name;
  std::vector<int> indices;
  std::vector<float> values;
};
std::vector<MapSeen> readMapBytes(const Bytes& bytes);

}  // namespace zrtest
