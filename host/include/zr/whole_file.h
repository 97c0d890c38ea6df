// A file the suite writes from start to end, left whole or not at all.
//
// The bytes go to a temporary file in the target's folder, which replaces the target by a
// rename once every byte is written, flushed and closed. A write that fails removes the
// temporary: no part is left under the target's name, and a file that stood there before
// stays as it was. The failure keeps the system's reason in words ("No space left on device",
// "Read-only file system") for the message that names the file.
//
// A target that exists and is no regular file (a device such as /dev/null, a pipe) is written
// in place: there is no file to put beside it. A link is followed: the file it names is
// replaced, the link stays.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace zr {

// The system's words for an error number: "No space left on device".
inline std::string systemReason(int error) { return std::strerror(error); }

class WholeFile {
 public:
  // Opens the temporary beside `target`; ok() tells whether that worked.
  explicit WholeFile(std::string target) : target_(std::move(target)) { open(); }
  ~WholeFile() { discard(); }
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // The stream to write to (fwrite, fprintf, fputs); null when the file could not be made.
  // A failure of the writes made on it is found by commit().
  std::FILE* stream() const { return stream_; }

  // Writes bytes; false after the first failure, whose reason is kept.
  bool write(const void* data, std::size_t bytes) {
    if (!stream_ || error_) return false;
    if (bytes == 0 || std::fwrite(data, 1, bytes, stream_) == bytes) return true;
    error_ = errnoOr(EIO);
    return false;
  }
  bool write(std::string_view text) { return write(text.data(), text.size()); }

  // Flushes, closes and renames the temporary over the target. False when anything on the way
  // failed: the temporary is then removed and the target left as it was.
  bool commit() {
    if (!stream_) {
      if (!error_) error_ = EBADF;
      return false;
    }
    // The stream's own writes record their error number here, so a failed fprintf keeps its
    // reason even though the call itself returns none.
    if (!error_ && std::fflush(stream_) != 0) error_ = errnoOr(EIO);
    if (!error_ && cookie_.error) error_ = cookie_.error;
    if (!error_ && std::ferror(stream_)) error_ = EIO;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!error_ && !closed) error_ = cookie_.error ? cookie_.error : errnoOr(EIO);
    if (!error_ && !inPlace_ && ::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0)
      error_ = errnoOr(EIO);
    if (error_) {
      removeTemporary();
      closeFolder();
      return false;
    }
    temporary_.clear();
    closeFolder();
    return true;
  }

  // Gives the file up: the temporary goes, the target stays as it was.
  void discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    removeTemporary();
    closeFolder();
  }

  bool ok() const { return stream_ && !error_; }
  const std::string& target() const { return target_; }
  // The system's words for the first failure ("No space left on device"); empty while none.
  std::string reason() const { return error_ ? systemReason(error_) : std::string(); }
  // "<target>: <reason>"; empty while none.
  std::string problem() const { return error_ ? target_ + ": " + reason() : std::string(); }

 private:
  // The descriptor behind the stream: its writes keep the first error number they meet.
  struct Cookie {
    int descriptor = -1;
    int error = 0;
  };

  static int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

  static ssize_t cookieWrite(void* opaque, const char* data, std::size_t bytes) {
    auto* cookie = static_cast<Cookie*>(opaque);
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t wrote = ::write(cookie->descriptor, data + done, bytes - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        if (!cookie->error) cookie->error = wrote < 0 ? errnoOr(EIO) : ENOSPC;
        errno = cookie->error;
        // Never below 0: stdio takes the answer as a count of bytes written, and a negative
        // one would send it past the end of the caller's buffer.
        return static_cast<ssize_t>(done);
      }
      done += static_cast<std::size_t>(wrote);
    }
    return static_cast<ssize_t>(done);
  }
  static int cookieClose(void* opaque) {
    auto* cookie = static_cast<Cookie*>(opaque);
    const int result = ::close(cookie->descriptor);
    if (result != 0 && !cookie->error) cookie->error = errnoOr(EIO);
    cookie->descriptor = -1;
    return result;
  }

  void open() {
    namespace fs = std::filesystem;
    errno = 0;
    if (target_.empty()) {
      error_ = ENOENT;
      return;
    }
    fs::path path(target_);
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
      std::error_code ignored;
      const fs::path followed = fs::weakly_canonical(fs::absolute(path, ignored), ignored);
      if (!followed.empty()) path = followed;
    }
    const bool exists = ::stat(path.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) {
      error_ = EISDIR;
      return;
    }
    int descriptor = -1;
    if (exists && !S_ISREG(status.st_mode)) {
      inPlace_ = true;
      descriptor = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    } else {
      // A file there that may not be written is not replaced behind its owner's back.
      if (exists && ::access(path.c_str(), W_OK) != 0) {
        error_ = errnoOr(EACCES);
        return;
      }
      const fs::path parent = path.parent_path();
      folder_ = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder_ < 0) {
        error_ = errnoOr(ENOENT);
        return;
      }
      name_ = path.filename().string();
      // Within the 255 bytes of a name whatever the target's length.
      const std::string stem = "." + name_.substr(0, 200) + ".";
      static std::atomic<unsigned> counter{0};
      for (int attempt = 0; attempt < 64 && descriptor < 0; ++attempt) {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        temporary_ = stem + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
                     std::to_string(now.tv_nsec % 1000000) + ".part";
        descriptor = ::openat(folder_, temporary_.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST) break;
      }
      if (descriptor < 0) temporary_.clear();
      // The replacement keeps the permissions of the file it replaces.
      else if (exists) ::fchmod(descriptor, status.st_mode & 07777);
    }
    if (descriptor < 0) {
      error_ = errnoOr(EIO);
      return;
    }
    cookie_.descriptor = descriptor;
    stream_ = ::fopencookie(&cookie_, "w", {nullptr, &WholeFile::cookieWrite, nullptr,
                                            &WholeFile::cookieClose});
    if (!stream_) {
      error_ = errnoOr(ENOMEM);
      ::close(descriptor);
      cookie_.descriptor = -1;
      removeTemporary();
    }
  }

  void removeTemporary() {
    if (!temporary_.empty() && folder_ >= 0) ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
  }
  void closeFolder() {
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
  }

  std::string target_;
  std::string name_;
  std::string temporary_;
  int folder_ = -1;
  bool inPlace_ = false;
  Cookie cookie_;
  std::FILE* stream_ = nullptr;
  int error_ = 0;
};

// Writes `bytes` as the whole of `target`: "" when done, else "<target>: <reason>".
inline std::string writeWholeFile(const std::string& target, std::string_view bytes) {
  WholeFile file(target);
  file.write(bytes);
  return file.commit() ? std::string() : file.problem();
}

}  // namespace zr
