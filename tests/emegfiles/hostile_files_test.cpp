// Hostile and truncated files for every reader: each is refused, allocates nothing large
// (the test program caps allocations under AddressSanitizer) and leaves the file as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emegfiles/ccd.h"
#include "emegfiles/ctc.h"
#include "emegfiles/cvx.h"
#include "emegfiles/tfd.h"
#include "fixtures.h"

using namespace emegtest;

namespace {

// The CTC reader is exercised in two modes, so it appears twice.
enum class Reader { CtcMode0, CtcMode1, Ccd, Tfd, Cvx };

// Names the reader in failure traces.
const char* ReaderName(Reader r) {
  switch (r) {
    case Reader::CtcMode0:
      return "ReadEntireCTC mode 0";
    case Reader::CtcMode1:
      return "ReadEntireCTC mode 1";
    case Reader::Ccd:
      return "ReadCCD";
    case Reader::Tfd:
      return "ReadTFD";
    default:
      return "ReadCVX";
  }
}

// Runs the reader, releases what it returned and says whether it accepted the file.
bool Accepts(Reader reader, const std::string& path) {
  // Frees the result on both outcomes so a test can run many files without leaking, and checks
  // that a refused file left no partial state.
  switch (reader) {
    case Reader::CtcMode0:
    case Reader::CtcMode1: {
      CTCStruct ctc{};
      const int ok = ReadEntireCTC(&ctc, path.c_str(), reader == Reader::CtcMode1 ? 1 : 0);
      // A refused CTC read must leave the struct's pointers null and FileVersion 0, so nothing is
      // half-filled.
      if (!ok) {
        EXPECT_EQ(ctc.DataView, nullptr);
        EXPECT_EQ(ctc.ChannelOffsets, nullptr);
        EXPECT_EQ(ctc.NrOfTrials, nullptr);
        EXPECT_EQ(ctc.FileVersion, 0u);
      }
      FreeCTCMemory(&ctc);
      // Only a return of 1 counts as acceptance.
      return ok == 1;
    }
    case Reader::Ccd: {
      CCDHeader* header = nullptr;
      CCDChannel** channels = nullptr;
      CCDTransformation** transformations = nullptr;
      // On refusal the header pointer must stay null, and nothing is freed.
      if (!ReadCCD(path.c_str(), header, channels, transformations)) {
        EXPECT_EQ(header, nullptr);
        return false;
      }
      // Records go first, then the arrays holding them, then the header, whose counts are needed
      // until the loops end.
      for (int i = 0; i < header->NrOfChannels; ++i) delete channels[i];
      for (int j = 0; j < header->NrOfTransformations; ++j) delete transformations[j];
      delete[] channels;
      delete[] transformations;
      delete header;
      return true;
    }
    case Reader::Tfd: {
      TFDStruct* tfd = ReadTFD(path.c_str());
      const bool ok = tfd != nullptr;
      FreeTFD(&tfd, 0);
      return ok;
    }
    default: {
      CVXStruct* cvx = ReadCVX(path.c_str());
      const bool ok = cvx != nullptr;
      FreeCVX(&cvx);
      return ok;
    }
  }
}

// Writes the file, runs the reader with its error messages swallowed, and checks both the refusal
// and that reading left every byte and the length unchanged.
void ExpectRefused(Reader reader, const std::string& path, const Bytes& file) {
  SCOPED_TRACE(ReaderName(reader));
  WriteFileBytes(path, file);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Accepts(reader, path));
  // The captured messages are discarded; capturing only keeps them out of the test log.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFileBytes(path), file);  // length and bytes
}

// Starts a CTC header with compression 0, so no parameter list follows. Callers append offsets,
// scales or condition fields after the frequency.
ByteWriter CtcHeadStart(uint32_t dataType, uint32_t ordering, uint32_t channels, uint32_t samples) {
  ByteWriter w;
  w.U32(1).U32(0).U32(dataType).U32(ordering).U32(channels).U32(samples).F32(100.0f);
  return w;
}

}  // namespace

