// The chunk files and the corrected outputs, run in-process against the stand-in host:
// extraction from every readable layout, channel access, the CTC and CCD written from the
// chunks, and what failures leave behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>

#include "EMEGArtifactInterface.h"
#include "artifact_fixtures.h"
#include "zr/host_api.h"
#include "zrsim/host.h"
#include "zrtest/limited_folder.h"

namespace {
using namespace artifact_test;

class ArtifactPluginChunks : public testing::Test {
 protected:
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
  }
  // A converter with the artifact plug-in's flags, imported up to (not including) the chunks.
  std::unique_ptr<EMEGArtifactPreprocessor> Imported(const CTCSpec& spec, int menu = 1) {
    CTCBytes(spec).Save(folder / "run1.ctc");
    auto c = std::make_unique<EMEGArtifactPreprocessor>("// EMEG artifacts > ", true);
    c->AskChannels = c->AskTimeInterval = c->AskFilters = c->AskAverageReference = false;
    c->AskArtifacts = c->AskScaling = true;
    c->FullConversion = false;
    QueueImportAnswers(folder / "run1.ctc", menu);
    EXPECT_TRUE(c->ReadFile() && c->DefineParameters());
    c->DefineDataBuffers();
    c->CreateExportedFileName();
    return c;
  }
  // The physical value of a fixture sample as the chunks hold it.
  static float Expected(const CTCSpec& spec, int c, int64_t t) {
    const double v = FixtureSample(c, t);
    if (spec.dataType == 3) return static_cast<float>(static_cast<int16_t>(v) * 0.25 + 0.5 * c);
    return static_cast<float>(v);
  }
  std::set<std::string> ChunkNames(const std::string& stem) {
    std::set<std::string> names;
    for (int j = 0; j < 32; ++j)
      names.insert(stem + "Chunk" + (j < 10 ? "0" : "") + std::to_string(j) + ".tmp");
    return names;
  }
  zrtest::TempDir folder;
};

