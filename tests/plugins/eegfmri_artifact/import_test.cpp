// The converter's import computations and option steps, run in-process against the
// stand-in host: header fields, window, read span, transform length, chunk and block sizes.
#include <gtest/gtest.h>

#include <cerrno>

#include "EMEGArtifactInterface.h"
#include "artifact_fixtures.h"
#include "fft/FFTSignalProcessor.h"
#include "zr/host_api.h"
#include "zrsim/host.h"

namespace {
using namespace artifact_test;

// Fixture for the converter import tests. Each test drives a converter through the host API with
// dialog answers queued in advance, then checks the fields the import leaves behind.
class ArtifactPluginConverter : public testing::Test {
 protected:
  // SetUp runs once per test, not once per table row, so looping tests call zrsim::reset
  // themselves. InitZRAccess must succeed before any converter call reaches the host.
  void SetUp() override {
    zrsim::reset();
    ASSERT_TRUE(InitZRAccess());
  }
  // The artifact plug-in's option flags.
  static void ArtifactFlags(TLZRPluginEMEGFileConverter& c) {
    // Only the artifact and scaling questions stay on. Channels, time window, filters and average
    // reference then keep their defaults: all channels, the whole recording and no filters.
    c.AskChannels = c.AskTimeInterval = c.AskFilters = c.AskAverageReference = false;
    c.AskArtifacts = c.AskScaling = true;
    c.FullConversion = false;
  }
  // Runs the import up to the chunk step with the file chosen in the CTC dialog.
  static bool Import(TLZRPluginEMEGFileConverter& c, const std::string& ctc, int menu = 1) {
    // Answers are queued before ReadFile because the dialogs consume them in the order they are
    // asked. The queue must hold the CTC file choice and the artifact menu entry.
    QueueImportAnswers(ctc, menu);
    // The && stops at the first failing step. DefineDataBuffers returns nothing that is checked,
    // so only the name step decides the result after it.
    if (!c.ReadFile() || !c.DefineParameters()) return false;
    c.DefineDataBuffers();
    return c.CreateExportedFileName();
  }
  // Temporary folder for generated files. The chunk-file test relies on it holding nothing else,
  // because it compares the full file list.
  zrtest::TempDir folder;
};

TEST_F(ArtifactPluginConverter, ImportParametersOfATableOfRecordings) {
  // Expected values worked out by hand: FFT length = smallest power of two >= N + 10 (margins
  // of 5 on each side), chunk length = ceil(N / 32), the last chunk's last offset
  // N - 1 - 31 x chunk length, block b at bytes x (channels x chunk length x b) + data offset.
  struct Case {
    // Recording written by CTCBytes: data type, sample ordering, channel count, samples per
    // channel and sampling frequency.
    CTCSpec spec;
    // Consistent with 7 header words of 4 bytes plus a 4-byte tail. Type 3 adds an offset and a
    // scale of 4 bytes each per channel: 28 + 32 + 4 = 64 for four channels.
    int64_t dataOffset;
    int bytes, fftOrder;
    int64_t chunkLength;
    // N / frequency in ms. For example, 4096 samples at 2048 Hz give 2000 ms, and 993 at 250 Hz
    // give 3972 ms.
    float msDuration;
    int64_t lastChunkOffset, block1, block31;  // time-major only
    int64_t lastChannelOffset;                 // channel-major only
  };
  // Worked rows. Row 1: 2010 → 2^11, ceil(2000/32) = 63, channel 1 at 32 + 2000 × 4. Row 2: 2048 →
  // 2^11 exactly, chunk 64, last offset 2037 − 1984 = 53, block 1 at 8 × 3 × 64 + 32 = 1568. Row
  // 3: 2049 → 2^12. Row 4: 4106 → 2^13, 4095 − 31 × 128 = 127, block 1 at 2 × 4 × 128 + 64 = 1088.
  // Row 5: 100010 → 2^17, and 3125 divides exactly. Row 6: 993 → chunk 32, last offset 992 − 992 =
  // 0.
  const Case cases[] = {
      {{.dataType = 1, .ordering = 1, .channels = 2, .samples = 2000, .frequency = 1000},
       32,
       4,
       11,
       63,
       2000.0f,
       0,
       0,
       0,
       32 + 2000 * 4},
      {{.dataType = 2, .ordering = 2, .channels = 3, .samples = 2038, .frequency = 1000},
       32,
       8,
       11,
       64,
       2038.0f,
       53,
       1568,
       47648,
       0},
      {{.dataType = 1, .ordering = 1, .channels = 1, .samples = 2039, .frequency = 1000},
       32,
       4,
       12,
       64,
       2039.0f,
       0,
       0,
       0,
       32},
      {{.dataType = 3, .ordering = 2, .channels = 4, .samples = 4096, .frequency = 2048},
       64,
       2,
       13,
       128,
       2000.0f,
       127,
       1088,
       31808,
       0},
      {{.dataType = 1, .ordering = 1, .channels = 1, .samples = 100000, .frequency = 5000},
       32,
       4,
       17,
       3125,
       20000.0f,
       0,
       0,
       0,
       32},
      {{.dataType = 1, .ordering = 2, .channels = 1, .samples = 993, .frequency = 250},
       32,
       4,
       10,
       32,
       3972.0f,
       0,
       160,
       32 * 4 * 31 + 32,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "N " << c.spec.samples << " type " << c.spec.dataType
                                    << " ordering " << c.spec.ordering);
    // Rows share one test, so the host log and queues are cleared here rather than only in SetUp.
    // Otherwise an error from an earlier row would fail the final check of a later one.
    zrsim::reset();
    // Every row overwrites the same file name, so the exported prefix is always folder/run1.
    const std::string path = folder / "run1.ctc";
    CTCBytes(c.spec).Save(path);
    EMEGArtifactPreprocessor converter("// EMEG artifacts > ", true);
    ArtifactFlags(converter);
    ASSERT_TRUE(Import(converter, path));
    const int64_t n = c.spec.samples;
    // Header fields come straight from the file. The window, read span and margins that follow are
    // derived from N alone, because the time-window question is off.
    EXPECT_EQ(converter.Input.NrOfChannels, static_cast<int>(c.spec.channels));
    EXPECT_EQ(converter.Input.NrOfSamples, n);
    EXPECT_EQ(converter.Input.TimeMajorInput, c.spec.ordering == 2);
    EXPECT_EQ(converter.Input.DataOffset, c.dataOffset);
    EXPECT_EQ(converter.Input.BytesPerSample, c.bytes);
    EXPECT_DOUBLE_EQ(converter.Input.SamplingPeriod, 1.0 / c.spec.frequency);
    EXPECT_FLOAT_EQ(converter.Input.msDuration, c.msDuration);
    EXPECT_EQ(converter.Filters.FirstSample, 0);
    EXPECT_EQ(converter.Filters.LastSample, n - 1);
    EXPECT_EQ(converter.Filters.NrOfWindowSamples, n);
    EXPECT_EQ(converter.Filters.NrOfOutputSamples, n);
    EXPECT_EQ(converter.Filters.MarginSamples, 5);
    EXPECT_EQ(converter.Filters.FirstReadSample, 0);
    EXPECT_EQ(converter.Filters.LastReadSample, n - 1);
    EXPECT_EQ(converter.Filters.FFTOrder, c.fftOrder);
    EXPECT_EQ(converter.Filters.FFTLength, int64_t{1} << c.fftOrder);
    // The chunk count is fixed at 32 whatever N is, so ChunkLength is ceil(N / 32). The chunk
    // buffer holds one chunk for every channel.
    EXPECT_EQ(converter.Chunks.NrOfChunks, 32);
    EXPECT_EQ(converter.Chunks.ChunkLength, c.chunkLength);
    EXPECT_EQ(converter.Chunks.ChunkBuffer.size(),
              static_cast<std::size_t>(c.chunkLength * c.spec.channels));
    EXPECT_EQ(converter.Chunks.ChannelData.size(), static_cast<std::size_t>(n));
    // The transform buffer comes with the processing, not beside the store being filled.
    EXPECT_TRUE(converter.Chunks.FFTBuffer.empty());
    EXPECT_EQ(converter.Selection.NrOfSelectedChannels, static_cast<int>(c.spec.channels));
    for (int k = 0; k < converter.Selection.NrOfSelectedChannels; ++k)
      EXPECT_EQ(converter.Selection.SelectedChannels[k], k);
    // With menu entry 1 only gradient correction is on, so the suffix carries that one tag.
    EXPECT_EQ(converter.CTCSuffix, "_GRA");
    EXPECT_EQ(converter.FilePrefix, folder / "run1");
    // Ordering 2 is time-major. The file is split into 32 blocks of ChunkLength × channels
    // samples, each at a computed byte offset. Channel-major files have no blocks and instead get
    // one start offset per channel.
    if (c.spec.ordering == 2) {
      EXPECT_EQ(converter.Input.NrOfBlocks, 32);
      EXPECT_EQ(converter.Input.BlockSize, c.chunkLength * c.spec.channels);
      EXPECT_EQ(converter.Chunks.ChunkLastOffset[0], c.chunkLength - 1);
      EXPECT_EQ(converter.Chunks.ChunkLastOffset[31], c.lastChunkOffset);
      EXPECT_EQ(converter.Input.BlockOffsets[0], c.dataOffset);
      EXPECT_EQ(converter.Input.BlockOffsets[1], c.block1);
      EXPECT_EQ(converter.Input.BlockOffsets[31], c.block31);
    } else {
      EXPECT_EQ(converter.Input.NrOfBlocks, 0);
      // With one channel, back() is the first channel's offset, which equals the data offset.
      EXPECT_EQ(converter.Input.ChannelDataOffsets.back(), c.lastChannelOffset);
    }
    // Only type 3 carries per-channel offsets and scales in its header. The other types get a
    // scale of 1.0 for each channel.
    if (c.spec.dataType == 3) {
      for (int ch = 0; ch < converter.Input.NrOfChannels; ++ch) {
        EXPECT_DOUBLE_EQ(converter.Input.ChannelOffsets[ch], 0.5 * ch);
        EXPECT_DOUBLE_EQ(converter.Input.ChannelScales[ch], 0.25);
      }
    } else {
      EXPECT_EQ(converter.Input.ChannelScales, std::vector<double>(c.spec.channels, 1.0));
    }
    // Stream insertion after EXPECT_TRUE is only evaluated when the check fails, so front() is
    // read only from a non-empty list.
    EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
  }
}

TEST_F(ArtifactPluginConverter, ArtifactChoicesSetFlagsAndNameTags) {
  // The default spec evidently has two channels, as the size-2 gain and baseline vectors below
  // show.
  CTCBytes({}).Save(folder / "run1.ctc");
  const struct {
    int menu;
    const char* tags;
    int heartPulse;
  } cases[] = {{1, "_GRA", 0}, {2, "_GRA_BCG", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.menu);
    zrsim::reset();
    EMEGArtifactPreprocessor converter("// EMEG artifacts > ", true);
    ArtifactFlags(converter);
    ASSERT_TRUE(Import(converter, folder / "run1.ctc", c.menu));
    EXPECT_EQ(converter.CTCSuffix, c.tags);
    EXPECT_EQ(converter.Filters.DoGradientCorrection, 1);
    EXPECT_EQ(converter.Filters.DoHeartPulseCorrection, c.heartPulse);
    EXPECT_EQ(converter.Filters.DoArtifactCorrection, 1);
    EXPECT_EQ(converter.Filters.VolumeWise, 1);
    EXPECT_TRUE(converter.ExportData);
    EXPECT_FALSE(converter.ExportConfiguration);
    EXPECT_EQ(converter.Filters.DoFiltering, 0);
    // NFilters is static state in FFTSignalProcessor. It is zero here because filters are not
    // asked and filtering stays off.
    EXPECT_EQ(FFTSignalProcessor::NFilters, 0);
    EXPECT_EQ(converter.Input.ChannelGains, std::vector<double>(2, 1.0));
    EXPECT_EQ(converter.Input.ChannelBaselines, std::vector<double>(2, 0.0));
  }
}

TEST_F(ArtifactPluginConverter, WithoutACCDEveryChannelGetsADefaultRecord) {
  CTCBytes({.channels = 3}).Save(folder / "run1.ctc");
  EMEGArtifactPreprocessor converter("// EMEG artifacts > ", true);
  ArtifactFlags(converter);
  ASSERT_TRUE(Import(converter, folder / "run1.ctc"));
  const CCDHeader& header = *converter.CCDFileHeader;
  CCDHeader expected;
  expected.NrOfChannels = 3;
  // memcmp compares every byte of the header. Any field other than the channel count that differs
  // from a default-constructed CCDHeader fails the check.
  EXPECT_EQ(std::memcmp(&header, &expected, sizeof header), 0);
  ASSERT_EQ(converter.CCDChannels.size(), 3u);
  EXPECT_TRUE(converter.CCDTransformations.empty());
  // Without a CCD file, names are numbered from zero and padded to three digits.
  const char* names[] = {"Channel_000", "Channel_001", "Channel_002"};
  for (int i = 0; i < 3; ++i) {
    const CCDChannel& ch = *converter.CCDChannels[i];
    EXPECT_EQ(ch.Name(), names[i]);
    EXPECT_EQ(ch.Good, 0);
    EXPECT_EQ(ch.Exported, 0);
    EXPECT_EQ(ch.ChannelType, 0);
    EXPECT_EQ(static_cast<double>(ch.ChannelSamplingFrequency), 1000.0);
    EXPECT_EQ(static_cast<double>(ch.Param350), 1.0);
    EXPECT_EQ(static_cast<double>(ch.Param384), -1.0);
    EXPECT_EQ(ch.Colour[0] + ch.Colour[1] + ch.Colour[2], 3 * 255);
    EXPECT_EQ(ch.PointSize, 3);
  }
}

TEST_F(ArtifactPluginConverter, ACCDIsReadAsStoredWithItsNamesCut) {
  // A 300-character CTC name is longer than the header keeps. The check below expects exactly 255
  // characters to survive.
  CCDSpec spec{.ctcName = std::string(300, 'c'),
               .prtName = "p.prt",
               .channels = 2,
               .transformations = 2,
               .bcgRemoved = 1};
  CCDBytes(spec).Save(folder / "a.ccd");
  EMEGArtifactPreprocessor converter("// EMEG artifacts > ", true);
  ASSERT_TRUE(converter.ReadCCD(folder / "a.ccd"));
  EXPECT_TRUE(converter.HasProtocol);
  EXPECT_EQ(converter.CCDFileHeader->CTCFile(), std::string(255, 'c'));
  EXPECT_EQ(converter.CCDFileHeader->PRTFile(), "p.prt");
  EXPECT_EQ(converter.CCDFileHeader->BCGRemoved, 1);
  ASSERT_EQ(converter.CCDChannels.size(), 2u);
  // The second channel's stored name is read back as written, with no default numbering.
  EXPECT_EQ(converter.CCDChannels[1]->Name(), "E2");
  EXPECT_EQ(converter.CCDTransformations.size(), 2u);
}

TEST_F(ArtifactPluginConverter, FileErrorNamesTheSystemCondition) {
  TLZRPluginEMEGFileConverter converter("// EMEG artifacts > ", true);
  const struct {
    int error;
    const char* text;
  } cases[] = {{0, "Attempt to read beyond the end of file"},
               {ENOENT, "No such file or directory"},
               {EACCES, "Permission denied"},
               {ENOSPC, "No space left on device"},
               {EAGAIN, "No more processes or not enough memory or maximum nesting level reached"},
               {12345, "Attempt to read beyond the end of file"}};
  for (const auto& c : cases) {
    zrsim::reset();
    errno = c.error;
    EXPECT_FALSE(converter.FileError("Error reading file: "));
    EXPECT_EQ(zrsim::messageBoxes(),
              std::vector<std::string>{std::string("Error reading file: <br>") + c.text + "."});
  }
  zrsim::reset();
  // Aborted returns false and logs an empty line, then the prefix joined to the abort text.
  EXPECT_FALSE(converter.Aborted());
  EXPECT_EQ(zrsim::logLines(),
            (std::vector<std::string>{"", "// EMEG artifacts > Plugin execution was aborted."}));
}

// The input stage on its own: the description of a scaled recording as its header states it,
// and a header cut anywhere before its end is a file-access failure, never a description.
TEST_F(ArtifactPluginConverter, TheInputStageDescribesTheRecordingOrFailsOnACutHeader) {
  const CTCSpec spec{.dataType = 3, .ordering = 2, .channels = 3, .samples = 2000};
  const zrtest::ByteWriter bytes = CTCBytes(spec);
  const std::string path = folder / "scaled.ctc";
  bytes.Save(path);
  // version, compression, type, ordering, channels, samples, rate; offsets and scales;
  // conditions.
  const int64_t header = 7 * 4 + 2 * 3 * 4 + 4;
  {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(file);
    // A full file is described as its header states it. The scaled type reports DataFormat 1, and
    // gains and baselines default to 1 and 0 per channel.
    const ArtifactInput input = artifact::ReadCTCInput(file.get(), bytes.size(), true);
    EXPECT_EQ(input.DataFormat, 1);
    EXPECT_TRUE(input.TimeMajorInput);
    EXPECT_TRUE(input.ByteReversal);
    EXPECT_EQ(input.NrOfChannels, 3);
    EXPECT_EQ(input.NrOfEEGChannels, 3);
    EXPECT_EQ(input.NrOfSamples, 2000);
    EXPECT_EQ(input.DataOffset, header);
    EXPECT_DOUBLE_EQ(input.SamplingPeriod, 0.001);
    EXPECT_EQ(input.ChannelOffsets, (std::vector<double>{0.0, 0.5, 1.0}));
    EXPECT_EQ(input.ChannelScales, (std::vector<double>{0.25, 0.25, 0.25}));
    EXPECT_EQ(input.ChannelGains, (std::vector<double>{1.0, 1.0, 1.0}));
    EXPECT_EQ(input.ChannelBaselines, (std::vector<double>{0.0, 0.0, 0.0}));
  }
  // Every possible cut from 0 to 55 bytes is tried. Each one must end in an exception rather than
  // a partial description.
  for (int64_t keep = 0; keep < header; ++keep) {
    SCOPED_TRACE(keep);
    bytes.Save(path, keep);
    FilePtr file(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(file);
    try {
      artifact::ReadCTCInput(file.get(), keep, false);
      ADD_FAILURE() << "a cut header was described";
    } catch (const artifact::StageError& failure) {
      EXPECT_TRUE(failure.FileAccess());
      EXPECT_EQ(failure.ErrorNumber(), 0);  // the end of the file, not a system condition
      EXPECT_STREQ(failure.what(), "Error accessing CTC file.");
    }
  }
  // The whole header with the samples cut: refused by its announced size, in a plain box.
  bytes.Save(path, header + 10);
  FilePtr file(std::fopen(path.c_str(), "rb"));
  ASSERT_TRUE(file);
  try {
    artifact::ReadCTCInput(file.get(), header + 10, false);
    ADD_FAILURE() << "a cut recording was described";
  } catch (const artifact::StageError& failure) {
    EXPECT_FALSE(failure.FileAccess());
    EXPECT_STREQ(failure.what(),
                 "The CTC file is shorter than its header announces: 66 bytes for 3 channels of "
                 "2000 samples.");
  }
}

TEST_F(ArtifactPluginConverter, NameTagsFollowTheOptionFlags) {
  TLZRPluginEMEGFileConverter converter("x", true);
  converter.FilePrefix = "/d/run1";
  converter.AskChannels = converter.AskTimeInterval = converter.AskFilters = true;
  converter.AskScaling = converter.AskArtifacts = true;
  converter.Selection.NrOfSelectedChannels = 4;
  // The expected suffix shows 100.4 ms as 100 and 2000.0 as 2000. Tags follow in a fixed order:
  // channels, window, high-pass, low-pass, notch, decimation, scaling, artifacts.
  converter.Filters.msFirstTimePoint = 100.4f;
  converter.Filters.msLastTimePoint = 2000.0f;
  converter.Filters.HighPassFrequency = 1.0;
  converter.Filters.LowPassFrequency = 40.0;
  converter.Filters.NrOfNotches = 1;
  converter.Filters.Decimation = 2;
  converter.Filters.ScalingOrder = -3;
  converter.Filters.DoGradientCorrection = converter.Filters.DoHeartPulseCorrection =
      converter.Filters.DoOcularCorrection = 1;
  ASSERT_TRUE(converter.CreateExportedFileName());
  EXPECT_EQ(converter.CTCSuffix, "_4ch_100-2000ms_HP1_LP40_NOTCH_dec2_sc-3_GRA_BCG_OCU");
  // The project name is the prefix, then the suffix, then ".ctc".
  EXPECT_EQ(converter.ProjectName,
            "/d/run1_4ch_100-2000ms_HP1_LP40_NOTCH_dec2_sc-3_GRA_BCG_OCU.ctc");
  // For a non-EEG recording the channel tag counts gradiometers and magnetometers separately. With
  // every other flag off, it is the whole suffix.
  converter.IsEEG = false;
  converter.AskTimeInterval = converter.AskFilters = converter.AskScaling = converter.AskArtifacts =
      false;
  converter.Selection.NrOfSelectedGradiometers = 10;
  converter.Selection.NrOfSelectedMagnetometers = 5;
  converter.CreateExportedFileName();
  EXPECT_EQ(converter.CTCSuffix, "_10gr-5mg");
}

TEST_F(ArtifactPluginConverter, TextScannerFindsNumbersWithinTheText) {
  TextScanner letters("abc-def");
  // A minus sign with no digit after it is no number. The scan ends with Found false and Offset 4,
  // just past the sign.
  EXPECT_EQ(letters.ReadInteger(0), 0);
  EXPECT_FALSE(letters.Found);
  EXPECT_EQ(letters.Offset, 4u);
  TextScanner code("Code   17 x");
  EXPECT_EQ(code.ReadInteger(0), 17);
  // Offset stops right after the last digit: "17" sits at positions 7 and 8.
  EXPECT_EQ(code.Offset, 9u);
  EXPECT_EQ(code.ReadInteger(), 0);  // continues at Offset, runs to the end and stops there
  EXPECT_FALSE(code.Found);
  EXPECT_EQ(code.Offset, 11u);
  TextScanner huge("99999999999999 -99999999999999");
  // Values beyond the int range are clamped, not wrapped, in both directions.
  EXPECT_EQ(huge.ReadInteger(), INT_MAX);
  EXPECT_EQ(huge.ReadInteger(), INT_MIN);
  TextScanner floats("t=-1.5e2y .25 7. +3E-1 e5");
  // Accepted forms: a signed mantissa with an exponent, a leading dot (.25), a trailing dot (7.)
  // and an uppercase exponent with a sign. A bare "e5" yields 5.0.
  EXPECT_DOUBLE_EQ(floats.ReadFloating(), -150.0);
  EXPECT_EQ(floats.Text()[floats.Offset], 'y');
  EXPECT_DOUBLE_EQ(floats.ReadFloating(), 0.25);
  EXPECT_DOUBLE_EQ(floats.ReadFloating(), 7.0);
  EXPECT_DOUBLE_EQ(floats.ReadFloating(), 0.3);
  EXPECT_DOUBLE_EQ(floats.ReadFloating(), 5.0);
  // Nothing numeric is left, so Found turns false.
  floats.ReadFloating();
  EXPECT_FALSE(floats.Found);
  char name[] = "run1.ctc\" more";
  // ReadFileName cuts the buffer in place at the closing quote.
  ReadFileName(name);
  EXPECT_STREQ(name, "run1.ctc");
}

TEST_F(ArtifactPluginConverter, ChunkFilesAreClosedAndRemovedWhateverHappens) {
  const auto descriptors = OpenDescriptors();
  {
    ChunkFileSet chunks;
    ASSERT_TRUE(chunks.Create(0, folder / "runChunk00.tmp"));
    ASSERT_TRUE(chunks.Create(31, folder / "runChunk31.tmp"));
    // A path in a folder that does not exist fails without leaving a file behind. Slots 0 and 31
    // stay open.
    EXPECT_FALSE(chunks.Create(5, folder / "missing/runChunk05.tmp"));
    EXPECT_EQ(folder.Files(), (std::set<std::string>{"runChunk00.tmp", "runChunk31.tmp"}));
  }
  // Leaving the scope closes and deletes every created chunk file. The descriptor count returns to
  // its starting value.
  EXPECT_TRUE(folder.Files().empty());
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// --- Optional settings with their flags on -------------------------------------------------

TEST_F(ArtifactPluginConverter, CustomChannelSelectionAsksAgainForABadChannel) {
  TLZRPluginEMEGFileConverter c("p ", true);
  c.AskChannels = true;
  c.Input.NrOfChannels = c.Input.NrOfEEGChannels = 4;
  for (int i = 0; i < 4; ++i) {
    // Four channels are all good at first. Index 2 is then marked bad, which the dialog shows as
    // channel 3.
    c.CCDChannels.push_back(std::make_unique<CCDChannel>(nullptr, i, 1, 1000.0));
  }
  c.CCDChannels[2]->Good = 0;
  std::snprintf(c.SourceFormatName, sizeof c.SourceFormatName, "CCD");
  zrsim::queueAnswer("zrGetIntegerInput", 2, "Would you like to export");
  zrsim::queueAnswer("zrGetIntegerInput", 2, "number of EEG channels to select [1 - 4]");
  // Channel numbers are asked one-based. Answering 3 hits the bad channel, and the yes/no answer
  // of 1 leads to channel #1 being asked again.
  zrsim::queueAnswer("zrGetIntegerInput", 3, "Please indicate channel #1/2.");
  zrsim::queueAnswer("zrYesNoMessageBox", 1, "The channel 3 was marked as bad in the CCD file.");
  zrsim::queueAnswer("zrGetIntegerInput", 1, "Please indicate channel #1/2.");
  zrsim::queueAnswer("zrGetIntegerInput", 4, "Please indicate channel #2/2.");
  ASSERT_TRUE(c.GetChannelSelectionMode());
  ASSERT_TRUE(c.SelectChannels());
  // Answers 1 and 4 are stored zero-based as 0 and 3.
  EXPECT_EQ(c.Selection.SelectedChannels, (std::vector<int>{0, 3}));
  EXPECT_EQ(c.Selection.NrOfSelectedChannels, 2);
  EXPECT_TRUE(c.Selection.ChannelSelectionChanged);
  zrsim::finishRun();
  EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
  const auto dialogs = zrsim::dialogs();
  EXPECT_EQ(dialogs[0].texts[0].rfind("Total number of channels: 4.<br>", 0), 0u);
  // The sixth dialog asks for channel #2. Its numbers read as default 2, range 1 to 4, with the
  // default one past the previous pick of 1.
  EXPECT_EQ(dialogs[5].numbers, (std::vector<double>{2, 1, 4}));  // default: one past the last

  // A mode from the dialog parameters is not asked; a cancelled question aborts.
  zrsim::reset();
  // Integer parameter 1 set to 1 chooses all channels without any dialog. ChannelSelectionChanged
  // then stays false.
  zrsim::setDlgIntegerParameter(1, 1);
  ASSERT_TRUE(c.GetChannelSelectionMode());
  ASSERT_TRUE(c.SelectChannels());
  EXPECT_EQ(c.Selection.SelectedChannels, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(c.Selection.ChannelSelectionChanged);
  EXPECT_TRUE(zrsim::dialogs().empty());
  zrsim::reset();
  // A cancelled answer makes the mode question fail and logs the abort line with the prefix.
  zrsim::queueAnswer("zrGetIntegerInput", std::nullopt);
  EXPECT_FALSE(c.GetChannelSelectionMode());
  EXPECT_EQ(zrsim::logLines().back(), "p Plugin execution was aborted.");
}

TEST_F(ArtifactPluginConverter, FiltersAndTimeWindowFromDialogsAndParameters) {
  TLZRPluginEMEGFileConverter c("p ", true);
  c.AskFilters = true;
  c.Input.SamplingFrequency = 1000.0;
  c.Input.SamplingPeriod = 0.001;
  // One parameter sets both the decimation and the filter order to 2.
  zrsim::setDlgIntegerParameter(3, 2);  // decimation, and the filter order
  zrsim::setDlgIntegerParameter(0, 2);  // high-pass from float parameter 0
  zrsim::setDlgIntegerParameter(1, 1);  // no low-pass
  zrsim::setDlgIntegerParameter(2, 2);  // one notch from float parameters 2 and 3
  zrsim::setDlgFloatParameter(0, 1.0f);
  zrsim::setDlgFloatParameter(2, 50.0f);
  zrsim::setDlgFloatParameter(3, 2.0f);
  ASSERT_TRUE(c.DefineFilters());
  EXPECT_EQ(c.Filters.Decimation, 2);
  EXPECT_EQ(c.Filters.FilterOrder, 2);
  ASSERT_EQ(FFTSignalProcessor::NFilters, 4);
  const struct {
    bool lowPass;
    double cutoff, order;
  } expected[] = {{false, 0.002, 2}, {true, 0.098, 2}, {false, 0.102, 2}, {true, 0.5, 3}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(FFTSignalProcessor::Filters[i].lowPass, expected[i].lowPass);
    EXPECT_NEAR(FFTSignalProcessor::Filters[i].cutoff, expected[i].cutoff, 1e-12);
    EXPECT_EQ(FFTSignalProcessor::Filters[i].order, expected[i].order);
  }
  EXPECT_TRUE(zrsim::dialogs().empty());

  // A notch reaching down to 0 Hz cannot be filtered: refused, and the list left empty.
  zrsim::setDlgFloatParameter(2, 1.0f);
  zrsim::setDlgFloatParameter(3, 2.0f);
  EXPECT_FALSE(c.DefineFilters());
  EXPECT_EQ(FFTSignalProcessor::NFilters, 0);
  EXPECT_EQ(zrsim::messageBoxes(),
            std::vector<std::string>{
                "A filter edge at or below 0 Hz cannot be applied: please check the notches."});

  // The flag off empties the list again.
  c.AskFilters = false;
  ASSERT_TRUE(c.DefineFilters());
  EXPECT_EQ(FFTSignalProcessor::NFilters, 0);

  zrsim::reset();
  c.AskTimeInterval = true;
  c.Input.msDuration = 2000.0f;
  zrsim::queueAnswer("zrGetFloatInput", 100.0, "starting point");
  // The second prompt quotes the range from the chosen start up to msDuration, with two decimals.
  zrsim::queueAnswer("zrGetFloatInput", 1500.0,
                     "End time must stay between 100.00 and 2000.00 ms.");
  ASSERT_TRUE(c.DefineTimeParameters());
  EXPECT_FLOAT_EQ(c.Filters.msFirstTimePoint, 100.0f);
  EXPECT_FLOAT_EQ(c.Filters.msLastTimePoint, 1500.0f);
  // TimeIntervalChanged records that the window differs from the full recording.
  EXPECT_TRUE(c.Filters.TimeIntervalChanged);
  zrsim::finishRun();
  EXPECT_TRUE(zrsim::errors().empty()) << zrsim::errors().front();
}

}  // namespace
