#include "nifti_writer.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "json_file.h"

namespace zr::synth {
namespace {

constexpr int kHeaderBytes = 348;
constexpr int kDataOffset = 352;  // the header and an empty extension block
constexpr int16_t kFloat32 = 16;
constexpr int16_t kMillimetreSeconds = 2 | 8;
constexpr int16_t kScannerSpace = 1;

template <typename T>
void Put(std::vector<char>& header, int offset, T value) {
  std::memcpy(header.data() + offset, &value, sizeof value);  // little-endian host
}

}  // namespace

void WriteNiftiFloat(const std::string& path, const int dims[4], const float voxelSize[3],
                     const std::vector<float>& values) {
  std::uint64_t count = 1;
  for (int k = 0; k < 4; ++k) {
    if (dims[k] < 1 || dims[k] > 32767)
      throw std::invalid_argument("a NIfTI dimension must lie in 1..32767");
    count *= std::uint64_t(dims[k]);
  }
  if (count != values.size())
    throw std::invalid_argument("the values do not fill the NIfTI image's dimensions");

  std::vector<char> header(kDataOffset, 0);
  Put<int32_t>(header, 0, kHeaderBytes);
  Put<int16_t>(header, 40, dims[3] > 1 ? 4 : 3);  // dim[0]: number of dimensions
  for (int k = 0; k < 4; ++k) Put<int16_t>(header, 42 + 2 * k, int16_t(dims[k]));
  for (int k = 4; k < 7; ++k) Put<int16_t>(header, 42 + 2 * k, 1);
  Put<int16_t>(header, 70, kFloat32);
  Put<int16_t>(header, 72, 32);  // bits per value
  Put<float>(header, 76, 1.0f);  // pixdim[0]: qfac
  for (int k = 0; k < 3; ++k) Put<float>(header, 80 + 4 * k, voxelSize[k]);
  Put<float>(header, 92, 1.0f);  // pixdim[4]: one second per volume
  Put<float>(header, 108, float(kDataOffset));
  Put<float>(header, 112, 1.0f);  // scale slope
  Put<char>(header, 123, char(kMillimetreSeconds));
  std::memcpy(header.data() + 148, "zrsynth", 7);  // description
  Put<int16_t>(header, 254, kScannerSpace);        // sform code
  // The sform: voxel sizes on the diagonal, the first voxel at the origin.
  for (int row = 0; row < 3; ++row) Put<float>(header, 280 + 16 * row + 4 * row, voxelSize[row]);
  std::memcpy(header.data() + 344, "n+1", 4);

  std::string bytes(header.begin(), header.end());
  bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
  WritePlainFile(path, bytes);
}

}  // namespace zr::synth
