// FMR and DMR datasets that must be refused by the shared reader and writer: a Prefix that leads
// out of the header's folder, a data file whose size is not the header's, a header value that
// cannot be parsed, a copy that cannot be written whole. Each case is run for both kinds of
// dataset, with a data file that a lax reader would take. The full and read-only folders are
// small file systems of their own (they need the right to mount; elsewhere those cases skip
// with that reason).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "DMR.h"
#include "FMR.h"
#include "IOError.h"
#include "files_fixture.h"
#include "zrtest/limited_folder.h"
#include "zrtest/series_files.h"
#include "zrtest/support.h"

namespace {

using rivo_test::errorOf;
using zrtest::NamesIn;
using zrtest::Bytes;

class SeriesRefusals : public rivo_test::FilesTest {
 protected:
  struct Kind {
    const char* header;  // extension of the header
    const char* data;    // extension of the data file
    const char* keys;    // the kind's own keys
  };
  static constexpr Kind kKinds[] = {{"fmr", "stc", ""}, {"dmr", "dwi", "DataStorageFormat: 3\n"}};

  // Two volumes of three slices of 4 x 5 voxels: the header's data keys and the data file, 16-bit
  // or float.
  static std::string dataKeys(const Kind& kind, const std::string& prefix) {
    return "NrOfVolumes: 2\nNrOfSlices: 3\nResolutionX: 4\nResolutionY: 5\nPrefix: \"" + prefix +
           "\"\n" + kind.keys;
  }
  static Bytes data(const Kind& kind, bool floats = false) {
    return std::string(kind.data) == "stc" ? zrtest::stcBytes(2, 3, 4, 5, floats)
                                           : zrtest::dwiBytes(2, 3, 4, 5, floats);
  }
  static std::unique_ptr<SeriesDocument> open(const Kind& kind, const std::string& name,
                                              bool withData) {
    if (std::string(kind.header) == "fmr") return std::make_unique<FMR>(name, withData);
    return std::make_unique<DMR>(name, withData);
  }
};

// The data a Prefix with a folder part names exists in each case: only the rule refuses it.
TEST_F(SeriesRefusals, APrefixOutsideTheHeadersFolderIsNeitherReadNorWritten) {
  std::filesystem::create_directories(path("sub/deeper"));
  const std::string cases[] = {"../d", path("d"), "deeper/d"};
  for (const Kind& kind : kKinds) {
    const std::string ext = std::string(".") + kind.data;
    for (const std::string& prefix : cases) {
      SCOPED_TRACE(std::string(kind.header) + " with Prefix " + prefix);
      for (const std::string& at : {path("d" + ext), path("sub/deeper/d" + ext)})
        zrtest::WriteFileBytes(at, data(kind));
      const std::string header = path(std::string("sub/h.") + kind.header);
      write(std::string("sub/h.") + kind.header, dataKeys(kind, prefix));
      const std::string refusal = "The Prefix \"" + prefix +
                                  "\" is not a plain file name in the header's folder: " + header;
      EXPECT_EQ(errorOf<ReadFileError>([&] { open(kind, header, true); }), refusal);
      // A corrected copy, loaded first or streamed, writes nothing.
      const std::string copy = path(std::string("sub/h_undist.") + kind.header);
      EXPECT_EQ(errorOf<ReadFileError>([&] { open(kind, header, false)->SaveAs(copy); }), refusal);
      EXPECT_EQ(errorOf<ReadFileError>([&] {
                  open(kind, header, false)->SaveAs(copy, [](int, const float* in, float* out) {
                    *out = *in;
                  });
                }),
                refusal);
      EXPECT_FALSE(zrtest::FileExists(copy));
    }

    // The writer: a dataset read beside its header and given such a Prefix saves nothing.
    SCOPED_TRACE(kind.header);
    write(std::string("sub/h.") + kind.header, dataKeys(kind, "h"));
    zrtest::WriteFileBytes(path("sub/h" + ext), data(kind));
    const std::unique_ptr<SeriesDocument> dataset =
        open(kind, path(std::string("sub/h.") + kind.header), true);
    ASSERT_EQ(dataset->volumes.size(), 2u);
    dataset->Prefix.updateValue("../e");
    dataset->filename = path(std::string("sub/e.") + kind.header);
    EXPECT_EQ(errorOf<WriteFileError>([&] { dataset->Save(); }),
              "The Prefix \"../e\" is not a plain file name in the header's folder: " +
                  dataset->filename);
    EXPECT_FALSE(zrtest::FileExists(path("e" + ext)));
    EXPECT_FALSE(zrtest::FileExists(dataset->filename));
  }
}

// A float data file under a header that reads it as 16-bit values holds twice the bytes; any
// size but the header's is refused. A DataType other than 2 still means 16-bit values.
TEST_F(SeriesRefusals, ADataFileOfAnotherSizeThanTheHeadersIsRefused) {
  for (const Kind& kind : kKinds) {
    const std::string name = path(std::string("s.") + kind.header);
    const std::string file = path(std::string("s.") + kind.data);
    const Bytes floats = data(kind, true);
    Bytes longer = data(kind, true);
    longer.push_back(0);
    const struct {
      const char* what;
      std::string dataType;
      Bytes bytes;
      std::string error;  // "" when the dataset is read
    } cases[] = {
        {"float data under DataType 1", "DataType: 1\n", floats,
         "holds 480 bytes, more than its header announces (240 bytes of 16-bit values): "},
        {"float data under DataType 99", "DataType: 99\n", floats,
         "holds 480 bytes, more than its header announces (240 bytes of 16-bit values): "},
        {"float data without a DataType", "", floats,
         "holds 480 bytes, more than its header announces (240 bytes of 16-bit values): "},
        {"float data and one byte more", "DataType: 2\n", longer,
         "holds 481 bytes, more than its header announces (480 bytes of 32-bit floats): "},
        {"16-bit data under DataType 99", "DataType: 99\n", data(kind), ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind.header) + ": " + c.what);
      write(std::string("s.") + kind.header, dataKeys(kind, "s") + c.dataType);
      zrtest::WriteFileBytes(file, c.bytes);
      const std::string message = errorOf<ReadFileError>([&] { open(kind, name, true); });
      if (c.error.empty()) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(open(kind, name, true)->volumes[1].at(3, 4, 2),
                  zrtest::seriesStoredValue(1, 2, 4, 3, false));
        continue;
      }
      EXPECT_EQ(message, std::string(kind.data == std::string("stc") ? "STC" : "DWI") + " file " +
                             c.error + file);
      EXPECT_THROW(open(kind, name, false)->SaveAs(path(std::string("s_undist.") + kind.header)),
                   ReadFileError);
      EXPECT_FALSE(zrtest::FileExists(path(std::string("s_undist.") + kind.data)));
    }
  }
}