TEST_F(ArtifactPluginChunks, EveryLayoutGivesTheInputSamplesBack) {
  const CTCSpec specs[] = {
      {.dataType = 1, .ordering = 1, .channels = 3, .samples = 2000},
      {.dataType = 1, .ordering = 2, .channels = 3, .samples = 2000},
      {.dataType = 2, .ordering = 1, .channels = 2, .samples = 2001},
      {.dataType = 2, .ordering = 2, .channels = 2, .samples = 2001},
      {.dataType = 3, .ordering = 1, .channels = 4, .samples = 2048},
      {.dataType = 3, .ordering = 2, .channels = 4, .samples = 2048},
      {.dataType = 1, .ordering = 2, .channels = 1, .samples = 993, .frequency = 250},
  };
  for (const auto& spec : specs) {
    SCOPED_TRACE(testing::Message() << "type " << spec.dataType << " ordering " << spec.ordering
                                    << " N " << spec.samples);
    const auto descriptors = OpenDescriptors();
    {
      zrsim::reset();
      auto c = Imported(spec);
      ASSERT_TRUE(c->ExtractChunks());
      const int64_t n = spec.samples;
      std::set<std::string> expected = ChunkNames("run1");
      expected.insert("run1.ctc");
      EXPECT_EQ(folder.Files(), expected);
      EXPECT_EQ(fs::file_size(folder / "run1Chunk31.tmp"),
                static_cast<uintmax_t>(c->Chunks.ChunkLength * spec.channels * 4));
      for (int k = 0; k < c->Selection.NrOfSelectedChannels; ++k) {
        std::fill(c->Chunks.ChannelData.begin(), c->Chunks.ChannelData.end(), -1.0f);
        ASSERT_TRUE(c->ReadChannelFromChunks(k, n));
        for (int64_t t = 0; t < n; ++t)
          ASSERT_EQ(c->Chunks.ChannelData[t], Expected(spec, k, t)) << k << " " << t;
        // Read a chunk's stretch at a time: each stretch is handed over in order as soon as it
        // holds its samples, before the next is read.
        std::fill(c->Chunks.ChannelData.begin(), c->Chunks.ChannelData.end(), -1.0f);
        int64_t next = 0;
        const auto piece = [&](int64_t first, int64_t count) {
          ASSERT_EQ(first, next);
          ASSERT_GT(count, 0);
          ASSERT_LE(count, c->Chunks.ChunkLength);
          for (int64_t t = first; t < first + count; ++t)
            ASSERT_EQ(c->Chunks.ChannelData[t], Expected(spec, k, t)) << k << " " << t;
          if (first + count < n) {
            ASSERT_EQ(c->Chunks.ChannelData[first + count], -1.0f);
          }
          next = first + count;
        };
        ASSERT_TRUE(c->ReadChannelFromChunks(k, n, piece));
        EXPECT_EQ(next, n);
      }
      // Written back and read again, a channel is what was written.
      for (int64_t t = 0; t < n; ++t) c->Chunks.ChannelData[t] = static_cast<float>(t);
      ASSERT_TRUE(c->WriteChannelToChunks(1 % spec.channels, n));
      std::fill(c->Chunks.ChannelData.begin(), c->Chunks.ChannelData.end(), -1.0f);
      ASSERT_TRUE(c->ReadChannelFromChunks(1 % spec.channels, n));
      for (int64_t t = 0; t < n; ++t) ASSERT_EQ(c->Chunks.ChannelData[t], static_cast<float>(t));
      EXPECT_FALSE(c->ReadChannelFromChunks(static_cast<int>(spec.channels), n));
      EXPECT_FALSE(c->ReadChannelFromChunks(0, 32 * c->Chunks.ChunkLength + 1));
    }
    // However the run ends, its chunk files go with it.
    EXPECT_EQ(folder.Files(), std::set<std::string>{"run1.ctc"});
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

TEST_F(ArtifactPluginChunks, SpansShorterThanTheChunkLayoutAreSafe) {
  // 100 samples: chunk length 4, so only 25 chunks hold data.
  for (int ordering : {1, 2}) {
    SCOPED_TRACE(ordering);
    const CTCSpec spec{
        .dataType = 1, .ordering = static_cast<uint32_t>(ordering), .channels = 3, .samples = 100};
    CTCBytes(spec).Save(folder / "s.ctc");
    TLZRPluginEMEGFileConverter c("p ", true);
    c.FileName = folder / "s.ctc";
    c.DefineFilePrefix();
    c.DataFile.reset(std::fopen(c.FileName.c_str(), "rb"));
    c.Input.TimeMajorInput = ordering == 2;
    c.Input.DataFormat = 2;
    c.Input.NrOfChannels = c.Selection.NrOfSelectedChannels = 3;
    c.Selection.SelectedChannels = {2, 0, 1};
    c.Input.ChannelScales.assign(3, 1.0);
    c.Input.ChannelOffsets.assign(3, 0.0);
    c.Input.NrOfSamples = 100;
    c.Input.DataOffset = 32;
    c.Filters.FirstReadSample = 0;
    c.Filters.LastReadSample = 99;
    c.Chunks.NrOfChunks = 32;
    c.Chunks.ChunkLength = 4;
    c.Chunks.ChunkBuffer.assign(12, 0.0f);
    c.Chunks.ChannelData.assign(100, 0.0f);
    c.ExportData = true;
    c.DefineDataBuffers();
    ASSERT_TRUE(c.ExtractChunks());
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(c.ReadChannelFromChunks(k, 100));
      for (int t = 0; t < 100; ++t)
        ASSERT_EQ(c.Chunks.ChannelData[t], Expected(spec, c.Selection.SelectedChannels[k], t));
    }
    ASSERT_TRUE(c.Chunks.ChunkFiles.RemoveAll());
  }
}

// A chunk gathered from the input: every stored type, both layouts, a channel selection in
// another order, chunks longer than the rows taken at a time (and not a multiple of them), a
// last chunk part full and one past the span. Each value must be the one the input gives for
// that sample alone, and what lies past the span zero.
TEST(ArtifactChunkGather, EveryTypeAndLayoutGivesEachValueAsReadAlone) {
  zrtest::TempDir folder;
  struct Type {
    int format, bytes;
  };
  const Type types[] = {{1, 2}, {2, 4}, {3, 4}, {4, 8}};
  const int channels = 3;
  const int64_t stored = 705, firstRead = 5, chunkLength = 300;  // span 700: chunks of 300
  std::mt19937_64 random(71);
  for (const Type type : types)
    for (bool timeMajor : {true, false}) {
      SCOPED_TRACE(testing::Message() << "format " << type.format << " time-major " << timeMajor);
      // Each channel's stored samples, as bytes, then laid out as the input file holds them.
      std::vector<std::vector<unsigned char>> raw(channels);
      for (auto& values : raw) {
        values.resize(stored * type.bytes);
        for (int64_t t = 0; t < stored; ++t) {
          unsigned char* at = values.data() + t * type.bytes;
          const double v = std::normal_distribution<double>(0.0, 1000.0)(random);
          if (type.format == 1) {
            const int16_t i =
                static_cast<int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(random));
            std::memcpy(at, &i, 2);
          } else if (type.format == 3) {
            const int32_t i = static_cast<int32_t>(random());
            std::memcpy(at, &i, 4);
          } else if (type.format == 4) {
            std::memcpy(at, &v, 8);
          } else {
            const float f = static_cast<float>(v);
            std::memcpy(at, &f, 4);
          }
        }
      }
      const int64_t dataOffset = 40;
      std::vector<unsigned char> file(dataOffset, 0);
      if (timeMajor) {
        for (int64_t t = 0; t < stored; ++t)
          for (int c = 0; c < channels; ++c)
            file.insert(file.end(), raw[c].begin() + t * type.bytes,
                        raw[c].begin() + (t + 1) * type.bytes);
      } else {
        for (int c = 0; c < channels; ++c) file.insert(file.end(), raw[c].begin(), raw[c].end());
      }
      const std::string path = folder / "input.raw";
      {
        FilePtr out(std::fopen(path.c_str(), "wb"));
        ASSERT_TRUE(out && std::fwrite(file.data(), 1, file.size(), out.get()) == file.size());
      }
      ArtifactInput input;
      input.DataFormat = type.format;
      input.BytesPerSample = type.bytes;
      input.TimeMajorInput = timeMajor;
      input.NrOfChannels = channels;
      input.ChannelScales = {0.5, -2.0, 0.25};
      input.ChannelOffsets = {1.0, 0.0, -3.0};
      for (int c = 0; c < channels; ++c)
        input.ChannelDataOffsets.push_back(dataOffset + c * stored * type.bytes);
      for (int j = 0; j < 4; ++j)
        input.BlockOffsets.push_back(dataOffset +
                                     (firstRead + j * chunkLength) * channels * type.bytes);
      ArtifactFilters filters;
      filters.FirstReadSample = firstRead;
      filters.LastReadSample = stored - 1;
      ChannelSelection selection;
      selection.NrOfSelectedChannels = 2;
      selection.SelectedChannels = {2, 0};
      // A time-major block is read a few rows at a time: all of a chunk at once, rows in
      // groups that leave a short one at the chunk's end, one row at a time.
      for (const int64_t rowsPerRead : {int64_t{1000}, int64_t{7}, int64_t{1}}) {
        SCOPED_TRACE(testing::Message() << "rows per read " << rowsPerRead);
        ChunkStore store;
        store.NrOfChunks = 4;
        store.ChunkLength = chunkLength;
        store.InputBytesPerRead = rowsPerRead * channels * type.bytes;
        FilePtr in(std::fopen(path.c_str(), "rb"));
        ASSERT_TRUE(in);
        for (int j = 0; j < 4; ++j) {
          store.ChunkBuffer.assign(2 * chunkLength, std::nanf(""));
          store.Gather(j, in.get(), input, selection, filters);
          for (int k = 0; k < 2; ++k) {
            const int c = selection.SelectedChannels[k];
            for (int64_t t = 0; t < chunkLength; ++t) {
              const int64_t sample = firstRead + j * chunkLength + t;
              const float expected =
                  sample < stored ? InputValue(input, raw[c].data(), sample, c) : 0.0f;
              ASSERT_EQ(store.ChunkBuffer[k * chunkLength + t], expected)
                  << "chunk " << j << " channel " << c << " row " << t;
            }
          }
        }
        if (timeMajor) {
          EXPECT_LE(static_cast<int64_t>(store.RawChunk.size()),
                    std::min(rowsPerRead, chunkLength) * channels * type.bytes);
        }
      }
    }
}

