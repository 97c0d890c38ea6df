/*
 * Reads and writes VTC files through a Source. A Reader walks the header fields in file order with
 * a running offset, decoding little-endian values. readVtcHeader follows the layouts of versions 2
 * and 3, checks the values and records where the data start; readVtcData then reads exactly
 * dataBytes() from there. encodeVtc checks a Vtc and lays out a version 3 header followed by the
 * data, and writeVtc writes the result as a whole file. The path overloads hand the same work to
 * readFile.
 */
#include "zrfiles/vtc.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace zrfiles {
namespace {

// Sets the prefixed message and returns false, so callers can write `return fail(...)`.
bool fail(std::string& error, const std::string& what) {
  error = "VTC: " + what;
  return false;
}

// Reads the header's fields in order from the start of a source.
class Reader {
 public:
  explicit Reader(Source& source) : source_(source) {}

  bool i16(int& out) {
    std::uint8_t b[2];
    if (!source_.read(at_, b, 2)) return false;
    at_ += 2;
    // Little-endian two's complement: the bytes 0xFE 0xFF give 0xFFFE, which reads as -2.
    out = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | b[1] << 8));
    return true;
  }
  bool u8(std::uint8_t& out) {
    if (!source_.read(at_, &out, 1)) return false;
    at_ += 1;
    return true;
  }
  bool f32(float& out) {
    std::uint8_t b[4];
    if (!source_.read(at_, b, 4)) return false;
    at_ += 4;
    // Assembled little-endian and copied bit for bit into the float, so the file's bits are kept
    // independent of the machine's byte order.
    const std::uint32_t bits = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                               std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    std::memcpy(&out, &bits, 4);
    return true;
  }
  bool skip(std::uint64_t n) {
    // Compared with the remaining size, so a large n cannot wrap at_. at_ stays within the size
    // because it advances only after a successful read or this check.
    if (n > source_.size() - at_) return false;
    at_ += n;
    return true;
  }
  // A NUL-terminated name of at most kMaxVtcName characters.
  enum class Name { kRead, kTooLong, kTruncated };
  // Consumes the terminator too. The limit is tested only before a character is stored, so exactly
  // kMaxVtcName characters followed by NUL are read, while one more character gives kTooLong.
  Name name(std::string& out) {
    out.clear();
    for (;;) {
      char c;
      if (!source_.read(at_, &c, 1)) return Name::kTruncated;
      ++at_;
      if (c == '\0') return Name::kRead;
      if (out.size() == kMaxVtcName) return Name::kTooLong;
      out.push_back(c);
    }
  }
  std::uint64_t at() const { return at_; }

 private:
  Source& source_;
  std::uint64_t at_ = 0;
};

// Turns the Reader's result into a message naming the field; kTruncated leaves the switch and
// reaches the final message.
bool readName(Reader& reader, std::string& out, const char* what, std::string& error) {
  switch (reader.name(out)) {
    case Reader::Name::kRead:
      return true;
    case Reader::Name::kTooLong:
      return fail(error, std::string("the ") + what + " name is longer than " +
                             std::to_string(kMaxVtcName) + " characters");
    case Reader::Name::kTruncated:
      break;
  }
  return fail(error, std::string("the file ends inside the ") + what + " name");
}

// Writes the low 16 bits little-endian, so -2 becomes 0xFE 0xFF; callers check fits16 first.
void put16(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
}

bool fits16(int value) {
  return value >= std::numeric_limits<std::int16_t>::min() &&
         value <= std::numeric_limits<std::int16_t>::max();
}

// An embedded NUL would end the name early when it is read back, so it is refused along with
// over-long names.
bool fitName(const std::string& name, const char* what, std::string& error) {
  if (name.size() > kMaxVtcName || name.find('\0') != std::string::npos)
    return fail(error, std::string("the ") + what + " name does not fit a VTC header");
  return true;
}
}  // namespace

std::uint64_t Vtc::voxels() const {
  std::uint64_t count = 1;
  for (int axis = 0; axis < 3; ++axis) count *= static_cast<std::uint64_t>(dim(axis));
  return count;
}

