// The library's writers of whole files on a full disk and in a read-only folder: no part of the
// file is left under its name, a file that was there keeps its bytes, a mapped data set stays
// on its own file, and the failure names the file and the system's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "emegfiles/ccd.h"
#include "emegfiles/ctc.h"
#include "emegfiles/ctc_data_set.h"
#include "emegfiles/cvx.h"
#include "emegfiles/tfd.h"
#include "fixtures.h"
#include "zrtest/limited_folder.h"

using namespace emegtest;

namespace {

// One writer of the library, on a source written by the test into an ordinary folder; each file
// is tens of kilobytes, far above what the full disk has left. It gives the write's result and,
// when `problem` is given, sets the reason.
struct Writer {
  const char* name;
  std::function<bool(const std::string& target, std::string* problem)> write;
};

class Sources {
 public:
  Sources() {
    WriteFileBytes(ctc_, CtcIndexed(1, 4, 4096).File());
    CcdFixture ccd;
    ccd.channels = 64;
    WriteFileBytes(ccd_, ccd.File());
    tfd_.dimA = 16;
    tfd_.dimC = 64;
    WriteFileBytes(tfdPath_, tfd_.File());
    CvxFixture cvx;
    cvx.channelList.assign(64, 1);
    WriteFileBytes(cvx_, cvx.File());
  }

  // With `problem` null the writers are called as every caller did before there was one.
  std::vector<Writer> Writers() const {
    return {
        {"CTC from memory", [this](const std::string& target,
                                   std::string* problem) { return WriteCtc(target, 0, problem); }},
        {"CTC from a file view",
         [this](const std::string& target, std::string* problem) {
           return WriteCtc(target, 1, problem);
         }},
        {"CCD",
         [this](const std::string& target, std::string* problem) {
           CCDHeader* header = nullptr;
           CCDChannel** channels = nullptr;
           CCDTransformation** transformations = nullptr;
           EXPECT_TRUE(ReadCCD(ccd_.c_str(), header, channels, transformations));
           const bool written =
               problem ? WriteCCD(target.c_str(), header, channels, transformations,
                                  header->NrOfChannels, header->NrOfTransformations, problem)
                       : WriteCCD(target.c_str(), header, channels, transformations,
                                  header->NrOfChannels, header->NrOfTransformations);
           for (int i = 0; i < header->NrOfChannels; ++i) delete channels[i];
           for (int j = 0; j < header->NrOfTransformations; ++j) delete transformations[j];
           delete[] channels;
           delete[] transformations;
           delete header;
           return written;
         }},
        {"TFD copied",
         [this](const std::string& target, std::string* problem) {
           TFDStruct* tfd = ReadTFD(tfdPath_.c_str());
           EXPECT_NE(tfd, nullptr);
           const bool written = (problem ? WriteTFD(tfd, target.c_str(), problem)
                                         : WriteTFD(tfd, target.c_str())) == 1;
           // A failed copy leaves the data set on its own file.
           if (!written) {
             EXPECT_STREQ(tfd->Tensors[0].PartA->FileName, tfdPath_.c_str());
           }
           FreeTFD(&tfd, 0);
           return written;
         }},
        {"TFD created",
         [this](const std::string& target, std::string* problem) {
           const TfdFixture& f = tfd_;
           const auto create = [&](auto... more) {
             return CreateTFD(target.c_str(), f.name1.c_str(), f.name2.c_str(),
                              unsigned(f.channelList.size()), f.channelList.data(), f.dimA,
                              unsigned(f.frequencies.size()), f.frequencies.data(), f.dimC,
                              f.values[0], f.values[1], f.values[2], unsigned(f.extras.size()),
                              f.extras.data(), more...);
           };
           TFDStruct* tfd = problem ? create(problem) : create();
           const bool written = tfd != nullptr;
           FreeTFD(&tfd, 0);
           return written;
         }},
        {"CVX",
         [this](const std::string& target, std::string* problem) {
           CVXStruct* cvx = ReadCVX(cvx_.c_str());
           EXPECT_NE(cvx, nullptr);
           const bool written = (problem ? WriteCVX(cvx, target.c_str(), problem)
                                         : WriteCVX(cvx, target.c_str())) == 1;
           FreeCVX(&cvx);
           return written;
         }},
    };
  }

 private:
  bool WriteCtc(const std::string& target, unsigned mode, std::string* problem) const {
    CTCStruct ctc{};
    EXPECT_EQ(ReadEntireCTC(&ctc, ctc_.c_str(), mode), 1);
    const bool written = (problem ? WriteEntireCTC(&ctc, target.c_str(), 0, problem)
                                  : WriteEntireCTC(&ctc, target.c_str(), 0)) == 1;
    // A failed write leaves a mapped data set on its own file.
    if (!written && mode == 1) {
      EXPECT_STREQ(ctc.DataView->FileName, ctc_.c_str());
    }
    FreeCTCMemory(&ctc);
    return written;
  }