TEST_F(ArtifactPluginChunks, TheOutputsAreWrittenFromTheChunks) {
  const CTCSpec spec{
      .dataType = 3, .ordering = 1, .channels = 3, .samples = 2001, .frequency = 1000.5f};
  auto c = Imported(spec, 2);
  ASSERT_TRUE(c->ExtractChunks());
  ASSERT_TRUE(c->WriteCTC(1, 2));
  ASSERT_TRUE(c->WriteCCD());
  EXPECT_EQ(folder.Files(),
            (std::set<std::string>{"run1.ctc", "run1_GRA_BCG.ctc", "run1_GRA_BCG.ccd"}));

  zrtest::ByteWriter ctc;
  ctc.U32(1).U32(0).U32(1).U32(2).U32(3).U32(2001).F32(1000.5f).U32(0);
  for (int64_t t = 0; t < 2001; ++t)
    for (int k = 0; k < 3; ++k) ctc.F32(Expected(spec, k, t));
  EXPECT_TRUE(zrtest::ReadFileText(folder / "run1_GRA_BCG.ctc") ==
              std::string(ctc.bytes().begin(), ctc.bytes().end()));

  zrtest::ByteWriter ccd;
  ccd.U8(0).Text("run1_GRA_BCG.ctc", 256).Text("", 256).U16(3).Zeros(575 - 515);
  ccd.U8(0).U8(0).U8(0).U8(0).U8(0).U8(1).U8(1).U8(0).U8(0);  // gradient and BCG removed
  for (int i = 0; i < 3; ++i) {
    CCDChannel channel(nullptr, i, 0, 1000.5f);
    channel.Good = 0;
    ccd.Raw(&channel, sizeof channel);
  }
  EXPECT_TRUE(zrtest::ReadFileText(folder / "run1_GRA_BCG.ccd") ==
              std::string(ccd.bytes().begin(), ccd.bytes().end()));
  EXPECT_EQ(zrsim::logLines().back(), "// EMEG artifacts > Writing CCD");
}

TEST_F(ArtifactPluginChunks, FlagsOfTheInputConfigurationStay) {
  auto c = Imported({});
  c->CCDFileHeader->BCGRemoved = 1;
  c->CCDFileHeader->FilterApplied = 1;
  ASSERT_TRUE(c->WriteCCD());
  const std::string bytes = zrtest::ReadFileText(folder / "run1_GRA.ccd");
  ASSERT_EQ(bytes.size(), 584u + 2 * 420);
  EXPECT_EQ(bytes[577], 1);  // FilterApplied
  EXPECT_EQ(bytes[580], 1);  // MRGradientRemoved
  EXPECT_EQ(bytes[581], 1);  // BCGRemoved
}

