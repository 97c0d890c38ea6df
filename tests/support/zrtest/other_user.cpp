/*
 * Runs test work in a forked child, optionally after switching it to the "nobody" account, and
 * hands the child's returned text back through a pipe. The constructor decides availability, Run
 * wraps RunInChild with the identity switch, and OpenToAll opens the folders above a test folder
 * so that account can reach it.
 */
#include "zrtest/other_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace zrtest {

OtherUser::OtherUser() {
  // Without root nothing else is set, so why_ is non-empty and available() is false; if "nobody"
  // is not found, the ids keep the class's defaults.
  if (::geteuid() != 0) {
    why_ = "the tests do not run as root, so they cannot act as another user";
    return;
  }
  if (const passwd* nobody = ::getpwnam("nobody")) {
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
  }
}

std::string RunInChild(const std::function<std::string()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) return std::string("child failed: no pipe: ") + std::strerror(errno);
  // Flushes every stdio buffer so that text still buffered is not written a second time by the
  // child's copy of it.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::string("child failed: no fork: ") + std::strerror(errno);
  if (child == 0) {
    ::close(channel[0]);
    const std::string answer = work();
    // A write may take only part of the text, so the loop resumes at the first byte not yet sent
    // and stops on an error.
    for (std::size_t done = 0; done < answer.size();) {
      const ssize_t wrote = ::write(channel[1], answer.data() + done, answer.size() - done);
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
    // No exit handlers: they belong to the parent (the leak check, the test framework).
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string answer;
  char buffer[4096];
  // The parent has closed its write end, so read returns 0 once the child exits and closes its
  // own.
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(got));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child always calls _exit(0), so this branch is taken only when it ends abnormally, such as
  // by a signal; the raw wait status is reported.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed: status " + std::to_string(status);
  return answer;
}

std::string OtherUser::Run(const std::function<std::string()>& work) const {
  return RunInChild([&]() -> std::string {
    // Groups go first, while the process is still root: after setuid it can no longer change its
    // supplementary groups or its group.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)
      return std::string("child failed: cannot become the other user: ") + std::strerror(errno);
    return work();
  });
}

void OtherUser::OpenToAll(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::path top = fs::temp_directory_path();
  // Adds search permission only, not read, walking upward and stopping before the temporary folder
  // itself or the root; for <tmp>/zrtest-abc/sub, both sub and zrtest-abc change.
  for (fs::path at = folder; !at.empty() && at != top && at != at.root_path(); at = at.parent_path())
    fs::permissions(at, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
}

}  // namespace zrtest
