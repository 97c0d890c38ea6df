// A folder on a file system of its own, small enough to fill or made read-only, for the tests
// of what a writer does when the disk is full or the folder may not be written. It needs the
// right to mount (root); where that is refused, available() is false and why() says so, and
// the test skips with that reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace zrtest {

// The names in a folder, but for the filler that keeps a full one full.
std::set<std::string> NamesIn(const std::filesystem::path& folder);

class LimitedFolder {
 public:
  // A file system of `bytes` (rounded up to whole pages) mounted on a fresh temporary folder.
  explicit LimitedFolder(std::uint64_t bytes);
  ~LimitedFolder();
  LimitedFolder(const LimitedFolder&) = delete;
  LimitedFolder& operator=(const LimitedFolder&) = delete;

  bool available() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return dir_; }
  std::string operator/(const std::string& name) const { return (dir_ / name).string(); }

  // What may still be written, in bytes.
  std::uint64_t Free() const;
  // Writes a hidden filler file so that `leave` bytes (rounded down to whole pages) stay free.
  void Fill(std::uint64_t leave);
  // From now on nothing below it may be written ("Read-only file system").
  void MakeReadOnly();
  // Fill(bytes), or MakeReadOnly() for a negative count: the two refusals a table of cases
  // names in one column.
  void LeaveFree(std::int64_t bytes);
  // The names in the folder, but the filler's: what the writers under test left there.
  std::set<std::string> Names() const { return NamesIn(dir_); }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace zrtest
