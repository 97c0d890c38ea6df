// Fuzz target: ReadCVX, and writing back what it accepted.
#include "emegfiles/cvx.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const emegfuzz::ScratchFile in(".cvx");
  static const emegfuzz::ScratchFile out("-out.cvx");
  emegfuzz::WriteInput(in.path(), data, size);
  CVXStruct* cvx = ReadCVX(in.c_str());
  if (!cvx) return 0;
  WriteCVX(cvx, out.c_str());
  FreeCVX(&cvx);
  return 0;
}
