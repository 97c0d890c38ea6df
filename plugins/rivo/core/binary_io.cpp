/*
 * Reads and writes raw values in the machine's own byte order. When a stream fails or runs short,
 * it throws ReadFileError or WriteFileError with a fixed message.
 */
#include "binary_io.h"

#include <cstring>

#include "IOError.h"

namespace {

constexpr const char* kReadError = "error reading from binary file";
constexpr const char* kWriteError = "error writing to binary file";

template <class T>
T readValue(std::istream& in) {
  T value{};
  read_bytes(in, &value, sizeof value);
  return value;
}

template <class T>
void writeValue(std::ostream& out, T value) {
  write_bytes(out, &value, sizeof value);
}

}  // namespace

void read_bytes(std::istream& in, void* target, std::size_t count) {
  in.read(static_cast<char*>(target), static_cast<std::streamsize>(count));
  // Any short read counts as failure, so no value is ever returned partly filled.
  if (!in || static_cast<std::size_t>(in.gcount()) != count) throw ReadFileError(kReadError);
}

void write_bytes(std::ostream& out, const void* source, std::size_t count) {
  out.write(static_cast<const char*>(source), static_cast<std::streamsize>(count));
  if (!out) throw WriteFileError(kWriteError);
}

uint8_t read_uint8(std::istream& in) {
  return readValue<uint8_t>(in);
}
uint16_t read_uint16(std::istream& in) {
  return readValue<uint16_t>(in);
}
uint32_t read_uint32(std::istream& in) {
  return readValue<uint32_t>(in);
}
float read_float(std::istream& in) {
  return readValue<float>(in);
}

// Each coordinate is read as an unsigned 16-bit value, so it lies in 0 to 65535.
glm::ivec3 read_ivec3_as_uint16_triple(std::istream& in) {
  const int x = read_uint16(in);
  const int y = read_uint16(in);
  const int z = read_uint16(in);
  return {x, y, z};
}

std::string read_zstring(std::istream& in) {
  std::string text;
  std::getline(in, text, '\0');
  // getline sets eof when the stream ended before the delimiter was found.
  if (in.fail() || in.eof()) {
    // Sets failbit when only eof was hit, so the stream reports failure as the other readers do.
    in.setstate(std::ios::failbit);
    throw ReadFileError(kReadError);
  }
  return text;
}

std::vector<char> read_everything(std::istream& in) {
  constexpr std::size_t kBlock = 1024;
  std::vector<char> bytes(kBlock);
  std::size_t used = 0;
  for (;;) {
    // Reads 1024-byte blocks into the spare room past `used`; a short final block sets eof and
    // ends the loop.
    in.read(bytes.data() + used, kBlock);
    const auto got = static_cast<std::size_t>(in.gcount());
    used += got;
    if (in.eof()) break;
    if (in.fail() || in.bad()) throw ReadFileError(kReadError);
    bytes.resize(used + kBlock);
  }
  if (in.bad()) throw ReadFileError(kReadError);
  // Drops the spare room. For 1500 bytes: read 1024, grow to 2048, read 476 and hit eof, resize to
  // 1500.
  bytes.resize(used);
  return bytes;
}

void write_uint8(std::ostream& out, uint8_t value) {
  writeValue(out, value);
}
void write_uint16(std::ostream& out, uint16_t value) {
  writeValue(out, value);
}
void write_float(std::ostream& out, float value) {
  writeValue(out, value);
}

void write_ivec3_as_uint16_triple(std::ostream& out, const glm::ivec3& value) {
  // The cast keeps each coordinate modulo 65536, so -1 is written as 65535.
  write_uint16(out, static_cast<uint16_t>(value.x));
  write_uint16(out, static_cast<uint16_t>(value.y));
  write_uint16(out, static_cast<uint16_t>(value.z));
}

void write_zstring(std::ostream& out, const std::string& text) {
  write_bytes(out, text.data(), text.size());
  // The terminating zero is what read_zstring looks for as the end.
  write_uint8(out, 0);
}
