/*
 * Builds slice-series and MAP test files byte by byte and reads MAP bytes back. seriesValue gives
 * each voxel a value from its indices, appendValue stores it as a 16-bit word or a halved float,
 * and stcBytes and dwiBytes lay the values out in two orders. MapBytes writes one map from a
 * MapLayout, and readMapBytes parses a run of maps into MapSeen records by the same field rules.
 */
#include "zrtest/series_files.h"

#include <stdexcept>

namespace zrtest {

int seriesValue(int volume, int slice, int y, int x) {
  // The indices sit in the digits: volume 2, slice 1, row 3, column 4 give 2000 + 100 + 30 + 4 -
  // 2000 = 134, and the first voxel of volume 0 gives -2000.
  return 1000 * volume + 100 * slice + 10 * y + x - 2000;
}

const char* const kOddHeader =
    "\n"
    "FileVersion:\t\t5\n"
    "NrOfVolumes:   2\n"
    "NrOfSlices:\t3\n"
    "NrOfSkippedVolumes:  0\n"
    "Prefix:              \"run1\"   \r\n"
    "DataStorageFormat:     1\n"
    "TR:                   2000\n"
    "InterSliceTime:  \t 666\n"
    "TimeResolutionVerified:   1\n"
    "TE:  30\n"
    "ResolutionX:          4\n"
    "ResolutionY:          5\n"
    "LoadAMRFile:          \"<none>\"\n"
    "NrOfLinkedProtocols:  1\n"
    "ProtocolFile:         run1.prt\n"
    "InplaneResolutionX:   3.5\n"
    "InplaneResolutionY:   3.25\n"
    "SliceThickness:       4\n"
    "SliceGap:             0.5\n"
    "VoxelResolutionVerified: 1\n"
    "\n"
    "PositionInformationFromImageHeaders\n"
    "\n"
    "PosInfosVerified:     1\n"
    "CoordinateSystem:     1\n"
    "Slice1CenterX:        -1.5\n"
    "Slice1CenterY:        2.5\n"
    "Slice1CenterZ:        -30\n"
    "SliceNCenterX:        -1.5\n"
    "SliceNCenterY:        2.5\n"
    "SliceNCenterZ:        -21\n"
    "RowDirX:              1\n"
    "RowDirY:              0\n"
    "RowDirZ:              0\n"
    "ColDirX:              0\n"
    "ColDirY:              -1\n"
    "ColDirZ:              0\n"
    "NRows:                5\n"
    "NCols:                4\n"
    "FoVRows:              16.25\n"
    "FoVCols:              14\n"
    "SliceThickness:       3.75\n"
    "GapThickness:         0.25\n"
    "\n\n"
    "NrOfPastSpatialTransformations: 0\n"
    "\n\n"
    "LeftRightConvention:  1\n"
    "\n\n"
    "FirstDataSourceFile:  scan.dcm\n"
    "\n"
    "MultibandSequence:    0\n"
    "\n"
    "SliceTimingTableSize: 3\n"
    "0\n"
    "666.5\n"
    "1333\n";

float seriesStoredValue(int volume, int slice, int y, int x, bool floats) {
  const int value = seriesValue(volume, slice, y, x);
  // Halving gives odd values a fraction: 135 is stored as 67.5.
  return floats ? 0.5f * static_cast<float>(value) : static_cast<float>(value);
}

namespace {

void appendValue(ByteWriter& w, int v, int z, int y, int x, bool floats) {
  if (floats)
    w.F32(seriesStoredValue(v, z, y, x, true));
  else
    w.I16(seriesValue(v, z, y, x));
}

}  // namespace

// Slice is the outer loop, so every volume of slice 0 comes first; 2 volumes of 3 slices of 4 x 5
// give 120 values, which is 240 bytes as 16-bit words or 480 as floats.
Bytes stcBytes(int volumes, int slices, int dimX, int dimY, bool floats) {
  ByteWriter w;
  for (int z = 0; z < slices; ++z)
    for (int v = 0; v < volumes; ++v)
      for (int y = 0; y < dimY; ++y)
        for (int x = 0; x < dimX; ++x) appendValue(w, v, z, y, x, floats);
  return w.bytes();
}

// Volume is the outer loop here, so each volume's slices lie together; the byte count matches
// stcBytes for the same arguments.
Bytes dwiBytes(int volumes, int slices, int dimX, int dimY, bool floats) {
  ByteWriter w;
  for (int v = 0; v < volumes; ++v)
    for (int z = 0; z < slices; ++z)
      for (int y = 0; y < dimY; ++y)
        for (int x = 0; x < dimX; ++x) appendValue(w, v, z, y, x, floats);
  return w.bytes();
}

// values is rebuilt from scratch with slices() * dimY * dimX entries; z 2, y 3, x 4 gives 2034.
MapLayout& MapLayout::IndexCoded() {
  values.clear();
  for (int z = 0; z < slices(); ++z)
    for (int y = 0; y < dimY; ++y)
      for (int x = 0; x < dimX; ++x) values.push_back(1000.0f * z + 10.0f * y + x);
  return *this;
}

ByteWriter MapBytes(const MapLayout& map) {
  ByteWriter w;
  // The second word is written as given, even 0; readMapBytes then takes the slice count from the
  // first word, so 10003 with 0 reads as 3 slices.
  w.U16(map.first).U16(map.second).U16(map.dimY).U16(map.dimX).U16(map.cluster);
  w.F32(map.threshold).F32(map.maximum);
  // Kind is the first word divided by 10000, so only first values of 20000 to 29999 add this word.
  if (map.kind() == 2) w.U16(map.kindTwoWord);
  w.U16(map.reserved).U16(map.format);
  if (map.format >= 3) w.U32(map.formatThreeA).U32(map.formatThreeB);
  w.Name(map.name);
  const std::size_t plane = static_cast<std::size_t>(map.dimX) * map.dimY;
  for (int z = 0; z < map.slices(); ++z) {
    // at() throws std::out_of_range when sliceWords is not empty but is shorter than slices(), or
    // when values is shorter than slices() times the plane size.
    w.U16(map.sliceWords.empty() ? z : map.sliceWords.at(z));
    for (std::size_t i = 0; i < plane; ++i) w.F32(map.values.at(z * plane + i));
  }
  return w;
}

std::vector<MapSeen> readMapBytes(const Bytes& b) {
  std::size_t at = 0;
  // Every read calls need first, and at never passes b.size(), so the subtraction cannot wrap.
  auto need = [&](std::size_t n) {
    if (b.size() - at < n) throw std::runtime_error("the map file ends inside a map");
  };
  auto u16 = [&] {
    need(2);
    at += 2;
    return static_cast<int>(U16At(b, at - 2));
  };
  auto f32 = [&] {
    need(4);
    at += 4;
    return F32At(b, at - 4);
  };
  std::vector<MapSeen> maps;
  // Maps follow one another to the last byte: ending exactly after a map stops the loop, and
  // ending inside one throws.
  while (at < b.size()) {
    MapSeen m;
    m.first = u16();
    m.slices = u16();
    if (m.slices == 0) m.slices = m.first % 10000;
    m.dimY = u16();
    m.dimX = u16();
    m.cluster = u16();
    m.threshold = f32();
    m.maximum = f32();
    // The kind-2 word and the reserved word are read and dropped; format 3 or more skips its two
    // 32-bit words unread.
    if (m.first / 10000 == 2) u16();
    u16();
    m.format = u16();
    if (m.format >= 3) need(8), at += 8;
    // The name runs to its NUL, and each byte is checked before it is read; the ++at below then
    // steps past the terminator.
    for (need(1); b[at] != 0; need(1)) m.name.push_back(static_cast<char>(b[at++]));
    ++at;
    for (int z = 0; z < m.slices; ++z) {
      m.indices.push_back(u16());
      for (int i = 0; i < m.dimX * m.dimY; ++i) m.values.push_back(f32());
    }
    maps.push_back(m);
  }
  return maps;
}

}  // namespace zrtest
