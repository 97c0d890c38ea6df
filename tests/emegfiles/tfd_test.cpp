// TFD tensor files: header fields and tensors against files written byte by byte, tensor
// pairs loaded and written back, creation, copying and rebinding.
#include "emegfiles/tfd.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"

using namespace emegtest;

namespace {

// Frees the loaded data of every tensor before the structure itself, so a test that stops at a
// failed ASSERT leaves nothing allocated.
struct TfdGuard {
  TFDStruct* tfd = nullptr;
  ~TfdGuard() {
    if (!tfd) return;
    // Tensors is tested on every pass, so a structure without a tensor array is freed without
    // being indexed.
    for (unsigned i = 0; i < tfd->NrOfChannels && tfd->Tensors; ++i)
      TFDFreeTensor(&tfd->Tensors[i]);
    FreeTFD(&tfd, 0);
  }
};

// Passes the fixture's fields in CreateTFD's argument order. The counts come from the vector
// sizes.
TFDStruct* Create(const std::string& path, const TfdFixture& f) {
  return CreateTFD(path.c_str(), f.name1.c_str(), f.name2.c_str(), unsigned(f.channelList.size()),
                   f.channelList.data(), f.dimA, unsigned(f.frequencies.size()),
                   f.frequencies.data(), f.dimC, f.values[0], f.values[1], f.values[2],
                   unsigned(f.extras.size()), f.extras.data());
}

}  // namespace

