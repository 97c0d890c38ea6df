// A file written whole or not at all: the kit's writer for files the suite writes from start to
// end. The full and read-only folders are small file systems of their own (they need the right
// to mount; elsewhere the cases skip with that reason); folders shared between users are
// written by a child process running as "nobody", and links and files "nobody" leaves in them
// are given that user (the tests run as root; elsewhere they skip).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "zr/whole_file.h"
#include "zrtest/limited_folder.h"
#include "zrtest/other_user.h"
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

ino_t InodeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

struct Owner {
  uid_t uid;
  gid_t gid;
  bool operator==(const Owner&) const = default;
};

Owner OwnerOf(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return {status.st_uid, status.st_gid};
}

// A target with a second name keeps it: both names read the new bytes, as with a plain write.
TEST(WholeFile, ATargetWithASecondNameIsUpdatedInPlace) {
  zrtest::TempDir dir("whole_file");
  zrtest::WriteFileText(dir / "result.txt", "the result before, longer than the new one\n");
  fs::create_hard_link(dir.path() / "result.txt", dir.path() / "second.txt");
  ::chmod((dir / "result.txt").c_str(), 0604);
  const ino_t inode = InodeOf(dir / "result.txt");
  EXPECT_EQ(zr::writeWholeFile(dir / "result.txt", "new\n"), "");
  for (const char* name : {"result.txt", "second.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(zrtest::ReadFileText(dir / name), "new\n");
    EXPECT_EQ(InodeOf(dir / name), inode);
  }
  EXPECT_EQ(fs::hard_link_count(dir.path() / "result.txt"), 2u);
  EXPECT_EQ(fs::status(dir.path() / "result.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_EQ(zrtest::NamesIn(dir.path()), (std::set<std::string>{"result.txt", "second.txt"}));
  // A file given up leaves both names as they were.
  {
    zr::WholeFile file(dir / "second.txt");
    ASSERT_TRUE(file.write("given up"));
  }
  EXPECT_EQ(zrtest::ReadFileText(dir / "result.txt"), "new\n");
  EXPECT_EQ(zrtest::NamesIn(dir.path()), (std::set<std::string>{"result.txt", "second.txt"}));
}

TEST(WholeFile, AFullDiskLeavesATargetWithASecondNameAsItWas) {
  zrtest::LimitedFolder disk(256 * 1024);
  if (!disk.available()) GTEST_SKIP() << disk.why();
  const std::string before = "the result of an earlier run\n";
  zrtest::WriteFileText(disk / "kept.bin", before);
  fs::create_hard_link(disk / "kept.bin", disk / "second.bin");
  disk.Fill(8192);
  EXPECT_EQ(zr::writeWholeFile(disk / "kept.bin", std::string(40000, 'b')),
            disk / "kept.bin" + ": No space left on device");
  EXPECT_EQ(zrtest::ReadFileText(disk / "kept.bin"), before);
  EXPECT_EQ(zrtest::ReadFileText(disk / "second.bin"), before);
  EXPECT_EQ(disk.Names(), (std::set<std::string>{"kept.bin", "second.bin"}));
}

// Root replacing another user's result gives the new file that owner and group, and its mode.
TEST(WholeFile, TheFileReplacedKeepsItsOwnerAndGroup) {
  const zrtest::OtherUser other;
  if (!other.available()) GTEST_SKIP() << other.why();
  zrtest::TempDir dir("whole_file");
  const std::string target = dir / "theirs.txt";
  zrtest::WriteFileText(target, "theirs\n");
  ASSERT_EQ(::chown(target.c_str(), other.uid(), other.gid()), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  EXPECT_EQ(zr::writeWholeFile(target, "replaced by root\n"), "");
  EXPECT_EQ(zrtest::ReadFileText(target), "replaced by root\n");
  EXPECT_EQ(OwnerOf(target), (Owner{other.uid(), other.gid()}));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(zrtest::NamesIn(dir.path()), std::set<std::string>{"theirs.txt"});
}

// A link whose file is not made yet leads to where it points, relative to the link's own folder;
// the file is made there and the link stays.
TEST(WholeFile, ALinkToAFileNotMadeYetMakesTheFileWhereItPoints) {
  zrtest::TempDir dir("whole_file");
  fs::create_directories(dir.path() / "sub");
  fs::create_directories(dir.path() / "results");
  fs::create_symlink("sub/made.txt", dir.path() / "relative.txt");
  fs::create_symlink("../up.txt", dir.path() / "sub/up_link.txt");
  fs::create_symlink(dir.path() / "results/absolute.txt", dir.path() / "absolute.txt");
  fs::create_symlink("hop.txt", dir.path() / "chain.txt");
  fs::create_symlink("results/end.txt", dir.path() / "hop.txt");
  const zrtest::WorkingFolder working(dir.path());
  struct Case {
    const char* title;
    std::string link, made;
  } cases[] = {
      {"a relative link", "relative.txt", "sub/made.txt"},
      {"a relative link read from its own folder", "sub/up_link.txt", "up.txt"},
      {"a relative link through the working folder", dir / "relative.txt", "sub/made.txt"},
      {"an absolute link", "absolute.txt", "results/absolute.txt"},
      {"a link to a link", "chain.txt", "results/end.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove(c.made);
    EXPECT_EQ(zr::writeWholeFile(c.link, c.title), "");
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.made)));
    EXPECT_EQ(zrtest::ReadFileText(c.made), c.title);
  }
  // A link that leads back to itself is refused, and stays.
  fs::create_symlink("loop_b.txt", dir.path() / "loop_a.txt");
  fs::create_symlink("loop_a.txt", dir.path() / "loop_b.txt");
  EXPECT_EQ(zr::writeWholeFile("loop_a.txt", "x"), "loop_a.txt: Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink("loop_a.txt"));
  // A link into a folder that does not exist makes nothing.
  fs::create_symlink("nowhere/x.txt", dir.path() / "dangling.txt");
  EXPECT_EQ(zr::writeWholeFile("dangling.txt", "x"), "dangling.txt: No such file or directory");
  EXPECT_FALSE(fs::exists("nowhere"));
}

// Folders shared between users: a run as "nobody" writes results that root owns and lets be
// written, in a folder that takes no new files from it (root's, 0755) and in a sticky folder
// (1777), where the rename over another's file is refused. The results are updated in place,
// keeping their owner; a new file is refused where the folder refuses it.
TEST(WholeFile, ResultsOthersOwnInSharedFoldersAreUpdatedInPlace) {
  const zrtest::OtherUser other;
  if (!other.available()) GTEST_SKIP() << other.why();
  zrtest::TempDir dir("whole_file");
  zrtest::OtherUser::OpenToAll(dir.path());
  struct Case {
    const char* title;
    const char* folder;
    fs::perms mode;
    bool ownResult;  // the result belongs to the writer
  } cases[] = {
      {"a folder that takes no new files", "closed", fs::perms(0755), false},
      {"a sticky folder, another's result", "sticky", fs::perms(01777), false},
      {"a sticky folder, one's own result", "sticky_own", fs::perms(01777), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const fs::path folder = dir.path() / c.folder;
    fs::create_directories(folder);
    fs::permissions(folder, c.mode);
    const std::string target = (folder / "CCValues.txt").string();
    zrtest::WriteFileText(target, "an earlier run's values, longer than the new ones\n");
    ::chmod(target.c_str(), 0666);
    if (c.ownResult) {
      ASSERT_EQ(::chown(target.c_str(), other.uid(), other.gid()), 0);
    }
    const Owner owner = OwnerOf(target);
    EXPECT_EQ(other.Run([&] { return zr::writeWholeFile(target, "new values\n"); }), "");
    EXPECT_EQ(zrtest::ReadFileText(target), "new values\n");
    EXPECT_EQ(OwnerOf(target), owner);
    EXPECT_EQ(zrtest::NamesIn(folder), std::set<std::string>{"CCValues.txt"});
  }
  const std::string added = dir / "closed/Classes.txt";
  EXPECT_EQ(other.Run([&] { return zr::writeWholeFile(added, "x"); }), added + ": Permission denied");
  EXPECT_FALSE(fs::exists(added));
  // A result the other user may not write stays refused.
  const std::string locked = dir / "closed/locked.txt";
  zrtest::WriteFileText(locked, "locked\n");
  ::chmod(locked.c_str(), 0644);
  EXPECT_EQ(other.Run([&] { return zr::writeWholeFile(locked, "x"); }), locked + ": Permission denied");
  EXPECT_EQ(zrtest::ReadFileText(locked), "locked\n");
}

// Updated in place on a full disk: the bytes are staged elsewhere and room is reserved in the
// target first, so the target stays as it was when they do not fit, and takes them when they do.
TEST(WholeFile, AFullDiskLeavesAResultUpdatedInPlaceAsItWas) {
  const zrtest::OtherUser other;
  if (!other.available()) GTEST_SKIP() << other.why();
  zrtest::LimitedFolder disk(256 * 1024);
  if (!disk.available()) GTEST_SKIP() << disk.why();
  zrtest::OtherUser::OpenToAll(disk.path());
  const std::string target = disk / "obs_run1_OBS.ctc";
  const std::string before(10000, 'o');
  zrtest::WriteFileText(target, before);
  ::chmod(target.c_str(), 0666);
  disk.Fill(8192);
  EXPECT_EQ(other.Run([&] { return zr::writeWholeFile(target, std::string(40000, 'n')); }),
            target + ": No space left on device");
  EXPECT_EQ(zrtest::ReadFileText(target), before);
  const std::string fits(14000, 'f');
  EXPECT_EQ(other.Run([&] { return zr::writeWholeFile(target, fits); }), "");
  EXPECT_EQ(zrtest::ReadFileText(target), fits);
  EXPECT_EQ(disk.Names(), std::set<std::string>{"obs_run1_OBS.ctc"});
}

// Gives a file, folder or link (not what it leads to) to the other user.
void GiveTo(const zrtest::OtherUser& other, const std::string& path) {
  EXPECT_EQ(::lchown(path.c_str(), other.uid(), other.gid()), 0) << path;
}

// A sticky folder that others may write (like /tmp) is where another user can plant a link or a
// file under a result's name. A link there is followed, and a file there written, only when it
// belongs to the user running or to the folder's owner, each link of a chain judged in its own
// folder; otherwise nothing is made or changed where the link points or in that file.
TEST(WholeFile, OtherUsersLinksAndFilesInSharedFoldersAreRefused) {
  const zrtest::OtherUser other;
  if (!other.available()) GTEST_SKIP() << other.why();
  zrtest::TempDir dir("whole_file");
  zrtest::OtherUser::OpenToAll(dir.path());
  const auto folder = [&](const char* name, fs::perms mode, bool theirs) {
    fs::create_directories(dir.path() / name);
    fs::permissions(dir.path() / name, mode);
    if (theirs) GiveTo(other, dir / name);
  };
  folder("shared", fs::perms(01777), false);  // root's, like /tmp
  folder("theirs", fs::perms(01777), true);   // sticky, the other user's
  folder("open", fs::perms(0777), false);     // anyone writes, not sticky
  folder("private", fs::perms(0700), false);  // root's alone
  const std::string secret = dir / "private/secret.txt";
  zrtest::WriteFileText(secret, "root's secret\n");
  ::chmod(secret.c_str(), 0600);
  const auto link = [&](const std::string& to, const std::string& name, bool theirs) {
    fs::create_symlink(to, dir.path() / name);
    if (theirs) GiveTo(other, dir / name);
  };
  const auto file = [&](const std::string& name, bool theirs) {
    zrtest::WriteFileText(dir / name, "planted\n");
    ::chmod((dir / name).c_str(), 0666);
    if (theirs) GiveTo(other, dir / name);
  };
  link(secret, "shared/CCValues.txt", true);
  link(dir / "private/made.txt", "shared/Classes.txt", true);
  file("shared/DistanceMatrix.txt", true);
  link(dir / "private/secret.txt", "shared/hop.txt", true);
  link("../shared/hop.txt", "open/chain.txt", false);
  link(dir / "private/mine.txt", "shared/mine.txt", false);
  link(dir / "private/by_owner.txt", "theirs/owner_link.txt", true);
  link(dir / "private/plain.txt", "open/plain_link.txt", true);
  file("theirs/owners.txt", true);
  link(dir / "open/for_other.txt", "shared/roots_link.txt", false);
  struct Case {
    const char* title;
    std::string name;
    bool asOther;  // written by the other user rather than root
    bool refused;
    std::string lands;  // where the bytes go when written
  } cases[] = {
      {"another's link to root's private file", "shared/CCValues.txt", false, true, ""},
      {"another's link to a file not made yet", "shared/Classes.txt", false, true, ""},
      {"another's file under the result's name", "shared/DistanceMatrix.txt", false, true, ""},
      {"one's own link to another's link in a shared folder", "open/chain.txt", false, true, ""},
      {"one's own link in a shared folder", "shared/mine.txt", false, false, "private/mine.txt"},
      {"the folder owner's link", "theirs/owner_link.txt", false, false, "private/by_owner.txt"},
      {"another's link in a folder that is not sticky", "open/plain_link.txt", false, false,
       "private/plain.txt"},
      {"the folder owner's file", "theirs/owners.txt", false, false, "theirs/owners.txt"},
      {"the other user through the folder owner's link", "shared/roots_link.txt", true, false,
       "open/for_other.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string target = dir / c.name;
    const bool wasLink = fs::is_symlink(target);
    const std::string answer =
        c.asOther ? other.Run([&] { return zr::writeWholeFile(target, "the result\n"); })
                  : zr::writeWholeFile(target, "the result\n");
    EXPECT_EQ(answer, c.refused ? target + ": Permission denied" : "");
    EXPECT_EQ(fs::is_symlink(target), wasLink);
    if (!c.refused) {
      EXPECT_EQ(zrtest::ReadFileText(dir / c.lands), "the result\n");
    }
  }
  // Nothing refused was made or changed, and the files planted keep their owner.
  EXPECT_EQ(zrtest::ReadFileText(secret), "root's secret\n");
  EXPECT_FALSE(fs::exists(dir.path() / "private/made.txt"));
  EXPECT_EQ(zrtest::ReadFileText(dir / "shared/DistanceMatrix.txt"), "planted\n");
  EXPECT_EQ(OwnerOf(dir / "shared/DistanceMatrix.txt"), (Owner{other.uid(), other.gid()}));
  EXPECT_EQ(OwnerOf(dir / "theirs/owners.txt"), (Owner{other.uid(), other.gid()}));
  for (const char* name : {"shared", "theirs", "open", "private"}) {
    SCOPED_TRACE(name);
    for (const std::string& left : zrtest::NamesIn(dir.path() / name))
      EXPECT_EQ(left.find(".part"), std::string::npos) << left;
  }
}

// The host's level of protection for files and FIFOs, as a setting file holds it, never below 1.
TEST(WholeFile, TheProtectionLevelIsTheHostsNeverBelowOne) {
  zrtest::TempDir dir("whole_file");
  struct Case {
    const char* text;  // null: no such file
    int level;
  } cases[] = {{"0\n", 1}, {"1\n", 1}, {"2\n", 2}, {"", 1}, {"level\n", 1}, {nullptr, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    const std::string setting = dir / "protected_regular";
    fs::remove(setting);
    if (c.text) zrtest::WriteFileText(setting, c.text);
    EXPECT_EQ(zr::WholeFile::readProtectionLevel(setting.c_str()), c.level);
  }
  // The writer's own levels are this host's, or 1.
  const auto hosts = [](const char* name) {
    std::ifstream setting(std::string("/proc/sys/fs/") + name);
    int level = 0;
    return setting >> level ? std::max(level, 1) : 1;
  };
  EXPECT_EQ(zr::WholeFile::protection().regular, hosts("protected_regular"));
  EXPECT_EQ(zr::WholeFile::protection().fifos, hosts("protected_fifos"));
}

// A sticky folder that its group may write (1775, as a lab's shared data often is) is shared as
// well where the host protects files or FIFOs at level 2; at level 1 only one that all may write
// is. A FIFO under the result's name is judged as a file is, so the result's bytes never reach
// another user reading it there; one's own is written straight. Root writes; the files, FIFOs
// and links marked theirs are given to the other user.
TEST(WholeFile, FilesAndFifosInSharedFoldersAreJudgedAtTheHostsLevel) {
  const zrtest::OtherUser other;
  if (!other.available()) GTEST_SKIP() << other.why();
  zrtest::TempDir dir("whole_file");
  struct Levels {  // the host's levels again at the end, whatever happens
    zr::WholeFile::Protection host = zr::WholeFile::protection();
    ~Levels() { zr::WholeFile::protection() = host; }
  } levels;
  enum Kind { File, Fifo, Link };
  struct Case {
    const char* title;
    fs::perms folderMode;
    bool folderTheirs;  // the folder belongs to the other user
    Kind kind;
    bool theirs;  // what stands under the result's name belongs to the other user
    int level;
    bool refused;
  } cases[] = {
      {"another's file, group-writable sticky folder, level 2", fs::perms(01775), false, File,
       true, 2, true},
      {"another's file, group-writable sticky folder, level 1", fs::perms(01775), false, File,
       true, 1, false},
      {"one's own file, group-writable sticky folder, level 2", fs::perms(01775), false, File,
       false, 2, false},
      {"another's file, group-writable folder, not sticky, level 2", fs::perms(0775), false,
       File, true, 2, false},
      {"another's FIFO, sticky folder all may write", fs::perms(01777), false, Fifo, true, 1,
       true},
      {"one's own FIFO, sticky folder all may write", fs::perms(01777), false, Fifo, false, 1,
       false},
      {"the folder owner's FIFO", fs::perms(01777), true, Fifo, true, 1, false},
      {"another's FIFO, group-writable sticky folder, level 2", fs::perms(01775), false, Fifo,
       true, 2, true},
      {"another's FIFO, group-writable sticky folder, level 1", fs::perms(01775), false, Fifo,
       true, 1, false},
      {"another's link, group-writable sticky folder, level 2 (links have one level)",
       fs::perms(01775), false, Link, true, 2, false},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const fs::path folder = dir.path() / ("folder" + std::to_string(++row));
    fs::create_directory(folder);
    fs::permissions(folder, c.folderMode);
    if (c.folderTheirs) GiveTo(other, folder.string());
    const std::string target = (folder / "result.txt").string();
    const std::string landed = dir / ("landed" + std::to_string(row) + ".txt");
    int reader = -1;
    if (c.kind == File) {
      zrtest::WriteFileText(target, "planted\n");
      ::chmod(target.c_str(), 0666);
    } else if (c.kind == Fifo) {
      ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
      reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    } else {
      fs::create_symlink(landed, target);
    }
    if (c.theirs) GiveTo(other, target);
    zr::WholeFile::protection() = {c.level, c.level};
    EXPECT_EQ(zr::writeWholeFile(target, "the result\n"),
              c.refused ? target + ": Permission denied" : "");
    const std::string expected = c.refused ? "" : "the result\n";
    if (c.kind == File) {
      EXPECT_EQ(zrtest::ReadFileText(target), c.refused ? "planted\n" : expected);
    } else if (c.kind == Fifo) {
      char received[64] = {};
      const ssize_t got = ::read(reader, received, sizeof received);
      ::close(reader);
      EXPECT_EQ(std::string(received, got > 0 ? static_cast<std::size_t>(got) : 0), expected);
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(target)));
    } else {
      EXPECT_TRUE(fs::is_symlink(target));
      EXPECT_EQ(zrtest::ReadFileText(landed), expected);
    }
    if (c.theirs && c.kind != Link) {
      EXPECT_EQ(OwnerOf(target), (Owner{other.uid(), other.gid()}));
    }
    EXPECT_EQ(zrtest::NamesIn(folder), std::set<std::string>{"result.txt"});
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The mode of the copy staged beside `target` while its bytes are written, or a text that says
// what went wrong; the write is then given up.
std::string StagedMode(const std::string& target) {
  zr::WholeFile file(target);
  if (!file.write(std::string(100000, 's'))) return "not written: " + file.problem();
  std::string modes;
  for (const std::string& name : zrtest::NamesIn(fs::path(target).parent_path()))
    if (name.find(".part") != std::string::npos)
      modes += std::to_string(ModeOf((fs::path(target).parent_path() / name).string())) + " ";
  return modes.empty() ? "nothing staged beside" : modes;
}

// A staged copy is readable by no one the result is not readable by: the copy of an existing
// result is made for its owner alone and takes the result's mode only with its name; a new
// result's is made as a plain open makes it.
TEST(WholeFile, AStagedCopyIsReadableByNoOneTheResultIsNotReadableBy) {
  zrtest::TempDir dir("whole_file");
  const mode_t mask = ::umask(022);
  zrtest::WriteFileText(dir / "private.txt", "private\n");
  ::chmod((dir / "private.txt").c_str(), 0600);
  fs::create_hard_link(dir.path() / "private.txt", dir.path() / "second.txt");
  zrtest::WriteFileText(dir / "group.txt", "group\n");
  ::chmod((dir / "group.txt").c_str(), 0640);
  struct Case {
    const char* title;
    std::string name;
    mode_t staged;
  } cases[] = {
      {"a private result with a second name, updated in place", "private.txt", 0600},
      {"a result replaced by a rename takes its mode", "group.txt", 0640},
      {"a new result, as a plain open makes it", "new.txt", 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(StagedMode(dir / c.name), std::to_string(c.staged) + " ");
  }
  // Another user's result in a sticky folder, updated in place: the result may be written by
  // others but read by its owner alone, and so may the copy the writer stages beside it.
  const zrtest::OtherUser other;
  if (other.available()) {
    zrtest::OtherUser::OpenToAll(dir.path());
    fs::create_directories(dir.path() / "sticky");
    fs::permissions(dir.path() / "sticky", fs::perms(01777));
    const std::string target = dir / "sticky/result.txt";
    zrtest::WriteFileText(target, "root's\n");
    ::chmod(target.c_str(), 0602);
    EXPECT_EQ(other.Run([&] { return StagedMode(target); }), std::to_string(0600) + " ");
    EXPECT_EQ(other.Run([&] { return zr::writeWholeFile(target, "new\n"); }), "");
    EXPECT_EQ(zrtest::ReadFileText(target), "new\n");
    EXPECT_EQ(ModeOf(target), 0602u);
  }
  ::umask(mask);
}

// A folder that takes no new file from the run (root's 0755, written by "nobody") holds a result
// that may be written in place. With no temporary folder to stage in (TMPDIR names none), or
// one that fills up part way, the bytes are held in memory, room is reserved in the result, and
// then they are copied: a full disk leaves the result as it was, and a result whose own disk
// has room is written. On a file system that cannot reserve room (ext2, NFS before 4.2; here
// the writer is told so), the bytes past the result's old end are written and on the disk before
// any old byte is overwritten: a full disk leaves the result as it was, cut back to its old
// length, and a result that needs no more room is written even on a full disk.
TEST(WholeFile, AResultUpdatedInPlaceIsStagedWholeAndKeptAsItWasOnAFullDisk) {
  const zrtest::OtherUser other;
  if (!other.available()) GTEST_SKIP() << other.why();
  zrtest::LimitedFolder disk(256 * 1024);
  zrtest::LimitedFolder temporary(64 * 1024);
  if (!disk.available()) GTEST_SKIP() << disk.why();
  if (!temporary.available()) GTEST_SKIP() << temporary.why();
  zrtest::TempDir roomy("whole_file");
  for (const fs::path& folder : {disk.path(), temporary.path(), roomy.path()})
    zrtest::OtherUser::OpenToAll(folder);
  fs::permissions(temporary.path(), fs::perms(01777));
  fs::permissions(roomy.path(), fs::perms(01777));
  temporary.Fill(8192);
  const std::string target = disk / "obs_run1_OBS.ctc";
  const std::string before(10000, 'o');
  const std::string none = "/nonexistent/folder";
  const std::string full = temporary.path().string();
  struct Case {
    const char* title;
    std::string tmpdir;
    std::uint64_t diskLeft;   // what the result's disk has free before the write
    std::size_t memoryLimit;  // 0: the writer's own
    std::size_t bytes;
    std::string problem;  // after "<target>: "; empty when written
    bool reserves = true;  // whether the result's file system can reserve room
  } cases[] = {
      {"no temporary folder, a full disk", none, 8192, 0, 122880, "No space left on device"},
      {"no temporary folder, room on the disk", none, 200000, 0, 122880, ""},
      {"no temporary folder, more than memory may hold", none, 200000, 65536, 122880,
       "Cannot allocate memory"},
      {"a full temporary folder, room on the disk", full, 200000, 0, 40000, ""},
      {"a full temporary folder, a full disk", full, 8192, 0, 40000, "No space left on device"},
      {"a full temporary folder, more than memory may hold", full, 200000, 16384, 40000,
       "No space left on device (writing its temporary copy in " + full + ")"},
      {"cannot reserve, staged in memory, a full disk", none, 8192, 0, 40000,
       "No space left on device", false},
      {"cannot reserve, staged in memory, room on the disk", none, 200000, 0, 40000, "", false},
      {"cannot reserve, staged in memory, shorter than before, a full disk", none, 0, 0, 6000, "",
       false},
      {"cannot reserve, staged in a temporary folder, a full disk", roomy.path().string(), 8192,
       0, 40000, "No space left on device", false},
      {"cannot reserve, staged in a temporary folder, room on the disk", roomy.path().string(),
       200000, 0, 40000, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove(disk.path() / ".filler");
    zrtest::WriteFileText(target, before);
    ::chmod(target.c_str(), 0666);
    disk.Fill(c.diskLeft);
    const std::string bytes(c.bytes, 'n');
    const std::string answer = other.Run([&] {
      ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
      if (c.memoryLimit) zr::WholeFile::memoryLimit() = c.memoryLimit;
      if (!c.reserves)
        zr::WholeFile::reserve() = [](int, off_t) {
          errno = EOPNOTSUPP;
          return -1;
        };
      return zr::writeWholeFile(target, bytes);
    });
    EXPECT_EQ(answer, c.problem.empty() ? "" : target + ": " + c.problem);
    const std::string after = zrtest::ReadFileText(target);
    EXPECT_TRUE(after == (c.problem.empty() ? bytes : before))
        << "the result holds " << after.size() << " bytes, "
        << std::count(after.begin(), after.end(), 'n') << " of them new";
    EXPECT_EQ(disk.Names(), std::set<std::string>{"obs_run1_OBS.ctc"});
    EXPECT_EQ(temporary.Names(), std::set<std::string>{});
    EXPECT_EQ(zrtest::NamesIn(roomy.path()), std::set<std::string>{});
  }
}

// A user who is neither root nor the one the writer runs as ("nobody"); no such user need exist.
constexpr uid_t kThirdUser = 4242;

// A FIFO another user puts under a new result's name while it is written, in a sticky folder
// that refuses the rename over it: the writer refuses at once ("Permission denied") instead of
// waiting for a reader, and leaves the FIFO and no staged copy. The writer's own user moves the
// FIFO there from a folder all may write, as anyone could; a child that waits is stopped.
TEST(WholeFile, AFifoThatTakesTheResultsNameIsNeverWaitedOn) {
  const zrtest::OtherUser other;
  if (!other.available()) GTEST_SKIP() << other.why();
  zrtest::TempDir dir("whole_file");
  zrtest::OtherUser::OpenToAll(dir.path());
  for (const auto& [name, mode] : {std::pair{"shared", 01777}, std::pair{"stash", 0777}}) {
    fs::create_directory(dir.path() / name);
    fs::permissions(dir.path() / name, fs::perms(mode));
  }
  struct Case {
    const char* title;
    bool reading;  // a reader has the FIFO open
  } cases[] = {{"nobody reading it", false}, {"a reader waiting on it", true}};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string fifo = dir / ("stash/fifo" + std::to_string(++row));
    const std::string target = dir / ("shared/result" + std::to_string(row) + ".txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);  // all may write it, whatever the umask
    ASSERT_EQ(::chown(fifo.c_str(), kThirdUser, kThirdUser), 0);
    const int reader = c.reading ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    const std::string answer = other.Run([&]() -> std::string {
      ::alarm(20);
      zr::WholeFile file(target);
      file.write("the result\n");
      if (::rename(fifo.c_str(), target.c_str()) != 0)
        return std::string("the FIFO was not moved: ") + std::strerror(errno);
      return file.commit() ? "" : file.problem();
    });
    EXPECT_EQ(answer, target + ": Permission denied");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(target)));
    EXPECT_EQ(OwnerOf(target), (Owner{kThirdUser, kThirdUser}));
    if (reader >= 0) {
      char received[64];
      EXPECT_LE(::read(reader, received, sizeof received), 0);
      ::close(reader);
    }
    for (const std::string& left : zrtest::NamesIn(dir.path() / "shared"))
      EXPECT_EQ(left.find(".part"), std::string::npos) << left;
  }
}

// What a child process, its stream `fd` sent to `sink`, gives back: the writer's answer for
// `name`, after which it writes "after\n" on that stream.
std::string WriteThroughOwnStream(const std::string& name, int fd, int sink,
                                  const std::string& bytes) {
  return zrtest::RunInChild([&] {
    ::dup2(sink, fd);
    const std::string problem = zr::writeWholeFile(name, bytes);
    return problem + (::write(fd, "after\n", 6) == 6 ? "" : " (the stream took nothing after)");
  });
}

// What a stream received, in short: its length and how it ends.
std::string Described(const std::string& received) {
  return std::to_string(received.size()) + " bytes, ending \"" +
         received.substr(received.size() - std::min<std::size_t>(received.size(), 12)) + "\"";
}

// The process's own streams, named as the system names them: written as a plain open writes
// them, a pipe or /dev/null straight and a file in place, keeping its inode, so what the process
// writes on the stream afterwards lands in that same file.
TEST(WholeFile, TheProcesssOwnStreamsAreWrittenAsThePlainOpenWritesThem) {
  zrtest::TempDir dir("whole_file");
  const std::string bytes(1000, 'w');
  enum Sink { Pipe, File, Null };
  struct Case {
    const char* name;
    int fd;
  } cases[] = {{"/dev/stdout", 1}, {"/dev/stderr", 2}, {"/dev/fd/1", 1}, {"/proc/self/fd/1", 1}};
  for (const Case& c : cases) {
    for (const Sink sink : {Pipe, File, Null}) {
      SCOPED_TRACE(std::string(c.name) + (sink == Pipe ? " to a pipe" : sink == File ? " to a file" : " to /dev/null"));
      const std::string file = dir / "stream.txt";
      int ends[2] = {-1, -1};
      int into = -1;
      if (sink == Pipe) {
        ASSERT_EQ(::pipe(ends), 0);
        into = ends[1];
      } else if (sink == File) {
        into = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
      } else {
        into = ::open("/dev/null", O_WRONLY);
      }
      ASSERT_GE(into, 0);
      const ino_t inode = sink == File ? InodeOf(file) : 0;
      EXPECT_EQ(WriteThroughOwnStream(c.name, c.fd, into, bytes), "");
      ::close(into);
      if (sink == Pipe) {
        std::string received;
        char piece[4096];
        for (ssize_t got; (got = ::read(ends[0], piece, sizeof piece)) > 0;)
          received.append(piece, static_cast<std::size_t>(got));
        ::close(ends[0]);
        EXPECT_TRUE(received == bytes + "after\n") << Described(received);
      } else if (sink == File) {
        EXPECT_EQ(InodeOf(file), inode);
        const std::string written = zrtest::ReadFileText(file);
        EXPECT_TRUE(written == bytes + "after\n") << Described(written);
        fs::remove(file);
      }
      EXPECT_EQ(zrtest::NamesIn(dir.path()), std::set<std::string>{});
    }
  }
}

// An access ACL (system.posix_acl_access) or default ACL: the owner, one named user, the group,
// the mask and others, each with its rights (read 4, write 2, run 1).
std::string Acl(int owner, uid_t user, int userRights, int group, int others) {
  std::string bytes;
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);  // the version of the format
  const std::uint32_t entries[][3] = {
      {0x01, static_cast<std::uint32_t>(owner), 0xffffffff},  // the owner
      {0x02, static_cast<std::uint32_t>(userRights), user},   // a named user
      {0x04, static_cast<std::uint32_t>(group), 0xffffffff},  // the group
      {0x10, static_cast<std::uint32_t>(userRights | group), 0xffffffff},  // the mask
      {0x20, static_cast<std::uint32_t>(others), 0xffffffff},  // others
  };
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return bytes;
}

std::string AttributeOf(const std::string& path, const char* name) {
  char value[1024];
  const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? std::string("none: ") + std::strerror(errno) : std::string(value, static_cast<std::size_t>(size));
}

int FlagsOf(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  int flags = 0;
  if (descriptor < 0 || ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (descriptor >= 0) ::close(descriptor);
  return flags;
}

bool SetFlags(const std::string& path, int flags) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  const bool set = descriptor >= 0 && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
  if (descriptor >= 0) ::close(descriptor);
  return set;
}

// A result with an extended attribute (a lab's label, an ACL such as lab shares use) or an inode
// flag that a new file would lack keeps it: it is updated in place, as a plain open updates it.
// What every new file in the folder is given (an inherited default ACL, ext4's extents) leaves the
// result to be replaced by the rename, and the new file carries it too.
TEST(WholeFile, AttributesAndFlagsARenameWouldLoseAreKept) {
  zrtest::TempDir dir("whole_file");
  const std::string probe = dir / "probe.txt";
  zrtest::WriteFileText(probe, "");
  if (::setxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0)
    GTEST_SKIP() << "this file system keeps no extended attributes: " << std::strerror(errno);
  fs::remove(probe);
  fs::create_directory(dir.path() / "inherits");
  const std::string inherited = Acl(7, 65534, 7, 5, 5);
  const bool acls = ::setxattr((dir / "inherits").c_str(), "system.posix_acl_default",
                               inherited.data(), inherited.size(), 0) == 0;
  const std::string acl = Acl(6, 65534, 6, 4, 0);
  struct Case {
    const char* title;
    std::string name;
    const char* attribute;  // checked before and after; null: none
    std::string value;      // set on the result; empty: left as the result was made
    int flags;              // set on the result
    bool inPlace;           // kept its inode
  } cases[] = {
      {"a user attribute", "labelled.txt", "user.lab", "session 7", 0, true},
      {"an ACL letting another user write", "shared.txt", "system.posix_acl_access", acl, 0,
       true},
      {"the no-dump flag", "nodump.txt", nullptr, "", FS_NODUMP_FL, true},
      {"nothing a new file lacks", "plain.txt", nullptr, "", 0, false},
      {"the ACL every new file in the folder is given", "inherits/result.txt",
       "system.posix_acl_access", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string target = dir / c.name;
    if (c.attribute && std::string(c.attribute).find("acl") != std::string::npos && !acls) {
      std::printf("skipped row \"%s\": no ACLs here\n", c.title);
      continue;
    }
    zrtest::WriteFileText(target, "the result before\n");
    ::chmod(target.c_str(), 0640);
    if (!c.value.empty()) {
      ASSERT_EQ(::setxattr(target.c_str(), c.attribute, c.value.data(), c.value.size(), 0), 0)
          << std::strerror(errno);
    }
    if (c.flags && !SetFlags(target, FlagsOf(target) | c.flags)) {
      std::printf("skipped row \"%s\": this file system keeps no such flag\n", c.title);
      continue;
    }
    const std::string attribute = c.attribute ? AttributeOf(target, c.attribute) : "";
    const int flags = FlagsOf(target);
    const ino_t inode = InodeOf(target);
    const mode_t mode = ModeOf(target);
    EXPECT_EQ(zr::writeWholeFile(target, "the new result\n"), "");
    EXPECT_EQ(zrtest::ReadFileText(target), "the new result\n");
    EXPECT_EQ(InodeOf(target) == inode, c.inPlace);
    if (c.attribute) {
      EXPECT_EQ(AttributeOf(target, c.attribute), attribute);
    }
    EXPECT_EQ(FlagsOf(target), flags);
    EXPECT_EQ(ModeOf(target), mode);
    for (const std::string& left : zrtest::NamesIn(fs::path(target).parent_path()))
      EXPECT_EQ(left.find(".part"), std::string::npos) << left;
  }
}

// Names a plain open writes though a rename could not replace them: a file mounted on the
// result's name (a container's single-file volume) is written through, and a folder that only
// takes new names (chattr +a) gets a new result whole, under its name alone, and an existing one
// updated in place, leaving no staged copy it would never let go. Needs root's right to mount and
// to set that flag; elsewhere it skips.
TEST(WholeFile, AMountedResultAndAFolderThatOnlyTakesNewNamesAreWritten) {
  zrtest::TempDir dir("whole_file");
  const std::string volume = dir / "volume.txt", mounted = dir / "mounted.txt";
  zrtest::WriteFileText(volume, "the volume before\n");
  zrtest::WriteFileText(mounted, "under the mount\n");
  if (::mount(volume.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot mount a file here: " << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mounted};
  EXPECT_EQ(zr::writeWholeFile(mounted, "through the mount\n"), "");
  EXPECT_EQ(zrtest::ReadFileText(volume), "through the mount\n");
  EXPECT_EQ(zrtest::NamesIn(dir.path()), (std::set<std::string>{"mounted.txt", "volume.txt"}));

  const std::string folder = dir / "appends";
  fs::create_directory(folder);
  zrtest::WriteFileText(folder + "/existing.txt", "the result before, longer than the new\n");
  const ino_t inode = InodeOf(folder + "/existing.txt");
  if (!SetFlags(folder, FlagsOf(folder) | FS_APPEND_FL))
    GTEST_SKIP() << "cannot make a folder that only takes new names: " << std::strerror(errno);
  struct Unflag {
    std::string path;
    ~Unflag() { SetFlags(path, FlagsOf(path) & ~FS_APPEND_FL); }
  } unflag{folder};
  EXPECT_EQ(zr::writeWholeFile(folder + "/new.txt", "a new result\n"), "");
  EXPECT_EQ(zrtest::ReadFileText(folder + "/new.txt"), "a new result\n");
  EXPECT_EQ(zr::writeWholeFile(folder + "/existing.txt", "rewritten\n"), "");
  EXPECT_EQ(zrtest::ReadFileText(folder + "/existing.txt"), "rewritten\n");
  EXPECT_EQ(InodeOf(folder + "/existing.txt"), inode);
  // A result given up leaves nothing: it is never named.
  {
    zr::WholeFile given(folder + "/given_up.txt");
    ASSERT_TRUE(given.write("given up"));
  }
  EXPECT_EQ(zrtest::NamesIn(folder), (std::set<std::string>{"existing.txt", "new.txt"}));
}

// A path the system cannot look at (4096 bytes or more) is refused as a plain open refuses it,
// "File name too long", whatever stands there; one byte under the limit is written.
TEST(WholeFile, ANameTooLongToLookAtIsRefusedWithThatReason) {
  zrtest::TempDir dir("whole_file");
  // Folders deep enough that a name of 100 bytes takes the path past the limit.
  std::string deep = dir.path().string();
  int folder = ::open(deep.c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  while (deep.size() < 3999) {
    const std::string step(std::min<std::size_t>(200, 3999 - deep.size()), 'd');
    ASSERT_EQ(::mkdirat(folder, step.c_str(), 0755), 0) << std::strerror(errno);
    const int next = ::openat(folder, step.c_str(), O_PATH | O_DIRECTORY);
    ::close(folder);
    folder = next;
    ASSERT_GE(folder, 0);
    deep += "/" + step;
  }
  const auto make = [&](const std::string& name, const std::string& text) {
    const int file = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0604);
    EXPECT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(file);
  };
  const auto read = [&](const std::string& name) {
    std::string text(64, '\0');
    const int file = ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK);
    const ssize_t got = file >= 0 ? ::read(file, text.data(), text.size()) : -1;
    if (file >= 0) ::close(file);
    return text.substr(0, got > 0 ? static_cast<std::size_t>(got) : 0);
  };
  const std::string name(100, 'f');
  const std::string theirs = name.substr(0, 96) + ".txt", second = name.substr(0, 95) + "2.txt";
  const std::string link = name.substr(0, 95) + "l.txt", fifo = name.substr(0, 95) + "p.txt";
  const std::string longest = std::string(4095 - deep.size() - 1, 'o');  // one byte under the limit
  // What stands in the deepest folder goes by its name there: the folders above can be removed
  // by their paths, it cannot.
  struct Clear {
    int folder;
    std::vector<std::string> names;
    ~Clear() {
      for (const std::string& name : names) ::unlinkat(folder, name.c_str(), 0);
      ::close(folder);
    }
  } clear{folder, {theirs, second, "kept.txt", link, fifo, longest}};
  make(theirs, "theirs\n");
  ASSERT_EQ(::fchownat(folder, theirs.c_str(), kThirdUser, kThirdUser, 0), 0);
  make("kept.txt", "kept\n");
  ASSERT_EQ(::linkat(folder, "kept.txt", folder, second.c_str(), 0), 0);
  ASSERT_EQ(::symlinkat("kept.txt", folder, link.c_str()), 0);
  ASSERT_EQ(::mkfifoat(folder, fifo.c_str(), 0666), 0);
  for (const std::string& entry : {theirs, second, link, fifo, name.substr(0, 96) + ".new"}) {
    SCOPED_TRACE(entry.substr(95));
    const std::string target = deep + "/" + entry;
    ASSERT_GE(target.size(), 4100u);
    EXPECT_EQ(zr::writeWholeFile(target, "the result\n"), target + ": File name too long");
  }
  struct stat status {};
  ASSERT_EQ(::fstatat(folder, theirs.c_str(), &status, 0), 0);
  EXPECT_EQ(status.st_uid, kThirdUser);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  EXPECT_EQ(read(theirs), "theirs\n");
  EXPECT_EQ(read("kept.txt"), "kept\n");
  ASSERT_EQ(::fstatat(folder, "kept.txt", &status, 0), 0);
  EXPECT_EQ(status.st_nlink, 2u);
  ASSERT_EQ(::fstatat(folder, link.c_str(), &status, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(::fstatat(folder, fifo.c_str(), &status, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(zr::writeWholeFile(deep + "/" + longest, "the result\n"), "");
  EXPECT_EQ(read(longest), "the result\n");
}

// A disk with room for a result's new bytes but not for a second copy of them beside it: the
// result is updated in place, staged in the temporary folder or, where there is none, in memory,
// so it is written as a plain open writes it. A rewrite that does not fit still leaves the result
// as it was and nothing beside it, and a new result that does not fit is still refused.
TEST(WholeFile, AResultTheDiskHasRoomForButNotTwiceIsUpdatedInPlace) {
  zrtest::LimitedFolder disk(1024 * 1024);
  if (!disk.available()) GTEST_SKIP() << disk.why();
  const char* tmpdir = std::getenv("TMPDIR");
  struct Restore {
    std::string tmpdir;
    bool had;
    ~Restore() { had ? ::setenv("TMPDIR", tmpdir.c_str(), 1) : ::unsetenv("TMPDIR"); }
  } restore{tmpdir ? tmpdir : "", tmpdir != nullptr};
  const std::string target = disk / "recording_ICA.ctc";
  const std::string before(700 * 1024, 'o');
  struct Case {
    const char* title;
    std::string name;
    std::size_t bytes;
    const char* temporary;  // TMPDIR; null: as it was
    std::string problem;    // after "<target>: "; empty when written
  } cases[] = {
      {"as many new bytes, staged in the temporary folder", "recording_ICA.ctc", 700 * 1024,
       nullptr, ""},
      {"as many new bytes, staged in memory", "recording_ICA.ctc", 700 * 1024,
       "/nonexistent/folder", ""},
      {"more than the disk holds", "recording_ICA.ctc", 1100 * 1024, nullptr,
       "No space left on device"},
      {"a new result that does not fit", "new.ctc", 400 * 1024, nullptr,
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove(disk.path() / ".filler");
    zrtest::WriteFileText(target, before);
    const ino_t inode = InodeOf(target);
    disk.Fill(324 * 1024);
    restore.had ? ::setenv("TMPDIR", restore.tmpdir.c_str(), 1) : ::unsetenv("TMPDIR");
    if (c.temporary) ::setenv("TMPDIR", c.temporary, 1);
    const std::string bytes(c.bytes, 'n');
    const std::string name = disk / c.name;
    EXPECT_EQ(zr::writeWholeFile(name, bytes), c.problem.empty() ? "" : name + ": " + c.problem);
    const std::string after = zrtest::ReadFileText(target);
    const bool rewritten = c.problem.empty() && c.name == "recording_ICA.ctc";
    EXPECT_TRUE(after == (rewritten ? bytes : before))
        << "the result holds " << after.size() << " bytes, "
        << std::count(after.begin(), after.end(), 'n') << " of them new";
    EXPECT_EQ(InodeOf(target), inode);
    EXPECT_EQ(disk.Names(), std::set<std::string>{"recording_ICA.ctc"});
  }
}

// Files placed together (a series' header and data) each reserve, before either is committed,
// the room an update in place takes: on a disk with room for one of them, the second is refused
// while the first is still as it was, so a full disk never leaves one placed and the other not.
TEST(WholeFile, FilesPlacedTogetherHaveTheirRoomBeforeEitherIsPlaced) {
  zrtest::LimitedFolder disk(1024 * 1024);
  if (!disk.available()) GTEST_SKIP() << disk.why();
  const std::string header = disk / "run.fmr", data = disk / "run.stc";
  const std::string headerBefore(4096, 'h'), dataBefore(4096, 'd');
  struct Case {
    const char* title;
    std::uint64_t free;  // bytes left free once the files before stand there
    bool headerRoom, dataRoom;
  } cases[] = {
      // The header's copy fits beside it; the data's then does not, and the data is updated
      // in place, in the 49 pages it grows by.
      {"room for both, the data updated in place", 74 * 4096, true, true},
      {"room for the header alone", 150 * 1024, true, false},
      {"room for neither", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove(disk.path() / ".filler");
    zrtest::WriteFileText(header, headerBefore);
    zrtest::WriteFileText(data, dataBefore);
    disk.Fill(c.free);
    const std::string newHeader(100 * 1024, 'H'), newData(200 * 1024, 'D');
    zr::WholeFile headerFile(header), dataFile(data);
    ASSERT_TRUE(headerFile.write(newHeader));
    ASSERT_TRUE(dataFile.write(newData));
    EXPECT_EQ(headerFile.makeRoom(), c.headerRoom);
    EXPECT_EQ(headerFile.reason(), c.headerRoom ? "" : "No space left on device");
    if (c.headerRoom) {
      EXPECT_EQ(dataFile.makeRoom(), c.dataRoom);
      EXPECT_EQ(dataFile.reason(), c.dataRoom ? "" : "No space left on device");
    }
    // Nothing is placed by making room.
    EXPECT_TRUE(zrtest::ReadFileText(header) == headerBefore);
    EXPECT_TRUE(zrtest::ReadFileText(data) == dataBefore);
    if (c.headerRoom && c.dataRoom) {
      EXPECT_TRUE(dataFile.commit()) << dataFile.problem();
      EXPECT_TRUE(headerFile.commit()) << headerFile.problem();
      EXPECT_TRUE(zrtest::ReadFileText(header) == newHeader);
      EXPECT_TRUE(zrtest::ReadFileText(data) == newData);
    }
    headerFile.discard();
    dataFile.discard();
    EXPECT_EQ(disk.Names(), (std::set<std::string>{"run.fmr", "run.stc"}));
  }
  // A file that takes its name by a rename holds its bytes already.
  fs::remove(disk.path() / ".filler");
  zr::WholeFile fresh(disk / "new.txt");
  ASSERT_TRUE(fresh.write("new"));
  EXPECT_TRUE(fresh.makeRoom());
  EXPECT_TRUE(fresh.commit());
  EXPECT_EQ(zrtest::ReadFileText(disk / "new.txt"), "new");
}

}  // namespace
