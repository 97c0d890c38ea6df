// Fuzz target: ReadEntireCTC in both modes (mode 1 on a fresh copy of the input, since a
// mapped data set is written to), then sample access and writing of what was accepted; the
// files live in memory.
#include <algorithm>
#include <vector>

#include "emegfiles/ctc.h"
#include "fuzz_file.h"

namespace {

void Exercise(CTCStruct* ctc, const std::string& out) {
  std::vector<float> samples(64);
  const unsigned n = std::min(ctc->NrOfSamples, 64u);
  if (n && GetChannelSamples(samples.data(), ctc, ctc->NrOfChannels - 1, 0, n) == n) {
    for (float& v : samples) v = -v;
    SetChannelSamples(samples.data(), ctc, ctc->NrOfChannels - 1, 0, n);
  }
  if (ctc->NrOfConditions && ctc->NrOfPostSamples) {
    const unsigned m = std::min(ctc->NrOfPostSamples[0], 64u);
    if (m && GetConditionChannelSamples(samples.data(), ctc, 0, 0, 0, 0, m) == m)
      SetConditionChannelSamples(samples.data(), ctc, 0, 0, 0, 0, m);
  }
  WriteEntireCTC(ctc, out.c_str(), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // In memory: a run is bounded by the reader, not by the disk.
  static const emegfuzz::MemoryFile in("ctc-in");
  static const emegfuzz::MemoryFile out("ctc-out");
  for (unsigned mode : {0u, 1u}) {
    in.Write(data, size);
    CTCStruct ctc{};
    if (ReadEntireCTC(&ctc, in.c_str(), mode)) Exercise(&ctc, out.path());
    FreeCTCMemory(&ctc);
  }
  return 0;
}
