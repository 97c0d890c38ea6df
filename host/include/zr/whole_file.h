// A file the suite writes from start to end, left whole or not at all.
//
// The bytes go to a temporary file in the target's folder, which replaces the target by a
// rename once every byte is written, flushed and closed. A write that fails removes the
// temporary: no part is left under the target's name, and a file that stood there before
// stays as it was. The failure keeps the system's reason in words ("No space left on device",
// "Read-only file system") for the message that names the file.
//
// The rename is used only where it keeps the file as it was, as editors that save by rename
// do. Otherwise the target is updated in place, as a plain write would: when it has a second
// name (a hard link), when the replacement could not be given its owner and group or lacks an
// extended attribute (an ACL is one) or inode flag the target has, when its folder refuses a
// new file, when the folder refuses the rename (a sticky folder) or a file is mounted on the
// name, or when the disk has no room for the copy beside it. There the bytes are first staged
// whole: beside the target or, when that cannot be, in the system's temporary folder, and in
// the process's memory (up to memoryLimit()) where neither takes them or the temporary folder
// fills up part way. Room for them is reserved in the target before it is touched, so a full
// disk still leaves it as it was; where the file system cannot reserve (ext2, NFS before 4.2),
// the bytes past its old end are written and synced first, and it is cut back to its old length
// when they do not fit. A copy staged beside a target that exists is given the target's owner
// and mode before any byte is written where it is to take the target's name, and is the running
// user's alone (mode 0600) where the target is updated in place; a new target's is made as a
// plain open makes it. In a folder that only takes new names (chattr +a), where nothing staged
// beside could take the name or be removed, a new target is made without a name and linked to
// its name once whole, and one that exists is updated in place.
//
// A link is followed to the file it names, which is replaced or made there if it does not exist
// yet; the link stays. The target's name and each link followed from it obey the shared-folder
// rule (sharedFolderAllows()) at the host's level of protection or level 1, whichever is the
// stricter (protection()): another user's link, file or FIFO in a shared sticky folder is
// refused with "Permission denied", and so is a FIFO or anything else that takes the place of
// a file judged, never waited on. Links in the folders above the name are resolved by the
// system's path walk, as a plain open resolves them, and so is a name that leads to one of the
// process's own descriptors (/dev/stdout, /proc/self/fd/1): a file there is updated in place.
// A target that exists and is no regular file (a device such as /dev/null, a FIFO that passes
// the rule, a pipe) is written straight. A name the system cannot look at for any reason but
// that nothing stands there (a path too long) is refused with that reason. A run
// killed while writing leaves its temporary beside the target as a hidden
// ".<name>.<pid>-<n>-<ns>.part", which may be removed; killed while a target is updated in place,
// it may leave that target part new, part old.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

// The system's words for an error number: "No space left on device".
inline std::string systemReason(int error) { return std::strerror(error); }

class WholeFile {
 public:
  // Prepares the file the bytes go to; ok() tells whether that worked.
  explicit WholeFile(std::string target) : target_(std::move(target)) { open(); }
  ~WholeFile() { discard(); }
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // The most bytes staged in the process's memory, where no file takes a staged copy: half the
  // machine's memory. Past it the write fails ("Cannot allocate memory", or the reason the
  // temporary folder gave) and the target stays as it was.
  static std::size_t& memoryLimit() {
    static std::size_t limit = [] {
      const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
      if (pages <= 0 || page <= 0) return std::size_t{1} << 30;
      return static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(page);
    }();
    return limit;
  }

  // How strictly the shared-folder rule (sharedFolderAllows()) protects files and FIFOs, as the
  // system's fs.protected_regular and fs.protected_fifos do: at level 1 a sticky folder is shared
  // when all may write it, at level 2 also when its group may. Each is the host's own level
  // where that is the stricter, never below 1. Settable, for tests.
  struct Protection {
    int regular;
    int fifos;
  };
  static Protection& protection() {
    static Protection levels{readProtectionLevel("/proc/sys/fs/protected_regular"),
                             readProtectionLevel("/proc/sys/fs/protected_fifos")};
    return levels;
  }