std::uint64_t Vtc::dataBytes() const {
  // Each factor is below 2^16, so the value count cannot overflow; the size is capped.
  const std::uint64_t count = values();
  // Dividing the limit by valueSize instead of multiplying keeps the product from overflowing. Any
  // size over the limit comes back as kMaxDocumentBytes + 1, so callers need only one comparison.
  return count > kMaxDocumentBytes / valueSize() ? kMaxDocumentBytes + 1 : count * valueSize();
}

// Fields go into a local Vtc that is moved to out only after every check passes, so out is
// untouched on failure.
bool readVtcHeader(Source& source, Vtc& out, std::string& error) {
  static const char* const kTruncated = "the file ends inside the header";
  Reader reader(source);
  Vtc vtc;
  if (!reader.i16(vtc.version)) return fail(error, kTruncated);
  if (vtc.version != 2 && vtc.version != 3)
    return fail(error, "version " + std::to_string(vtc.version) + " is not 2 or 3");
  if (!readName(reader, vtc.source, "source", error)) return false;
  // Version 2 has no data type field, so 1 stays as its value; version 3 overwrites it below.
  vtc.dataType = 1;
  if (vtc.version == 3) {
    if (!reader.i16(vtc.linkedProtocols)) return fail(error, kTruncated);
    if (vtc.linkedProtocols > 1)
      return fail(error, std::to_string(vtc.linkedProtocols) +
                             " linked protocols (the host links at most one)");
    if (vtc.linkedProtocols < 0)
      return fail(error, std::to_string(vtc.linkedProtocols) +
                             " linked protocols: a count cannot be negative");
  }
  // Version 2 always carries a protocol name; version 3 carries one only when it links a protocol.
  if (vtc.version == 2 || vtc.linkedProtocols != 0)
    if (!readName(reader, vtc.protocol, "protocol", error)) return false;
  if (vtc.version == 3 && (!reader.i16(vtc.unused) || !reader.i16(vtc.dataType)))
    return fail(error, kTruncated);
  if (!reader.i16(vtc.volumes) || !reader.i16(vtc.resolution)) return fail(error, kTruncated);
  for (int& coordinate : vtc.box)
    if (!reader.i16(coordinate)) return fail(error, kTruncated);
  // Version 3 stores two single bytes here, while version 2 has two bytes that are skipped.
  const bool twoBytes =
      vtc.version == 3 ? reader.u8(vtc.bytes[0]) && reader.u8(vtc.bytes[1]) : reader.skip(2);
  if (!twoBytes || !reader.f32(vtc.tr)) return fail(error, kTruncated);
  // Version 2 headers end with 12 further bytes; after them, dataOffset points just past the
  // header.
  if (vtc.version == 2 && !reader.skip(12)) return fail(error, kTruncated);
  vtc.dataOffset = reader.at();

  if (vtc.volumes < 0) return fail(error, "a negative number of volumes");
  if (vtc.resolution < 1)
    return fail(error, "resolution " + std::to_string(vtc.resolution) + " is below 1");
  for (int axis = 0; axis < 3; ++axis)
    if (vtc.box[2 * axis + 1] < vtc.box[2 * axis])
      return fail(error, "the bounding box ends before it starts");
  // The host's record holds the TR as int(TR + 0.5).
  if (!(std::isfinite(vtc.tr) && vtc.tr + 0.5f > -2147483648.0f && vtc.tr + 0.5f < 2147483648.0f))
    return fail(error, "the TR is not a number of milliseconds");
  const std::uint64_t bytes = vtc.dataBytes();
  if (bytes > kMaxDocumentBytes) return fail(error, "the data exceed the host's limit of 2 GiB");
  // After the successful reads, dataOffset is at most source.size(), so the subtraction cannot
  // wrap. Bytes after the data are allowed.
  if (bytes > source.size() - vtc.dataOffset)
    return fail(error, "the file is shorter than its header announces (" +
                           std::to_string(vtc.dataOffset + bytes) + " bytes, the file has " +
                           std::to_string(source.size()) + ")");
  out = std::move(vtc);
  return true;
}

