// Saving a dataset with every plane transformed on its way from the data file to the copy's,
// without loading the series: the copy must be the one the loaded document saves once the test
// has transformed its volumes itself, for both layouts, both data types and any block size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "DMR.h"
#include "FMR.h"
#include "IOError.h"
#include "files_fixture.h"
#include "zrtest/series_files.h"
#include "zrtest/support.h"

namespace {

using zrtest::Bytes;

class TransformedSave : public rivo_test::FilesTest {};

// Depends on the slice, the position in the plane and the value, and takes 16-bit stores past
// their range (the fixtures' values reach -2000), with fractions to round.
void scramblePlane(int slice, const float* in, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    out[i] = in[i] * 17.3f + static_cast<float>(slice) - 0.45f * static_cast<float>(i % 5);
}

std::unique_ptr<SeriesDocument> openDocument(bool fmr, const std::string& name, bool withData) {
  if (fmr) return std::make_unique<FMR>(name, withData);
  return std::make_unique<DMR>(name, withData);
}

// The dataset "a" of 2 (FMR) or 3 (DMR) volumes in the folder, with its data file.
void writeDataset(const std::string& folder, bool fmr, bool floats, const std::string& prefix) {
  std::string header;
  if (fmr) {
    header = zrtest::kOddHeader;
    if (floats) header.insert(header.find("TR:"), "DataType:             2\n");
    header.replace(header.find("\"run1\""), 6, "\"" + prefix + "\"");
  } else {
    header = "NrOfVolumes: 3\nNrOfSlices: 2\nPrefix: " + prefix + "\nDataStorageFormat: 3\n" +
             "DataType: " + (floats ? "2" : "1") +
             "\nResolutionX: 4\nResolutionY: 3\nDisplayVolume: 1\n"
             "GradientInformationAvailable: YES\n0 0 0 0\n1 0 0 1000\n0 1 0 1000\n";
  }
  zrtest::WriteFileText(folder + "/a" + (fmr ? ".fmr" : ".dmr"), header);
  const Bytes data =
      fmr ? zrtest::stcBytes(2, 3, 4, 5, floats) : zrtest::dwiBytes(3, 2, 4, 3, floats);
  zrtest::WriteFileBytes(folder + "/" + prefix + (fmr ? ".stc" : ".dwi"), data);
}

// The loaded document's copy: the test transforms every plane of every volume, then SaveAs.
void saveTransformedByHand(bool fmr, const std::string& name, const std::string& newName) {
  const std::unique_ptr<SeriesDocument> document = openDocument(fmr, name, true);
  ASSERT_FALSE(document->volumes.empty());
  for (Volume<float>& volume : document->volumes) {
    const std::size_t plane = static_cast<std::size_t>(volume.nx()) * volume.ny();
    const Volume<float> original = volume;
    for (int z = 0; z < volume.nz(); ++z)
      scramblePlane(z, original.data() + z * plane, volume.data() + z * plane, plane);
  }
  document->SaveAs(newName);
}

TEST_F(TransformedSave, StreamedCopyEqualsTheLoadedDocumentsCopyByteForByte) {
  struct Case {
    const char* what;
    bool fmr, floats;
    std::size_t blockBytes;
  };
  // FMR planes are 4 x 5 values (40 or 80 bytes), DMR planes 4 x 3 (24 or 48 bytes); 6 planes.
  const Case cases[] = {
      {"FMR 16-bit, a plane per block", true, false, 1},
      {"FMR float, blocks of 2 planes and a rest", true, true, 2 * 80 + 79},
      {"FMR 16-bit, one block", true, false, SeriesDocument::kTransferBytes},
      {"DMR 16-bit, blocks of 4 planes and a rest", false, false, 4 * 24},
      {"DMR float, one block", false, true, SeriesDocument::kTransferBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string extension = c.fmr ? ".fmr" : ".dmr", data = c.fmr ? ".stc" : ".dwi";
    const std::string in = path("case" + std::to_string(&c - cases)), reference = in + "/reference",
                      streamed = in + "/new";
    for (const std::string& folder : {in, reference, streamed})
      std::filesystem::create_directories(folder);
    writeDataset(in, c.fmr, c.floats, "d");
    const Bytes original = zrtest::ReadFileBytes(in + "/d" + data);
    saveTransformedByHand(c.fmr, in + "/a" + extension, reference + "/a_undist" + extension);

    const std::unique_ptr<SeriesDocument> document =
        openDocument(c.fmr, in + "/a" + extension, false);
    const std::size_t plane = c.fmr ? 20 : 12;
    int planesSeen = 0;
    document->SaveAs(
        streamed + "/a_undist" + extension,
        [&](int slice, const float* values, float* out) {
          ++planesSeen;
          scramblePlane(slice, values, out, plane);
        },
        c.blockBytes);
    EXPECT_EQ(planesSeen, 6);
    EXPECT_TRUE(document->volumes.empty());
    EXPECT_EQ(document->filename, streamed + "/a_undist" + extension);
    EXPECT_EQ(zrtest::ReadFileText(streamed + "/a_undist" + extension),
              zrtest::ReadFileText(reference + "/a_undist" + extension));
    const Bytes expected = zrtest::ReadFileBytes(reference + "/a_undist" + data);
    EXPECT_NE(expected, original);
    EXPECT_EQ(zrtest::ReadFileBytes(streamed + "/a_undist" + data), expected);
    EXPECT_EQ(zrtest::ReadFileBytes(in + "/d" + data), original);
  }
}

// A dataset whose data file already bears the copy's name: streaming would truncate the file it
// reads, so the planes are read whole first and the copy is still the transformed original.
TEST_F(TransformedSave, CopyOverItsOwnDataFileReadsTheDataFirst) {
  for (const bool fmr : {true, false}) {
    SCOPED_TRACE(fmr ? "FMR" : "DMR");
    const std::string extension = fmr ? ".fmr" : ".dmr", data = fmr ? ".stc" : ".dwi";
    const std::string in = path(fmr ? "fmr" : "dmr"), reference = in + "/reference";
    std::filesystem::create_directories(reference);
    writeDataset(in, fmr, false, "a_undist");
    saveTransformedByHand(fmr, in + "/a" + extension, reference + "/a_undist" + extension);

    const std::unique_ptr<SeriesDocument> document =
        openDocument(fmr, in + "/a" + extension, false);
    const std::size_t plane = fmr ? 20 : 12;
    document->SaveAs(in + "/a_undist" + extension, [&](int slice, const float* values, float* out) {
      scramblePlane(slice, values, out, plane);
    });
    EXPECT_EQ(zrtest::ReadFileBytes(in + "/a_undist" + data),
              zrtest::ReadFileBytes(reference + "/a_undist" + data));
  }
}

// The data file is checked as loading checks it before anything is written.
TEST_F(TransformedSave, ShortOrMissingDataFileWritesNothing) {
  writeDataset(folder_.path().string(), true, true, "d");
  const Bytes whole = zrtest::ReadFileBytes(path("d.stc"));
  zrtest::WriteFileBytes(path("d.stc"), Bytes(whole.begin(), whole.end() - 1));
  const auto copy = [](int, const float* in, float* out) { std::copy(in, in + 20, out); };
  FMR shortData(path("a.fmr"), false);
  const std::string message =
      rivo_test::errorOf<ReadFileError>([&] { shortData.SaveAs(path("a_undist.fmr"), copy); });
  EXPECT_NE(message.find("fewer than its header announces"), std::string::npos) << message;
  std::filesystem::remove(path("d.stc"));
  FMR noData(path("a.fmr"), false);
  EXPECT_EQ(rivo_test::errorOf<OpenFileError>([&] { noData.SaveAs(path("a_undist.fmr"), copy); }),
            "Failed opening STC for reading: " + path("d.stc"));
  EXPECT_FALSE(zrtest::FileExists(path("a_undist.fmr")));
  EXPECT_FALSE(zrtest::FileExists(path("a_undist.stc")));
}

}  // namespace
