// Typed file views.
#include "emegfiles/transio.h"

#include <sys/types.h>

#include <cstring>
#include <memory>
#include <new>

#include "binary_file.h"

namespace {

using emegfiles::AddOverflows;
using emegfiles::MulOverflows;

// Byte width of one element for a type code; any code not listed gives 0, which transio_open takes
// as a refusal. Untyped data counts as single bytes.
uint32_t ElementSizeOf(uint32_t typeCode) {
  switch (typeCode) {
    case TRANSIO_UNTYPED:
    case TRANSIO_UINT8:
    case TRANSIO_INT8:
      return 1;
    case TRANSIO_UINT16:
    case TRANSIO_INT16:
      return 2;
    case TRANSIO_UINT32:
    case TRANSIO_FLOAT:
    case TRANSIO_INT32:
      return 4;
    case TRANSIO_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

// Leaves the view empty with TRANSIO_OPEN cleared, so every early return of transio_open hands
// back a view that Prepare refuses and transio_close treats as already closed.
void Reset(transio_struct* view) {
  view->FileName[0] = '\0';
  view->Flags = 0;
  view->Stream = nullptr;
  view->DataOffset = 0;
  view->ElementSize = 0;
  view->NrOfDims = 0;
  view->Dims[0] = 0;
  view->NrOfElements = 0;
}

// Appends zero bytes until the file is `end` bytes long.
bool ExtendWithZeros(FILE* f, uint64_t end) {
  // The size is measured by seeking to the end. A file already at least `end` bytes long gets no
  // new bytes and is only flushed.
  if (fseeko(f, 0, SEEK_END) != 0) return false;
  const off_t size = ftello(f);
  if (size < 0) return false;
  static const unsigned char zeros[4096] = {};
  // Writes in chunks of at most 4096 bytes: 10000 missing bytes go out as 4096, 4096 and 1808.
  for (uint64_t missing = end > uint64_t(size) ? end - uint64_t(size) : 0; missing > 0;) {
    const size_t n = missing >= sizeof zeros ? sizeof zeros : size_t(missing);
    if (std::fwrite(zeros, 1, n, f) != n) return false;
    missing -= n;
  }
  return std::fflush(f) == 0;
}

// Positions the stream at element `first` after checking that count elements from there
// lie inside the view; returns the byte count of the transfer through `bytes`.
bool Prepare(const transio_struct* view, uint64_t first, uint32_t count, size_t* bytes,
             uint64_t* position) {
  // Refuses a null view, one that is not open, or one without a stream.
  if (!view || !(view->Flags & TRANSIO_OPEN) || !view->Stream) return false;
  uint64_t end, offset, pos;
  // first + count must not pass the element count: with 100 elements, first 98 and count 3 give
  // end 101, which is refused.
  if (AddOverflows(first, count, &end) || end > view->NrOfElements) return false;
  // Byte position is DataOffset + first * ElementSize and must fit a positive off_t. For example,
  // offset 512, element size 4 and first 10 give 552.
  if (MulOverflows(first, view->ElementSize, &offset) ||
      AddOverflows(view->DataOffset, offset, &pos) || pos > uint64_t(INT64_MAX))
    return false;
  // Reading the position back confirms that the seek landed where it was asked to.
  if (fseeko(view->Stream, off_t(pos), SEEK_SET) != 0 || ftello(view->Stream) != off_t(pos))
    return false;
  *bytes = size_t(count) * view->ElementSize;
  *position = pos;
  return true;
}

// A transfer counts only if the stream ended exactly `bytes` past its start; otherwise the callers
// report 0 even though the copy itself succeeded.
bool Finished(const transio_struct* view, uint64_t position, size_t bytes) {
  return ftello(view->Stream) == off_t(position + bytes);
}

// Range and type are checked before allocating, so a refused call allocates nothing. The array
// stays owned by the unique_ptr until the read succeeds and is then handed to the caller, who
// frees it with delete[].
template <class T, uint32_t Code>
T* TypedRead(const transio_struct* view, uint64_t first, uint32_t count) {
  if (!view) return nullptr;
  uint64_t end;
  if (AddOverflows(first, count, &end) || end > view->NrOfElements) return nullptr;
  // Returns null when the view was opened with a type other than T's code.
  if ((view->Flags & TRANSIO_TYPE_MASK) != Code) return nullptr;
  std::unique_ptr<T[]> values(new (std::nothrow) T[count]);
  if (!values) return nullptr;
  // With count 0 nothing is read, and the empty array from new is returned.
  if (count > 0 && transio_read_buffer(view, first, count, values.get()) != count) return nullptr;
  return values.release();
}

// Returns the element count written, or 0 for a null view, a type mismatch or a range past the
// end.
template <class T, uint32_t Code>
uint32_t TypedWrite(const transio_struct* view, uint64_t first, uint32_t count, const T* values) {
  if (!view || (view->Flags & TRANSIO_TYPE_MASK) != Code) return 0;
  uint64_t end;
  if (AddOverflows(first, count, &end) || end > view->NrOfElements) return 0;
  return transio_write_buffer(view, first, count, values);
}

}  // namespace

// Returns 1 with the view filled in, or 0 with the view reset. Every argument is checked before
// the file is opened, and the stream is closed again on any later failure.
int transio_open(transio_struct* view, const char* path, uint64_t offset, uint32_t ndims,
                 const uint32_t* dims, uint32_t flags) {
  if (!view) return 0;
  Reset(view);
  // Accepts 1 to 8 dimensions.
  if (!path || !dims || ndims < 1 || ndims > 8) return 0;
  // A path that FileName cannot hold whole is refused rather than cut.
  const size_t pathLength = strnlen(path, sizeof view->FileName);
  if (pathLength >= sizeof view->FileName) return 0;
  const uint32_t typeCode = flags & TRANSIO_TYPE_MASK;
  const uint32_t elementSize = ElementSizeOf(typeCode);
  if (elementSize == 0) return 0;

  // The element count is the product of the dimensions; overflow or a zero dimension refuses. Dims
  // {3, 4} with 4-byte elements at offset 100 give 12 elements, 48 bytes and end 148.
  uint64_t count = 1, bytes, end;
  for (uint32_t d = 0; d < ndims; ++d)
    if (MulOverflows(count, dims[d], &count)) return 0;
  if (count == 0) return 0;
  // The end must fit in int64 so that fseeko can reach every element.
  if (MulOverflows(count, elementSize, &bytes) || AddOverflows(offset, bytes, &end) ||
      end > uint64_t(INT64_MAX))
    return 0;

  FILE* stream = nullptr;
  // Writable views need an existing file, which is grown with zeros to `end` so that every element
  // can be addressed; existing bytes stay.
  if (flags & TRANSIO_WRITE_MASK) {
    // "r+b" never creates or truncates the file.
    stream = std::fopen(path, "r+b");
    if (!stream) return 0;
    if (!ExtendWithZeros(stream, end)) {
      std::fclose(stream);
      return 0;
    }
  } else {
    // Read-only views need a file that already holds `end` bytes.
    stream = std::fopen(path, "rb");
    if (!stream) return 0;
    uint64_t size = 0;
    if (!emegfiles::FileSize(stream, &size) || size < end) {
      std::fclose(stream);
      return 0;
    }
  }
  // A folder opens for reading on some systems and reports a size, but holds no array.
  if (!emegfiles::IsRegularFile(stream) || fseeko(stream, off_t(offset), SEEK_SET) != 0) {
    std::fclose(stream);
    return 0;
  }

  // Copies the terminator too; the length was checked to fit.
  std::memcpy(view->FileName, path, pathLength + 1);
  // Only the caller's flag bits within 0xfff0 are kept, with TRANSIO_OPEN added.
  view->Flags = (flags & 0xfff0) | TRANSIO_OPEN;
  view->Stream = stream;
  view->DataOffset = offset;
  view->ElementSize = elementSize;
  view->NrOfDims = ndims;
  view->NrOfElements = count;
  for (uint32_t d = 0; d < ndims; ++d) view->Dims[d] = dims[d];
  return 1;
}

// Always returns 1; closing a null or already closed view does nothing. The name, dimensions and
// counts stay in the view.
int transio_close(transio_struct* view) {
  if (!view || !(view->Flags & TRANSIO_OPEN)) return 1;
  if (view->Stream) std::fclose(view->Stream);
  view->Stream = nullptr;
  view->Flags &= ~TRANSIO_OPEN;
  return 1;
}

// Returns count on success and 0 on any failure. After a failed read the buffer may hold part of
// the data.
uint32_t transio_read_buffer(const transio_struct* view, uint64_t first, uint32_t count,
                             void* buffer) {
  size_t bytes;
  uint64_t position;
  if (!buffer || !Prepare(view, first, count, &bytes, &position)) return 0;
  // A failed read leaves the stream's error flag set; clear it so the view stays usable.
  if (!emegfiles::ReadExact(view->Stream, buffer, bytes)) {
    std::clearerr(view->Stream);
    return 0;
  }
  return Finished(view, position, bytes) ? count : 0;
}

uint32_t transio_write_buffer(const transio_struct* view, uint64_t first, uint32_t count,
                              const void* buffer) {
  size_t bytes;
  uint64_t position;
  if (!buffer || !Prepare(view, first, count, &bytes, &position)) return 0;
  // As for reading: the error flag is cleared so that later transfers on the stream can still be
  // checked.
  if (!emegfiles::WriteExact(view->Stream, buffer, bytes)) {
    std::clearerr(view->Stream);
    return 0;
  }
  return Finished(view, position, bytes) ? count : 0;
}

// clang-format off
unsigned char* transio_read_uint8(const transio_struct* v, uint64_t f, uint32_t n) { return TypedRead<unsigned char, TRANSIO_UINT8>(v, f, n); }
// Each typed reader allocates a new array of n elements and returns null unless the view's type
// matches.
unsigned short* transio_read_uint16(const transio_struct* v, uint64_t f, uint32_t n) { return TypedRead<unsigned short, TRANSIO_UINT16>(v, f, n); }
unsigned int* transio_read_uint32(const transio_struct* v, uint64_t f, uint32_t n) { return TypedRead<unsigned int, TRANSIO_UINT32>(v, f, n); }
float* transio_read_float(const transio_struct* v, uint64_t f, uint32_t n) { return TypedRead<float, TRANSIO_FLOAT>(v, f, n); }
signed char* transio_read_int8(const transio_struct* v, uint64_t f, uint32_t n) { return TypedRead<signed char, TRANSIO_INT8>(v, f, n); }
short* transio_read_int16(const transio_struct* v, uint64_t f, uint32_t n) { return TypedRead<short, TRANSIO_INT16>(v, f, n); }
int* transio_read_int32(const transio_struct* v, uint64_t f, uint32_t n) { return TypedRead<int, TRANSIO_INT32>(v, f, n); }
double* transio_read_double(const transio_struct* v, uint64_t f, uint32_t n) { return TypedRead<double, TRANSIO_DOUBLE>(v, f, n); }

// Each typed writer writes n elements from x and returns n, or 0 when the type does not match or
// the write fails.
uint32_t transio_write_uint8(const transio_struct* v, uint64_t f, uint32_t n, const unsigned char* x) { return TypedWrite<unsigned char, TRANSIO_UINT8>(v, f, n, x); }
uint32_t transio_write_uint16(const transio_struct* v, uint64_t f, uint32_t n, const unsigned short* x) { return TypedWrite<unsigned short, TRANSIO_UINT16>(v, f, n, x); }
uint32_t transio_write_uint32(const transio_struct* v, uint64_t f, uint32_t n, const unsigned int* x) { return TypedWrite<unsigned int, TRANSIO_UINT32>(v, f, n, x); }
uint32_t transio_write_float(const transio_struct* v, uint64_t f, uint32_t n, const float* x) { return TypedWrite<float, TRANSIO_FLOAT>(v, f, n, x); }
uint32_t transio_write_int8(const transio_struct* v, uint64_t f, uint32_t n, const signed char* x) { return TypedWrite<signed char, TRANSIO_INT8>(v, f, n, x); }
uint32_t transio_write_int16(const transio_struct* v, uint64_t f, uint32_t n, const short* x) { return TypedWrite<short, TRANSIO_INT16>(v, f, n, x); }
uint32_t transio_write_int32(const transio_struct* v, uint64_t f, uint32_t n, const int* x) { return TypedWrite<int, TRANSIO_INT32>(v, f, n, x); }
uint32_t transio_write_double(const transio_struct* v, uint64_t f, uint32_t n, const double* x) { return TypedWrite<double, TRANSIO_DOUBLE>(v, f, n, x); }
// clang-format on
