/*
 * Reads VTC files directly. Checked little-endian field readers parse the header, and validate
 * compares it with the file size and stores the data offset in the header's Status field. VtcFile
 * then walks the voxel data one z-slice at a time into a buffer and a time-course row.
 * getVOITcFromVTC maps VOI coordinates onto grid voxels and averages their time courses by seeking
 * to each voxel's record. Both VtcFile and getVOITcFromVTC take the data offset from Status, so
 * the header they get must come from a successful readVTCHeader. Array3D keeps one block plus a
 * table of row pointers for a[i][j][k] indexing.
 */
#include "VtcFile.h"

#include <sys/types.h>

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "GCM_Pars.h"

namespace gcm {
namespace {

// Little-endian fields, each read checked.
bool readI16(std::FILE* f, int& value) {
  unsigned char b[2];
  if (std::fread(b, 1, 2, f) != 2) return false;
  // The low byte comes first, and the 16 bits are read as signed: the bytes 0xFF 0xFF give -1.
  value = std::int16_t(std::uint16_t(b[0] | b[1] << 8));
  return true;
}
bool readU8(std::FILE* f, int& value) {
  // On end of file, value is set to EOF as well, but the false return is what callers test.
  const int c = std::getc(f);
  value = c;
  return c != EOF;
}
bool readF32(std::FILE* f, float& value) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  const std::uint32_t u = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 |
                          std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
  // The bits are assembled in file order before the copy, so the result does not depend on the
  // host's byte order.
  std::memcpy(&value, &u, 4);
  return true;
}
bool skip(std::FILE* f, int bytes) {
  for (int i = 0; i < bytes; ++i)
    if (std::getc(f) == EOF) return false;
  return true;
}
// A NUL-terminated name, shortened to fit `field` (with its NUL): header names only describe
// the data and never name a file.
bool readName(std::FILE* f, char* field, std::size_t size) {
  std::size_t k = 0;
  // Characters past the field are still consumed up to the NUL, so the file stays positioned at
  // the next field. `size` must be at least 1 to leave room for the terminator.
  for (int c = std::getc(f); c != 0; c = std::getc(f)) {
    if (c == EOF) return false;
    if (k + 1 < size) field[k++] = char(c);
  }
  field[k] = '\0';
  return true;
}

bool versionAccepted(int version) {
  // With the multi-subject forms, every version from 2 upward is accepted and later ones are read
  // with the version-3 layout.
  return variant().multiSubject ? version >= 2 : (version == 2 || version == 3);
}

bool readFields(std::FILE* f, VTC_Header& h) {
  int version = 0;
  if (!readI16(f, version) || !versionAccepted(version)) return false;
  if (!readName(f, h.SourceFMRName, sizeof h.SourceFMRName)) return false;
  const bool laterLayout = version >= 3;
  if (laterLayout) {
    int protocols = 0;
    // Only a count of 0 or 1 is accepted.
    if (!readI16(f, protocols) || protocols < 0 || protocols > 1) return false;
    h.NrOfLinkedProtocols = protocols;
  }
  // Version 2 always has a protocol name; the later layout has one only when a protocol is linked.
  if (!laterLayout || h.NrOfLinkedProtocols != 0) {
    if (!readName(f, h.ProtocolFileName, sizeof h.ProtocolFileName)) return false;
  }
  int skipped = 0;
  // Version 2 has no data-type field, so it keeps 1 and vtcValueSize gives 2 bytes per value.
  h.DataType = 1;
  if (laterLayout && (!readI16(f, skipped) || !readI16(f, h.DataType))) return false;
  // The eight 16-bit fields in their file order.
  int* const fields[] = {&h.NrOfVolumes, &h.Resolution, &h.XStart, &h.XEnd,
                         &h.YStart,      &h.YEnd,       &h.ZStart, &h.ZEnd};
  for (int* field : fields)
    if (!readI16(f, *field)) return false;
  if (laterLayout) {
    // Both bytes go to the byte field in turn; the second stays.
    if (!readU8(f, h.ReferenceSpace) || !readU8(f, h.ReferenceSpace)) return false;
  } else if (!skip(f, 2)) {
    return false;
  }
  float tr = 0;
  if (!readF32(f, tr)) return false;
  // Adding 0.5 before the truncating int conversion rounds positive TRs half up: 2000.4 becomes
  // 2000.9, then 2000. NaN and infinities fail both comparisons and are rejected.
  const float rounded = tr + 0.5f;
  if (!(rounded > -2147483648.0f && rounded < 2147483648.0f)) return false;
  h.TR = int(rounded);
  // The version-2 tail holds two floats and two 16-bit values, 12 bytes in all.
  if (!laterLayout && !skip(f, 12)) return false;
  return true;
}

// The grid and the file size agree with the header: nothing is allocated or read beyond
// what the file holds.
bool validate(std::FILE* f, VTC_Header& h) {
  if (h.Resolution <= 0 || h.NrOfVolumes <= 0) return false;
  const VtcGrid g = vtcGrid(h);
  if (g.dimX < 1 || g.dimY < 1 || g.dimZ < 1) return false;
  // The position after the header is where the data starts. It must fit in 32 bits because it is
  // kept in the int32 Status field.
  const off_t offset = ftello(f);
  if (offset < 0 || offset > INT32_MAX) return false;
  std::uint64_t bytes = 0;
  // The data size is dimX·dimY·dimZ·nVols·valueSize. Any overflow of the 64-bit product rejects
  // the header instead of wrapping to a small size.
  if (__builtin_mul_overflow(std::uint64_t(g.dimX) * std::uint64_t(g.dimY),
                             std::uint64_t(g.dimZ) * std::uint64_t(h.NrOfVolumes), &bytes) ||
      __builtin_mul_overflow(bytes, std::uint64_t(vtcValueSize(h)), &bytes))
    return false;
  // The end position gives the file size; the next check needs it, and the position is then put
  // back at the data start.
  if (fseeko(f, 0, SEEK_END) != 0) return false;
  const off_t size = ftello(f);
  if (size < offset || std::uint64_t(size - offset) < bytes) return false;
  if (fseeko(f, offset, SEEK_SET) != 0) return false;
  // Status carries the data offset for seekToData and getVOITcFromVTC.
  h.Status = std::int32_t(offset);
  h.Flag = 0;
  return true;
}

}  // namespace

