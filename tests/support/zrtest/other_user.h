// Work done as another user, for the tests of files shared between users: a folder that takes
// no new files while its files may be written, a sticky folder, results another user owns. The
// tests run as root, for whom every folder may be written, so the writer under test runs in a
// child process as "nobody"; where that is not possible (not root), available() is false and
// why() says so, and the test skips with that reason.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace zrtest {

// Runs `work` in a child process and returns the text it returns; a child that ended otherwise
// gives "child failed: <how>".
std::string RunInChild(const std::function<std::string()>& work);

class OtherUser {
 public:
  OtherUser();

  bool available() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  // Runs `work` in a child process as this user and returns the text it returns; a child that
  // could not become the user or ended otherwise gives "child failed: <how>".
  std::string Run(const std::function<std::string()>& work) const;

  // Lets this user reach `folder` (and the folders above it up to the temporary folder): the
  // test folders are made readable by their owner alone.
  static void OpenToAll(const std::filesystem::path& folder);

 private:
  uid_t uid_ = 65534;
  gid_t gid_ = 65534;
  std::string why_;
};

}  // namespace zrtest