TEST_F(ArtifactPluginChunks, FailuresLeaveNoPartialOutput) {
  // The output cannot be created.
  {
    auto c = Imported({});
    ASSERT_TRUE(c->ExtractChunks());
    c->CTCSuffix = "/missing/x";
    zrsim::reset();
    EXPECT_FALSE(c->WriteCTC(1, 2));
    EXPECT_EQ(zrsim::messageBoxes(),
              std::vector<std::string>{"Error accessing CTC file.<br>" + folder.path().string() +
                                       "/run1/missing/x.ctc: No such file or directory."});
    // The chunks stay until the run ends.
    std::set<std::string> chunks = ChunkNames("run1");
    chunks.insert("run1.ctc");
    EXPECT_EQ(folder.Files(), chunks);
  }
  EXPECT_EQ(folder.Files(), std::set<std::string>{"run1.ctc"});

  // A chunk cut short while the run worked.
  {
    auto c = Imported({});
    ASSERT_TRUE(c->ExtractChunks());
    ASSERT_EQ(truncate((folder / "run1Chunk07.tmp").c_str(), 10), 0);
    zrsim::reset();
    EXPECT_FALSE(c->WriteCTC(1, 2));
    EXPECT_EQ(zrsim::messageBoxes(),
              std::vector<std::string>{
                  "Error accessing CTC file.<br>Attempt to read beyond the end of file."});
    EXPECT_FALSE(fs::exists(folder / "run1_GRA.ctc"));
  }
  EXPECT_EQ(folder.Files(), std::set<std::string>{"run1.ctc"});

  // The input cut short after its header was checked.
  {
    auto c = Imported({});
    ASSERT_EQ(truncate((folder / "run1.ctc").c_str(), 1000), 0);
    zrsim::reset();
    EXPECT_FALSE(c->ExtractChunks());
    EXPECT_EQ(zrsim::messageBoxes(),
              std::vector<std::string>{
                  "Error reading file: <br>Attempt to read beyond the end of file."});
  }
  EXPECT_EQ(folder.Files(), std::set<std::string>{"run1.ctc"});
}

// The output takes the chunks one at a time: each file goes once its values are read (its
// page-cache pages then serve the output's), and a chunk read whole gives back exactly what
// the extraction stored.
TEST_F(ArtifactPluginChunks, EachChunkGoesOnceTheOutputHasTakenIt) {
  const CTCSpec spec{.dataType = 1, .ordering = 2, .channels = 3, .samples = 2000};
  auto c = Imported(spec);
  ASSERT_TRUE(c->ExtractChunks());
  const int64_t length = c->Chunks.ChunkLength;
  ASSERT_EQ(length, 63);  // 2000 samples in 32 chunks: the last one partly empty
  std::vector<float> values(length * 3, -1.0f);
  for (int j : {5, 31}) {
    c->Chunks.Take(j, 3, values.data());
    for (int k = 0; k < 3; ++k)
      for (int64_t t = 0; t < length; ++t) {
        const int64_t sample = j * length + t;
        ASSERT_EQ(values[k * length + t], sample < 2000 ? Expected(spec, k, sample) : 0.0f)
            << j << " " << k << " " << t;
      }
    char name[32];
    std::snprintf(name, sizeof name, "run1Chunk%02d.tmp", j);
    EXPECT_FALSE(fs::exists(folder / name));
  }
  std::set<std::string> left = ChunkNames("run1");
  left.erase("run1Chunk05.tmp");
  left.erase("run1Chunk31.tmp");
  left.insert("run1.ctc");
  EXPECT_EQ(folder.Files(), left);
  // A chunk already taken cannot be read again; nor can one outside the store.
  EXPECT_THROW(c->Chunks.Take(5, 3, values.data()), artifact::StageError);
  EXPECT_THROW(c->Chunks.Take(32, 3, values.data()), artifact::StageError);
  EXPECT_THROW(c->Chunks.Take(-1, 3, values.data()), artifact::StageError);

  // The output then misses chunk 5: it fails, and leaves neither itself nor any chunk behind
  // while the converter still lives.
  zrsim::reset();
  EXPECT_FALSE(c->WriteCTC(1, 2));
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{
                "Error accessing CTC file.<br>Attempt to read beyond the end of file."});
  EXPECT_EQ(folder.Files(), std::set<std::string>{"run1.ctc"});
}

namespace {
// Pages of bytes [first, last) of the file at `path` that sit in the page cache (mapping the
// file does not bring any in); -1 when the file cannot be looked at.
int64_t CachedPages(const std::string& path, int64_t first, int64_t last) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  struct stat info {};
  const int64_t page = sysconf(_SC_PAGESIZE);
  int64_t count = -1;
  if (fstat(fd, &info) == 0 && info.st_size >= last && first % page == 0 && first < last) {
    void* map = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      std::vector<unsigned char> resident(static_cast<size_t>((last - first + page - 1) / page));
      if (mincore(static_cast<char*>(map) + first, static_cast<size_t>(last - first),
                  resident.data()) == 0) {
        count = 0;
        for (unsigned char r : resident) count += r & 1;
      }
      munmap(map, static_cast<size_t>(info.st_size));
    }
  }
  close(fd);
  return count;
}
}  // namespace

