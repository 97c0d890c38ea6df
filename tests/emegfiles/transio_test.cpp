// Typed file views: opening rules, file extension, transfer bounds and typed access.
#include "emegfiles/transio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "test_support.h"

using namespace emegtest;

namespace {

// Closes the view at scope end, even when an ASSERT stops the test early. It is also placed over
// views whose open failed.
struct ViewCloser {
  transio_struct* view;
  ~ViewCloser() { transio_close(view); }
};

// Byte i is (i x 7 + 1) mod 256, for example 1, 8, 15, 22, so a byte read or written at the wrong
// place shows up.
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 1);
  return b;
}

}  // namespace

TEST(EmegFilesTransio, OpenRefusesBadShapesAndTypesWithoutTouchingTheFile) {
  TempDir dir;
  const std::string path = dir.Path("data.bin");
  const Bytes original = Counting(64);
  WriteFileBytes(path, original);
  // Three dimensions of 2^32 - 1 multiply past 64 bits. Two such dimensions still fit as an
  // element count, but times 8 bytes per double they overflow the byte size.
  const uint32_t big[3] = {0xffffffffu, 0xffffffffu, 0xffffffffu};
  // Nine entries let the nine-dimension case read valid sizes. The one-dimensional cases use only
  // the first.
  const uint32_t ok[9] = {2, 2, 2, 2, 2, 2, 2, 2, 2};
  const uint32_t zero[2] = {4, 0};
  struct Case {
    const char* what;
    uint32_t ndims;
    const uint32_t* dims;
    uint32_t flags;
  } cases[] = {
      {"no dimension", 0, ok, TRANSIO_FLOAT},
      {"nine dimensions", 9, ok, TRANSIO_FLOAT},
      {"zero dimension", 2, zero, TRANSIO_FLOAT},
      {"unknown type 0x900", 1, ok, 0x900},
      {"unknown type 0xff00", 1, ok, 0xff00},
      {"element count overflows", 3, big, TRANSIO_DOUBLE + TRANSIO_READWRITE},
      {"byte size overflows", 2, big, TRANSIO_DOUBLE + TRANSIO_READWRITE},
      {"zero dimension, write access", 2, zero, TRANSIO_INT16 + TRANSIO_READWRITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    transio_struct view;
    // Filling the view with 0x5a first proves that a refused open itself clears Flags, Stream and
    // NrOfElements.
    std::memset(&view, 0x5a, sizeof view);
    EXPECT_EQ(transio_open(&view, path.c_str(), 0, c.ndims, c.dims, c.flags), 0);
    EXPECT_EQ(view.Flags & TRANSIO_OPEN, 0u);
    EXPECT_EQ(view.Stream, nullptr);
    EXPECT_EQ(view.NrOfElements, 0u);
    // No refusal may change the file, including the cases that ask for write access.
    EXPECT_EQ(ReadFileBytes(path), original);
  }
}

TEST(EmegFilesTransio, WriteAccessNeedsAnExistingFileAndAPathThatFits) {
  TempDir dir;
  transio_struct view;
  const uint32_t dims[1] = {4};
  const std::string missing = dir.Path("missing.bin");
  // Write access does not create a missing file, and read access refuses it too.
  EXPECT_EQ(transio_open(&view, missing.c_str(), 0, 1, dims, TRANSIO_FLOAT + TRANSIO_READWRITE), 0);
  EXPECT_FALSE(FileExists(missing));
  EXPECT_EQ(transio_open(&view, missing.c_str(), 0, 1, dims, TRANSIO_FLOAT), 0);

  // A 600-character name is refused, and no stream is left open.
  const std::string longPath = dir.Path(std::string(600, 'x'));
  EXPECT_EQ(transio_open(&view, longPath.c_str(), 0, 1, dims, TRANSIO_FLOAT), 0);
  EXPECT_EQ(view.Stream, nullptr);
}

TEST(EmegFilesTransio, ReadOnlyViewNeedsTheWholeArrayInTheFile) {
  TempDir dir;
  const std::string path = dir.Path("data.bin");
  // The array ends at byte 5 + 12 = 17. A 16-byte file is refused, while 17 and 40 bytes are
  // accepted.
  const uint32_t dims[2] = {3, 2};  // 6 int16 = 12 bytes at offset 5
  for (size_t size : {size_t(17), size_t(16), size_t(40)}) {
    SCOPED_TRACE(size);
    WriteFileBytes(path, Counting(size));
    transio_struct view;
    const int opened = transio_open(&view, path.c_str(), 5, 2, dims, TRANSIO_INT16);
    ViewCloser closer{&view};
    EXPECT_EQ(opened, size >= 17 ? 1 : 0);
    if (opened) {
      EXPECT_EQ(view.NrOfElements, 6u);
      EXPECT_EQ(view.ElementSize, 2u);
      // An open read-only view has only its type code and the OPEN bit set in Flags.
      EXPECT_EQ(view.Flags, TRANSIO_INT16 | TRANSIO_OPEN);
      EXPECT_STREQ(view.FileName, path.c_str());
    }
    // A read-only open never changes the file's size.
    EXPECT_EQ(ReadFileBytes(path).size(), size);
  }
}

// A folder reports a size (often 4096 bytes), enough for a small array: a view on it must be
// refused at once, in either access mode, instead of opening and failing every transfer.
TEST(EmegFilesTransio, AViewOnAFolderIsRefused) {
  TempDir dir;
  const uint32_t dims[1] = {4};
  // The folder is refused in both read-only and write mode.
  for (uint32_t flags : {TRANSIO_FLOAT, TRANSIO_FLOAT + TRANSIO_READWRITE}) {
    SCOPED_TRACE(flags);
    transio_struct view;
    std::memset(&view, 0x5a, sizeof view);
    EXPECT_EQ(transio_open(&view, dir.path().c_str(), 0, 1, dims, flags), 0);
    EXPECT_EQ(view.Flags & TRANSIO_OPEN, 0u);
    EXPECT_EQ(view.Stream, nullptr);
  }
}

TEST(EmegFilesTransio, WriteAccessExtendsAShortFileWithZerosToTheArrayEnd) {
  TempDir dir;
  const std::string path = dir.Path("data.bin");
  // (file size, offset, elements of 4 bytes): the file ends up max(size, offset + 4n) long.
  struct Case {
    size_t size;
    uint64_t offset;
    uint32_t n;
  } cases[] = {{10, 8, 3}, {0, 0, 1}, {100, 32, 1100}, {200, 16, 2}};
  // Traced ends: 8 + 12 = 20 grows a 10-byte file to 20; 0 + 4 = 4 grows an empty file to 4; 32 +
  // 4400 = 4432 grows a 100-byte file; 16 + 8 = 24 leaves a 200-byte file at 200.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const Bytes original = Counting(c.size);
    WriteFileBytes(path, original);
    transio_struct view;
    ASSERT_EQ(transio_open(&view, path.c_str(), c.offset, 1, &c.n, TRANSIO_FLOAT + 0x11), 1);
    transio_close(&view);
    const Bytes after = ReadFileBytes(path);
    const size_t end = size_t(c.offset + 4 * c.n);
    ASSERT_EQ(after.size(), std::max(end, c.size));
    // The original bytes stay as the prefix, and every added byte is zero.
    EXPECT_TRUE(std::equal(original.begin(), original.end(), after.begin()));
    for (size_t i = c.size; i < after.size(); ++i) ASSERT_EQ(after[i], 0) << i;
  }
}