bool readVtcHeader(const std::string& path, Vtc& out, std::string& error) {
  return readFile(path, error, [&](Source& source) { return readVtcHeader(source, out, error); });
}

bool readVtcData(Source& source, const Vtc& vtc, std::vector<std::uint8_t>& out,
                 std::string& error) {
  const std::uint64_t bytes = vtc.dataBytes();
  // Checked again because this source need not be the one the header was read from; dataOffset is
  // bounded before it is subtracted.
  if (bytes > kMaxDocumentBytes || vtc.dataOffset > source.size() ||
      bytes > source.size() - vtc.dataOffset)
    return fail(error, "the file no longer holds the data its header announces");
  // The data are read into a fresh buffer, so out keeps its old contents when the read fails.
  std::vector<std::uint8_t> data(bytes);
  if (!source.read(vtc.dataOffset, data.data(), bytes)) return fail(error, "cannot read the data");
  out = std::move(data);
  return true;
}

bool readVtcData(const std::string& path, const Vtc& vtc, std::vector<std::uint8_t>& out,
                 std::string& error) {
  return readFile(path, error,
                  [&](Source& source) { return readVtcData(source, vtc, out, error); });
}

bool encodeVtc(const Vtc& vtc, std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out,
               std::string& error) {
  if (!fitName(vtc.source, "source", error) || !fitName(vtc.protocol, "protocol", error))
    return false;
  // Only 0 or 1 can be encoded; a negative count is refused here too.
  if (vtc.linkedProtocols != 0 && vtc.linkedProtocols != 1)
    return fail(error, "a VTC links 0 or 1 protocols");
  bool fits =
      fits16(vtc.unused) && fits16(vtc.dataType) && fits16(vtc.volumes) && fits16(vtc.resolution);
  for (int coordinate : vtc.box) fits = fits && fits16(coordinate);
  if (!fits) return fail(error, "a header field does not fit its 16 bits");
  // The same volume, resolution and box rules that readVtcHeader applies.
  if (vtc.volumes < 0 || vtc.resolution < 1) return fail(error, "no volumes or no resolution");
  for (int axis = 0; axis < 3; ++axis)
    if (vtc.box[2 * axis + 1] < vtc.box[2 * axis])
      return fail(error, "the bounding box ends before it starts");
  if (data.size() != vtc.dataBytes())
    return fail(error, std::to_string(data.size()) + " data bytes for " +
                           std::to_string(vtc.values()) + " values");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(64 + vtc.source.size() + vtc.protocol.size() + data.size());
  // Always written as version 3, whatever vtc.version holds. The protocol name follows only when
  // one is linked, which matches how the reader decides to read it.
  put16(bytes, 3);
  bytes.insert(bytes.end(), vtc.source.begin(), vtc.source.end());
  bytes.push_back(0);
  put16(bytes, vtc.linkedProtocols);
  if (vtc.linkedProtocols != 0) {
    bytes.insert(bytes.end(), vtc.protocol.begin(), vtc.protocol.end());
    bytes.push_back(0);
  }
  put16(bytes, vtc.unused);
  put16(bytes, vtc.dataType);
  put16(bytes, vtc.volumes);
  put16(bytes, vtc.resolution);
  for (int coordinate : vtc.box) put16(bytes, coordinate);
  bytes.push_back(vtc.bytes[0]);
  bytes.push_back(vtc.bytes[1]);
  // The float's bits go out little-endian, in the order Reader::f32 assembles them.
  std::uint32_t tr;
  std::memcpy(&tr, &vtc.tr, 4);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(tr >> (8 * i)));
  bytes.insert(bytes.end(), data.begin(), data.end());
  out = std::move(bytes);
  return true;
}

bool writeVtc(const std::string& path, const Vtc& vtc, std::span<const std::uint8_t> data,
              std::string& error) {
  std::vector<std::uint8_t> bytes;
  // Nothing is written when encoding fails.
  return encodeVtc(vtc, data, bytes, error) && writeFileAtomically(path, bytes, error);
}

}  // namespace zrfiles