VtcGrid vtcGrid(const VTC_Header& h) {
  // A non-positive resolution yields an all-zero grid, which validate and create reject. Otherwise
  // integer division truncates: XStart 50, XEnd 200, resolution 3 gives dimX 50.
  if (h.Resolution <= 0) return {};
  return {(h.XEnd - h.XStart) / h.Resolution, (h.YEnd - h.YStart) / h.Resolution,
          (h.ZEnd - h.ZStart) / h.Resolution};
}

int vtcValueSize(const VTC_Header& h) {
  return h.DataType == 2 ? 4 : 2;
}

bool readVTCHeader(std::FILE* file, VTC_Header& header) {
  VTC_Header h;
  // Zeroing leaves fields the layout lacks at 0 (for example the protocol count of version 2). The
  // caller's header is only overwritten on success.
  std::memset(&h, 0, sizeof h);
  if (file == nullptr || !readFields(file, h) || !validate(file, h)) return false;
  header = h;
  return true;
}

std::unique_ptr<VtcFile> VtcFile::create(const std::string& path, const VTC_Header& header,
                                         std::FILE* file) {
  const VtcGrid g = vtcGrid(header);
  // One z-slice holds dimX·dimY·nVols values: 64·64·300 16-bit values are 2,457,600 bytes. The max
  // keeps a negative volume count from becoming a huge unsigned factor.
  const std::uint64_t bytes = std::uint64_t(g.dimX) * std::uint64_t(g.dimY) *
                              std::uint64_t(std::max(header.NrOfVolumes, 0)) *
                              std::uint64_t(vtcValueSize(header));
  if (g.dimX < 1 || g.dimY < 1 || header.NrOfVolumes < 1 || bytes > MAX_SLICE_BYTES) {
    // The file was handed over, so it is closed here on refusal as well.
    if (file) std::fclose(file);
    return nullptr;
  }
  return std::unique_ptr<VtcFile>(new VtcFile(path, header, file));
}