TEST(EmegFilesHostile, HostileHeadersAreRefusedByEveryReader) {
  TempDir dir;
  const std::string path = dir.Path("hostile.bin");
  const uint32_t kMax = 0xffffffffu;
  struct Case {
    const char* what;
    std::vector<Reader> readers;
    Bytes file;
  };
  const std::vector<Reader> ctc = {Reader::CtcMode0, Reader::CtcMode1};
  // Ordering 2 with 3 x 4 floats makes 48 data bytes; dropping one leaves 47.
  Bytes shortData = CtcIndexed(2, 3, 4).File();
  shortData.pop_back();
  // Only mode 1 is given this file, whose 3 data bytes fall one short.
  CtcFixture dataTypeZero = CtcIndexed(1, 2, 2);
  dataTypeZero.dataType = 0;
  dataTypeZero.data = Bytes(3, 0);  // four one-byte elements announced
  const Bytes shortZero = dataTypeZero.File();
  TfdFixture tfd;
  CvxFixture cvx;

  // Every case announces counts or sizes that the bytes present cannot hold or that overflow when
  // multiplied, so a reader has to check them against the file before allocating or reading.
  const std::vector<Case> cases = {
      // CTC
      {"empty file", ctc, {}},
      {"version only", ctc, ByteWriter().U32(1).bytes()},
      {"2^30 compression parameters", ctc,
       ByteWriter().U32(1).U32(1).U32(0x40000000).U32(5).U32(5).bytes()},
      {"2^32-1 scaled channels", ctc, CtcHeadStart(3, 1, kMax, 1).U32(0).bytes()},
      {"2^32-1 conditions", ctc, CtcHeadStart(1, 3, 1, 0).U32(kMax).U32(1).bytes()},
      // The 32-bit product 2 x 2^31 wraps to 0.
      {"2 channels x 2^31 samples", ctc, CtcHeadStart(1, 1, 2, 0x80000000u).U32(0).U32(0).bytes()},
      {"2 channels x 2^31 samples, time-major", ctc,
       CtcHeadStart(4, 2, 2, 0x80000000u).F32(0).F32(0).F32(1).F32(1).U32(0).bytes()},
      {"65536 x 65536 samples", ctc, CtcHeadStart(1, 2, 65536, 65536).U32(0).F32(0).bytes()},
      {"2^31-1 x 3 samples", ctc, CtcHeadStart(4, 1, 0x7fffffff, 3).Fill(0, 64).bytes()},
      {"condition sizes overflow 64 bits", ctc,
       CtcHeadStart(1, 4, kMax, 0)
           .U32(2)
           .U32(kMax)
           .U32(kMax)
           .U32(kMax)
           .U32(kMax)
           .U32(kMax)
           .U32(kMax)
           .bytes()},
      {"conditions of 2^32 elements", ctc,
       CtcHeadStart(1, 6, 1, 0)
           .U32(2)
           .U32(0x80000000u)
           .U32(0)
           .U32(1)
           .U32(0)
           .U32(0x80000000u)
           .U32(0)
           .bytes()},
      {"data block one byte short", ctc, shortData},
      {"untyped data block one byte short", {Reader::CtcMode1}, shortZero},
      // CCD
      {"empty CCD", {Reader::Ccd}, {}},
      {"header one byte short", {Reader::Ccd}, Bytes(583, 0)},
      {"65535 channels announced, none there",
       {Reader::Ccd},
       ByteWriter().Fill(0, 513).U16(65535).Fill(0, 69).bytes()},
      {"255 transformations announced, none there",
       {Reader::Ccd},
       ByteWriter().Fill(0, 575).U8(255).Fill(0, 8).bytes()},
      {"last transformation one byte short",
       {Reader::Ccd},
       [] {
         // The default CCD file minus its last byte, so the final transformation's last double has
         // only 7 bytes.
         CcdFixture f;
         Bytes b = f.File();
         b.pop_back();
         return b;
       }()},
      // TFD
      {"TFD version only", {Reader::Tfd}, ByteWriter().U32(1).bytes()},
      {"TFD name running to the end", {Reader::Tfd}, ByteWriter().U32(1).Fill('x', 600).bytes()},
      {"2^32-1 TFD channels",
       {Reader::Tfd},
       ByteWriter().U32(1).Name("a").Name("b").U32(kMax).bytes()},
      {"2^32-1 frequencies",
       {Reader::Tfd},
       ByteWriter().U32(1).Name("").Name("").U32(1).U32(0).U32(1).U32(kMax).bytes()},
      {"2^32-1 extras",
       {Reader::Tfd},
       ByteWriter()
           .U32(1)
           .Name("")
           .Name("")
           .U32(1)
           .U32(0)
           .U32(1)
           .U32(1)
           .F32(1)
           .U32(1)
           .F32(0)
           .F32(0)
           .F32(0)
           .U32(kMax)
           .bytes()},
      {"tensor shape overflows",
       {Reader::Tfd},
       ByteWriter()
           .U32(1)
           .Name("")
           .Name("")
           .U32(1)
           .U32(0)
           .U32(kMax)
           .U32(1)
           .F32(1)
           .U32(kMax)
           .F32(0)
           .F32(0)
           .F32(0)
           .U32(0)
           .Fill(0, 64)
           .bytes()},
      {"tensors of 2^32 floats",
       {Reader::Tfd},
       ByteWriter()
           .U32(1)
           .Name("")
           .Name("")
           .U32(1)
           .U32(0)
           .U32(65536)
           .U32(1)
           .F32(1)
           .U32(32768)
           .F32(0)
           .F32(0)
           .F32(0)
           .U32(0)
           .Fill(0, 64)
           .bytes()},
      {"zero tensor dimension",
       {Reader::Tfd},
       ByteWriter()
           .U32(1)
           .Name("")
           .Name("")
           .U32(1)
           .U32(0)
           .U32(0)
           .U32(1)
           .F32(1)
           .U32(1)
           .F32(0)
           .F32(0)
           .F32(0)
           .U32(0)
           .Fill(0, 64)
           .bytes()},
      {"TFD data one byte short",
       {Reader::Tfd},
       [&] {
         // The default TFD file holds 4 tensors of 12 floats; here the last float is cut to 3
         // bytes.
         Bytes b = tfd.File();
         b.pop_back();
         return b;
       }()},
      // CVX
      {"CVX version only", {Reader::Cvx}, ByteWriter().U32(1).bytes()},
      {"CVX name running to the end", {Reader::Cvx}, ByteWriter().U32(1).Fill('y', 513).bytes()},
      {"65536 CVX channels",
       {Reader::Cvx},
       ByteWriter().U32(1).Name("").Name("").U32(65536).Fill(0, 65536 * 4 + 64).bytes()},
      {"65535 channels without matrix",
       {Reader::Cvx},
       ByteWriter().U32(1).Name("").Name("").U32(65535).Fill(0, 65535 * 4 + 28).bytes()},
      {"2^32-1 items B",
       {Reader::Cvx},
       ByteWriter().U32(1).Name("").Name("").U32(0).U32(0).U32(kMax).bytes()},
      {"2^32-1 items C",
       {Reader::Cvx},
       ByteWriter()
           .U32(1)
           .Name("")
           .Name("")
           .U32(0)
           .U32(0)
           .U32(0)
           .U32(1)
           .U32(0)
           .F32(1)
           .F32(1)
           .U32(kMax)
           .bytes()},
      {"second matrix one byte short",
       {Reader::Cvx},
       [] {
         // One item B makes two matrices, and the second loses its last byte.
         CvxFixture f;
         f.itemsB = {1};
         Bytes b = f.File();
         b.pop_back();
         return b;
       }()},
  };
  // The same bytes go to each listed reader through one reused path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (Reader r : c.readers) ExpectRefused(r, path, c.file);
  }
}