  TempDir dir_;
  std::string ctc_ = dir_.Path("in.ctc"), ccd_ = dir_.Path("in.ccd"),
              tfdPath_ = dir_.Path("in.tfd"), cvx_ = dir_.Path("in.cvx");
  TfdFixture tfd_;
};

const std::string kEarlier = "the result of an earlier run\n";

void KeptAsItWas(const std::string& path) {
  const std::string now = ReadFileText(path);
  EXPECT_TRUE(now == kEarlier) << path << " now holds " << now.size() << " bytes";
}

TEST(EmegFilesWholeFiles, AFullDiskLeavesNoPartAndKeepsTheFileThatWasThere) {
  zrtest::LimitedFolder disk(512 * 1024);
  if (!disk.available()) GTEST_SKIP() << disk.why();
  WriteFileText(disk / "kept.out", kEarlier);
  disk.Fill(8192);
  const Sources sources;
  for (const Writer& w : sources.Writers()) {
    SCOPED_TRACE(w.name);
    for (const std::string name : {"kept.out", "new.out"}) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(w.write(disk / name, nullptr));
      EXPECT_EQ(zrtest::NamesIn(disk.path()), std::set<std::string>{"kept.out"});
      KeptAsItWas(disk / "kept.out");
    }
  }
  // Room again: every writer writes its whole file.
  std::filesystem::remove(disk / ".filler");
  for (const Writer& w : sources.Writers()) {
    SCOPED_TRACE(w.name);
    EXPECT_TRUE(w.write(disk / "kept.out", nullptr));
    EXPECT_GT(std::filesystem::file_size(disk / "kept.out"), 8192u);
    EXPECT_EQ(zrtest::NamesIn(disk.path()), std::set<std::string>{"kept.out"});
  }
}

TEST(EmegFilesWholeFiles, AFailureNamesTheFileAndTheSystemsReason) {
  zrtest::LimitedFolder full(512 * 1024), readOnly(64 * 1024);
  if (!full.available()) GTEST_SKIP() << full.why();
  full.Fill(8192);
  WriteFileText(readOnly / "kept.out", kEarlier);
  readOnly.MakeReadOnly();
  const Sources sources;
  for (const Writer& w : sources.Writers()) {
    SCOPED_TRACE(w.name);
    const struct {
      std::string target, problem;
    } cases[] = {
        {full / "new.out", full / "new.out: No space left on device"},
        {readOnly / "new.out", readOnly / "new.out: Read-only file system"},
        {readOnly / "kept.out", readOnly / "kept.out: Read-only file system"},
        {full / "no folder/new.out", full / "no folder/new.out: No such file or directory"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.target);
      std::string problem;
      EXPECT_FALSE(w.write(c.target, &problem));
      EXPECT_EQ(problem, c.problem);
    }
    EXPECT_EQ(zrtest::NamesIn(full.path()), std::set<std::string>{});
    EXPECT_EQ(zrtest::NamesIn(readOnly.path()), std::set<std::string>{"kept.out"});
    KeptAsItWas(readOnly / "kept.out");
  }
  // A data set refused before any file is touched has no system reason to give.
  CTCStruct empty{};
  std::string problem;
  EXPECT_EQ(WriteEntireCTC(&empty, (full / "empty.ctc").c_str(), 0, &problem), 0);
  EXPECT_EQ(problem, "");
  // The owning data set keeps the reason of its last write.
  TempDir dir;
  WriteFileBytes(dir.Path("in.ctc"), CtcIndexed(2, 3, 2000).File());
  CTCDataSet data;
  ASSERT_TRUE(data.Read(dir.Path("in.ctc")));
  EXPECT_FALSE(data.Write(full / "out.ctc"));
  EXPECT_EQ(data.problem(), full / "out.ctc: No space left on device");
  EXPECT_TRUE(data.Write(dir.Path("out.ctc")));
  EXPECT_EQ(data.problem(), "");
}

// The data set names its file in 511 characters and a NUL: a longer path is refused with that
// reason, the longest that fits is read.
TEST(EmegFilesWholeFiles, APathLongerThanADataSetHoldsIsRefusedWithItsReason) {
  TempDir dir;
  std::string folder = dir.Path("");
  while (folder.size() < 480) {
    folder += std::string(std::min<size_t>(200, 480 - folder.size()), 'd') + "/";
    std::filesystem::create_directory(folder);
  }
  const Bytes file = CtcIndexed(1, 2, 3).File();
  for (const size_t length : {size_t(511), size_t(512), size_t(600)}) {
    SCOPED_TRACE(length);
    std::string path = folder;
    while (path.size() + 4 < length) {
      const size_t room = length - 4 - path.size();
      path += room > 201 ? std::string(200, 'p') + "/" : std::string(room, 'f');
      if (path.back() == '/') std::filesystem::create_directory(path);
    }
    path += ".ctc";
    ASSERT_EQ(path.size(), length);
    WriteFileBytes(path, file);
    CTCDataSet data;
    const bool fits = length <= 511;
    EXPECT_EQ(data.Read(path), fits);
    EXPECT_EQ(data.Open(path), fits);
    const std::string reason =
        fits ? ""
             : "its path is " + std::to_string(length) +
                   " characters long, longer than the 511 characters a CTC data set holds";
    EXPECT_EQ(data.problem(), reason);
    EXPECT_EQ(CTCPathProblem(path.c_str()), reason);
    EXPECT_EQ(ReadFileBytes(path), file);
  }
}

}  // namespace