VtcFile::VtcFile(const std::string& path, const VTC_Header& header, std::FILE* file)
    : tcRow(1, header.NrOfVolumes, 1, 1, 0.0f),
      path_(path),
      header_(header),
      file_(file),
      grid_(vtcGrid(header)) {
  // The number of values in one z-slice buffer. Only the buffer that matches the data type is
  // allocated.
  sliceValueCount_ = std::size_t(grid_.dimX) * std::size_t(grid_.dimY) * std::size_t(nVols());
  if (isFloat())
    floatSlice_.resize(sliceValueCount_);
  else
    shortSlice_.resize(sliceValueCount_);
}

VtcFile::~VtcFile() {
  if (file_) std::fclose(file_);
}

bool VtcFile::seekToData() {
  return fseeko(file_, off_t(dataOffset()), SEEK_SET) == 0;
}

bool VtcFile::readZSlice() {
  // The read starts at the current file position, so seekToData must come before the first slice.
  // Slices then follow one another in z order.
  cursor_ = 0;
  const std::size_t read = isFloat() ? std::fread(floatSlice_.data(), 4, sliceValueCount_, file_)
                                     : std::fread(shortSlice_.data(), 2, sliceValueCount_, file_);
  return read == sliceValueCount_;
}

float VtcFile::firstValue() const {
  // The cursor points at the current voxel's first value; advanceCursor moves it by nVols to the
  // next voxel of the slice.
  return isFloat() ? floatSlice_[cursor_] : float(shortSlice_[cursor_]);
}

void VtcFile::copyVoxelToRow() {
  float* row = tcRow[1].data();
  if (isFloat()) {
    // Float values are copied unchanged; 16-bit values are widened one by one.
    std::memcpy(row, &floatSlice_[cursor_], std::size_t(nVols()) * sizeof(float));
  } else {
    const std::uint16_t* values = &shortSlice_[cursor_];
    for (int t = 0; t < nVols(); ++t) row[t] = float(values[t]);
  }
}