// Reading stops at a value that does not parse; the refusal names that key, not a later one
// the header then lacks. A bad value after every key the data need still reads.
TEST_F(SeriesRefusals, AHeaderValueThatDoesNotParseIsNamed) {
  for (const Kind& kind : kKinds) {
    const std::string name = path(std::string("v.") + kind.header);
    zrtest::WriteFileBytes(path(std::string("v.") + kind.data), data(kind));
    const std::string keys = dataKeys(kind, "v");
    auto replaced = [&](const std::string& from, const std::string& to) {
      std::string text = keys;
      return text.replace(text.find(from), from.size(), to);
    };
    const struct {
      const char* what;
      std::string header;
      std::string error;  // "" when the dataset is read
    } cases[] = {
        {"TR: nan before the sizes", "TR: nan\n" + keys,
         "The \"TR:\" value in the header cannot be read, so the header ends before its "
         "\"NrOfVolumes:\" line: "},
        {"a volume count beyond 32 bits", replaced("NrOfVolumes: 2", "NrOfVolumes: 2147483648"),
         "The \"NrOfVolumes:\" value in the header cannot be read: "},
        {"a width in words", replaced("ResolutionX: 4", "ResolutionX: four"),
         "The \"ResolutionX:\" value in the header cannot be read: "},
        {"a data type in words", keys + "DataType: float\n",
         "The \"DataType:\" value in the header cannot be read: "},
        {"a voxel size in words", keys + "InplaneResolutionX: wide\n", ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind.header) + ": " + c.what);
      write(std::string("v.") + kind.header, c.header);
      const std::string message = errorOf<ReadFileError>([&] { open(kind, name, true); });
      EXPECT_EQ(message, c.error.empty() ? "" : c.error + name);
    }
  }
}

