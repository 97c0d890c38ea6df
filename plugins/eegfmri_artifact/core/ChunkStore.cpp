// The chunk store: the read span transposed once into 32 files, each a stretch of time for
// every selected channel stored channel after channel, so that one channel over the whole
// span is gathered with 32 reads and written back with 32 writes.
#include "ChunkStore.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "zr/whole_file.h"

namespace {
const char kAccessError[] = "Error accessing CTC file.";

bool SeekTo(FILE* file, int64_t offset) {
  return file && offset >= 0 && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool ReadFloats(FILE* file, float* values, int64_t count) {
  errno = 0;
  return std::fread(values, sizeof(float), count, file) == static_cast<std::size_t>(count);
}

bool WriteFloats(FILE* file, const float* values, int64_t count) {
  return std::fwrite(values, sizeof(float), count, file) == static_cast<std::size_t>(count);
}

// A working file of the run that could not be made or written (a full disk): the box's words,
// then the file and the system's words for the failure, as a chunk that cannot be created gives.
artifact::StageError WriteFailure(const std::string& path, int error) {
  return artifact::StageError(std::string(kAccessError) + "<br>" + path + ": " +
                              zr::systemReason(error != 0 ? error : EIO) + ".");
}
}  // namespace

// --- Page-cache recycling ------------------------------------------------------------------

namespace artifact {

void StartWriteback(FILE* file, int64_t offset, int64_t length) {
  StartWriteback(file, file ? fileno(file) : -1, offset, length);
}

void StartWriteback(FILE* stream, int descriptor, int64_t offset, int64_t length) {
#ifdef __linux__
  if (!stream || std::fflush(stream) != 0 || descriptor < 0) return;
  sync_file_range(descriptor, static_cast<off_t>(offset), static_cast<off_t>(length),
                  SYNC_FILE_RANGE_WRITE);
#else
  (void)stream, (void)descriptor, (void)offset, (void)length;
#endif
}

bool DropOnceWritten(FILE* file, int64_t offset, int64_t length) {
  return DropOnceWritten(file, file ? fileno(file) : -1, offset, length);
}

bool DropOnceWritten(FILE* stream, int descriptor, int64_t offset, int64_t length) {
#ifdef __linux__
  if (!stream) return true;
  if (std::fflush(stream) != 0) return false;
  // No descriptor to hand to the system: the pages stay until the system writes them out.
  if (descriptor < 0) return true;
  // The cache drops whole pages only: the range starts at the page it begins in, whose part
  // before it an earlier step wrote and has already settled.
  const int64_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  if (length != 0) length += offset % page;
  offset -= offset % page;
  if (sync_file_range(descriptor, static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                          SYNC_FILE_RANGE_WAIT_AFTER) != 0)
    // Not on this file system (the pages then simply stay); anything else is a lost write.
    return errno == EINVAL || errno == ESPIPE || errno == ENOSYS;
  posix_fadvise(descriptor, static_cast<off_t>(offset), static_cast<off_t>(length),
                POSIX_FADV_DONTNEED);
#else
  (void)stream, (void)descriptor, (void)offset, (void)length;
#endif
  return true;
}

void ReadAhead(FILE* file, int64_t offset, int64_t length) {
#ifdef __linux__
  if (file)
    posix_fadvise(fileno(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                  POSIX_FADV_WILLNEED);
#else
  (void)file, (void)offset, (void)length;
#endif
}

}  // namespace artifact

// --- Chunk files ---------------------------------------------------------------------------

bool ChunkFileSet::Create(int j, const std::string& path) {
  Forget(j);
  files_[j].reset();
  if (!paths_[j].empty() && paths_[j] != path) std::remove(paths_[j].c_str());
  paths_[j].clear();
  FILE* file = std::fopen(path.c_str(), "w+b");
  if (!file) return false;
  files_[j].reset(file);
  paths_[j] = path;
  return true;
}

void ChunkFileSet::Remove(int j) {
  Forget(j);
  files_[j].reset();
  if (!paths_[j].empty()) std::remove(paths_[j].c_str());
  paths_[j].clear();
}

bool ChunkFileSet::RemoveAll() {
  cached_.clear();
  ahead_.clear();
  bool ok = true;
  for (int j = 0; j < kCount; ++j) {
    if (FILE* file = files_[j].release()) ok = std::fclose(file) == 0 && ok;
    if (!paths_[j].empty()) std::remove(paths_[j].c_str());
    paths_[j].clear();
  }
  return ok;
}

void ChunkFileSet::Forget(int j) {
  std::erase_if(cached_, [j](const Range& range) { return range.j == j; });
  std::erase_if(ahead_, [j](const Ahead& ahead) { return ahead.range.j == j; });
}

void ChunkFileSet::ReadAhead(const std::vector<Range>& ranges) {
  for (const Range& range : ranges) {
    if (!files_[range.j]) continue;
    artifact::ReadAhead(files_[range.j].get(), range.offset, range.length);
    if (std::none_of(ahead_.begin(), ahead_.end(),
                     [&range](const Ahead& ahead) { return ahead.range == range; }))
      ahead_.push_back({range, false});
  }
}

bool ChunkFileSet::EndStep(const std::vector<Range>& touched, bool written, int* failed) {
  auto touchedAgain = [&touched](const Range& range) {
    return std::find(touched.begin(), touched.end(), range) != touched.end();
  };
  // What was read ahead and is touched now is the step's own.
  std::erase_if(ahead_, [&](const Ahead& ahead) { return touchedAgain(ahead.range); });
  if (!written) {
    for (const Range& range : touched)
      if (std::find(cached_.begin(), cached_.end(), range) == cached_.end())
        cached_.push_back(range);
    return true;
  }
  for (const Range& range : touched)
    artifact::StartWriteback(files_[range.j].get(), range.offset, range.length);
  bool ok = true;
  int error = 0;
  auto drop = [&](const Range& range) {
    if (!artifact::DropOnceWritten(files_[range.j].get(), range.offset, range.length)) {
      if (ok) {
        error = errno;
        if (failed) *failed = range.j;
      }
      ok = false;
    }
  };
  for (const Range& range : cached_)
    if (!touchedAgain(range)) drop(range);
  // Read ahead for a step that has not come: dropped at the second writing step after.
  std::vector<Ahead> waiting;
  for (const Ahead& ahead : ahead_)
    if (ahead.aged)
      drop(ahead.range);
    else
      waiting.push_back({ahead.range, true});
  ahead_ = std::move(waiting);
  cached_ = touched;
  errno = error;
  return ok;
}

// --- Heart-pulse copies ------------------------------------------------------------------

void PulseCopyFile::Create(const std::string& path, int channels, int64_t length) {
  Remove();
  if (channels < 0 || length < 0) throw artifact::StageError(kAccessError);
  FILE* file = std::fopen(path.c_str(), "w+b");
  if (!file) throw WriteFailure(path, errno);
  file_.reset(file);
  path_ = path;
  length_ = length;
  written_.assign(static_cast<size_t>(channels), false);
}

void PulseCopyFile::Write(int channel, const float* values) {
  if (channel < 0 || static_cast<size_t>(channel) >= written_.size())
    throw artifact::StageError(kAccessError);
  const int64_t offset = int64_t{channel} * length_ * static_cast<int64_t>(sizeof(float));
  if (!SeekTo(file_.get(), offset) || !WriteFloats(file_.get(), values, length_) ||
      std::fflush(file_.get()) != 0)
    throw WriteFailure(path_, errno);
  written_[static_cast<size_t>(channel)] = true;
}

void PulseCopyFile::Read(int channel, float* values) {
  if (channel < 0 || static_cast<size_t>(channel) >= written_.size() ||
      !written_[static_cast<size_t>(channel)])
    throw artifact::StageError(kAccessError);
  const int64_t offset = int64_t{channel} * length_ * static_cast<int64_t>(sizeof(float));
  if (!SeekTo(file_.get(), offset) || !ReadFloats(file_.get(), values, length_))
    throw artifact::StageError(kAccessError, errno);
}

void PulseCopyFile::Remove() {
  file_.reset();
  if (!path_.empty()) std::remove(path_.c_str());
  path_.clear();
  written_.clear();
  length_ = 0;
}

// --- The store --------------------------------------------------------------------------------

void ChunkStore::Plan(const ArtifactFilters& filters, int selectedChannels) {
  const int64_t span = filters.LastReadSample - filters.FirstReadSample + 1;
  ChannelData.assign(span, 0.0f);
  // The transform buffer comes with the processing, after the store is filled.
  FFTBuffer.clear();
  NrOfChunks = ChunkFileSet::kCount;
  ChunkLength = (span + NrOfChunks - 1) / NrOfChunks;
  ChunkBuffer.assign(ChunkLength * selectedChannels, 0.0f);
}

namespace {
// Stored input values as doubles, one type for the whole chunk: the type test of InputValue
// taken once per chunk instead of once per value.
template <typename T>
double StoredValue(const unsigned char* raw, int64_t index) {
  T v;
  std::memcpy(&v, raw + index * static_cast<int64_t>(sizeof(T)), sizeof(T));
  return static_cast<double>(v);
}

// Values t * step + c of raw, t < count, for every selected channel c, in physical units (as
// InputValue computes them) into out[k * length + t]; step is the number of channels of a
// time-major block, 0 when raw holds one channel's stretch (read anew for each, by `read`).
// A time-major block is taken in bands of rows, so the rows read stay in the cache while every
// channel takes its values from them.
template <typename T, typename Read>
void ConvertChunk(const ArtifactInput& input, const ChannelSelection& selection,
                  const unsigned char* raw, int step, int64_t count, float* out, int64_t length,
                  Read&& read) {
  constexpr int64_t kBand = 256;
  const int64_t band = step > 0 ? kBand : count;
  for (int64_t from = 0; from < count; from += band) {
    const int64_t to = std::min(count, from + band);
    for (int k = 0; k < selection.NrOfSelectedChannels; ++k) {
      const int c = selection.SelectedChannels[k];
      if (step == 0) read(c);
      const double scale = input.ChannelScales[c], offset = input.ChannelOffsets[c];
      float* values = out + k * length;
      if (step > 0)
        for (int64_t t = from; t < to; ++t)
          values[t] = static_cast<float>(StoredValue<T>(raw, t * step + c) * scale + offset);
      else
        for (int64_t t = from; t < to; ++t)
          values[t] = static_cast<float>(StoredValue<T>(raw, t) * scale + offset);
    }
  }
}
}  // namespace

void ChunkStore::Gather(int j, FILE* file, const ArtifactInput& input,
                        const ChannelSelection& selection, const ArtifactFilters& filters) {
  const int64_t span = filters.LastReadSample - filters.FirstReadSample + 1;
  const int channels = input.NrOfChannels;
  const int64_t first = int64_t{j} * ChunkLength;
  const int64_t count = std::clamp<int64_t>(span - first, 0, ChunkLength);
  // Raw input: rows of a time-major block, a few at a time, so that they are still in the cache
  // when the channels take their values; or one channel's stretch.
  const int64_t rowBytes = std::max<int64_t>(1, int64_t{channels} * input.BytesPerSample);
  const int64_t rowsAtATime =
      std::clamp<int64_t>(InputBytesPerRead / rowBytes, 1, std::max<int64_t>(1, count));
  std::vector<unsigned char>& raw = RawChunk;
  raw.resize(input.TimeMajorInput ? rowsAtATime * channels * input.BytesPerSample
                                  : ChunkLength * input.BytesPerSample);
  // What the span leaves of each channel's stretch is zero.
  for (int k = 0; k < selection.NrOfSelectedChannels; ++k)
    std::fill(ChunkBuffer.begin() + k * ChunkLength + count,
              ChunkBuffer.begin() + (k + 1) * ChunkLength, 0.0f);
  if (count <= 0) return;
  if (input.TimeMajorInput && !SeekTo(file, input.BlockOffsets[j]))
    throw artifact::StageError("Error reading file: ", errno);
  auto read = [&](int c) {
    const int64_t offset =
        input.ChannelDataOffsets[c] + (filters.FirstReadSample + first) * input.BytesPerSample;
    if (!SeekTo(file, offset) || !ReadInputValues(file, input, raw.data(), count))
      throw artifact::StageError("Error reading file: ", errno);
  };
  const int step = input.TimeMajorInput ? channels : 0;
  auto convert = [&](auto stored) {
    if (step == 0) {
      ConvertChunk<decltype(stored)>(input, selection, raw.data(), 0, count, ChunkBuffer.data(),
                                     ChunkLength, read);
      return;
    }
    for (int64_t row = 0; row < count; row += rowsAtATime) {
      const int64_t rows = std::min(rowsAtATime, count - row);
      if (!ReadInputValues(file, input, raw.data(), rows * channels))
        throw artifact::StageError("Error reading file: ", errno);
      ConvertChunk<decltype(stored)>(input, selection, raw.data(), step, rows,
                                     ChunkBuffer.data() + row, ChunkLength, read);
    }
  };
  switch (input.DataFormat) {
    case 1:
      convert(int16_t{});
      break;
    case 3:
      convert(int32_t{});
      break;
    case 4:
      convert(double{});
      break;
    default:
      convert(float{});
      break;
  }
}

void ChunkStore::Store(int j, const std::string& path, int selectedChannels) {
  if (!ChunkFiles.Create(j, path)) {
    // The number as the box has always given it, then the file and the system's words for it.
    const int error = errno;
    throw artifact::StageError("Error #" + std::to_string(error) + " while creating chunk " +
                               std::to_string(j) + ".<br>" + path + ": " +
                               zr::systemReason(error) + ".");
  }
  // A piece at a time, each a writing step of its own: the cache then holds two pieces of the
  // store's files, not two chunks, when the next piece takes the pages the one before last gave
  // back, and fewer pages are new to the process (which costs system time on each).
  const int64_t count = ChunkLength * selectedChannels;
  const int64_t most = std::max<int64_t>(1, WritePieceFloats);
  for (int64_t from = 0; from < count; from += most) {
    const int64_t piece = std::min(most, count - from);
    if (!WriteFloats(ChunkFiles[j], ChunkBuffer.data() + from, piece) ||
        std::fflush(ChunkFiles[j]) != 0)
      throw WriteFailure(ChunkFiles.Path(j), errno);
    int failed = j;
    if (!ChunkFiles.EndStep({{j, from * static_cast<int64_t>(sizeof(float)),
                              piece * static_cast<int64_t>(sizeof(float))}},
                            true, &failed))
      throw WriteFailure(ChunkFiles.Path(failed), errno);
  }
}

bool ChunkStore::WalkChannel(int k, int64_t n, int selectedChannels, bool write) {
  return WalkChannel(k, n, selectedChannels, write, nullptr);
}

bool ChunkStore::ReadChannel(int k, int64_t n, int selectedChannels, const PieceRead& piece) {
  return WalkChannel(k, n, selectedChannels, false, &piece);
}

bool ChunkStore::WalkChannel(int k, int64_t n, int selectedChannels, bool write,
                             const PieceRead* piece) {
  if (k < 0 || k >= selectedChannels || n < 0 || n > int64_t{NrOfChunks} * ChunkLength ||
      n > static_cast<int64_t>(ChannelData.size()))
    return false;
  const int64_t channelOffset = int64_t{k} * ChunkLength * static_cast<int64_t>(sizeof(float));
  std::vector<ChunkFileSet::Range> touched;
  for (int j = 0; int64_t{j} * ChunkLength < n; ++j) {
    const int64_t first = int64_t{j} * ChunkLength;
    const int64_t count = std::min(ChunkLength, n - first);
    FILE* chunk = ChunkFiles[j];
    const bool ok =
        SeekTo(chunk, channelOffset) && (write ? WriteFloats(chunk, &ChannelData[first], count) &&
                                                     std::fflush(chunk) == 0
                                               : ReadFloats(chunk, &ChannelData[first], count));
    if (!ok && write) throw WriteFailure(ChunkFiles.Path(j), errno);
    if (!ok) throw artifact::StageError(kAccessError, errno);
    if (piece && *piece) (*piece)(first, count);
    touched.push_back({j, channelOffset, count * static_cast<int64_t>(sizeof(float))});
  }
  int failed = 0;
  if (!ChunkFiles.EndStep(touched, write, &failed))
    throw WriteFailure(ChunkFiles.Path(failed), errno);
  // Channels are read in turn: the next one comes from disk while this one is worked on.
  if (!write && k + 1 < selectedChannels) {
    for (ChunkFileSet::Range& range : touched)
      range.offset += ChunkLength * static_cast<int64_t>(sizeof(float));
    ChunkFiles.ReadAhead(touched);
  }
  return true;
}

void ChunkStore::Take(int j, int selectedChannels, float* values) {
  FILE* chunk = j >= 0 && j < NrOfChunks ? ChunkFiles[j] : nullptr;
  if (!chunk || !SeekTo(chunk, 0) || !ReadFloats(chunk, values, ChunkLength * selectedChannels))
    throw artifact::StageError(kAccessError, chunk ? errno : 0);
  ChunkFiles.Remove(j);
  if (j + 1 < NrOfChunks) artifact::ReadAhead(ChunkFiles[j + 1], 0, 0);
}

namespace artifact {

void PlanSpan(ArtifactFilters& filters, const ArtifactInput& input, bool filtering) {
  // Window. The float duration cannot name the last sample of a long recording, so the whole
  // recording ends at N - 1 exactly.
  const double msPerSample = input.SamplingPeriod * 1000.0;
  filters.FirstSample =
      static_cast<int64_t>(std::floor(filters.msFirstTimePoint / msPerSample + 0.5));
  filters.LastSample =
      filters.TimeIntervalChanged
          ? static_cast<int64_t>(std::floor(filters.msLastTimePoint / msPerSample + 0.5)) - 1
          : input.NrOfSamples - 1;
  filters.LastSample = std::min(filters.LastSample, input.NrOfSamples - 1);
  filters.NrOfWindowSamples = filters.LastSample + 1 - filters.FirstSample;
  filters.NrOfOutputSamples = (filters.LastSample - filters.FirstSample) / filters.Decimation + 1;

  // Read span: filters need margins and a power-of-two transform over span and margins.
  if (filtering || filters.DoArtifactCorrection) {
    filters.MarginSamples = 5 * int64_t{filters.Decimation};
    filters.FirstReadSample = filters.FirstSample - filters.MarginSamples;
    filters.LastReadSample = filters.LastSample + filters.MarginSamples;
    filters.FFTOrder = 0;
    while ((int64_t{1} << filters.FFTOrder) < filters.LastReadSample - filters.FirstReadSample + 1)
      ++filters.FFTOrder;
    filters.FFTLength = int64_t{1} << filters.FFTOrder;
    filters.FirstReadSample = std::max<int64_t>(filters.FirstReadSample, 0);
    filters.LastReadSample = std::min(filters.LastReadSample, input.NrOfSamples - 1);
  } else {
    filters.MarginSamples = 0;
    filters.FirstReadSample = filters.FirstSample;
    filters.LastReadSample = filters.LastSample;
    filters.FFTLength = filters.NrOfOutputSamples;
  }
}

void PlanInputLayout(ArtifactInput& input, ChunkStore& chunks, const ArtifactFilters& filters) {
  input.BytesPerSample = input.DataFormat == 1 ? 2 : input.DataFormat == 4 ? 8 : 4;
  if (!input.TimeMajorInput) {
    input.ChannelDataOffsets.resize(input.NrOfChannels);
    for (int c = 0; c < input.NrOfChannels; ++c)
      input.ChannelDataOffsets[c] =
          input.DataOffset + int64_t{c} * input.NrOfSamples * input.BytesPerSample;
    return;
  }
  // Every chunk is exactly one block of the input.
  input.BlockLength = chunks.ChunkLength;
  input.NrOfBlocks = chunks.NrOfChunks;
  chunks.ChunkFirstBlock.resize(chunks.NrOfChunks);
  chunks.ChunkLastBlock.resize(chunks.NrOfChunks);
  chunks.ChunkFirstOffset.assign(chunks.NrOfChunks, 0);
  chunks.ChunkLastOffset.assign(chunks.NrOfChunks, chunks.ChunkLength - 1);
  for (int c = 0; c < chunks.NrOfChunks; ++c)
    chunks.ChunkFirstBlock[c] = chunks.ChunkLastBlock[c] = c;
  chunks.ChunkLastOffset[chunks.NrOfChunks - 1] =
      filters.LastReadSample - filters.FirstReadSample -
      int64_t{chunks.NrOfChunks - 1} * chunks.ChunkLength;
  if (input.BlockSize == 0) input.BlockSize = int64_t{input.NrOfChannels} * input.BlockLength;
  input.BlockOffsets.resize(input.NrOfBlocks);
  for (int b = 0; b < input.NrOfBlocks; ++b)
    input.BlockOffsets[b] = input.BytesPerSample * (filters.FirstReadSample * input.NrOfChannels +
                                                    input.BlockSize * b) +
                            input.DataOffset;
}

}  // namespace artifact

bool ReadInputValues(FILE* file, const ArtifactInput& input, void* buffer, int64_t count) {
  const int bytes = input.BytesPerSample;
  errno = 0;
  if (std::fread(buffer, bytes, count, file) != static_cast<std::size_t>(count)) return false;
  if (input.ByteReversal && bytes > 1) {
    auto* raw = static_cast<unsigned char*>(buffer);
    for (int64_t i = 0; i < count; ++i) std::reverse(raw + i * bytes, raw + (i + 1) * bytes);
  }
  return true;
}

float InputValue(const ArtifactInput& input, const unsigned char* raw, int64_t index, int channel) {
  double value;
  switch (input.DataFormat) {
    case 1: {
      int16_t v;
      std::memcpy(&v, raw + index * 2, 2);
      value = v;
      break;
    }
    case 3: {
      int32_t v;
      std::memcpy(&v, raw + index * 4, 4);
      value = v;
      break;
    }
    case 4: {
      std::memcpy(&value, raw + index * 8, 8);
      break;
    }
    default: {
      float v;
      std::memcpy(&v, raw + index * 4, 4);
      value = v;
      break;
    }
  }
  return static_cast<float>(value * input.ChannelScales[channel] + input.ChannelOffsets[channel]);
}