template <class T, class Accum>
bool getVOITcFromVTC(std::FILE* file, const VTC_Header& h, const int* voxels, int n, int talairach,
                     vemra::Matrix<T>& tc, int row, int* voxelBuffer, int* skipped) {
  static_assert(std::is_same_v<Accum, tc_accum_avgW>, "the count-weighted average only");
  if (skipped) *skipped = 0;
  const VtcGrid g = vtcGrid(h);
  const int nVols = h.NrOfVolumes;
  // voxelBuffer must hold 3·n ints; its size is not checked here.
  if (file == nullptr || voxels == nullptr || n <= 0 || nVols <= 0 || g.dimX < 1 || g.dimY < 1 ||
      g.dimZ < 1 || row < tc.rowBase() || row >= tc.rowEnd() || tc.columns() < nVols)
    return false;

  // Coordinates in VMR space; far-off values are clamped, they lie outside any box anyway.
  const auto clampInt = [](long long v) {
    return int(std::min<long long>(std::max<long long>(v, INT32_MIN), INT32_MAX));
  };
  for (int i = 0; i < n; ++i) {
    // The values are widened to 64 bits so that 128 − b cannot overflow before clamping.
    const long long a = voxels[3 * i], b = voxels[3 * i + 1], c = voxels[3 * i + 2];
    int* out = voxelBuffer + 3 * i;
    // A Talairach triplet (a, b, c) maps to VMR (128−b, 128−c, 128−a): (10, −20, 30) becomes (148,
    // 98, 118).
    if (talairach) {
      out[0] = clampInt(128 - b);
      out[1] = clampInt(128 - c);
      out[2] = clampInt(128 - a);
    } else {
      out[0] = int(a);
      out[1] = int(b);
      out[2] = int(c);
    }
  }

  // Grid positions, rounded half up; each distinct one listed once with its count, in the
  // order of first occurrence.
  const int starts[3] = {h.XStart, h.YStart, h.ZStart};
  const int dims[3] = {g.dimX, g.dimY, g.dimZ};
  std::vector<voicrd> listed;
  std::unordered_map<std::int64_t, std::size_t> where;
  int used = 0, outside = 0;
  for (int i = 0; i < n; ++i) {
    int q[3];
    bool inside = true;
    for (int axis = 0; axis < 3; ++axis) {
      // With start 50 and resolution 3, coordinate 55 gives 1.67, plus 0.5 floors to 2, and
      // coordinate 52 gives 1. A voxel counts only if every axis lands in [0, dim).
      const float f = float(static_cast<long long>(voxelBuffer[3 * i + axis]) - starts[axis]) /
                      float(h.Resolution);
      const float r = std::floor(f + 0.5f);
      inside = inside && r >= 0.0f && r < float(dims[axis]);
      // Once one axis falls outside, the remaining axes only record 0; the voxel is skipped
      // anyway.
      q[axis] = inside ? int(r) : 0;
    }
    if (!inside) {
      ++outside;
      continue;
    }
    ++used;
    // The linear index runs x fastest, then y, then z, matching the file layout. `where` maps it
    // to the voxel's entry in `listed`.
    const std::int64_t key = (std::int64_t(q[2]) * g.dimY + q[1]) * g.dimX + q[0];
    const auto [it, isNew] = where.try_emplace(key, listed.size());
    if (isNew)
      listed.push_back({q[0], q[1], q[2], 1});
    else
      ++listed[it->second].count;
  }
  if (skipped) *skipped = outside;
  // When nothing lies inside, the row is left untouched, but `skipped` has already been set.
  if (used == 0) return false;

  T* out = tc[row].data();
  // The row is zeroed only after at least one voxel is known to be inside.
  std::fill_n(out, nVols, T(0));
  const int valueSize = vtcValueSize(h);
  std::vector<float> floats(h.DataType == 2 ? std::size_t(nVols) : 0);
  std::vector<std::uint16_t> shorts(h.DataType == 2 ? 0 : std::size_t(nVols));
  for (const voicrd& v : listed) {
    // 64-bit: the data of a large VTC pass 2 GiB.
    const off_t offset = off_t(h.Status) + ((off_t(v.z) * g.dimY + v.y) * g.dimX + v.x) *
                                               off_t(nVols) * off_t(valueSize);
    if (fseeko(file, offset, SEEK_SET) != 0) return false;
    if (valueSize == 4) {
      if (std::fread(floats.data(), 4, floats.size(), file) != floats.size()) return false;
      for (int t = 0; t < nVols; ++t) out[t] += T(floats[t] * float(v.count));
    } else {
      if (std::fread(shorts.data(), 2, shorts.size(), file) != shorts.size()) return false;
      // The 16-bit value times the count is formed in 64 bits before the conversion to T.
      for (int t = 0; t < nVols; ++t) out[t] += T(std::int64_t(shorts[t]) * v.count);
    }
  }
  // Dividing by `used`, which counts VOI voxels rather than grid voxels, turns the count-weighted
  // sum into a mean. Two VOI voxels on a grid voxel holding 10 and one on a voxel holding 40 give
  // (20 + 40) / 3 = 20.
  for (int t = 0; t < nVols; ++t) out[t] /= T(used);
  // The file is put back at the data offset on success; a failed read returns earlier and leaves
  // it elsewhere.
  return fseeko(file, off_t(h.Status), SEEK_SET) == 0;
}

template bool getVOITcFromVTC<float, tc_accum_avgW>(std::FILE*, const VTC_Header&, const int*, int,
                                                    int, vemra::Matrix<float>&, int, int*, int*);

template <class T>
Array3D<T>::Array3D(unsigned d1, unsigned d2, unsigned d3)
    : d1_(d1),
      d2_(d2),
      d3_(d3),
      data_(new T[std::size_t(d1) * std::size_t(d2) * std::size_t(d3)]),
      owned_(true) {
  index();
}

template <class T>
Array3D<T>::Array3D(unsigned d1, unsigned d2, unsigned d3, T* data, bool owned)
    : d1_(d1), d2_(d2), d3_(d3), data_(data), owned_(owned) {
  index();
}

template <class T>
Array3D<T>::~Array3D() {
  // A view of caller-owned data is never freed.
  if (owned_) delete[] data_;
}

template <class T>
void Array3D<T>::index() {
  // There are d1·d2 row starts, d3 elements apart. operator[](i) returns &rows_[i·d2], so
  // a[i][j][k] is element (i·d2 + j)·d3 + k.
  rows_.resize(std::size_t(d1_) * d2_);
  for (std::size_t r = 0; r < rows_.size(); ++r) rows_[r] = data_ + r * d3_;
}

template class Array3D<float>;

}  // namespace gcm
