// Fuzz target: ReadCCD, the recording values named of what it accepted, and writing it back.
#include "emegfiles/ccd.h"
#include "fuzz_file.h"

// Each input is written to a scratch file and read. On acceptance, the header's counts drive the
// recording check, a pass over channel names, the write-back and the freeing of every record with
// delete.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const emegfuzz::ScratchFile in(".ccd");
  static const emegfuzz::ScratchFile out("-out.ccd");
  emegfuzz::WriteInput(in.path(), data, size);
  CCDHeader* header = nullptr;
  CCDChannel** channels = nullptr;
  CCDTransformation** transformations = nullptr;
  if (!ReadCCD(in.c_str(), header, channels, transformations)) return 0;
  const size_t n = header->NrOfChannels, m = header->NrOfTransformations;
  (void)CCDRecordingProblem(*header);
  for (size_t i = 0; i < n; ++i) (void)channels[i]->Name().size();
  WriteCCD(out.c_str(), header, channels, transformations, n, m);
  for (size_t i = 0; i < n; ++i) delete channels[i];
  for (size_t j = 0; j < m; ++j) delete transformations[j];
  delete[] channels;
  delete[] transformations;
  delete header;
  return 0;
}
