// Volume time courses (VTC files) as the host reads and writes them. Little-endian; integers
// are signed 16-bit unless stated:
//
//   version (2 or 3); the source FMR name, NUL-terminated;
//   version 3: the number of linked protocols (0 or 1), the protocol name (NUL-terminated,
//     present unless the count is 0), a 16-bit value the host keeps but does not use, the data
//     type (2 = 32-bit floats, any other value = unsigned 16-bit words);
//   version 2: the protocol name (NUL-terminated); the data are 16-bit words;
//   the number of volumes, the resolution (edge of a VTC voxel in VMR voxels), XStart, XEnd,
//   YStart, YEnd, ZStart, ZEnd;
//   version 3: two single bytes; version 2: one 16-bit value, not used;
//   TR in milliseconds (32-bit float);
//   version 2: two 32-bit floats and two 16-bit values, not used;
//   the data: dimX = (XEnd - XStart) / resolution voxels along x (likewise y, z; integer
//     division), x fastest, then y, then z, each voxel's volumes together.
//
// The writer writes version 3.
#pragma once

#include "zrfiles/source.h"

namespace zrfiles {

// Names of a VTC fit the host's record fields of 261 bytes with their NUL.
inline constexpr std::size_t kMaxVtcName = 260;

struct Vtc {
  int version = 3;
  std::string source;       // source FMR name
  int linkedProtocols = 0;  // version 3's count as read (a version-2 file holds no count)
  std::string protocol;     // "" when the file holds no protocol name
  int unused = 0;           // version 3's 16-bit value after the protocol
  int dataType = 2;         // version 2: 1
  int volumes = 0;
  int resolution = 1;
  int box[6] = {0, 0, 0, 0, 0, 0};  // XStart, XEnd, YStart, YEnd, ZStart, ZEnd
  std::uint8_t bytes[2] = {0, 0};   // version 3's two single bytes
  float tr = 0.0f;
  std::uint64_t dataOffset = 0;  // where the data begin (as read)

  bool floatData() const { return dataType == 2; }
  std::size_t valueSize() const { return floatData() ? 4 : 2; }
  // Voxels along x, y, z.
  int dim(int axis) const { return (box[2 * axis + 1] - box[2 * axis]) / resolution; }
  std::uint64_t voxels() const;
  // Values in the data: voxels times volumes.
  std::uint64_t values() const { return voxels() * static_cast<std::uint64_t>(volumes); }
  // Bytes of the data; above kMaxDocumentBytes it says only that (kMaxDocumentBytes + 1).
  std::uint64_t dataBytes() const;
};

// Reads the header and checks it against the source: a version other than 2 or 3, more than
// one linked protocol or a negative count, a name longer than kMaxVtcName, a resolution below 1, a
// box end before its start, a negative volume count, a TR that is not a finite number in the range
// of an int, data over kMaxDocumentBytes or a file shorter than its data are refused.
bool readVtcHeader(Source& source, Vtc& out, std::string& error);
bool readVtcHeader(const std::string& path, Vtc& out, std::string& error);
// The data of a header read from the same source, as raw little-endian values.
bool readVtcData(Source& source, const Vtc& vtc, std::vector<std::uint8_t>& out,
                 std::string& error);
bool readVtcData(const std::string& path, const Vtc& vtc, std::vector<std::uint8_t>& out,
                 std::string& error);

// Version 3 bytes of the header and the data (raw little-endian values, vtc.values() of
// them). The protocol name is written when linkedProtocols is not 0. Fields that do not fit
// their 16 bits, names over kMaxVtcName or with a NUL inside, a count other than 0 or 1 and
// data of the wrong size are refused.
bool encodeVtc(const Vtc& vtc, std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out,
               std::string& error);
bool writeVtc(const std::string& path, const Vtc& vtc, std::span<const std::uint8_t> data,
              std::string& error);

}  // namespace zrfiles
