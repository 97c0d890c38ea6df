// The chunk store of a run: the read span of every selected channel transposed once into 32
// temporary files, each a stretch of time for every channel stored channel after channel, with
// the buffers that carry one chunk or one channel between them and the processing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ArtifactFilters.h"
#include "StageError.h"
#include "emegfiles/file.h"

using emegfiles::FilePtr;

namespace artifact {
// Page-cache recycling for files written once and read back later. Kept in the page cache, a
// long recording's temporary files would take as many fresh pages as they hold bytes; written
// out and dropped a step behind, the next step's pages are the ones just freed.
// Starts the writeback of bytes [offset, offset + length) of `file` (flushed first); length 0
// means to the end. A hint: nothing happens where the system has no such call.
void StartWriteback(FILE* file, int64_t offset, int64_t length);
// The same for a stream whose bytes go to `descriptor` (a stream of functions of its own, such
// as the kit's whole-file writer, has no descriptor of its own to tell).
void StartWriteback(FILE* stream, int descriptor, int64_t offset, int64_t length);
// Waits until those bytes are on disk, then drops them from the page cache, the page the range
// begins in whole (the bytes before it in that page written earlier). False, errno set,
// when their writeback failed (the data is then not on disk and must not be relied on); true
// without dropping anything where the system cannot do this or the stream has no descriptor.
bool DropOnceWritten(FILE* file, int64_t offset, int64_t length);
bool DropOnceWritten(FILE* stream, int descriptor, int64_t offset, int64_t length);
// Asks for those bytes to be read into the page cache in the background (a hint).
void ReadAhead(FILE* file, int64_t offset, int64_t length);
// The floats a long write of a written-once file gives to the disk at a time (4 MiB) before it
// drops the piece before: the pages in flight stay few, and the next pieces take the ones given
// back.
constexpr int64_t kWritePieceFloats = int64_t{1} << 20;
}  // namespace artifact

// The 32 temporary chunk files of a run. Whatever way the run ends, every stream still open
// is closed and its file removed; a finished output step removes them itself.
class ChunkFileSet {
 public:
  static constexpr int kCount = 32;
  ChunkFileSet() = default;
  ChunkFileSet(const ChunkFileSet&) = delete;
  ChunkFileSet& operator=(const ChunkFileSet&) = delete;
  ~ChunkFileSet() { RemoveAll(); }

  // Creates (or truncates) chunk j for reading and writing; false with errno set on failure.
  bool Create(int j, const std::string& path);
  FILE* operator[](int j) const { return files_[j].get(); }
  // The path chunk j was created at; empty when it has none.
  const std::string& Path(int j) const { return paths_[j]; }
  // Closes chunk j's stream and removes its file, if there is one.
  void Remove(int j);
  // Closes every stream and removes every file created; true when all closes succeeded.
  bool RemoveAll();

  // Bytes [offset, offset + length) of chunk j.
  struct Range {
    int j;
    int64_t offset, length;
    bool operator==(const Range&) const = default;
  };
  // A step of the run read (written false) or wrote the given ranges of the chunk files; the
  // writes are in their streams. A writing step starts their writeback, then drops from the
  // page cache what earlier steps read or wrote and it did not touch again (their writeback had
  // the time since to finish), so the files never hold more than two steps' pages in the cache.
  // False, errno set and *failed (when given) the chunk, when a write of an earlier step did
  // not reach the disk.
  bool EndStep(const std::vector<Range>& touched, bool written, int* failed = nullptr);
  // Ranges a coming step is expected to read, read ahead in the background. Those it does not
  // read go from the cache at the second writing step after.
  void ReadAhead(const std::vector<Range>& ranges);

 private:
  void Forget(int j);

  FilePtr files_[kCount];
  std::string paths_[kCount];
  std::vector<Range> cached_;
  struct Ahead {
    Range range;
    bool aged;  // a writing step has passed since it was asked for
  };
  std::vector<Ahead> ahead_;
};

// The heart-pulse copies of a run while they wait for their pass: one record of a fixed number
// of floats per channel in a temporary file, closed and removed whatever way the run ends.
class PulseCopyFile {
 public:
  PulseCopyFile() = default;
  PulseCopyFile(const PulseCopyFile&) = delete;
  PulseCopyFile& operator=(const PulseCopyFile&) = delete;
  ~PulseCopyFile() { Remove(); }