  // The level a setting of the system holds (a file such as /proc/sys/fs/protected_regular),
  // between 1 and 2: 1 where the file cannot be read or holds no number.
  static int readProtectionLevel(const char* path) {
    std::FILE* file = std::fopen(path, "re");
    if (!file) return 1;
    char text[32] = {};
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    char* end = text;
    const long level = read ? std::strtol(text, &end, 10) : 0;
    return end == text ? 1 : static_cast<int>(std::clamp(level, 1L, 2L));
  }

  // Reserves room for `bytes` in a file before an update in place, keeping its size, as
  // fallocate(2) does: 0, or -1 with errno set (EOPNOTSUPP where the file system cannot
  // reserve). Settable, for tests of such a file system.
  using Reserve = int (*)(int descriptor, off_t bytes);
  static Reserve& reserve() {
    static Reserve call = [](int descriptor, off_t bytes) {
      return ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, bytes);
    };
    return call;
  }

  // The stream to write to (fwrite, fprintf, fputs); null when the file could not be made.
  // A failure of the writes made on it is found by commit().
  std::FILE* stream() const { return stream_; }

  // Writes bytes; false after the first failure, whose reason is kept.
  bool write(const void* data, std::size_t bytes) {
    if (!stream_ || error_) return false;
    if (bytes == 0 || std::fwrite(data, 1, bytes, stream_) == bytes) return true;
    takeStreamError();
    return false;
  }
  bool write(std::string_view text) { return write(text.data(), text.size()); }

  // Flushes and closes what was written and gives it the target's name. False when anything on
  // the way failed: what was staged is then removed and the target left as it was.
  bool commit() {
    if (!stream_) {
      if (!error_) error_ = EBADF;
      return false;
    }
    // The stream's own writes record their error number here, so a failed fprintf keeps its
    // reason even though the call itself returns none.
    if (!error_ && std::fflush(stream_) != 0) takeStreamError();
    if (!error_ && cookie_.error) takeStreamError();
    if (!error_ && std::ferror(stream_)) error_ = EIO;
    std::fclose(stream_);
    stream_ = nullptr;
    if (!error_) place();
    const bool placed = !error_;
    discard();
    return placed;
  }

  // Flushes what was written and, where the target is to be updated in place, reserves on its
  // disk the room the update takes, as commit() would. For files placed together (a header and
  // its data): where each has room before any is committed, a full disk cannot leave one placed
  // and the other not. A file that takes its name by a rename holds its bytes already. False,
  // with the reason kept, where there is no room; true where the file system cannot reserve
  // (commit() then writes the growth first, as ever).
  bool makeRoom() {
    if (!stream_ || error_) return false;
    if (std::fflush(stream_) != 0 || cookie_.error) {
      takeStreamError();
      return false;
    }
    if (way_ != Way::Copy) return true;
    if (targetDescriptor_ < 0) targetDescriptor_ = openJudged(true);
    off_t size = 0;
    if (targetDescriptor_ < 0 || (error_ = stagedSize(size)) != 0) {
      if (!error_) error_ = errnoOr(EIO);
      return false;
    }
    if (size == 0 || reserve()(targetDescriptor_, size) == 0 || cannotReserve(errno)) return true;
    error_ = errnoOr(EIO);
    return false;
  }

  // Gives the file up: what was staged goes, the target stays as it was.
  void discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    closeDescriptor(cookie_.descriptor);
    std::vector<char>().swap(cookie_.memory);
    closeDescriptor(targetDescriptor_);
    if (!temporary_.empty() && folder_ >= 0) ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    closeDescriptor(folder_);
  }

  // The descriptor the stream's bytes go to (the staged file, or a device written straight);
  // -1 when none (the bytes are held in memory). For hints to the system about bytes already
  // flushed (their writeback, the page cache), never to write through.
  int descriptor() const { return stream_ ? cookie_.descriptor : -1; }

  bool ok() const { return stream_ && !error_; }
  const std::string& target() const { return target_; }
  // The system's words for the first failure ("No space left on device"), followed by the
  // folder it happened in where that is not the target's ("... (writing its temporary copy in
  // /tmp)"); empty while none.
  std::string reason() const {
    if (!error_) return {};
    return systemReason(error_) +
           (errorFolder_.empty() ? "" : " (writing its temporary copy in " + errorFolder_ + ")");
  }
  // "<target>: <reason>"; empty while none.
  std::string problem() const { return error_ ? target_ + ": " + reason() : std::string(); }

 private:
  // How the written bytes reach the target.
  enum class Way {
    Rename,    // the staged file beside the target takes its name
    Link,      // the unnamed file staged in the target's folder takes its name by a link
    Copy,      // the staged bytes are copied into the target, which keeps its inode
    Straight   // the stream writes the target itself (a device or a pipe)
  };

  // Where the stream's bytes go: a descriptor, or memory. Its writes keep the first error
  // number they meet, and the folder where it happened when that is not the target's.
  struct Cookie {
    int descriptor = -1;
    int error = 0;
    std::string errorFolder;
    off_t written = 0;
    bool inMemory = false;
    std::vector<char> memory;
    std::string stagingFolder;  // the temporary folder staged in: a failure there goes on in memory
    int spilledError = 0;       // why the temporary folder gave up, and which one
    std::string spilledFrom;
  };

  static int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

  // Whether reserve()'s failure says the file system cannot reserve room (ext2, NFS before 4.2)
  // rather than that there is none.
  static bool cannotReserve(int error) {
    return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
  }

  static void closeDescriptor(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
  }

  void takeStreamError() {
    error_ = cookie_.error ? cookie_.error : errnoOr(EIO);
    errorFolder_ = cookie_.error ? cookie_.errorFolder : std::string();
  }

  // Reads or writes all `bytes` at `offset`: 0, or the error number.
  static int readAt(int descriptor, char* data, std::size_t bytes, off_t offset) {
    for (std::size_t done = 0; done < bytes;) {
      const ssize_t got =
          ::pread(descriptor, data + done, bytes - done, offset + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got < 0 ? errnoOr(EIO) : EIO;
      done += static_cast<std::size_t>(got);
    }
    return 0;
  }
  static int writeAt(int descriptor, const char* data, std::size_t bytes, off_t offset) {
    for (std::size_t done = 0; done < bytes;) {
      const ssize_t wrote =
          ::pwrite(descriptor, data + done, bytes - done, offset + static_cast<off_t>(done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return wrote < 0 ? errnoOr(EIO) : ENOSPC;
      done += static_cast<std::size_t>(wrote);
    }
    return 0;
  }

  // Copies the bytes from `from` up to `to` of one file to the same place in another: 0, or the
  // error number.
  static int copyBytes(int source, int destination, off_t from, off_t to) {
    if (to <= from) return 0;
    std::vector<char> buffer(
        static_cast<std::size_t>(std::min<off_t>(to - from, off_t{1} << 20)));
    for (off_t at = from; at < to;) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<off_t>(to - at, static_cast<off_t>(buffer.size())));
      if (const int error = readAt(source, buffer.data(), piece, at)) return error;
      if (const int error = writeAt(destination, buffer.data(), piece, at)) return error;
      at += static_cast<off_t>(piece);
    }
    return 0;
  }

  // Ends a stream write that failed after `done` of its bytes.
  static ssize_t failWrite(Cookie& cookie, int error, const std::string& folder, std::size_t done) {
    if (!cookie.error) {
      cookie.error = error;
      cookie.errorFolder = folder;
    }
    errno = cookie.error;
    // Never below 0: stdio takes the answer as a count of bytes written, and a negative one
    // would send it past the end of the caller's buffer.
    cookie.written += static_cast<off_t>(done);
    return static_cast<ssize_t>(done);
  }

  static ssize_t cookieWrite(void* opaque, const char* data, std::size_t bytes) {
    auto& file = *static_cast<WholeFile*>(opaque);
    auto& cookie = file.cookie_;
    std::size_t done = 0;
    while (done < bytes && !cookie.inMemory) {
      const ssize_t wrote = ::write(cookie.descriptor, data + done, bytes - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote > 0) {
        done += static_cast<std::size_t>(wrote);
        continue;
      }
      const int error = wrote < 0 ? errnoOr(EIO) : ENOSPC;
      const std::size_t have = static_cast<std::size_t>(cookie.written) + done;
      // A disk too full for a copy beside the target need not stop its update in place, nor the
      // temporary folder a target whose own disk has room.
      if (file.stageAway(have, error)) continue;
      if (cookie.stagingFolder.empty() || !spillToMemory(cookie, have, error))
        return failWrite(cookie, error, cookie.stagingFolder, done);
    }
    if (done < bytes) {
      const std::size_t rest = bytes - done;
      const int error = cookie.spilledError ? cookie.spilledError : ENOMEM;
      if (cookie.memory.size() > memoryLimit() || rest > memoryLimit() - cookie.memory.size())
        return failWrite(cookie, error, cookie.spilledFrom, done);
      try {
        cookie.memory.insert(cookie.memory.end(), data + done, data + bytes);
      } catch (const std::bad_alloc&) {
        return failWrite(cookie, error, cookie.spilledFrom, done);
      }
    }
    cookie.written += static_cast<off_t>(bytes);
    return static_cast<ssize_t>(bytes);
  }

  // Takes the `have` bytes staged in the temporary folder into memory, where the rest follows.
  static bool spillToMemory(Cookie& cookie, std::size_t have, int error) {
    if (have > memoryLimit()) return false;
    try {
      cookie.memory.resize(have);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (readAt(cookie.descriptor, cookie.memory.data(), have, 0) != 0) {
      std::vector<char>().swap(cookie.memory);
      return false;
    }
    closeDescriptor(cookie.descriptor);
    cookie.inMemory = true;
    cookie.spilledError = error;
    cookie.spilledFrom = cookie.stagingFolder;
    cookie.stagingFolder.clear();
    return true;
  }

  // Where the disk (or the quota) is too full for the copy staged beside a target that exists,
  // that target is updated in place, which needs no room beside it: the `have` bytes staged so
  // far move to the system's temporary folder, or else to memory, and the copy beside goes.
  // False where they cannot move, or for any other failure.
  bool stageAway(std::size_t have, int error) {
    if (!movable_ || (error != ENOSPC && error != EDQUOT)) return false;
    movable_ = false;
    std::string folder;
    int elsewhere = stageElsewhere(folder);
    const off_t end = static_cast<off_t>(have);
    if (elsewhere >= 0 && (copyBytes(cookie_.descriptor, elsewhere, 0, end) != 0 ||
                           ::lseek(elsewhere, end, SEEK_SET) != end))
      closeDescriptor(elsewhere);
    if (elsewhere >= 0) {
      closeDescriptor(cookie_.descriptor);
      cookie_.descriptor = elsewhere;
      cookie_.stagingFolder = folder;
    } else if (!spillToMemory(cookie_, have, error)) {
      return false;
    }
    ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    way_ = Way::Copy;
    return true;
  }

  // The shared-folder rule, as the system's protection of sticky folders has it: in a shared
  // sticky folder a link is followed, and an existing file or FIFO opened, only when it belongs
  // to the user running or to the folder's owner. A sticky folder is shared when all may write
  // it, and for a file or FIFO also when its group may where their protection() level is 2
  // (links have the one level). Other kinds (a device) are not judged.
  static bool sharedFolderAllows(const struct stat& folder, const struct stat& entry) {
    if (!(folder.st_mode & S_ISVTX)) return true;
    if (entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid) return true;
    int level = 1;
    if (S_ISREG(entry.st_mode))
      level = protection().regular;
    else if (S_ISFIFO(entry.st_mode))
      level = protection().fifos;
    else if (!S_ISLNK(entry.st_mode))
      return true;
    return !(folder.st_mode & S_IWOTH) && !(level >= 2 && (folder.st_mode & S_IWGRP));
  }

  // The file a name leads to through links, each read relative to its own folder and judged
  // there; the name itself when it is no link. A link whose file is not made yet leads to where
  // it points. A link of the process file system (/proc/self/fd/1, which /dev/stdout leads to)
  // names what one of the process's descriptors holds, in a text that is no path ("pipe:[N]"):
  // there `bySystem` is set and the name is left for the system to resolve. Any failure to look
  // at a name but that nothing stands there (a name too long) is the answer.
  static bool followLinks(std::filesystem::path& path, bool& bySystem, int& error) {
    for (int hops = 0; hops < 40; ++hops) {
      struct stat status {};
      if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return true;
        error = errnoOr(EIO);
        return false;
      }
      if (!S_ISLNK(status.st_mode)) return true;
      const std::filesystem::path folder = path.parent_path();
      const char* folderName = folder.empty() ? "." : folder.c_str();
      struct stat folderStatus {};
      if (::stat(folderName, &folderStatus) == 0 && !sharedFolderAllows(folderStatus, status)) {
        error = EACCES;
        return false;
      }
      struct statfs system {};
      if (::statfs(folderName, &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
        bySystem = true;
        return true;
      }
      std::vector<char> text(static_cast<std::size_t>(PATH_MAX) + 1);
      const ssize_t length = ::readlink(path.c_str(), text.data(), text.size() - 1);
      if (length <= 0) return true;
      const std::filesystem::path pointed(std::string(text.data(), static_cast<std::size_t>(length)));
      path = pointed.is_absolute() ? pointed : folder / pointed;
    }
    error = ELOOP;
    return false;
  }

  void open() {
    namespace fs = std::filesystem;
    errno = 0;
    if (target_.empty()) {
      error_ = ENOENT;
      return;
    }
    fs::path path(target_);
    bool bySystem = false;
    if (!followLinks(path, bySystem, error_)) return;
    if (bySystem) {
      openAsTheSystemResolvesIt(path);
      return;
    }
    struct stat status {};
    const bool exists = ::stat(path.c_str(), &status) == 0;
    if (!exists && errno != ENOENT) {
      error_ = errnoOr(EIO);
      return;
    }
    if (exists && S_ISDIR(status.st_mode)) {
      error_ = EISDIR;
      return;
    }
    const fs::path parent = path.parent_path();
    folder_ = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
      error_ = errnoOr(ENOENT);
      return;
    }
    name_ = path.filename().string();
    if (exists && !targetFolderAllows(status)) {
      error_ = EACCES;
      return;
    }
    if (exists && !S_ISREG(status.st_mode)) {
      way_ = Way::Straight;
      startStream(openJudged(false));
      return;
    }
    // A file there that may not be written is not replaced behind its owner's back.
    if (exists && ::access(path.c_str(), W_OK) != 0) {
      error_ = errnoOr(EACCES);
      return;
    }
    // In a folder that only takes new names (chattr +a) nothing staged beside the target could
    // take its name or be removed: a new target is made unnamed there and linked to its name
    // once whole, and one that exists is updated in place.
    const bool onlyNewNames = folderTakesOnlyNewNames();
    if (onlyNewNames && !exists) {
      const int unnamed = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
      if (unnamed >= 0) {
        way_ = Way::Link;
        startStream(unnamed);
        return;
      }
    }
    errno = 0;
    const int staged = onlyNewNames && exists ? -1 : stageBeside(exists ? 0600 : 0666);
    if (staged < 0 && !exists) {
      error_ = errnoOr(EIO);
      return;
    }
    if (staged < 0) {
      // The folder takes no new file: the target is updated in place, so it must open for
      // writing now (a read-only file system says so here, before anything is written).
      targetDescriptor_ = openJudged(true);
      if (targetDescriptor_ < 0) {
        error_ = errnoOr(EACCES);
        return;
      }
      stageAnUpdateInPlace();
      return;
    }
    if (exists) {
      way_ = keepsTheFile(staged, status) ? Way::Rename : Way::Copy;
      movable_ = true;
    }
    startStream(staged);
  }

  // Opens a name the system resolves to what one of the process's descriptors holds, as a plain
  // open opens it: a regular file there is updated in place, keeping its inode, and anything
  // else (a pipe, a terminal, a device) is written straight.
  void openAsTheSystemResolvesIt(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
      error_ = errnoOr(EIO);
      if (descriptor >= 0) ::close(descriptor);
      return;
    }
    if (!S_ISREG(status.st_mode)) {
      way_ = Way::Straight;
      startStream(descriptor);
      return;
    }
    targetDescriptor_ = descriptor;
    stageAnUpdateInPlace();
  }

  // Stages the bytes for an update in place of the target (open at targetDescriptor_): in the
  // system's temporary folder, or else in memory.
  void stageAnUpdateInPlace() {
    way_ = Way::Copy;
    const int staged = stageElsewhere(cookie_.stagingFolder);
    if (staged < 0) cookie_.inMemory = true;
    startStream(staged);
  }

  // Whether the target's folder only takes new names (chattr +a); false where that cannot be
  // told (a folder the run may not read).
  bool folderTakesOnlyNewNames() const {
    const int folder = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const bool only = (flagsOf(folder) & FS_APPEND_FL) != 0;
    ::close(folder);
    return only;
  }

  // A file's inode flags (chattr's); 0 where its file system keeps none.
  static int flagsOf(int descriptor) {
    int flags = 0;
    return ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
  }

  // Whether what `entry` describes may be used in the target's folder (sharedFolderAllows()).
  bool targetFolderAllows(const struct stat& entry) const {
    struct stat folder {};
    return ::fstat(folder_, &folder) != 0 || sharedFolderAllows(folder, entry);
  }

  // The target opened for writing: a regular file to be updated in place (`regular`), or else
  // a device or FIFO written straight. What stands under the name is looked at first, without
  // opening it for writing, and refused if it is of the other kind or fails the shared-folder
  // rule (EACCES) or is a link put there since the name was judged (ELOOP): -1 with errno set
  // then. So a FIFO that has taken a file's place is never waited on, and what is opened is
  // what was judged.
  int openJudged(bool regular) const {
    const int found = ::openat(folder_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (found < 0) return -1;
    struct stat status {};
    int error = 0, descriptor = -1;
    if (::fstat(found, &status) != 0)
      error = errnoOr(EIO);
    else if (S_ISLNK(status.st_mode))
      error = ELOOP;
    else if (S_ISREG(status.st_mode) != regular || !targetFolderAllows(status))
      error = EACCES;
    else if ((descriptor = reopenForWriting(found, status, regular)) < 0)
      error = errnoOr(EIO);
    ::close(found);
    errno = error;
    return descriptor;
  }

  // Opens for writing what the descriptor `found` (opened with O_PATH, its status `judged`)
  // stands for: through the process's own link to it, which leads to that very file. Where the
  // process file system is not there, by its name, without waiting on a FIFO where a regular
  // file is expected, and only if that is still the file judged.
  int reopenForWriting(int found, const struct stat& judged, bool regular) const {
    const std::string own = "/proc/self/fd/" + std::to_string(found);
    int descriptor = ::open(own.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor >= 0 || errno != ENOENT) return descriptor;
    descriptor = ::openat(folder_, name_.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (regular ? O_NONBLOCK : 0));
    struct stat opened {};
    if (descriptor >= 0 &&
        (::fstat(descriptor, &opened) != 0 || opened.st_dev != judged.st_dev ||
         opened.st_ino != judged.st_ino ||
         ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0)) {
      ::close(descriptor);
      errno = EACCES;
      return -1;
    }
    return descriptor;
  }

  // A new hidden file beside the target with `mode`, or -1 with errno set.
  int stageBeside(mode_t mode) {
    // Within the 255 bytes of a name whatever the target's length.
    const std::string stem = "." + name_.substr(0, 200) + ".";
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 64; ++attempt) {
      timespec now {};
      ::clock_gettime(CLOCK_REALTIME, &now);
      temporary_ = stem + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
                   std::to_string(now.tv_nsec % 1000000) + ".part";
      const int descriptor =
          ::openat(folder_, temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (descriptor >= 0) return descriptor;
      if (errno != EEXIST) break;
    }
    const int error = errno;
    temporary_.clear();
    errno = error;
    return -1;
  }

  // A file without a name in the system's temporary folder, gone when closed, whose folder goes
  // to `folder`; -1 if none.
  static int stageElsewhere(std::string& folder) {
    std::error_code ignored;
    const std::string temporary = std::filesystem::temp_directory_path(ignored).string();
    if (temporary.empty()) return -1;
    int descriptor = ::open(temporary.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0) {
      std::string name = temporary + "/.zr-stage-XXXXXX";
      descriptor = ::mkostemp(name.data(), O_CLOEXEC);
      if (descriptor >= 0) ::unlink(name.c_str());
    }
    if (descriptor >= 0) folder = temporary;
    return descriptor;
  }

  // Whether the staged file can take the target's name and keep it as it was: one name, the
  // same owner and group (given to the new file where this process may), the same mode, which
  // it is given, and every extended attribute (an ACL is one) and inode flag the target has.
  // Where it cannot, it stays the running user's alone, for an update in place.
  bool keepsTheFile(int staged, const struct stat& target) const {
    struct stat mine {};
    const bool keeps =
        target.st_nlink <= 1 && ::fstat(staged, &mine) == 0 &&
        ((mine.st_uid == target.st_uid && mine.st_gid == target.st_gid) ||
         ::fchown(staged, target.st_uid, target.st_gid) == 0) &&
        ::fchmod(staged, target.st_mode & 07777) == 0 && carriesAttributesOf(staged, target);
    if (!keeps) ::fchmod(staged, 0600);
    return keeps;
  }

  // Whether the staged file carries every extended attribute, with its value, and inode flag
  // the target has: a rename would lose any it lacks. What it carries besides (a label or an
  // ACL every new file in the folder is given, the extents of ext4) does not count. False where
  // the target cannot be opened to read them.
  bool carriesAttributesOf(int staged, const struct stat& target) const {
    const int descriptor =
        ::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return false;
    // The flags chattr sets on a file, not how its file system stores it (extents, inline data).
    constexpr int settable = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
                             FS_IMMUTABLE_FL | FS_APPEND_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                             FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_DAX_FL |
                             FS_NOCOMP_FL | FS_PROJINHERIT_FL;
    struct stat opened {};
    const bool carries = ::fstat(descriptor, &opened) == 0 && opened.st_dev == target.st_dev &&
                         opened.st_ino == target.st_ino &&
                         (flagsOf(descriptor) & settable & ~flagsOf(staged)) == 0 &&
                         carriesExtendedAttributesOf(staged, descriptor);
    ::close(descriptor);
    return carries;
  }

  static bool carriesExtendedAttributesOf(int staged, int target) {
    const ssize_t size = ::flistxattr(target, nullptr, 0);
    if (size <= 0) return size == 0 || errno == ENOTSUP;
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t listed = ::flistxattr(target, names.data(), names.size());
    if (listed < 0) return false;
    std::string theirs, mine;
    for (std::size_t at = 0; at < static_cast<std::size_t>(listed);) {
      const char* name = names.data() + at;
      const void* end = std::memchr(name, 0, static_cast<std::size_t>(listed) - at);
      if (!end || !valueOf(target, name, theirs) || !valueOf(staged, name, mine) ||
          mine != theirs)
        return false;
      at = static_cast<std::size_t>(static_cast<const char*>(end) - names.data()) + 1;
    }
    return true;
  }

  // The value of a file's extended attribute `name`; false where it has none or it cannot be
  // read.
  static bool valueOf(int descriptor, const char* name, std::string& value) {
    const ssize_t size = ::fgetxattr(descriptor, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(descriptor, name, value.data(), value.size());
    if (got < 0) return false;
    value.resize(static_cast<std::size_t>(got));
    return true;
  }

  void startStream(int descriptor) {
    if (descriptor < 0 && !cookie_.inMemory) {
      error_ = errnoOr(EIO);
      return;
    }
    cookie_.descriptor = descriptor;
    stream_ = ::fopencookie(this, "w", {nullptr, &WholeFile::cookieWrite, nullptr, nullptr});
    if (!stream_) error_ = errnoOr(ENOMEM);
  }

  // Gives the written bytes the target's name; error_ set on failure.
  void place() {
    errno = 0;
    if (way_ == Way::Straight) {
      // A device or a pipe has no end to set.
      if (::close(cookie_.descriptor) != 0 && !error_) error_ = errnoOr(EIO);
      cookie_.descriptor = -1;
      return;
    }
    if (way_ == Way::Link) {
      // Through the process's own link to the unnamed file or, where the process file system is
      // not there, by its descriptor (which only a process that may read any file may link).
      const std::string own = "/proc/self/fd/" + std::to_string(cookie_.descriptor);
      int linked = ::linkat(AT_FDCWD, own.c_str(), folder_, name_.c_str(), AT_SYMLINK_FOLLOW);
      if (linked != 0 && errno == ENOENT)
        linked = ::linkat(cookie_.descriptor, "", folder_, name_.c_str(), AT_EMPTY_PATH);
      if (linked != 0) error_ = errnoOr(EIO);
      if (::close(cookie_.descriptor) != 0 && !error_) error_ = errnoOr(EIO);
      cookie_.descriptor = -1;
      return;
    }
    int refused = 0;  // why the folder refused the rename
    if (way_ == Way::Rename) {
      const int closed = ::close(cookie_.descriptor);
      cookie_.descriptor = -1;
      if (closed != 0) {
        error_ = errnoOr(EIO);
        return;
      }
      if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) == 0) {
        temporary_.clear();
        return;
      }
      // A folder may let a file be made and still refuse it the name of another's file (a
      // sticky folder), and a file mounted on the name cannot be replaced: the target then
      // takes the bytes in place.
      refused = errno;
      if (refused != EPERM && refused != EACCES && refused != EBUSY) {
        error_ = errnoOr(EIO);
        return;
      }
      cookie_.descriptor = ::openat(folder_, temporary_.c_str(), O_RDONLY | O_CLOEXEC);
      if (cookie_.descriptor < 0) {
        error_ = errnoOr(EIO);
        return;
      }
    }
    copyIntoTarget();
    // No target to take the bytes in place: the folder's refusal is the reason.
    if (error_ == ENOENT && refused) error_ = refused;
  }

  // Copies the staged bytes over the target's own so that a full disk leaves it as it was: room
  // for all of them is reserved first or, where the file system cannot reserve, the bytes past
  // its old end are written and on the disk before any old byte is overwritten, and it is cut
  // back to its old length when they do not fit. (A file system that writes every change to new
  // blocks, such as btrfs, can still run out part way through the old bytes.)
  void copyIntoTarget() {
    if (targetDescriptor_ < 0) targetDescriptor_ = openJudged(true);
    struct stat target {};
    if (targetDescriptor_ < 0 || ::fstat(targetDescriptor_, &target) != 0) {
      error_ = errnoOr(EIO);
      return;
    }
    off_t size = 0;
    if ((error_ = stagedSize(size)) != 0) return;
    const bool reserved = size == 0 || reserve()(targetDescriptor_, size) == 0;
    if (!reserved && !cannotReserve(errno)) {
      error_ = errnoOr(EIO);
      return;
    }
    const off_t old = target.st_size;
    if (!reserved && size > old) {
      error_ = copyStaged(old, size);
      if (!error_ && ::fdatasync(targetDescriptor_) != 0) error_ = errnoOr(EIO);
      if (error_) {
        // Its old bytes are untouched: it takes back its old length (where that fails too, the
        // first failure is the one told).
        [[maybe_unused]] const int cut = ::ftruncate(targetDescriptor_, old);
        return;
      }
    }
    error_ = copyStaged(0, reserved ? size : std::min(size, old));
    if (error_) return;
    if (::ftruncate(targetDescriptor_, size) != 0) {
      error_ = errnoOr(EIO);
      return;
    }
    const int closed = ::close(targetDescriptor_);
    targetDescriptor_ = -1;
    if (closed != 0) error_ = errnoOr(EIO);
  }

  // How many bytes are staged: 0, or the error number.
  int stagedSize(off_t& size) const {
    struct stat staged {};
    if (cookie_.inMemory) {
      size = static_cast<off_t>(cookie_.memory.size());
      return 0;
    }
    if (::fstat(cookie_.descriptor, &staged) != 0) return errnoOr(EIO);
    size = staged.st_size;
    return 0;
  }

  // Copies the staged bytes from `from` up to `to` to the same place in the target: 0, or the
  // error number.
  int copyStaged(off_t from, off_t to) const {
    if (to <= from) return 0;
    if (cookie_.inMemory)
      return writeAt(targetDescriptor_, cookie_.memory.data() + from,
                     static_cast<std::size_t>(to - from), from);
    return copyBytes(cookie_.descriptor, targetDescriptor_, from, to);
  }

  std::string target_;
  std::string name_;
  std::string temporary_;
  int folder_ = -1;
  int targetDescriptor_ = -1;
  Way way_ = Way::Rename;
  bool movable_ = false;  // the copy staged beside a target that exists may move (stageAway())
  Cookie cookie_;
  std::FILE* stream_ = nullptr;
  int error_ = 0;
  std::string errorFolder_;  // where the failure happened, when not in the target's folder
};

// Writes `bytes` as the whole of `target`: "" when done, else "<target>: <reason>".
inline std::string writeWholeFile(const std::string& target, std::string_view bytes) {
  WholeFile file(target);
  file.write(bytes);
  return file.commit() ? std::string() : file.problem();
}

}  // namespace zr