// A copy that cannot be written whole, in a folder too full for it or one that may not be
// written, leaves no part of itself: no header, no data, no temporary beside them. Files that
// stood under the copy's names before stay as they were, and the failure names the file and the
// system's reason. With just the room it needs the copy is written whole, as anywhere else.
TEST_F(SeriesRefusals, ACopyThatCannotBeWrittenWholeLeavesNothingAndKeepsTheFilesBefore) {
  constexpr std::uint64_t kPage = 4096;
  // 16 volumes of 8 slices of 8 x 8 floats: 8 pages of data, and a header within one page.
  const std::string sizes =
      "NrOfVolumes: 16\nNrOfSlices: 8\nResolutionX: 8\nResolutionY: 8\nPrefix: \"big\"\n"
      "DataType: 2\n";
  const struct {
    const char* what;
    int pages;            // left free; -1: the folder is made read-only
    const char* failure;  // the message before the file's name; "" when the copy is written
    bool namesData;       // the message names the data file, else the header
    const char* reason;
  } cases[] = {
      {"a full folder with 90 % of the room", 1 + 7, "error writing to binary file: ", true,
       "No space left on device"},
      {"a full folder with no room", 0, "Failed writing the header: ", false,
       "No space left on device"},
      {"a read-only folder", -1, "Cannot Create file: ", false, "Read-only file system"},
      {"just the room the copy needs", 1 + 8, "", false, ""},
  };
  for (const Kind& kind : kKinds) {
    const std::string ext = std::string(".") + kind.data;
    const std::string source = path(std::string("big.") + kind.header);
    write(std::string("big.") + kind.header, sizes + kind.keys);
    zrtest::WriteFileBytes(path("big" + ext), ext == ".stc" ? zrtest::stcBytes(16, 8, 8, 8, true)
                                                            : zrtest::dwiBytes(16, 8, 8, 8, true));
    // The copy under the same name in a folder without limits.
    std::filesystem::create_directories(path("reference"));
    const std::string copyName = std::string("copy.") + kind.header, dataName = "copy" + ext;
    open(kind, source, true)->SaveAs(path("reference/" + copyName));
    const Bytes header = zrtest::ReadFileBytes(path("reference/" + copyName));
    const Bytes data = zrtest::ReadFileBytes(path("reference/" + dataName));
    ASSERT_EQ(data.size(), 8 * kPage);
    ASSERT_LT(header.size(), kPage);

    for (const auto& c : cases)
      for (const bool filesBefore : {false, true})
        for (const bool streamed : {false, true}) {
          SCOPED_TRACE(std::string(kind.header) + ", " + c.what + (streamed ? ", streamed" : "") +
                       (filesBefore ? ", over files before" : ""));
          zrtest::LimitedFolder disk(64 * kPage);
          if (!disk.available()) GTEST_SKIP() << disk.why();
          const std::string copy = disk / copyName, copyData = disk / dataName;
          // In a folder too full for the copy the files before are empty: they hold no room the
          // copy could be written into in place.
          const bool tooFull = c.pages >= 0 && *c.failure != '\0';
          const std::string headerBefore = tooFull ? "" : "the header before\n";
          const std::string dataBefore = tooFull ? "" : "the data before";
          if (filesBefore) {
            zrtest::WriteFileText(copy, headerBefore);
            zrtest::WriteFileText(copyData, dataBefore);
          }
          if (c.pages < 0)
            disk.MakeReadOnly();
          else
            disk.Fill(static_cast<std::uint64_t>(c.pages) * kPage);

          const std::unique_ptr<SeriesDocument> document = open(kind, source, !streamed);
          const std::string message = errorOf<WriteFileError>([&] {
            if (streamed)
              document->SaveAs(
                  copy, [](int, const float* in, float* out) { std::copy(in, in + 64, out); });
            else
              document->SaveAs(copy);
          });
          const bool written = *c.failure == '\0';
          if (written) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(zrtest::ReadFileBytes(copy), header);
            EXPECT_EQ(zrtest::ReadFileBytes(copyData), data);
          } else {
            EXPECT_EQ(message, c.failure + (c.namesData ? copyData : copy) + ": " + c.reason);
          }
          if (filesBefore && !written) {
            EXPECT_EQ(zrtest::ReadFileText(copy), headerBefore);
            EXPECT_EQ(zrtest::ReadFileText(copyData), dataBefore);
          }
          const std::set<std::string> left = filesBefore || written
                                                 ? std::set<std::string>{copyName, dataName}
                                                 : std::set<std::string>{};
          EXPECT_EQ(NamesIn(disk.path()), left);
        }

    // On a disk with no room, over data that holds all the room the new data takes and a
    // header that holds none: the header is refused before the data is placed, so the series
    // before stays whole rather than new data beside an old header.
    {
      SCOPED_TRACE(std::string(kind.header) + ", no room, over data that holds its room");
      zrtest::LimitedFolder disk(64 * kPage);
      if (!disk.available()) GTEST_SKIP() << disk.why();
      const std::string copy = disk / copyName, copyData = disk / dataName;
      const std::string dataBefore(8 * kPage, 'd');
      zrtest::WriteFileText(copy, "");
      zrtest::WriteFileText(copyData, dataBefore);
      disk.Fill(0);
      const std::unique_ptr<SeriesDocument> document = open(kind, source, true);
      EXPECT_EQ(errorOf<WriteFileError>([&] { document->SaveAs(copy); }),
                "Failed writing the header: " + copy + ": No space left on device");
      EXPECT_EQ(zrtest::ReadFileText(copy), "");
      EXPECT_TRUE(zrtest::ReadFileText(copyData) == dataBefore);
      EXPECT_EQ(NamesIn(disk.path()), (std::set<std::string>{copyName, dataName}));
    }
  }
}