TEST(EmegFilesTransio, TransfersStayInsideTheView) {
  TempDir dir;
  const std::string path = dir.Path("data.bin");
  // An 8-byte lead, five 4-byte elements from offset 8, and an 8-byte tail, so a transfer past
  // either end of the view would touch bytes that are checked.
  const Bytes original = Counting(8 + 5 * 4 + 8);
  WriteFileBytes(path, original);
  transio_struct view;
  const uint32_t n = 5;
  ASSERT_EQ(transio_open(&view, path.c_str(), 8, 1, &n, TRANSIO_UINT32 + 0x11), 1);
  ViewCloser closer{&view};

  uint32_t values[6] = {};
  // Elements 2 to 4 of the view are file bytes 16 to 27, so values[0] comes from offset 16.
  EXPECT_EQ(transio_read_buffer(&view, 2, 3, values), 3u);
  EXPECT_EQ(values[0], U32At(original, 8 + 8));
  EXPECT_EQ(values[2], U32At(original, 8 + 16));
  // Start 2 plus 4 elements ends at 6, past the 5 in the view, so the whole transfer is refused
  // with 0 rather than cut short.
  EXPECT_EQ(transio_read_buffer(&view, 2, 4, values), 0u);
  // A start of 2^64 - 1 would wrap around when the count is added, and it too is refused.
  EXPECT_EQ(transio_read_buffer(&view, ~uint64_t(0), 2, values), 0u);

  const uint32_t patch[6] = {0xa1a2a3a4, 0xb1b2b3b4, 0xc1c2c3c4, 0xd1, 0xe1, 0xf1};
  // An overlong write is refused as a whole, and nothing of it reaches the file.
  EXPECT_EQ(transio_write_buffer(&view, 3, 3, patch), 0u);  // one past the end
  EXPECT_EQ(transio_write_buffer(&view, 0, 6, patch), 0u);
  // The view writes through a stdio stream, so its buffer must be flushed before the file's bytes
  // are compared.
  std::fflush(view.Stream);
  EXPECT_EQ(ReadFileBytes(path), original);

  // Elements 3 and 4 are file bytes 20 to 27. Bytes 0 to 19 and 28 to 35 must keep their original
  // values.
  EXPECT_EQ(transio_write_buffer(&view, 3, 2, patch), 2u);
  std::fflush(view.Stream);
  const Bytes after = ReadFileBytes(path);
  ASSERT_EQ(after.size(), original.size());
  EXPECT_EQ(U32At(after, 8 + 12), 0xa1a2a3a4u);
  EXPECT_EQ(U32At(after, 8 + 16), 0xb1b2b3b4u);
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 20, original.begin()));
  EXPECT_TRUE(std::equal(after.begin() + 28, after.end(), original.begin() + 28));
}

