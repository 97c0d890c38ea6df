// A result an earlier run left under a name, kept while the host saves a new one there.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "zr/whole_file.h"

namespace gcm {

// A file an earlier run left under a result's name, moved to a hidden name in its folder while
// the host saves the new one: the name is free, so a save that writes nothing cannot pass the
// earlier file off as this run's, and a rename needs no room, so even a full folder keeps the
// earlier file until the new one stands. It takes its name back when the save fails (over
// whatever a failed save may have left there) and goes once the save succeeded. A folder that
// refuses the rename (read-only, not ours to change) leaves it where it is; the host's save
// then counts only if it changed the file.
class EarlierFile {
 public:
  explicit EarlierFile(std::string path) : path_(std::move(path)) {
    struct stat status {};
    // A folder under the name is no earlier result and is left to the save to refuse.
    if (::lstat(path_.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return;
    const std::filesystem::path target(path_);
    // Within the 255 bytes of a name whatever the result's length.
    const std::string stem = "." + target.filename().string().substr(0, 200) + ".";
    static std::atomic<unsigned> counter{0};
    std::string hidden;
    do {
      hidden = (target.parent_path() /
                (stem + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".earlier"))
                   .string();
    } while (::lstat(hidden.c_str(), &status) == 0);
    if (std::rename(path_.c_str(), hidden.c_str()) == 0) {
      aside_ = hidden;
    } else {
      standing_ = true;
      identity(before_);
    }
  }
  ~EarlierFile() { putBack(); }
  EarlierFile(const EarlierFile&) = delete;
  EarlierFile& operator=(const EarlierFile&) = delete;

  // True when the earlier file could not be moved aside and is still as it was.
  bool unchanged() const {
    struct stat now {};
    return standing_ && identity(now) && now.st_dev == before_.st_dev &&
           now.st_ino == before_.st_ino && now.st_size == before_.st_size &&
           now.st_mtim.tv_sec == before_.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == before_.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == before_.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == before_.st_ctim.tv_nsec;
  }

  // Gives the earlier file its name again: "" when done or nothing was moved, else where it
  // stays and the system's reason.
  std::string putBack() {
    if (aside_.empty()) return {};
    std::string problem;
    if (std::rename(aside_.c_str(), path_.c_str()) != 0)
      problem = "'" + aside_ + "': " + zr::systemReason(errno);
    aside_.clear();
    return problem;
  }

  // The new file stands: the earlier one is no longer needed.
  void drop() {
    if (!aside_.empty()) ::unlink(aside_.c_str());
    aside_.clear();
  }

 private:
  // The file the name leads to (through a link), or the name itself where that leads nowhere.
  bool identity(struct stat& status) const {
    return ::stat(path_.c_str(), &status) == 0 || ::lstat(path_.c_str(), &status) == 0;
  }

  std::string path_;
  std::string aside_;
  bool standing_ = false;
  struct stat before_ {};
};

}  // namespace gcm