// A long recording's chunk files would hold it whole in the page cache, fresh pages as many as
// its bytes. Each step's writes go to disk as the next step runs and then leave the cache, so
// at most two steps' worth stays (and the channel read ahead); the values read back, from disk
// now, are those written. The output leaves the cache the same way, block by block.
TEST_F(ArtifactPluginChunks, ChunkPagesLeaveTheCacheOnceOnDisk) {
  struct statfs where {};
  ASSERT_EQ(statfs(folder.path().c_str(), &where), 0);
  // Memory-backed folders have no disk to drop pages to.
  if (where.f_type == 0x01021994 /* tmpfs */ || where.f_type == 0x858458f6 /* ramfs */)
    GTEST_SKIP() << "temporary folder in memory";
  // 4 channels x 2048 samples per chunk: each channel's stretch of a chunk is two whole pages.
  const CTCSpec spec{.dataType = 1, .ordering = 1, .channels = 4, .samples = 32 * 2048};
  auto c = Imported(spec);
  ASSERT_TRUE(c->ExtractChunks());
  ASSERT_EQ(c->Chunks.ChunkLength, 2048);
  const int64_t stretch = 2048 * 4, chunkBytes = 4 * stretch;
  auto chunk = [&](int j) {
    char name[32];
    std::snprintf(name, sizeof name, "run1Chunk%02d.tmp", j);
    return folder / name;
  };
  // Every chunk but the last written is on disk only.
  for (int j = 0; j < 31; ++j) EXPECT_EQ(CachedPages(chunk(j), 0, chunkBytes), 0) << j;
  // The system's own read-ahead off, so that only the store's shows.
  for (int j = 0; j < 32; ++j)
    ASSERT_EQ(posix_fadvise(fileno(c->Chunks.ChunkFiles[j]), 0, 0, POSIX_FADV_RANDOM), 0);

  const int64_t n = spec.samples;
  auto channelIs = [&](int k, auto value) {
    std::fill(c->Chunks.ChannelData.begin(), c->Chunks.ChannelData.end(), -1.0f);
    ASSERT_TRUE(c->ReadChannelFromChunks(k, n));
    for (int64_t t = 0; t < n; ++t)
      ASSERT_EQ(c->Chunks.ChannelData[t], value(t)) << "channel " << k << " sample " << t;
  };
  auto written = [](int k) { return [k](int64_t t) { return static_cast<float>(t * (k + 1)); }; };
  // Channel after channel read and written back, as the processing does.
  for (int k = 0; k < 3; ++k) {
    channelIs(k, [&](int64_t t) { return Expected(spec, k, t); });
    // The next channel is on its way in while this one is worked on.
    for (int j : {0, 17, 31}) {
      int64_t ahead = 0;
      for (int wait = 0; wait < 2000 && ahead < 2; ++wait, usleep(1000))
        ahead = CachedPages(chunk(j), (k + 1) * stretch, (k + 2) * stretch);
      EXPECT_EQ(ahead, 2) << "channel " << k + 1 << " chunk " << j;
    }
    for (int64_t t = 0; t < n; ++t) c->Chunks.ChannelData[t] = written(k)(t);
    ASSERT_TRUE(c->WriteChannelToChunks(k, n));
    if (k == 0) continue;
    // The channel written a step before has left the cache, in every chunk (the last chunk
    // whole with it); the one just written may still be there.
    for (int j = 0; j < 32; ++j)
      EXPECT_EQ(CachedPages(chunk(j), (k - 1) * stretch, k * stretch), 0) << k << " " << j;
    EXPECT_EQ(CachedPages(chunk(31), 0, k * stretch), 0) << k;
  }
  // Back from disk as written; the untouched channel as extracted.
  for (int k = 0; k < 3; ++k) channelIs(k, written(k));
  channelIs(3, [&](int64_t t) { return Expected(spec, 3, t); });

  // Each channel's gain and baseline on its way out (several bands of output rows per chunk).
  const double gains[4] = {1.0, 0.5, 2.0, -1.25}, baselines[4] = {0.0, 3.0, -7.5, 0.25};
  ASSERT_EQ(c->Selection.SelectedChannels, (std::vector<int>{0, 1, 2, 3}));
  c->Input.ChannelGains.assign(gains, gains + 4);
  c->Input.ChannelBaselines.assign(baselines, baselines + 4);
  ASSERT_TRUE(c->WriteCTC(1, 2));
  const std::string output = folder / "run1_GRA.ctc";
  const int64_t blockBytes = 2048 * 4 * 4, lastBlock = 32 + 31 * blockBytes;
  const int64_t page = sysconf(_SC_PAGESIZE);
  EXPECT_EQ(CachedPages(output, 0, lastBlock / page * page), 0);
  zrtest::ByteWriter ctc;
  ctc.U32(1).U32(0).U32(1).U32(2).U32(4).U32(static_cast<uint32_t>(n)).F32(spec.frequency).U32(0);
  for (int64_t t = 0; t < n; ++t)
    for (int k = 0; k < 4; ++k)
      ctc.F32(static_cast<float>((k < 3 ? written(k)(t) : Expected(spec, 3, t)) * gains[k] +
                                 baselines[k]));
  EXPECT_TRUE(zrtest::ReadFileText(output) ==
              std::string(ctc.bytes().begin(), ctc.bytes().end()));
  EXPECT_EQ(folder.Files(), (std::set<std::string>{"run1.ctc", "run1_GRA.ctc"}));
}

