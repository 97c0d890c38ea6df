// The chunk store of a run: the read span of every selected channel transposed once into 32
// temporary files, each a stretch of time for every channel stored channel after channel, with
// the buffers that carry one chunk or one channel between them and the processing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "emegfiles/file.h"

using emegfiles::FilePtr;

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
  // Closes every stream and removes every file created; true when all closes succeeded.
  bool RemoveAll();

 private:
  FilePtr files_[kCount];
  std::string paths_[kCount];
};

struct ChunkStore {
  int NrOfChunks = 0;
  int64_t ChunkLength = 0;  // samples of one channel in one chunk
  std::vector<int64_t> ChunkFirstBlock, ChunkLastBlock, ChunkFirstOffset, ChunkLastOffset;
  std::vector<float> ChunkBuffer;  // one chunk, every selected channel
  std::vector<float> ChannelData;  // one channel over the read span, as stored
  std::vector<double> FFTBuffer;   // the channel being worked on, transform-sized
  ChunkFileSet ChunkFiles;
};
