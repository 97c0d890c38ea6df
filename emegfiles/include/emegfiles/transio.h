// Typed views onto one array lying contiguously at a byte offset inside a binary file.
//
// Elements are addressed linearly (element i at DataOffset + i * ElementSize) in the
// machine's native byte order; the dimensions only fix the element count. A view opened
// with write access (flag bits 0x30) extends a shorter file with zero bytes to the end of
// its array; a read-only view refuses a file shorter than its array.
#pragma once

#include <cstdint>
#include <cstdio>

// Element type codes (bits 8..15 of the flags) and the write-access bits.
constexpr uint32_t TRANSIO_UNTYPED = 0x000;
constexpr uint32_t TRANSIO_UINT8 = 0x100;
constexpr uint32_t TRANSIO_UINT16 = 0x200;
constexpr uint32_t TRANSIO_UINT32 = 0x300;
constexpr uint32_t TRANSIO_FLOAT = 0x400;
constexpr uint32_t TRANSIO_INT8 = 0x500;
constexpr uint32_t TRANSIO_INT16 = 0x600;
constexpr uint32_t TRANSIO_INT32 = 0x700;
constexpr uint32_t TRANSIO_DOUBLE = 0x800;
constexpr uint32_t TRANSIO_TYPE_MASK = 0xff00;
constexpr uint32_t TRANSIO_WRITE_MASK = 0x30;
constexpr uint32_t TRANSIO_OPEN = 0x1;
// What callers add to a type code to open a view with write access.
constexpr uint32_t TRANSIO_READWRITE = 0x11;

struct transio_struct {
  char FileName[512];
  uint32_t Flags;
  FILE* Stream;
  uint64_t DataOffset;
  uint32_t ElementSize;
  uint32_t NrOfDims;
  uint32_t Dims[8];
  uint64_t NrOfElements;
};

// 1 on success, 0 on failure (the view is then closed and reset).
int transio_open(transio_struct* view, const char* path, uint64_t offset, uint32_t ndims,
                 const uint32_t* dims, uint32_t flags);
// Closes the stream of an open view; always 1.
int transio_close(transio_struct* view);

// Untyped transfers of count elements from element first; result count, or 0 on failure.
uint32_t transio_read_buffer(const transio_struct* view, uint64_t first, uint32_t count,
                             void* buffer);
uint32_t transio_write_buffer(const transio_struct* view, uint64_t first, uint32_t count,
                              const void* buffer);

// Typed reads return a new[] array of count elements (release with delete[]), null on failure.
unsigned char* transio_read_uint8(const transio_struct* view, uint64_t first, uint32_t count);
unsigned short* transio_read_uint16(const transio_struct* view, uint64_t first, uint32_t count);
unsigned int* transio_read_uint32(const transio_struct* view, uint64_t first, uint32_t count);
float* transio_read_float(const transio_struct* view, uint64_t first, uint32_t count);
signed char* transio_read_int8(const transio_struct* view, uint64_t first, uint32_t count);
short* transio_read_int16(const transio_struct* view, uint64_t first, uint32_t count);
int* transio_read_int32(const transio_struct* view, uint64_t first, uint32_t count);
double* transio_read_double(const transio_struct* view, uint64_t first, uint32_t count);

// Typed writes: result count, or 0 on failure.
uint32_t transio_write_uint8(const transio_struct* view, uint64_t first, uint32_t count,
                             const unsigned char* values);
uint32_t transio_write_uint16(const transio_struct* view, uint64_t first, uint32_t count,
                              const unsigned short* values);
uint32_t transio_write_uint32(const transio_struct* view, uint64_t first, uint32_t count,
                              const unsigned int* values);
uint32_t transio_write_float(const transio_struct* view, uint64_t first, uint32_t count,
                             const float* values);
uint32_t transio_write_int8(const transio_struct* view, uint64_t first, uint32_t count,
                            const signed char* values);
uint32_t transio_write_int16(const transio_struct* view, uint64_t first, uint32_t count,
                             const short* values);
uint32_t transio_write_int32(const transio_struct* view, uint64_t first, uint32_t count,
                             const int* values);
uint32_t transio_write_double(const transio_struct* view, uint64_t first, uint32_t count,
                              const double* values);
