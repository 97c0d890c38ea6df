// CVX files: fields and matrices against files written byte by byte, sizes of the written
// files, names and the writer's refusals.
#include "emegfiles/cvx.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"

using namespace emegtest;

namespace {

// Ties the data set's lifetime to the scope, so FreeCVX runs on every way out of a test, including
// an ASSERT that returns early.
struct CvxGuard {
  CVXStruct* cvx = nullptr;
  ~CvxGuard() { FreeCVX(&cvx); }
};

}  // namespace

// Both CVX layouts go through the reader: with no items B the file holds one 3 x 3 matrix of
// doubles, and with items B it holds two. Each is then written back and must match the fixture's
// bytes exactly.
TEST(EmegFilesCvx, FilesReadFieldByFieldAndWriteBackByteExact) {
  TempDir dir;
  CvxFixture one;
  one.itemsC = {5, 6};
  CvxFixture two;
  two.itemsB = {8, 9};
  two.name2 = "second";
  for (const CvxFixture& f : {one, two}) {
    SCOPED_TRACE(f.itemsB.size());
    const std::string in = dir.Path("in.cvx"), out = dir.Path("out.cvx");
    WriteFileBytes(in, f.File());
    CvxGuard g;
    g.cvx = ReadCVX(in.c_str());
    ASSERT_NE(g.cvx, nullptr);
    const CVXStruct& c = *g.cvx;
    EXPECT_EQ(c.Version, 1u);
    EXPECT_EQ(std::string(c.Name1), f.name1);
    EXPECT_EQ(std::string(c.Name2), f.name2);
    ASSERT_EQ(c.NrOfChannels, 3u);
    EXPECT_EQ(c.ChannelList[2], 3u);
    EXPECT_EQ(c.ValueA, 9u);
    EXPECT_EQ(c.Setting1, 1u);
    EXPECT_EQ(c.Setting2, 0u);
    EXPECT_EQ(c.Setting3, 1.0f);
    EXPECT_EQ(c.Setting4, 1000.0f);
    ASSERT_EQ(c.NrOfItemsB, f.itemsB.size());
    ASSERT_EQ(c.NrOfItemsC, f.itemsC.size());
    // The layout decides which pointers are set. One matrix fills ChannelMatrix, two fill
    // ChannelMatrix1 and ChannelMatrix2, and the unused fields stay null.
    if (f.itemsB.empty()) {
      EXPECT_EQ(c.ItemsB, nullptr);
      EXPECT_EQ(c.ItemsC[1], 6u);
      ASSERT_NE(c.ChannelMatrix, nullptr);
      EXPECT_EQ(c.ChannelMatrix1, nullptr);
      // Value(0, e) is e x 0.5, so element 4 must read 2.0.
      for (int e = 0; e < 9; ++e) EXPECT_EQ(c.ChannelMatrix[e], CvxFixture::Value(0, e));
    } else {
      EXPECT_EQ(c.ItemsB[1], 9u);
      EXPECT_EQ(c.ItemsC, nullptr);
      EXPECT_EQ(c.ChannelMatrix, nullptr);
      for (int e = 0; e < 9; ++e) {
        EXPECT_EQ(c.ChannelMatrix1[e], CvxFixture::Value(0, e));
        // Value(1, e) adds 100, so element 4 of the second matrix must read 102.0.
        EXPECT_EQ(c.ChannelMatrix2[e], CvxFixture::Value(1, e));
      }
    }
    ASSERT_EQ(WriteCVX(g.cvx, out.c_str()), 1);
    EXPECT_EQ(ReadFileBytes(out), f.File());
  }
}