// A write longer than a piece (a 20-minute recording's chunks and output blocks are tens of
// megabytes) goes to disk a piece at a time and leaves the cache a piece behind, so that only
// the last pieces of the last chunk, and of the output, are still cached; the values stay those
// written. Pieces of one page here, so that a chunk of eight pages takes eight; the output's
// rows are filled three quarters of a page at a time, so that its pieces and stretches part at
// different places.
TEST_F(ArtifactPluginChunks, LongWritesLeaveTheCacheAPieceAtATime) {
  struct statfs where {};
  ASSERT_EQ(statfs(folder.path().c_str(), &where), 0);
  if (where.f_type == 0x01021994 /* tmpfs */ || where.f_type == 0x858458f6 /* ramfs */)
    GTEST_SKIP() << "temporary folder in memory";
  const int64_t page = sysconf(_SC_PAGESIZE);
  const CTCSpec spec{.dataType = 1, .ordering = 2, .channels = 4, .samples = 32 * 2048};
  auto c = Imported(spec);
  c->Chunks.WritePieceFloats = page / 4;
  c->Chunks.OutputStretchFloats = 3 * page / 16;
  ASSERT_TRUE(c->ExtractChunks());
  ASSERT_EQ(c->Chunks.ChunkLength, 2048);
  const int64_t chunkBytes = 4 * 2048 * 4;
  for (int j = 0; j < 32; ++j) {
    char name[32];
    std::snprintf(name, sizeof name, "run1Chunk%02d.tmp", j);
    // Of the chunk written last, its last two pieces may still be in the cache.
    const int64_t settled = j < 31 ? chunkBytes : chunkBytes - 2 * page;
    EXPECT_EQ(CachedPages(folder / name, 0, settled), 0) << j;
  }
  const int64_t n = spec.samples;
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(c->ReadChannelFromChunks(k, n));
    for (int64_t t = 0; t < n; ++t)
      ASSERT_EQ(c->Chunks.ChannelData[t], Expected(spec, k, t)) << k << " " << t;
  }
  ASSERT_TRUE(c->WriteCTC(1, 2));
  const std::string output = folder / "run1_GRA.ctc";
  const int64_t size = 32 + n * 4 * 4;
  ASSERT_EQ(static_cast<int64_t>(fs::file_size(output)), size);
  // The output's pieces start 32 bytes into a page: the last three pages may be cached.
  EXPECT_EQ(CachedPages(output, 0, (size - 3 * page) / page * page), 0);
  zrtest::ByteWriter ctc;
  ctc.U32(1).U32(0).U32(1).U32(2).U32(4).U32(static_cast<uint32_t>(n)).F32(spec.frequency).U32(0);
  for (int64_t t = 0; t < n; ++t)
    for (int k = 0; k < 4; ++k) ctc.F32(Expected(spec, k, t));
  EXPECT_TRUE(zrtest::ReadFileText(output) ==
              std::string(ctc.bytes().begin(), ctc.bytes().end()));
}

namespace {
// Which chunk files of the output test below existed when the output first grew past its size
// limit (the kernel signals it inside that write, so only async-signal-safe calls here).
char g_chunkPathsAtLimit[32][512];
bool g_chunkExistedAtLimit[32];
volatile sig_atomic_t g_limitSignals = 0;
void NoteChunksAtFileLimit(int) {
  const sig_atomic_t earlier = g_limitSignals;
  g_limitSignals = earlier + 1;
  if (earlier > 0) return;
  for (int j = 0; j < 32; ++j) g_chunkExistedAtLimit[j] = access(g_chunkPathsAtLimit[j], F_OK) == 0;
}

// The process's file size limit for one scope, with the limit's signal noted instead of fatal.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, NoteChunksAtFileLimit);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
  bool ok_ = false;
};
}  // namespace

// The output's write fails part way (the disk full, say): by then the chunks it took are gone
// and those after are not, and once it has failed no temporary file and no partial output is
// left.
TEST_F(ArtifactPluginChunks, AFailedOutputWriteLeavesNoTemporaryFile) {
  // 2 channels x 64000 samples: chunks of 2000 samples, 16000 bytes of output each, more than
  // a stream buffer holds, so the limit is crossed inside the write of the chunk it lies in.
  const CTCSpec spec{.dataType = 1, .ordering = 1, .channels = 2, .samples = 64000};
  auto c = Imported(spec);
  ASSERT_TRUE(c->ExtractChunks());
  ASSERT_EQ(c->Chunks.ChunkLength, 2000);
  const int64_t chunkBytes = 2000 * 2 * 4;
  for (int j = 0; j < 32; ++j)
    std::snprintf(g_chunkPathsAtLimit[j], sizeof g_chunkPathsAtLimit[j], "%s/run1Chunk%02d.tmp",
                  folder.path().c_str(), j);
  g_limitSignals = 0;
  zrsim::reset();
  {
    // Header, chunks 0 and 1, and half of chunk 2.
    FileSizeLimit limit(32 + 2 * chunkBytes + chunkBytes / 2);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(c->WriteCTC(1, 2));
  }
  ASSERT_GE(g_limitSignals, 1);
  for (int j = 0; j < 32; ++j) EXPECT_EQ(g_chunkExistedAtLimit[j], j > 2) << "chunk " << j;
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{"Error accessing CTC file.<br>" + (folder / "run1_GRA.ctc") +
                                     ": File too large."});
  EXPECT_EQ(folder.Files(), std::set<std::string>{"run1.ctc"});
}

