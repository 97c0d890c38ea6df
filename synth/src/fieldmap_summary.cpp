// The fieldmap example's score: the EPI the plug-in corrected against the undistorted truth,
// beside the distorted EPI it started from.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "synth/fieldmap.h"
#include "zrfiles/npy.h"
#include "zrfiles/series.h"

namespace zr::synth {
namespace {

// Loads a .npy file and rejects any element type other than the expected one, so callers can
// reinterpret its bytes directly. A read failure is reported with the path and the reader's
// message.
zrfiles::Array ReadArray(const std::string& path, zrfiles::DType dtype) {
  zrfiles::Array array;
  std::string error;
  if (!zrfiles::readNpy(path, array, error)) throw std::runtime_error(path + ": " + error);
  if (array.dtype != dtype) throw std::runtime_error(path + ": unexpected element type");
  return array;
}

// Copies the raw bytes as floats. The caller must pass a Float32 array, which ReadArray ensures
// for the files read here.
std::vector<float> Floats(const zrfiles::Array& array) {
  std::vector<float> values(array.count());
  std::memcpy(values.data(), array.bytes.data(), values.size() * sizeof(float));
  return values;
}

// Mean absolute difference inside the object, over every volume.
double MeanError(const std::vector<float>& epi, const std::vector<float>& truth,
                 const std::vector<std::uint8_t>& mask) {
  long double sum = 0;
  std::size_t count = 0;
  // The mask repeats every mask.size() elements, so a one-volume mask applies to each volume in
  // turn. If no voxel is masked, the score is 0.
  for (std::size_t i = 0; i < truth.size(); ++i)
    if (mask[i % mask.size()]) {
      sum += std::fabs(static_cast<long double>(epi[i]) - truth[i]);
      ++count;
    }
  return count ? static_cast<double>(sum / count) : 0.0;
}

}  // namespace

FieldmapScore ScoreFieldmapCorrection(const std::string& base, const std::string& corrected) {
  const zrfiles::Array truthArray = ReadArray(base + "_truth_epi.npy", zrfiles::DType::Float32);
  const zrfiles::Array distortedArray = ReadArray(base + "_epi.npy", zrfiles::DType::Float32);
  const zrfiles::Array maskArray = ReadArray(base + "_truth_mask.npy", zrfiles::DType::UInt8);
  // These checks let MeanError index the mask modulo its size: the mask is non-empty and its size
  // divides the EPI's element count.
  if (truthArray.shape.size() != 4 || distortedArray.shape != truthArray.shape ||
      maskArray.count() == 0 || truthArray.count() % maskArray.count() != 0)
    throw std::runtime_error(base + ": the truth files do not fit each other");

  zrfiles::SliceSeries series;
  std::string error;
  if (!zrfiles::readSeries(corrected, zrfiles::SeriesKind::Fmr, series, error))
    throw std::runtime_error(corrected + ": " + error);
  // Puts the series' sizes in the (volumes, slices, y, x) order of the .npy shape, so the
  // corrected data line up element for element with the truth.
  const std::vector<std::int64_t> shape = {series.volumes, series.slices, series.dimY, series.dimX};
  if (!series.floatData || shape != truthArray.shape)
    throw std::runtime_error(corrected + ": not a float series of the EPI's shape");
  // Volumes are appended in order, giving the same volume-major layout as the truth array.
  std::vector<float> correctedValues;
  for (const auto& volume : series.floats)
    correctedValues.insert(correctedValues.end(), volume.begin(), volume.end());

  const std::vector<float> truth = Floats(truthArray);
  const std::vector<std::uint8_t> mask = maskArray.bytes;
  FieldmapScore score;
  score.volumes = static_cast<int>(shape[0]);
  // dims holds x, y, z, taken from shape indices 3, 2 and 1.
  for (int a = 0; a < 3; ++a) score.dims[a] = static_cast<int>(shape[3 - a]);
  // Counts the non-zero entries of the mask once, as stored, not once per volume.
  for (std::uint8_t m : mask) score.inside += m != 0;
  score.distortedError = MeanError(Floats(distortedArray), truth, mask);
  score.correctedError = MeanError(correctedValues, truth, mask);
  return score;
}

}  // namespace zr::synth
