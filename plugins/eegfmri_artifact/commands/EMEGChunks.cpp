// The chunk steps of the converter: the store filled from the input with a log line per
// chunk, and one channel read from or written to it, each failure shown in its box.
#include <cerrno>
#include <cstdio>

#include "EMEGFileConverter.h"

// Without ExportData nothing is stored and the step succeeds. Otherwise each chunk is first
// gathered from the input, then written by CreateChunk. The first failure ends the loop, so later
// chunks are never gathered.
bool TLZRPluginEMEGFileConverter::ExtractChunks() {
  if (!ExportData) return true;
  // On every return path, including the early failure returns, RawChunk is swapped with an empty
  // vector. This frees its capacity, not just its contents.
  struct Release {
    std::vector<unsigned char>& raw;
    ~Release() { std::vector<unsigned char>().swap(raw); }
  } release{Chunks.RawChunk};
  for (int j = 0; j < Chunks.NrOfChunks; ++j) {
    try {
      Chunks.Gather(j, DataFile.get(), Input, Selection, Filters);
    } catch (const artifact::StageError& failure) {
      return Report(failure);
    }
    if (!CreateChunk(j)) return false;
  }
  return true;
}

bool TLZRPluginEMEGFileConverter::CreateChunk(int j) {
  Log.f("Creating chunk #%d/%d", j + 1, Chunks.NrOfChunks);
  char name[32];
  // Chunk 3 gets the name "Chunk03.tmp", placed after FilePrefix. The two-digit field fits every
  // index below ChunkFileSet::kCount.
  std::snprintf(name, sizeof name, "Chunk%02d.tmp", j);
  try {
    Chunks.Store(j, FilePrefix + name, Selection.NrOfSelectedChannels);
  } catch (const artifact::StageError& failure) {
    return Report(failure);
  }
  return true;
}

// Reading and writing take the same path through WalkChannelInChunks and differ only in the write
// flag.
bool TLZRPluginEMEGFileConverter::ReadChannelFromChunks(int k, int64_t n) {
  return WalkChannelInChunks(k, n, false);
}

// This overload hands each piece of the channel to the given callback instead of walking the
// store.
bool TLZRPluginEMEGFileConverter::ReadChannelFromChunks(int k, int64_t n,
                                                        const ChunkStore::PieceRead& piece) {
  try {
    return Chunks.ReadChannel(k, n, Selection.NrOfSelectedChannels, piece);
  } catch (const artifact::StageError& failure) {
    return Report(failure);
  }
}

bool TLZRPluginEMEGFileConverter::WriteChannelToChunks(int k, int64_t n) {
  return WalkChannelInChunks(k, n, true);
}

bool TLZRPluginEMEGFileConverter::WalkChannelInChunks(int k, int64_t n, bool write) {
  try {
    return Chunks.WalkChannel(k, n, Selection.NrOfSelectedChannels, write);
  } catch (const artifact::StageError& failure) {
    return Report(failure);
  }
}