// The header takes its name last. Should that fail once the data file has taken its own (here a
// folder has taken the header's name meanwhile), the data file that stood there before is put
// back, and a name that held none is left empty: no data stands without its header.
TEST_F(SeriesRefusals, AHeaderThatCannotTakeItsNameLeavesTheDataFileAsItWas) {
  for (const Kind& kind : kKinds)
    for (const bool dataBefore : {true, false}) {
      SCOPED_TRACE(std::string(kind.header) + (dataBefore ? ", over a data file" : ""));
      const std::string ext = std::string(".") + kind.data;
      const std::string folder = path(std::string(kind.header) + (dataBefore ? "_over" : ""));
      std::filesystem::create_directories(folder);
      const std::string source = folder + "/s." + kind.header;
      zrtest::WriteFileText(source, dataKeys(kind, "s"));
      zrtest::WriteFileBytes(folder + "/s" + ext, data(kind));
      const std::string copy = folder + "/c." + kind.header, copyData = folder + "/c" + ext;
      if (dataBefore) zrtest::WriteFileText(copyData, "the data before");

      bool blocked = false;
      const std::string message = errorOf<WriteFileError>([&] {
        open(kind, source, false)->SaveAs(copy, [&](int, const float* in, float* out) {
          if (!blocked) {
            std::filesystem::remove(copy);
            std::filesystem::create_directories(copy + "/inside");
            blocked = true;
          }
          std::copy(in, in + 20, out);
        });
      });
      EXPECT_EQ(message, "Failed writing the header: " + copy + ": Is a directory");
      std::set<std::string> names = {std::string("s.") + kind.header, "s" + ext,
                                     std::string("c.") + kind.header};
      if (dataBefore) {
        EXPECT_EQ(zrtest::ReadFileText(copyData), "the data before");
        names.insert("c" + ext);
      }
      EXPECT_EQ(NamesIn(folder), names);
    }
}

}  // namespace
