/*
 * Makes a temporary folder and tries to mount a tmpfs of the given byte size on it, so tests can
 * run against a nearly full or read-only file system. If mounting fails, the folder stays an
 * ordinary temporary folder and why_ records the reason. LeaveFree either fills the space down to
 * a byte count with a hidden .filler file or remounts read-only, and NamesIn hides that filler.
 */
#include "zrtest/limited_folder.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zrtest {

LimitedFolder::LimitedFolder(std::uint64_t bytes) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zrlimited-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  dir_ = pattern;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("zrtest", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
    mounted_ = true;
  else
    why_ = "a small file system cannot be mounted here (" + std::string(std::strerror(errno)) +
           "): the test needs the right to mount, as root has";
}

LimitedFolder::~LimitedFolder() {
  // MNT_DETACH unmounts even while files are still open; errors from removal are ignored.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::uint64_t LimitedFolder::Free() const {
  struct statvfs status {};
  if (::statvfs(dir_.c_str(), &status) != 0) return 0;
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

void LimitedFolder::Fill(std::uint64_t leave) {
  std::FILE* filler = std::fopen((dir_ / ".filler").c_str(), "ab");
  if (!filler) throw std::runtime_error("cannot create the filler file");
  const std::vector<char> page(4096, 0);
  // Free() is read again on each pass, so the last write stops at leave: free 5000 and leave 1000
  // gives a step of 4000. The flush lets statvfs see the bytes, and a short write ends the loop.
  while (Free() > leave) {
    const std::uint64_t step = std::min<std::uint64_t>(page.size(), Free() - leave);
    if (std::fwrite(page.data(), 1, step, filler) != step || std::fflush(filler) != 0) break;
  }
  std::fclose(filler);
}

void LimitedFolder::MakeReadOnly() {
  if (!mounted_) return;
  if (::mount("zrtest", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
              nullptr) != 0)
    throw std::runtime_error("cannot remount the folder read-only: " +
                             std::string(std::strerror(errno)));
}

void LimitedFolder::LeaveFree(std::int64_t bytes) {
  // A negative count means no writable space at all; this does nothing when nothing was mounted.
  if (bytes < 0)
    MakeReadOnly();
  else
    Fill(static_cast<std::uint64_t>(bytes));
}

std::set<std::string> NamesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename() != ".filler") names.insert(entry.path().filename().string());
  return names;
}

}  // namespace zrtest