TEST(EmegFilesTransio, TypedAccessChecksTheElementType) {
  TempDir dir;
  const std::string path = dir.Path("data.bin");
  WriteFileBytes(path, Bytes(4 + 2 * 4, 0));
  transio_struct view;
  const uint32_t n = 4;
  ASSERT_EQ(transio_open(&view, path.c_str(), 4, 1, &n, TRANSIO_INT16 + 0x11), 1);
  ViewCloser closer{&view};

  // Float access on an int16 view is refused: the read returns null and the write returns 0.
  EXPECT_EQ(transio_read_float(&view, 0, 1), nullptr);
  const float f = 1.0f;
  EXPECT_EQ(transio_write_float(&view, 0, 1, &f), 0u);
  const short values[2] = {-2, 0x1234};
  // Elements 1 and 2 are file bytes 6 to 9. -2 is stored as fe ff and 0x1234 as 34 12, which is
  // little-endian order.
  EXPECT_EQ(transio_write_int16(&view, 1, 2, values), 2u);
  std::unique_ptr<short[]> back(transio_read_int16(&view, 0, 4));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[1], -2);
  EXPECT_EQ(back[2], 0x1234);
  // Start 1 plus 4 elements goes past the 4 in the view, so the read returns null.
  EXPECT_EQ(transio_read_int16(&view, 1, 4), nullptr);  // beyond the end

  // A count of 0 at the very end still returns a non-null array.
  std::unique_ptr<short[]> empty(transio_read_int16(&view, 4, 0));
  EXPECT_NE(empty, nullptr);

  std::fflush(view.Stream);
  const Bytes after = ReadFileBytes(path);
  EXPECT_EQ(after[6], 0xfe);
  EXPECT_EQ(after[7], 0xff);
  EXPECT_EQ(after[8], 0x34);
  EXPECT_EQ(after[9], 0x12);
}

namespace {

template <class T>
void CheckTypedFamily(const std::string& path, uint32_t code,
                      T* (*read)(const transio_struct*, uint64_t, uint32_t),
                      uint32_t (*write)(const transio_struct*, uint64_t, uint32_t, const T*)) {
  SCOPED_TRACE(code);
  // Three lead bytes of 0xee put the array at offset 3, so it does not start on an element
  // boundary.
  WriteFileBytes(path, Bytes(3 + 3 * sizeof(T), 0xee));
  transio_struct view;
  const uint32_t n = 3;
  // The test adds TRANSIO_READWRITE to the type code so that the write calls are allowed.
  ASSERT_EQ(transio_open(&view, path.c_str(), 3, 1, &n, code + TRANSIO_READWRITE), 1);
  EXPECT_EQ(view.ElementSize, sizeof(T));
  const T values[3] = {T(1), T(-2), T(100)};
  EXPECT_EQ(write(&view, 0, 3, values), 3u);
  T* back = read(&view, 0, 3);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::memcmp(back, values, sizeof values), 0);
  delete[] back;
  // Every other family refuses this view.
  const uint32_t other = code == TRANSIO_DOUBLE ? TRANSIO_UINT8 : code + 0x100;
  // Only the type bits of Flags are replaced, so the same open stream is checked against a type
  // that does not match.
  view.Flags = (view.Flags & ~TRANSIO_TYPE_MASK) | other;
  EXPECT_EQ(read(&view, 0, 1), nullptr);
  EXPECT_EQ(write(&view, 0, 1, values), 0u);
  transio_close(&view);
  const Bytes after = ReadFileBytes(path);
  // The refused calls left the file as the first write made it, with the same size and the same
  // values.
  ASSERT_EQ(after.size(), 3 + sizeof values);
  EXPECT_EQ(std::memcmp(after.data() + 3, values, sizeof values), 0);
}

}  // namespace