// For each layout, the whole file must first be accepted; then every shorter prefix, from the
// empty file up to one byte short, must be refused.
TEST(EmegFilesHostile, EveryTruncationOfAValidFileIsRefused) {
  TempDir dir;
  const std::string path = dir.Path("cut.bin");
  CtcFixture scaled = CtcIndexed(1, 2, 3);
  // Type 3 needs one offset and one scale per channel, and the data is six 16-bit samples for 2
  // channels x 3 samples.
  scaled.dataType = 3;
  scaled.offsets = {1, 2};
  scaled.scales = {3, 4};
  scaled.data = CtcData(3, 6);
  CtcFixture conditions;
  // Ordering 5 with one condition of 2 trials, 1 pre and 1 post sample; samples stays 0 and the
  // data block is 8 floats.
  conditions.ordering = 5;
  conditions.channels = 2;
  conditions.trials = {2};
  conditions.pre = {1};
  conditions.post = {1};
  conditions.data = CtcData(1, 8);
  CtcFixture compressed = CtcIndexed(2, 2, 2);
  // Compression 1 puts a one-entry parameter list into the header ahead of the data type.
  compressed.compression = 1;
  compressed.compressionParams = {9};
  CcdFixture ccd;
  TfdFixture tfd;
  CvxFixture cvx;
  // Items B and items C are both present, so the file has two matrices and the C list.
  cvx.itemsB = {4};
  cvx.itemsC = {5, 6};
  struct Case {
    const char* what;
    std::vector<Reader> readers;
    Bytes file;
  } cases[] = {
      {"CTC, scaled", {Reader::CtcMode0, Reader::CtcMode1}, scaled.File()},
      {"CTC, conditions", {Reader::CtcMode0, Reader::CtcMode1}, conditions.File()},
      {"CTC, compressed", {Reader::CtcMode0, Reader::CtcMode1}, compressed.File()},
      {"CCD", {Reader::Ccd}, ccd.File()},
      {"TFD", {Reader::Tfd}, tfd.File()},
      {"CVX", {Reader::Cvx}, cvx.File()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (Reader r : c.readers) {
      WriteFileBytes(path, c.file);
      // Without this check, a refusal could come from a file the reader never accepted whole.
      ASSERT_TRUE(Accepts(r, path)) << ReaderName(r);
      for (size_t n = 0; n < c.file.size(); ++n) {
        SCOPED_TRACE(n);
        ExpectRefused(r, path, Bytes(c.file.begin(), c.file.begin() + n));
        // Stops at the first failure rather than reporting one for every remaining prefix.
        if (HasFailure()) return;
      }
    }
  }
}

// Both a name that does not exist and the path built from an empty name must be refused by every
// reader.
TEST(EmegFilesHostile, ReadersRefuseMissingFilesAndFolders) {
  TempDir dir;
  for (Reader r : {Reader::CtcMode0, Reader::CtcMode1, Reader::Ccd, Reader::Tfd, Reader::Cvx}) {
    SCOPED_TRACE(ReaderName(r));
    EXPECT_FALSE(Accepts(r, dir.Path("missing")));
    EXPECT_FALSE(Accepts(r, dir.Path("")));
  }
}
