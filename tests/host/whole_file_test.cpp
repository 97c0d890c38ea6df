// A file written whole or not at all: the kit's writer for files the suite writes from start to
// end. The full and read-only folders are small file systems of their own (they need the right
// to mount; elsewhere the cases skip with that reason).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "zr/whole_file.h"
#include "zrtest/limited_folder.h"
#include "zrtest/support.h"

namespace {

namespace fs = std::filesystem;

TEST(WholeFile, ReplacesTheTargetOnlyOnceEveryByteIsWritten) {
  zrtest::TempDir dir("whole_file");
  const std::string target = dir / "result.txt";
  zrtest::WriteFileText(target, "the file before\n");
  ::chmod(target.c_str(), 0640);
  {
    zr::WholeFile file(target);
    ASSERT_TRUE(file.ok()) << file.problem();
    EXPECT_TRUE(file.write("first line\n"));
    std::fprintf(file.stream(), "%s %d\n", "second line", 2);
    // Until the commit the target is the file before, and the new bytes stand under another name.
    EXPECT_EQ(zrtest::ReadFileText(target), "the file before\n");
    EXPECT_EQ(zrtest::NamesIn(dir.path()).size(), 2u);
    ASSERT_TRUE(file.commit()) << file.problem();
    EXPECT_EQ(file.problem(), "");
  }
  EXPECT_EQ(zrtest::ReadFileText(target), "first line\nsecond line 2\n");
  EXPECT_EQ(zrtest::NamesIn(dir.path()), std::set<std::string>{"result.txt"});
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(WholeFile, AFileGivenUpOrNeverCommittedLeavesNothing) {
  zrtest::TempDir dir("whole_file");
  { zr::WholeFile file(dir / "new.txt"); ASSERT_TRUE(file.write("abc")); }
  {
    zrtest::WriteFileText(dir / "kept.txt", "kept\n");
    zr::WholeFile file(dir / "kept.txt");
    ASSERT_TRUE(file.write("replacement"));
    file.discard();
    EXPECT_FALSE(file.commit());
  }
  EXPECT_EQ(zrtest::NamesIn(dir.path()), std::set<std::string>{"kept.txt"});
  EXPECT_EQ(zrtest::ReadFileText(dir / "kept.txt"), "kept\n");
}

TEST(WholeFile, NamesThatAreValidAreWritten) {
  zrtest::TempDir dir("whole_file");
  fs::create_directories(dir.path() / "deep/er/still");
  fs::create_directories(dir.path() / "real");
  fs::create_symlink(dir.path() / "real", dir.path() / "linked");
  zrtest::WriteFileText(dir / "real/linked_file.txt", "old");
  fs::create_symlink(dir.path() / "real/linked_file.txt", dir.path() / "link.txt");
  const zrtest::WorkingFolder working(dir.path());
  struct Case {
    const char* title;
    std::string name, found;
  } cases[] = {
      {"a name without a folder", "plain.txt", "plain.txt"},
      {"a space in the name", "sp ace.txt", "sp ace.txt"},
      {"letters beyond ASCII", "\xC3\xA9t\xC3\xA9_\xE6\x97\xA5.txt", "\xC3\xA9t\xC3\xA9_\xE6\x97\xA5.txt"},
      {"a leading dash", "-dash.txt", "-dash.txt"},
      {"a deep path", "deep/er/still/file.txt", "deep/er/still/file.txt"},
      {"through a linked folder", "linked/through.txt", "real/through.txt"},
      {"the largest name a folder holds", std::string(255, 'n'), std::string(255, 'n')},
      {"a link to a file: the file it names", "link.txt", "real/linked_file.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    zr::WholeFile file(c.name);
    ASSERT_TRUE(file.write(c.title)) << file.problem();
    ASSERT_TRUE(file.commit()) << file.problem();
    EXPECT_EQ(zrtest::ReadFileText(c.found), c.title);
  }
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.txt"));
  EXPECT_EQ(zrtest::NamesIn(dir.path() / "real"), (std::set<std::string>{"linked_file.txt", "through.txt"}));
}

TEST(WholeFile, FailuresNameTheFileAndTheSystemsReason) {
  zrtest::TempDir dir("whole_file");
  fs::create_directories(dir.path() / "folder");
  struct Case {
    const char* title;
    std::string target, reason;
  } cases[] = {
      {"a folder that does not exist", dir / "missing/file.txt", "No such file or directory"},
      {"a folder where the file should be", dir / "folder", "Is a directory"},
      {"an empty name", "", "No such file or directory"},
      {"the always-full device, written in place", "/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    zr::WholeFile file(c.target);
    file.write(std::string(10000, 'x'));
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.reason(), c.reason);
    EXPECT_EQ(file.problem(), c.target + ": " + c.reason);
  }
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_EQ(zr::writeWholeFile("/dev/null", "into nothing"), "");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(zrtest::NamesIn(dir.path()), std::set<std::string>{"folder"});
}

// A write that fails part way must not let the stream read past the caller's bytes: they end
// here right before a page that may not be read, and the device refuses every byte.
TEST(WholeFile, AFailedWriteReadsNothingPastTheCallersBytes) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t bytes = 3 * page - 1000;  // longer than the stream's buffer
  void* mapped = ::mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* base = static_cast<char*>(mapped);
  ASSERT_EQ(::mprotect(base + 3 * page, page, PROT_NONE), 0);
  char* data = base + 3 * page - bytes;
  std::fill(data, data + bytes, 'x');
  {
    zr::WholeFile file("/dev/full");
    ASSERT_TRUE(file.ok()) << file.problem();
    EXPECT_FALSE(file.write(data, bytes));
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.reason(), "No space left on device");
  }
  ::munmap(mapped, 4 * page);
}

TEST(WholeFile, AFullDiskLeavesNoPartAndKeepsTheFileBefore) {
  zrtest::LimitedFolder disk(256 * 1024);
  if (!disk.available()) GTEST_SKIP() << disk.why();
  const std::string before = "the result of an earlier run\n";
  zrtest::WriteFileText(disk / "kept.bin", before);
  disk.Fill(8192);
  const std::string bytes(40000, 'b');
  struct Case {
    const char* title;
    std::string name;
    bool formatted;  // written through the stream by fprintf rather than write()
  } cases[] = {
      {"over a file that was there, by write()", "kept.bin", false},
      {"over a file that was there, by fprintf", "kept.bin", true},
      {"a new file, by write()", "new.bin", false},
      {"a new file, by fprintf", "new.bin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    zr::WholeFile file(disk / c.name);
    ASSERT_TRUE(file.ok()) << file.problem();
    if (c.formatted)
      for (int i = 0; i < 1000; ++i) std::fprintf(file.stream(), "%s\n", bytes.substr(0, 99).c_str());
    else
      file.write(bytes);
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.reason(), "No space left on device");
    EXPECT_EQ(zrtest::NamesIn(disk.path()), std::set<std::string>{"kept.bin"});
    EXPECT_EQ(zrtest::ReadFileText(disk / "kept.bin"), before);
  }
  // What fits is written.
  EXPECT_EQ(zr::writeWholeFile(disk / "small.txt", "fits"), "");
  EXPECT_EQ(zrtest::ReadFileText(disk / "small.txt"), "fits");
}

TEST(WholeFile, AReadOnlyFolderIsRefusedWithItsReason) {
  zrtest::LimitedFolder disk(64 * 1024);
  if (!disk.available()) GTEST_SKIP() << disk.why();
  zrtest::WriteFileText(disk / "kept.txt", "kept\n");
  disk.MakeReadOnly();
  for (const std::string name : {"kept.txt", "new.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(zr::writeWholeFile(disk / name, "new"), disk / name + ": Read-only file system");
  }
  EXPECT_EQ(zrtest::ReadFileText(disk / "kept.txt"), "kept\n");
  EXPECT_EQ(zrtest::NamesIn(disk.path()), std::set<std::string>{"kept.txt"});
}

}  // namespace