// The sizes follow from the layout. 122 = 4 version + 2 for the two empty names + 4 channel count
// + 12 for three channels + 4 ValueA + 4 items-B count + 16 settings + 4 items-C count + 72 for
// one 3 x 3 matrix of doubles. 202 adds 8 for two items B and 72 for a second matrix.
TEST(EmegFilesCvx, CreatedDataSetsHaveTheDocumentedSizes) {
  TempDir dir;
  const std::string path = dir.Path("new.cvx");
  struct Case {
    unsigned itemsB;
    size_t bytes;
  } cases[] = {{0, 122}, {2, 202}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.itemsB);
    CvxGuard g;
    g.cvx = CreateCVX("", "", 3, 0, k.itemsB, 0);
    ASSERT_NE(g.cvx, nullptr);
    EXPECT_EQ(g.cvx->Setting4, 1000.0f);
    EXPECT_EQ(g.cvx->ItemsC, nullptr);
    EXPECT_EQ(g.cvx->ChannelMatrix == nullptr, k.itemsB > 0);
    ASSERT_EQ(WriteCVX(g.cvx, path.c_str()), 1);
    EXPECT_EQ(ReadFileBytes(path).size(), k.bytes);
  }
  // A request for 65536 channels makes CreateCVX return null.
  EXPECT_EQ(CreateCVX("a", "b", 65536, 0, 0, 0), nullptr);
}

TEST(EmegFilesCvx, LongNamesAndVersionChecks) {
  TempDir dir;
  const std::string path = dir.Path("n.cvx");
  CvxGuard g;
  // Name1 of 511 characters is kept whole, while Name2 of 600 is expected back cut to 511.
  g.cvx = CreateCVX(std::string(511, 'x').c_str(), std::string(600, 'y').c_str(), 1, 4, 0, 0);
  ASSERT_NE(g.cvx, nullptr);
  g.cvx->ChannelList[0] = 77;
  g.cvx->ChannelMatrix[0] = 0.5;
  ASSERT_EQ(WriteCVX(g.cvx, path.c_str()), 1);
  const Bytes file = ReadFileBytes(path);
  ASSERT_EQ(file.size(), 4u + 512 + 512 + 4 + 4 + 4 + 4 + 16 + 4 + 8);
  // Offset 4 + 1024 + 4 skips the version, both 512-byte names and the channel count, landing on
  // the first channel list entry.
  EXPECT_EQ(U32At(file, 4 + 1024 + 4), 77u);
  CvxGuard r;
  r.cvx = ReadCVX(path.c_str());
  ASSERT_NE(r.cvx, nullptr);
  EXPECT_EQ(std::string(r.cvx->Name1), std::string(511, 'x'));
  EXPECT_EQ(std::string(r.cvx->Name2), std::string(511, 'y'));
  EXPECT_EQ(r.cvx->ValueA, 4u);
  EXPECT_EQ(r.cvx->ChannelMatrix[0], 0.5);

  Bytes version2 = file;
  version2[0] = 2;
  WriteFileBytes(path, version2);
  EXPECT_EQ(ReadCVX(path.c_str()), nullptr);
  const std::string other = dir.Path("other.cvx");
  // With Version 2 the writer refuses and creates no file.
  g.cvx->Version = 2;
  EXPECT_EQ(WriteCVX(g.cvx, other.c_str()), 0);
  EXPECT_FALSE(FileExists(other));
  g.cvx->Version = 1;
  // Writes to /dev/full fail for lack of space, so WriteCVX must report 0 there.
  if (FileExists("/dev/full")) {
    EXPECT_EQ(WriteCVX(g.cvx, "/dev/full"), 0);
  }
}

TEST(EmegFilesCvx, WriterRefusesMissingArrays) {
  TempDir dir;
  const std::string path = dir.Path("w.cvx");
  CvxGuard g;
  g.cvx = CreateCVX("a", "b", 2, 0, 1, 1);
  ASSERT_NE(g.cvx, nullptr);
  // Each list is cleared alone and restored at once, so every refusal comes from that one null
  // pointer.
  for (unsigned int** list : {&g.cvx->ChannelList, &g.cvx->ItemsB, &g.cvx->ItemsC}) {
    unsigned int* kept = *list;
    *list = nullptr;
    EXPECT_EQ(WriteCVX(g.cvx, path.c_str()), 0);
    *list = kept;
  }
  double* kept = g.cvx->ChannelMatrix2;
  g.cvx->ChannelMatrix2 = nullptr;
  EXPECT_EQ(WriteCVX(g.cvx, path.c_str()), 0);
  g.cvx->ChannelMatrix2 = kept;
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(WriteCVX(g.cvx, path.c_str()), 1);
}