// An output that fails, part way or from its start, leaves an earlier output of its name as it
// was and nothing of its own; the box names the output with the system's words for the failure.
// The chunks go with a failure part way and stay when the output could not even be made.
TEST_F(ArtifactPluginChunks, AnEarlierOutputOutlivesAFailedOne) {
  const int64_t page = sysconf(_SC_PAGESIZE);
  struct Case {
    const char* what;
    std::function<void(zrtest::LimitedFolder&)> prepare;
    rlim_t fileLimit;  // 0: none
    const char* reason;
    bool chunksStay;
  };
  const Case cases[] = {
      {"a disk that fills part way", [page](zrtest::LimitedFolder& d) { d.Fill(3 * page); }, 0,
       "No space left on device", false},
      {"a read-only folder", [](zrtest::LimitedFolder& d) { d.MakeReadOnly(); }, 0,
       "Read-only file system", true},
      {"a file size limit crossed part way", [](zrtest::LimitedFolder&) {}, 100000,
       "File too large", false},
  };
  // 2 channels x 64000 samples: 512 000 bytes of output, more than either limit lets through.
  const CTCSpec spec{.dataType = 1, .ordering = 1, .channels = 2, .samples = 64000};
  std::string earlier(20000, '\0');
  for (std::size_t i = 0; i < earlier.size(); ++i) earlier[i] = static_cast<char>(i * 7 + 1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    zrtest::LimitedFolder disk(256 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    auto c = Imported(spec);
    ASSERT_TRUE(c->ExtractChunks());
    const std::string output = disk / "run1_GRA.ctc";
    zrtest::WriteFileText(output, earlier);
    k.prepare(disk);
    // The output goes to the limited folder, the chunks stay where the input is.
    c->FilePrefix = disk / "run1";
    zrsim::reset();
    if (k.fileLimit != 0) {
      FileSizeLimit limit(k.fileLimit);
      ASSERT_TRUE(limit.ok());
      EXPECT_FALSE(c->WriteCTC(1, 2));
    } else {
      EXPECT_FALSE(c->WriteCTC(1, 2));
    }
    EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{"Error accessing CTC file.<br>" +
                                                              output + ": " + k.reason + "."});
    EXPECT_TRUE(zrtest::ReadFileText(output) == earlier);
    EXPECT_EQ(disk.Names(), std::set<std::string>{"run1_GRA.ctc"});
    std::set<std::string> left = k.chunksStay ? ChunkNames("run1") : std::set<std::string>{};
    left.insert("run1.ctc");
    EXPECT_EQ(folder.Files(), left);
  }
}

