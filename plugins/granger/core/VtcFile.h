// VTC files read directly: the header, the open file with its z-slice buffer, the mean time
// course of a VOI, and the small 3-D array of the raw maps.
//
// A VTC file is little-endian: version, source FMR name, (version 3) linked-protocol count,
// protocol name, (version 3) a skipped value and the data type, nVols, resolution, the box
// XStart..ZEnd, two bytes, TR (float), (version 2) two floats and two 16-bit values; then
// the data, voxel by voxel (x fastest, then y, then z), each voxel's nVols values together,
// 32-bit float when the data type is 2 (version 3 only) and unsigned 16-bit otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vemra.h"
#include "zr/host_records.h"

namespace gcm {

// Grid dimensions of a header: (End - Start) / resolution per axis.
struct VtcGrid {
  int dimX = 0, dimY = 0, dimZ = 0;
};
VtcGrid vtcGrid(const VTC_Header& header);
// Bytes per value: 4 for float data, 2 otherwise.
int vtcValueSize(const VTC_Header& header);

// Largest z-slice (all voxels of one z and their volumes) a VtcFile holds in memory.
inline constexpr std::uint64_t MAX_SLICE_BYTES = std::uint64_t(1) << 30;

// Reads the header from the file's current position (its start) into `header` and checks it:
// a version this build reads (2 and 3; the multi-subject build every version from 2 upward,
// later ones read as 3), no or one linked protocol, resolution > 0, each grid dimension at
// least 1, nVols > 0, a finite TR, and a file that holds all the voxel data the header
// describes. Names longer than the record's fields are shortened (they are informational).
// False on any failed read or check; the file is then left at an unspecified position.
bool readVTCHeader(std::FILE* file, VTC_Header& header);

// One open VTC: the file (owned), a copy of its header, the z-slice buffer with a voxel
// cursor, and a row for one voxel's time course.
class VtcFile {
 public:
  // Takes over `file`. Null (and the file closed) when a z-slice would exceed
  // MAX_SLICE_BYTES.
  static std::unique_ptr<VtcFile> create(const std::string& path, const VTC_Header& header,
                                         std::FILE* file);
  ~VtcFile();
  VtcFile(const VtcFile&) = delete;
  VtcFile& operator=(const VtcFile&) = delete;

  const std::string& path() const { return path_; }
  const VTC_Header& header() const { return header_; }
  std::FILE* file() const { return file_; }
  int nVols() const { return header_.NrOfVolumes; }
  bool isFloat() const { return header_.DataType == 2; }
  const VtcGrid& grid() const { return grid_; }
  std::int64_t dataOffset() const { return header_.Status; }

  // Puts the file at the first voxel's data.
  bool seekToData();
  // Reads the next z-slice from the current position into the buffer and puts the cursor at
  // its first voxel; false when the file holds fewer values.
  bool readZSlice();
  // The voxel under the cursor: its first value and its whole time course into tcRow (columns
  // 1..nVols).
  float firstValue() const;
  std::uint16_t firstValue16() const { return shortSlice_[cursor_]; }
  void copyVoxelToRow();
  void advanceCursor() { cursor_ += std::size_t(nVols()); }

  vemra::Matrix<float> tcRow;  // 1 x nVols, bases 1, 1

 private:
  VtcFile(const std::string& path, const VTC_Header& header, std::FILE* file);

  std::string path_;
  VTC_Header header_;
  std::FILE* file_;
  VtcGrid grid_;
  std::vector<float> floatSlice_;
  std::vector<std::uint16_t> shortSlice_;
  std::size_t cursor_ = 0;
  std::size_t sliceValueCount_ = 0;
};

// One VOI voxel in grid coordinates and how many VOI voxels fell on it.
struct voicrd {
  int x, y, z;
  int count;
};

// The count-weighted average over the VOI's grid voxels.
struct tc_accum_avgW {};

// The mean time course of a VOI of `n` voxels (x, y, z triplets in VMR coordinates, or in
// Talairach coordinates when `talairach` is set) into row `row` of `tc` (columns from its
// column base, nVols of them). Each coordinate goes to the grid voxel round((c - start) /
// resolution) (half up); a grid voxel is read once and weighted by the VOI voxels on it.
// Voxels outside the VTC's box are skipped and counted in `skipped`; the mean divides by the
// voxels used. `voxelBuffer` holds 3 n ints (the mapped coordinates). False when no voxel lies
// inside or a read fails. The file is left at its data offset.
template <class T, class Accum = tc_accum_avgW>
bool getVOITcFromVTC(std::FILE* file, const VTC_Header& header, const int* voxels, int n,
                     int talairach, vemra::Matrix<T>& tc, int row, int* voxelBuffer,
                     int* skipped = nullptr);

// A 3-D float array addressed a[i][j][k] = element (i d2 + j) d3 + k of one block.
template <class T>
class Array3D {
 public:
  Array3D(unsigned d1, unsigned d2, unsigned d3);  // owns a new block, values unset
  // A view of `data`, freed (with delete[]) only when `owned`.
  Array3D(unsigned d1, unsigned d2, unsigned d3, T* data, bool owned);
  ~Array3D();
  Array3D(const Array3D&) = delete;
  Array3D& operator=(const Array3D&) = delete;

  T* const* operator[](unsigned i) const { return &rows_[std::size_t(i) * d2_]; }
  T* data() const { return data_; }
  unsigned d1() const { return d1_; }
  unsigned d2() const { return d2_; }
  unsigned d3() const { return d3_; }

 private:
  void index();
  unsigned d1_, d2_, d3_;
  T* data_;
  bool owned_;
  std::vector<T*> rows_;  // d1 * d2 row starts
};

}  // namespace gcm