  // Creates (or truncates) the file at `path` for `channels` records of `length` floats.
  // Throws StageError.
  void Create(const std::string& path, int channels, int64_t length);
  // Record `channel` written from, or read into, `length` floats at values. Throws StageError,
  // also for a channel outside the file or one never written.
  void Write(int channel, const float* values);
  void Read(int channel, float* values);
  // Whether record `channel` has been written (and the file not removed since).
  bool Holds(int channel) const {
    return channel >= 0 && static_cast<size_t>(channel) < written_.size() &&
           written_[static_cast<size_t>(channel)];
  }
  // Closes the stream and removes the file, if there is one.
  void Remove();

 private:
  FilePtr file_;
  std::string path_;
  int64_t length_ = 0;
  std::vector<bool> written_;
};

struct ChunkStore {
  int NrOfChunks = 0;
  int64_t ChunkLength = 0;  // samples of one channel in one chunk
  std::vector<int64_t> ChunkFirstBlock, ChunkLastBlock, ChunkFirstOffset, ChunkLastOffset;
  std::vector<float> ChunkBuffer;  // one chunk, every selected channel (extraction)
  // Input as stored, kept from chunk to chunk while the store is filled: the rows of a
  // time-major input that fit in InputBytesPerRead (256 KB: the cache holds them while each
  // channel takes its values; a test makes it small), or one channel's stretch of a chunk.
  std::vector<unsigned char> RawChunk;
  int64_t InputBytesPerRead = int64_t{1} << 18;
  std::vector<float> ChannelData;  // one channel over the read span, as stored
  std::vector<double> FFTBuffer;   // the channel being worked on, transform-sized (processing)
  ChunkFileSet ChunkFiles;
  PulseCopyFile PulseCopies;
  PulseCopyFile PulseGains;  // the copies' low-pass gains, one record, read for each copy
  // Floats written to a chunk file, or to the output, per writing step (a test makes it small).
  int64_t WritePieceFloats = artifact::kWritePieceFloats;
  // Floats of output rows filled before they are written (256 KB, a stretch that stays in the
  // cache; a test makes it small).
  int64_t OutputStretchFloats = int64_t{1} << 16;

  // The buffers and chunk sizes for the read span of `filters` and that many channels.
  void Plan(const ArtifactFilters& filters, int selectedChannels);
  // Chunk j of the read span from the input into ChunkBuffer (through RawChunk): every selected
  // channel, in physical units; a short span leaves the last chunks partly or wholly zero.
  // Throws StageError when the input cannot be read.
  void Gather(int j, FILE* file, const ArtifactInput& input, const ChannelSelection& selection,
              const ArtifactFilters& filters);
  // ChunkBuffer stored as chunk j in a file created at `path`. Throws StageError.
  void Store(int j, const std::string& path, int selectedChannels);
  // ChannelData[i] is position i of the concatenated chunks of channel k; n positions are read
  // (write false) or written. False for a channel or a count outside the store; throws
  // StageError when a chunk cannot be read or written.
  bool WalkChannel(int k, int64_t n, int selectedChannels, bool write);
  // The same read, handing each chunk's positions first .. first + count - 1 to `piece` as soon
  // as they are in ChannelData (while they are in the cache).
  using PieceRead = std::function<void(int64_t first, int64_t count)>;
  bool ReadChannel(int k, int64_t n, int selectedChannels, const PieceRead& piece);
  // Chunk j read whole into values (ChunkLength x selectedChannels floats), then its file
  // closed and removed: the output takes each chunk once, and the pages the file held in the
  // page cache come free for the output's; the next chunk is read ahead. Throws StageError
  // when the chunk cannot be read in full (its file stays for the caller's clean-up).
  void Take(int j, int selectedChannels, float* values);

 private:
  bool WalkChannel(int k, int64_t n, int selectedChannels, bool write, const PieceRead* piece);
};

namespace artifact {

// The exported window of the recording in samples, its output length after decimation, and the
// read span: with filtering or artifact correction 5 x Decimation samples of margin on each
// side (within the recording) and the power-of-two transform over span and margins.
void PlanSpan(ArtifactFilters& filters, const ArtifactInput& input, bool filtering);
// Where the read span lies in the file: each channel's start in a channel-major input, or, in
// a time-major one, one block per chunk and its offset.
void PlanInputLayout(ArtifactInput& input, ChunkStore& chunks, const ArtifactFilters& filters);

}  // namespace artifact

// Reads count values of the input's format from `file` into buffer, in the machine's byte
// order; false (errno set, or 0 at the end of the file) when they are not all there.
bool ReadInputValues(FILE* file, const ArtifactInput& input, void* buffer, int64_t count);
// Value `index` of a raw buffer of the input's format in physical units (raw x scale + offset
// of a scaled input).
float InputValue(const ArtifactInput& input, const unsigned char* raw, int64_t index, int channel);
