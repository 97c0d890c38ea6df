// Fuzz target: ReadTFD, then loading and writing back the last channel's tensors.
#include "emegfiles/tfd.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const emegfuzz::ScratchFile in(".tfd");
  emegfuzz::WriteInput(in.path(), data, size);
  TFDStruct* tfd = ReadTFD(in.c_str());
  if (!tfd) return 0;
  TFDTensorStruct* pair = &tfd->Tensors[tfd->NrOfChannels - 1];
  if (TFDReadTensor(pair)) TFDWriteTensor(pair);
  TFDFreeTensor(pair);
  FreeTFD(&tfd, 0);
  return 0;
}