// So does an earlier configuration: the CCD is written whole or not at all, and the box names it
// with the system's words. A full disk takes a CCD that fits in the room of the earlier one, as
// a plain write would.
TEST_F(ArtifactPluginChunks, AnEarlierConfigurationOutlivesAFailedOne) {
  struct Case {
    const char* what;
    std::function<void(zrtest::LimitedFolder&)> prepare;
    const char* reason;  // null: written
    std::size_t before;  // bytes of the earlier CCD: none holds no room of the disk
  };
  zrtest::TempDir roomy;
  auto first = Imported({});
  first->FilePrefix = roomy / "run1";
  ASSERT_TRUE(first->WriteCCD());
  const std::string configuration = zrtest::ReadFileText(roomy / "run1_GRA.ccd");
  const Case cases[] = {
      {"a full disk, an earlier CCD that holds room for the new one",
       [](zrtest::LimitedFolder& d) { d.Fill(0); }, nullptr, 1000},
      {"a full disk, an empty earlier CCD", [](zrtest::LimitedFolder& d) { d.Fill(0); },
       "No space left on device", 0},
      {"a read-only folder", [](zrtest::LimitedFolder& d) { d.MakeReadOnly(); },
       "Read-only file system", 1000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    zrtest::LimitedFolder disk(256 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    auto c = Imported({});
    const std::string output = disk / "run1_GRA.ccd";
    const std::string earlier(k.before, '\x5a');
    zrtest::WriteFileText(output, earlier);
    k.prepare(disk);
    c->FilePrefix = disk / "run1";
    zrsim::reset();
    EXPECT_EQ(c->WriteCCD(), k.reason == nullptr);
    if (!k.reason) {
      EXPECT_TRUE(zrsim::messageBoxes().empty());
      EXPECT_TRUE(zrtest::ReadFileText(output) == configuration);
      EXPECT_EQ(disk.Names(), std::set<std::string>{"run1_GRA.ccd"});
      continue;
    }
    EXPECT_EQ(zrsim::messageBoxes(), std::vector<std::string>{"Error accessing CCD file.<br>" +
                                                              output + ": " + k.reason + "."});
    EXPECT_TRUE(zrtest::ReadFileText(output) == earlier);
    EXPECT_EQ(disk.Names(), std::set<std::string>{"run1_GRA.ccd"});
  }
}

// The run's working files on a disk that fills name the file in the box, with the system's
// words, as a chunk that cannot be created does.
TEST_F(ArtifactPluginChunks, WorkingFilesThatCannotBeWrittenAreNamed) {
  const int64_t page = sysconf(_SC_PAGESIZE);
  auto failure = [](const std::function<void()>& step) -> std::string {
    try {
      step();
    } catch (const artifact::StageError& error) {
      return error.what();
    }
    return "no failure";
  };
  // Chunks of 2000 samples of 2 channels, 16 000 bytes each, on a disk with room for a few.
  {
    zrtest::LimitedFolder disk(1 << 20);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    CTCBytes({.dataType = 1, .ordering = 1, .channels = 2, .samples = 64000})
        .Save(disk / "run1.ctc");
    auto c = std::make_unique<EMEGArtifactPreprocessor>("// EMEG artifacts > ", true);
    c->AskChannels = c->AskTimeInterval = c->AskFilters = c->AskAverageReference = false;
    c->AskArtifacts = c->AskScaling = true;
    c->FullConversion = false;
    QueueImportAnswers(disk / "run1.ctc", 1);
    ASSERT_TRUE(c->ReadFile() && c->DefineParameters());
    c->DefineDataBuffers();
    ASSERT_EQ(c->Chunks.ChunkLength, 2000);
    disk.Fill(64000);
    zrsim::reset();
    EXPECT_FALSE(c->ExtractChunks());
    // The chunk the log reached last is the one that found the disk full.
    const int failed = static_cast<int>(zrsim::logLines().size()) - 1;
    ASSERT_GT(failed, 0);
    ASSERT_LT(failed, 32);
    char name[32];
    std::snprintf(name, sizeof name, "run1Chunk%02d.tmp", failed);
    EXPECT_EQ(zrsim::logLines().back(),
              "// EMEG artifacts > Creating chunk #" + std::to_string(failed + 1) + "/32");
    EXPECT_EQ(zrsim::messageBoxes(),
              std::vector<std::string>{"Error accessing CTC file.<br>" + (disk / name) +
                                       ": No space left on device."});
  }
  // A heart-pulse copy that finds the disk full, and a copy file in a read-only folder.
  {
    zrtest::LimitedFolder disk(64 * 1024);
    if (!disk.available()) GTEST_SKIP() << disk.why();
    const std::string path = disk / "run1PulseCopies.tmp";
    const int64_t length = 3 * page / 4;  // three pages a record
    const std::vector<float> values(length, 1.5f);
    PulseCopyFile file;
    file.Create(path, 8, length);
    disk.Fill(4 * page);
    EXPECT_EQ(failure([&] {
                for (int channel = 0; channel < 8; ++channel) file.Write(channel, values.data());
              }),
              "Error accessing CTC file.<br>" + path + ": No space left on device.");
    file.Remove();
    disk.MakeReadOnly();
    EXPECT_EQ(failure([&] { file.Create(path, 4, length); }),
              "Error accessing CTC file.<br>" + path + ": Read-only file system.");
  }
}

// The heart-pulse copies wait in a file of their own between the passes: records come back as
// written whatever the order, a record outside the file or never written is refused rather
// than read, a file that cannot be made is an error, and the file goes with its holder.
TEST_F(ArtifactPluginChunks, HeartPulseCopiesComeBackFromTheirFile) {
  const std::string path = folder / "run1PulseCopies.tmp";
  const int64_t length = 1001;
  auto record = [&](int channel) {
    std::vector<float> values(length);
    for (int64_t i = 0; i < length; ++i)
      values[i] = static_cast<float>(std::sin(0.01 * i + channel)) * 1e3f + 0.1f * channel;
    return values;
  };
  {
    PulseCopyFile file;
    file.Create(path, 3, length);
    file.Write(2, record(2).data());
    EXPECT_TRUE(file.Holds(2));
    EXPECT_FALSE(file.Holds(0));
    for (int channel : {0, 1}) file.Write(channel, record(channel).data());
    EXPECT_FALSE(file.Holds(3));
    EXPECT_FALSE(file.Holds(-1));
    file.Write(0, record(0).data());  // written again in place
    std::vector<float> back(length + 1, -7.0f);
    for (int channel : {1, 2, 0}) {
      file.Read(channel, back.data());
      back.resize(length);
      EXPECT_EQ(back, record(channel)) << channel;
      back.push_back(-7.0f);
    }
    EXPECT_EQ(back[length], -7.0f);  // nothing past the record
    EXPECT_THROW(file.Read(3, back.data()), artifact::StageError);
    EXPECT_THROW(file.Read(-1, back.data()), artifact::StageError);
    EXPECT_THROW(file.Write(3, back.data()), artifact::StageError);
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(3 * length * 4));
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  PulseCopyFile file;
  file.Create(path, 2, length);
  std::vector<float> back(length);
  EXPECT_THROW(file.Read(1, back.data()), artifact::StageError);  // never written
  file.Write(0, back.data());
  EXPECT_TRUE(file.Holds(0));
  file.Remove();
  EXPECT_FALSE(file.Holds(0));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_THROW(file.Read(0, back.data()), artifact::StageError);
  EXPECT_THROW(file.Create(folder / "missing/copies.tmp", 2, length),
               artifact::StageError);
}

}  // namespace
