/*
 * Reads and writes files of maps: a run of records, each a header of 16-bit words and 32-bit
 * floats, a NUL-terminated name, then one block per slice holding a 16-bit word and the slice's
 * dimX * dimY floats. readMaps walks the records with Reader, a cursor over the Source, until the
 * source ends, and refuses an empty source. readOne decodes one record and checks the size of its
 * values against the bytes left and the 2 GiB limit before allocating. encodeMap appends one
 * record in the form readOne takes, so records written one after another read back as a list.
 */
#include "zrfiles/map.h"

#include <cstring>

namespace zrfiles {
namespace {

// A name longer than this without its NUL refuses the record.
constexpr std::size_t kMaxName = 4096;

class Reader {
 public:
  explicit Reader(Source& source) : source_(source) {}
  bool atEnd() const { return at_ == source_.size(); }
  std::uint64_t left() const { return source_.size() - at_; }
  // Reads an unsigned little-endian value, 0 to 65535, and advances only when the read succeeds.
  bool u16(int& value) {
    std::uint8_t b[2];
    if (!source_.read(at_, b, 2)) return false;
    at_ += 2;
    value = b[0] | b[1] << 8;
    return true;
  }
  // Skips a 32-bit field without reading it, checking only that the skip stays inside the source.
  bool u32() {
    at_ += 4;
    return at_ <= source_.size();
  }
  bool f32(float& value) {
    std::uint8_t b[4];
    if (!source_.read(at_, b, 4)) return false;
    at_ += 4;
    // The bits are assembled low byte first and copied into the float, whatever the host's byte
    // order.
    const std::uint32_t bits = b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24;
    std::memcpy(&value, &bits, 4);
    return true;
  }
  bool floats(float* out, std::size_t n) {
    if (!source_.read(at_, out, n * 4)) return false;  // native little-endian
    at_ += n * 4;
    return true;
  }
  // Names are short texts; a run of bytes without a NUL is no name.
  bool name(std::string& out) {
    out.clear();
    while (out.size() < kMaxName) {
      std::uint8_t c;
      if (!source_.read(at_, &c, 1)) return false;
      ++at_;
      if (c == 0) return true;
      out.push_back(static_cast<char>(c));
    }
    return false;
  }

 private:
  Source& source_;
  std::uint64_t at_ = 0;
};

bool readOne(Reader& in, MapRecord& map, std::string& error) {
  int first = 0, count = 0, ignored = 0;
  bool ok = in.u16(first) && in.u16(count) && in.u16(map.dimY) && in.u16(map.dimX) &&
            in.u16(map.clusterSize) && in.f32(map.threshold) && in.f32(map.maximum);
  // The first word holds the type times 10000 plus the slice count, and a nonzero second word
  // overrides that count. Example: 20025 with a second word of 0 is a type-2 map of 25 slices.
  map.type = first / 10000;
  map.slices = count != 0 ? count : first % 10000;
  // Type-2 maps carry one more word before the format word.
  if (ok && map.type == 2) ok = in.u16(ignored);
  ok = ok && in.u16(ignored) && in.u16(map.format);
  // Formats 3 and up hold two 32-bit fields before the name.
  if (ok && map.format >= 3) ok = in.u32() && in.u32();
  ok = ok && in.name(map.name);
  if (!ok) {
    error = "the file ends inside a map's header";
    return false;
  }
  const std::uint64_t plane = static_cast<std::uint64_t>(map.dimY) * map.dimX;
  // Each slice takes its 2-byte word plus 4 bytes per value: 25 slices of 64 x 64 need (2 + 16384)
  // * 25 = 409650 bytes. Dimensions and slices come from 16-bit words, so these products stay far
  // below 64-bit overflow.
  const std::uint64_t needed = (2 + plane * 4) * map.slices;
  if (needed > in.left() || plane * map.slices * 4 > kMaxDocumentBytes) {
    error = "a map of " + std::to_string(map.slices) + " slices of " + std::to_string(map.dimX) +
            " x " + std::to_string(map.dimY) + " needs " + std::to_string(needed) +
            " bytes, the file holds " + std::to_string(in.left()) + " more";
    return false;
  }
  map.values.resize(static_cast<std::size_t>(plane * map.slices));
  // The slice word is skipped; slice z's values start at z * plane.
  for (int z = 0; z < map.slices; ++z)
    if (!in.u16(ignored) || !in.floats(map.values.data() + z * plane, plane)) {
      error = "the file cannot be read";
      return false;
    }
  return true;
}

// Low byte first, as Reader::u16 reads it.
void put16(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// Writes a float's bits low byte first, as Reader::f32 reads them.
void put32(std::vector<std::uint8_t>& out, const void* value) {
  std::uint32_t bits;
  std::memcpy(&bits, value, 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

bool word(int value) {
  return value >= 0 && value <= 0xffff;
}

}  // namespace

bool readMaps(Source& source, std::vector<MapRecord>& out, std::string& error) {
  out.clear();
  Reader in(source);
  if (in.atEnd()) {
    error = "the file holds no map";
    return false;
  }
  while (!in.atEnd()) {
    MapRecord map;
    if (!readOne(in, map, error)) {
      // The map's index counts from 0.
      error = "map " + std::to_string(out.size()) + ": " + error;
      return false;
    }
    out.push_back(std::move(map));
  }
  return true;
}

bool readMaps(const std::string& path, std::vector<MapRecord>& out, std::string& error) {
  return readFile(path, error, [&](Source& source) { return readMaps(source, out, error); });
}

// Appends to out without clearing it, so several calls build a file of several maps.
bool encodeMap(const MapRecord& map, std::vector<std::uint8_t>& out, std::string& error) {
  const long long first = 10000LL * map.type + map.slices;
  // Type 6 with 5535 slices gives 65535, the most one word holds. A slice count of 10000 or more
  // would be read back as part of the type.
  if (map.type < 0 || map.slices < 0 || map.slices >= 10000 || first > 0xffff) {
    error = "a map of type " + std::to_string(map.type) + " with " + std::to_string(map.slices) +
            " slices does not fit the file's first word";
    return false;
  }
  if (!word(map.dimX) || !word(map.dimY) || !word(map.clusterSize)) {
    error = "a map's dimensions or cluster size do not fit 16 bits";
    return false;
  }
  const std::size_t plane = static_cast<std::size_t>(map.dimX) * map.dimY;
  if (map.values.size() != plane * map.slices) {
    error = "a map's values do not match its dimensions";
    return false;
  }
  put16(out, static_cast<int>(first));
  // The count word repeats the slice count, which readOne prefers over the first word's share
  // whenever it is not 0.
  put16(out, map.slices);
  put16(out, map.dimY);
  put16(out, map.dimX);
  put16(out, map.clusterSize);
  put32(out, &map.threshold);
  put32(out, &map.maximum);
  // Type 2 needs its extra word so the reader's offsets line up.
  if (map.type == 2) put16(out, 0);
  put16(out, 0);
  // Format 2: no 32-bit fields follow, and the name comes next.
  put16(out, 2);
  out.insert(out.end(), map.name.begin(), map.name.end());
  out.push_back(0);
  for (int z = 0; z < map.slices; ++z) {
    // Each slice's block opens with its index.
    put16(out, z);
    for (std::size_t i = 0; i < plane; ++i) put32(out, &map.values[z * plane + i]);
  }
  return true;
}

}  // namespace zrfiles
