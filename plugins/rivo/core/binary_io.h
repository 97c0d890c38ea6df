// Typed reads and writes on binary streams in the machine's native (little-endian) byte order.
// Every transfer tests the stream afterwards: a failed read throws ReadFileError("error reading
// from binary file"), a failed write WriteFileError("error writing to binary file"), and the
// stream is left in its failed state.
#pragma once

#include <cstdint>
#include <glm/vec3.hpp>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

uint8_t read_uint8(std::istream& in);
uint16_t read_uint16(std::istream& in);
uint32_t read_uint32(std::istream& in);
float read_float(std::istream& in);
// Three unsigned 16-bit values, zero-extended into x, y, z.
glm::ivec3 read_ivec3_as_uint16_triple(std::istream& in);
// The bytes up to the next NUL, which is consumed; a stream that ends before one is an error.
std::string read_zstring(std::istream& in);
// The rest of the stream; only a failure other than reaching its end is an error.
std::vector<char> read_everything(std::istream& in);

void write_uint8(std::ostream& out, uint8_t value);
void write_uint16(std::ostream& out, uint16_t value);
void write_float(std::ostream& out, float value);
// The low 16 bits of x, y and z.
void write_ivec3_as_uint16_triple(std::ostream& out, const glm::ivec3& value);
// The text's bytes and one NUL.
void write_zstring(std::ostream& out, const std::string& text);

// Bulk forms for data blocks: `count` values in one transfer, with the same errors.
void read_bytes(std::istream& in, void* target, std::size_t count);
void write_bytes(std::ostream& out, const void* source, std::size_t count);
