// The text-matrix and binary eigen readers on arbitrary bytes: false or a filled destination,
// never an access outside it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "numerics/numerics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/zr_text_fuzz_" + std::to_string(::getpid()) + ".dat";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) return 0;
  char* name = const_cast<char*>(path.c_str());
  const int n = 3;
  double** m = numerics::dmatrix(0, n, 0, n);  // indices 0..n for ReadMatrixFromTxt
  double* eval = numerics::dvector(1, n);
  numerics::ReadMatrixFromTxt(name, m, n, n);
  for (int k = 1; k <= n; ++k) numerics::readBinaryEigvalEigVec(name, eval, m, k);
  numerics::free_dvector(eval, 1, n);
  numerics::free_dmatrix(m, 0, n, 0, n);
  return 0;
}