TEST(EmegFilesTransio, EveryTypedFamilyMovesItsOwnElementType) {
  TempDir dir;
  const std::string p = dir.Path("typed.bin");
  // All eight families reuse one path, and each call rewrites the file before opening it.
  CheckTypedFamily<unsigned char>(p, TRANSIO_UINT8, transio_read_uint8, transio_write_uint8);
  CheckTypedFamily<unsigned short>(p, TRANSIO_UINT16, transio_read_uint16, transio_write_uint16);
  CheckTypedFamily<unsigned int>(p, TRANSIO_UINT32, transio_read_uint32, transio_write_uint32);
  CheckTypedFamily<float>(p, TRANSIO_FLOAT, transio_read_float, transio_write_float);
  CheckTypedFamily<signed char>(p, TRANSIO_INT8, transio_read_int8, transio_write_int8);
  CheckTypedFamily<short>(p, TRANSIO_INT16, transio_read_int16, transio_write_int16);
  CheckTypedFamily<int>(p, TRANSIO_INT32, transio_read_int32, transio_write_int32);
  CheckTypedFamily<double>(p, TRANSIO_DOUBLE, transio_read_double, transio_write_double);
}

TEST(EmegFilesTransio, ReadOnlyViewRefusesWritesAndClosedViewRefusesTransfers) {
  TempDir dir;
  const std::string path = dir.Path("data.bin");
  const Bytes original = Counting(16);
  WriteFileBytes(path, original);
  transio_struct view;
  const uint32_t n = 4;
  ASSERT_EQ(transio_open(&view, path.c_str(), 0, 1, &n, TRANSIO_FLOAT), 1);
  const float values[4] = {1, 2, 3, 4};
  // A read-only view refuses the write with 0.
  EXPECT_EQ(transio_write_float(&view, 0, 4, values), 0u);
  float back[4];
  EXPECT_EQ(transio_read_buffer(&view, 0, 4, back), 4u);  // still usable after the refusal
  // Closing an already closed view still returns 1.
  EXPECT_EQ(transio_close(&view), 1);
  EXPECT_EQ(transio_close(&view), 1);
  // Closing keeps the element count, but after that every transfer is refused.
  EXPECT_EQ(view.NrOfElements, 4u);
  EXPECT_EQ(transio_read_buffer(&view, 0, 1, back), 0u);
  EXPECT_EQ(ReadFileBytes(path), original);
}

TEST(EmegFilesTransio, ViewRecoversAfterAShortReadOnATruncatedFile) {
  TempDir dir;
  const std::string path = dir.Path("data.bin");
  WriteFileBytes(path, Counting(32));
  transio_struct view;
  const uint32_t n = 8;
  ASSERT_EQ(transio_open(&view, path.c_str(), 0, 1, &n, TRANSIO_UINT32), 1);
  ViewCloser closer{&view};
  // The file shrinks below the 32 bytes of the view after it was opened.
  std::filesystem::resize_file(path, 20);
  uint32_t values[8];
  // The 32-byte read can no longer be filled, so it returns 0 instead of a partial count.
  EXPECT_EQ(transio_read_buffer(&view, 0, 8, values), 0u);
  // A read of 5 elements, which fits in the 20 bytes left, succeeds afterwards, so the failed read
  // left the stream usable.
  EXPECT_EQ(transio_read_buffer(&view, 0, 5, values), 5u);
  // Element 4 is file bytes 16 to 19.
  EXPECT_EQ(values[4], U32At(Counting(32), 16));
}
