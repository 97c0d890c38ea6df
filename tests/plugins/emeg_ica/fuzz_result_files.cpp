// Arbitrary bytes as a weight or time-course file of an earlier run, read back as the
// selection reads them: a file is taken only in the shape asked for, and every value of the
// matrix it gives can be read.
#include <cstdint>

#include "../../emegfiles/fuzz_file.h"
#include "EMEGTemporalICA.h"

namespace {

void ReadAs(const emegfuzz::MemoryFile& file, int rows, int columns) {
  CTCDataSet data;
  numerics::Matrix<float> m;
  const emeg_ica::ResultFileFit fit =
      emeg_ica::ReadResultMatrix(data, file.path(), rows, columns, m);
  if (fit != emeg_ica::ResultFileFit::kRead) {
    if (m.get()) __builtin_trap();
    return;
  }
  if (!m.get() || long(m.rows()) != rows || (columns > 0 && long(m.cols()) != columns) ||
      m.cols() < 1)
    __builtin_trap();
  volatile float sum = 0.0f;
  for (long r = 0; r < long(m.rows()); ++r)
    for (long c = 0; c < long(m.cols()); ++c) sum = sum + m[r][c];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const emegfuzz::MemoryFile file("ica-result");
  file.Write(data, size);
  // Weights of three channels (any number of components), then time courses of three
  // components of five samples, as the seeds hold them.
  ReadAs(file, 3, 0);
  ReadAs(file, 3, 5);
  return 0;
}
