// The stand-in host's file code: readers and writers of the files a test or a scenario
// hands the host (numpy arrays, the host's container, protocols). They share no code with
// the plug-ins' readers and writers of the same formats, so each side checks the other.
//
// Every reader takes its bytes from a Source, a file or a block of memory (the fuzz
// targets), checks every count and size against the source before it allocates, and
// refuses anything larger than kMaxDocumentBytes. Writers go through the kit's whole-file
// writer: the file is left whole or not at all, and one that stood there survives a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zrfiles {

// Largest array the host reads or allocates (2 GiB).
inline constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{2} << 30;

class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly n bytes at offset; false when they are not all there.
  virtual bool read(std::uint64_t offset, void* out, std::size_t n) = 0;
};

class MemorySource : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, void* out, std::size_t n) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

class FileSource : public Source {
 public:
  // Null with `error` set when the file cannot be opened.
  static std::unique_ptr<FileSource> open(const std::string& path, std::string& error);
  ~FileSource() override;
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, void* out, std::size_t n) override;

 private:
  FileSource(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  std::FILE* file_;
  std::uint64_t size_;
};

// Runs `read` on the file at `path`; its failure is reported with the path in front.
template <typename Read>
bool readFile(const std::string& path, std::string& error, Read read) {
  auto source = FileSource::open(path, error);
  if (!source) return false;
  if (read(*source)) return true;
  error = path + ": " + error;
  return false;
}

// Writes the bytes as the whole of `path` (zr::writeWholeFile); on failure `error` says
// "cannot write <path>: <the system's reason>" and a file that was there stays as it was.
bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                         std::string& error);

}  // namespace zrfiles