TEST(EmegFilesTfd, FileReadsFieldByFieldAndTensorsLoadAndWriteBack) {
  TempDir dir;
  const TfdFixture f;
  const std::string path = dir.Path("in.tfd");
  const Bytes file = f.File();
  WriteFileBytes(path, file);
  TfdGuard g;
  g.tfd = ReadTFD(path.c_str());
  ASSERT_NE(g.tfd, nullptr);
  const TFDStruct& t = *g.tfd;
  EXPECT_EQ(t.Version, 1u);
  EXPECT_STREQ(t.Name1, "subject");
  EXPECT_STREQ(t.Name2, "wavelets");
  ASSERT_EQ(t.NrOfChannels, 2u);
  EXPECT_EQ(t.ChannelList[1], 7u);
  EXPECT_EQ(t.DimA, 2u);
  ASSERT_EQ(t.NrOfFrequencies, 2u);
  EXPECT_EQ(t.Frequencies[1], 8.0f);
  EXPECT_EQ(t.DimC, 3u);
  EXPECT_EQ(t.Value1, 0.5f);
  EXPECT_EQ(t.Value3, 3.0f);
  ASSERT_EQ(t.NrOfExtras, 3u);
  EXPECT_EQ(t.Extras[2], 13u);

  // Tensors are 4 bytes per element and lie back to back after the header. Channel i uses tensor
  // slots 2i and 2i+1, so Tensors[1] holds slots 2 and 3.
  const uint64_t dataStart = f.Header().size(), tensorBytes = 4 * f.TensorElements();
  TFDTensorStruct* pair = &g.tfd->Tensors[1];
  EXPECT_EQ(pair->PartA->DataOffset, dataStart + 2 * tensorBytes);
  EXPECT_EQ(pair->PartB->DataOffset, dataStart + 3 * tensorBytes);
  // A write before TFDReadTensor has loaded the pair is refused with 0.
  EXPECT_EQ(TFDWriteTensor(pair), 0);  // not loaded
  ASSERT_EQ(TFDReadTensor(pair), 1);
  for (uint32_t e = 0; e < f.TensorElements(); ++e) {
    ASSERT_EQ(pair->DataA[e], TfdFixture::Value(2, e));
    ASSERT_EQ(pair->DataB[e], TfdFixture::Value(3, e));
  }
  // Element 5 of part A and element 0 of part B are changed, so exactly two floats of the file
  // should differ.
  pair->DataA[5] = -1.0f;
  pair->DataB[0] = -2.0f;
  ASSERT_EQ(TFDWriteTensor(pair), 1);
  TFDFreeTensor(pair);
  EXPECT_EQ(pair->DataA, nullptr);
  FreeTFD(&g.tfd, 0);

  // The expected file is the original with just those two floats patched in, so the comparison
  // also proves that no other byte changed.
  Bytes expected = file;
  auto put = [&](uint64_t at, float v) {
    const Bytes b = ByteWriter().F32(v).bytes();
    std::copy(b.begin(), b.end(), expected.begin() + at);
  };
  // Element 5 of slot 2 begins 4 x 5 = 20 bytes into that tensor.
  put(dataStart + 2 * tensorBytes + 4 * 5, -1.0f);
  put(dataStart + 3 * tensorBytes, -2.0f);
  EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST(EmegFilesTfd, CreateWritesZeroTensorsAfterTheHeader) {
  TempDir dir;
  TfdFixture f;
  f.dimA = 3;
  f.dimC = 5;
  f.frequencies = {1, 2, 3, 4};
  const std::string path = dir.Path("new.tfd");
  TfdGuard g;
  g.tfd = Create(path, f);
  ASSERT_NE(g.tfd, nullptr);
  const Bytes header = f.Header();
  const Bytes file = ReadFileBytes(path);
  // Four frequencies times dimA 3 times dimC 5 gives 60 elements per tensor. Two channels with two
  // parts each make 4 x 60 = 240 floats after the header.
  ASSERT_EQ(file.size(), header.size() + 4 * 240);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
  EXPECT_TRUE(std::all_of(file.begin() + header.size(), file.end(), [](uint8_t b) { return !b; }));
  EXPECT_EQ(g.tfd->Tensors[0].PartA->DataOffset, header.size());
  // Tensors[1].PartB is the fourth tensor, so it starts 3 x 60 x 4 = 720 bytes after the first.
  EXPECT_EQ(g.tfd->Tensors[1].PartB->DataOffset - g.tfd->Tensors[0].PartA->DataOffset, 720u);
  EXPECT_EQ(g.tfd->Tensors[0].PartA->NrOfElements, 60u);
  // Dims[0] holds dimC (5) and Dims[2] holds dimA (3).
  EXPECT_EQ(g.tfd->Tensors[0].PartA->Dims[0], 5u);
  EXPECT_EQ(g.tfd->Tensors[0].PartA->Dims[2], 3u);
  EXPECT_EQ(g.tfd->Extras[1], 12u);
}

TEST(EmegFilesTfd, CreateRefusesBadArgumentsBeforeTouchingTheDisk) {
  TempDir dir;
  const std::string path = dir.Path("new.tfd");
  const unsigned list[1] = {1};
  const float freq[1] = {1};
  // The refused calls in turn pass zero channels, a dimA of 0, a null channel list, two extras
  // with a null extras pointer, and a size too large to hold.
  EXPECT_EQ(CreateTFD(path.c_str(), "a", "b", 0, list, 1, 1, freq, 1, 0, 0, 0, 0, nullptr),
            nullptr);
  EXPECT_EQ(CreateTFD(path.c_str(), "a", "b", 1, list, 0, 1, freq, 1, 0, 0, 0, 0, nullptr),
            nullptr);
  EXPECT_EQ(CreateTFD(path.c_str(), "a", "b", 1, nullptr, 1, 1, freq, 1, 0, 0, 0, 0, nullptr),
            nullptr);
  EXPECT_EQ(CreateTFD(path.c_str(), "a", "b", 1, list, 1, 1, freq, 1, 0, 0, 0, 2, nullptr),
            nullptr);
  // 2 x 65536 x 65536 floats would be 2^33.
  EXPECT_EQ(CreateTFD(path.c_str(), "a", "b", 1, list, 65536, 1, freq, 65536, 0, 0, 0, 0, nullptr),
            nullptr);
  // None of the refused calls may leave a file behind.
  EXPECT_FALSE(FileExists(path));
}

TEST(EmegFilesTfd, NamesOfFiveHundredElevenCharactersFitLongerOnesAreCut) {
  TempDir dir;
  TfdFixture f;
  // Name1 fills the 511 usable characters exactly, while name2 at 700 characters must be cut to
  // 511.
  f.name1 = std::string(511, 'a');
  f.name2 = std::string(700, 'b');
  const std::string path = dir.Path("names.tfd");
  {
    TfdGuard g;
    g.tfd = Create(path, f);
    ASSERT_NE(g.tfd, nullptr);
    EXPECT_EQ(std::string(g.tfd->Name2), std::string(511, 'b'));
  }
  const Bytes file = ReadFileBytes(path);
  // Each name takes a 512-byte field after the 4-byte version, and the last byte of each field is
  // NUL.
  EXPECT_EQ(file[4 + 511], 0);
  EXPECT_EQ(file[4 + 512 + 511], 0);
  EXPECT_EQ(U32At(file, 4 + 1024), 2u);  // NrOfChannels right after the names
  TfdGuard g;
  g.tfd = ReadTFD(path.c_str());
  ASSERT_NE(g.tfd, nullptr);
  EXPECT_EQ(std::string(g.tfd->Name1), f.name1);
  EXPECT_EQ(g.tfd->ChannelList[0], 3u);

  // A name field of 512 characters without terminator: 511 are kept, 512 bytes consumed.
  ByteWriter w;
  // The hand-built file holds: version 1; an unterminated 512-byte name; "n2"; one channel
  // numbered 4; dimA 1; one frequency of 2.0; dimC 1; three zero values; no extras; and then the
  // two one-element tensors 1.5 and 2.5.
  w.U32(1).Fill('c', 512).Name("n2").U32(1).U32(4).U32(1).U32(1).F32(2.0f).U32(1);
  w.F32(0).F32(0).F32(0).U32(0).F32(1.5f).F32(2.5f);
  WriteFileBytes(path, w.bytes());
  TfdGuard h;
  h.tfd = ReadTFD(path.c_str());
  ASSERT_NE(h.tfd, nullptr);
  // Name1 coming back as 511 characters, while Name2 and the channel still parse, shows that the
  // reader stepped over all 512 bytes.
  EXPECT_EQ(std::string(h.tfd->Name1), std::string(511, 'c'));
  EXPECT_STREQ(h.tfd->Name2, "n2");
  EXPECT_EQ(h.tfd->ChannelList[0], 4u);
}

TEST(EmegFilesTfd, ShortWrongVersionAndChannellessFilesAreRefused) {
  TempDir dir;
  const std::string path = dir.Path("bad.tfd");
  const TfdFixture f;
  // Three files must be refused: one byte short, version 2, and no channels. Each read must return
  // null and leave the file's bytes alone.
  Bytes shortFile = f.File();
  shortFile.pop_back();
  Bytes version2 = f.File();
  version2[0] = 2;
  TfdFixture none;
  none.channelList.clear();
  for (const Bytes& file : {shortFile, version2, none.File()}) {
    WriteFileBytes(path, file);
    EXPECT_EQ(ReadTFD(path.c_str()), nullptr);
    EXPECT_EQ(ReadFileBytes(path), file);
  }
}

TEST(EmegFilesTfd, WriteCopiesToANewFileAndRebinds) {
  TempDir dir;
  const TfdFixture f;
  const std::string in = dir.Path("in.tfd"), out = dir.Path("out.tfd");
  WriteFileBytes(in, f.File());
  TfdGuard g;
  g.tfd = ReadTFD(in.c_str());
  ASSERT_NE(g.tfd, nullptr);
  TFDStruct* const before = g.tfd;
  // Writing a data set onto its own source fails with 0 and leaves the source unchanged.
  EXPECT_EQ(WriteTFD(g.tfd, in.c_str()), 0);  // its own source
  EXPECT_EQ(ReadFileBytes(in), f.File());

  ASSERT_EQ(TFDReadTensor(&g.tfd->Tensors[0]), 1);
  g.tfd->Tensors[0].DataA[0] = 99.0f;  // not written back: dropped by the copy
  // The copy is written from the source file, not from loaded data, and afterwards the data set
  // points at the new file with its tensor data unloaded.
  ASSERT_EQ(WriteTFD(g.tfd, out.c_str()), 1);
  EXPECT_EQ(g.tfd, before);
  EXPECT_EQ(ReadFileBytes(out), f.File());
  EXPECT_STREQ(g.tfd->Tensors[0].PartA->FileName, out.c_str());
  EXPECT_EQ(g.tfd->Tensors[0].DataA, nullptr);

  // From here on, tensor writes go to out.tfd and in.tfd keeps its bytes. The value 42 is element
  // 1 of the fourth tensor, which is header + 3 tensors + 4 bytes.
  ASSERT_EQ(TFDReadTensor(&g.tfd->Tensors[1]), 1);
  g.tfd->Tensors[1].DataB[1] = 42.0f;
  ASSERT_EQ(TFDWriteTensor(&g.tfd->Tensors[1]), 1);
  TFDFreeTensor(&g.tfd->Tensors[1]);
  FreeTFD(&g.tfd, 0);
  EXPECT_EQ(ReadFileBytes(in), f.File());
  const Bytes written = ReadFileBytes(out);
  EXPECT_EQ(F32At(written, f.Header().size() + 3 * 4 * f.TensorElements() + 4), 42.0f);
  // Writes to /dev/full fail, so the copy returns 0 and the data set stays bound to in.tfd.
  if (FileExists("/dev/full")) {
    TfdGuard h;
    h.tfd = ReadTFD(in.c_str());
    ASSERT_NE(h.tfd, nullptr);
    EXPECT_EQ(WriteTFD(h.tfd, "/dev/full"), 0);
    EXPECT_STREQ(h.tfd->Tensors[0].PartA->FileName, in.c_str());
  }
}
