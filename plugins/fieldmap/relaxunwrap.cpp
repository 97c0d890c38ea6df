// Relaxation unwrapping, field and pixel-shift maps, and the one-dimensional undistortion.
#include "relaxunwrap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "displayfuncs.h"
#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "helpertools.h"
#include "phasescaling.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

void logSummary(const datahandler<double>& image, const char* title) {
  zrLogText(image.displayintensityvalues(title).c_str());
}

// How many values of the first volume the container's array holds.
std::int64_t firstVolumeCount(const datahandler<double>& from) {
  if (from.data == nullptr) return 0;
  const std::int64_t volume = from.nx * from.ny * from.nz;
  return volume < from.nvox ? volume : from.nvox;
}

// A new container with the source's header and nvox zeros.
std::unique_ptr<datahandler<double>> zeroedCopyOfHeader(const datahandler<double>& source) {
  auto image = std::make_unique<datahandler<double>>();
  source.copyheader(image.get());
  image->allocatedata(image->nvox > 0 ? image->nvox : 0);
  return image;
}

// The wrapped difference of two residuals, in [-0.5, 0.5).
inline double wrappedDifference(double d) {
  const double shifted = d + 0.5;
  return shifted - std::floor(shifted) - 0.5;
}

}  // namespace

// Six floors per voxel and sweep: where the processor rounds in one instruction (SSE4.1), a
// second copy of the sweeps uses it instead of a call.
__attribute__((target_clones("sse4.1", "default"))) int relax_unwrap(
    const int dims[3], const double* p, const double* m, double* u, int iterations, double lambda) {
  const std::int64_t nx = dims[0], ny = dims[1], nz = dims[2];
  if (nx < 1 || ny < 1 || nz < 1) return 2 * iterations;
  const std::int64_t plane = nx * ny;
  for (int h = 0; h < 2 * iterations; ++h) {
    for (std::int64_t z = 0; z < nz; ++z) {
      const std::int64_t zBefore = (z == 0 ? nz - 1 : z - 1) * plane;
      const std::int64_t zAfter = (z == nz - 1 ? 0 : z + 1) * plane;
      for (std::int64_t y = 0; y < ny; ++y) {
        const std::int64_t yBefore = (y == 0 ? ny - 1 : y - 1) * nx;
        const std::int64_t yAfter = (y == ny - 1 ? 0 : y + 1) * nx;
        const std::int64_t row = z * plane + y * nx;
        const std::int64_t xStart = ((h % 2 == z % 2) == (y % 2)) ? 1 : 0;
        for (std::int64_t x = xStart; x < nx; x += 2) {
          const std::int64_t c = row + x;
          const std::int64_t neighbours[6] = {row + (x == 0 ? nx - 1 : x - 1),
                                              row + (x == nx - 1 ? 0 : x + 1),
                                              z * plane + yBefore + x,
                                              z * plane + yAfter + x,
                                              zBefore + y * nx + x,
                                              zAfter + y * nx + x};
          const double residual = p[c] - u[c];
          double weightSum = 0.0, neighbourSum = 0.0, correction = 0.0;
          for (int k = 0; k < 6; ++k) {
            const std::int64_t n = neighbours[k];
            const double w = m[n] * m[c];
            // The constant is added once, after the first neighbour, as the sum is defined.
            if (k == 1) weightSum += 1e-6;
            weightSum += w;
            neighbourSum += u[n];
            correction += w * wrappedDifference(residual - p[n] + u[n]);
          }
          u[c] =
              (lambda * neighbourSum + u[c] * weightSum + correction) / (weightSum + 6.0 * lambda);
        }
      }
    }
  }
  return 2 * iterations;
}

std::unique_ptr<datahandler<double>> computefieldinhomogeneity(datahandler<double>* phase,
                                                               const fieldmapparams* params) {
  zrLogText("Compute field inhomogeneity...");
  auto map = zeroedCopyOfHeader(*phase);
  const double scale = 1.0 / params->echotimediff;
  const std::int64_t n = std::min(firstVolumeCount(*phase), firstVolumeCount(*map));
  for (std::int64_t i = 0; i < n; ++i) map->data[i] = phase->data[i] * scale;
  logSummary(*map, "field inhomogeneity map (Hz)");
  save2amr(map.get(), "_b0");
  const std::string name =
      helperTools::exchangeExtension(helperTools::createFileName(map->name.str(), "_b0"), ".fmr");
  zrLogText(name.c_str());
  const bool saved = saveaszr2fmr(map.get(), name.c_str(), true);
  map->status = saved ? STATUS_VALID : STATUS_FAILED;
  return map;
}

std::unique_ptr<datahandler<double>> computepixelshiftmap(datahandler<double>* fieldmap,
                                                          const fieldmapparams* params) {
  zrLogText("Compute pixel shift map...");
  auto shifts = zeroedCopyOfHeader(*fieldmap);
  logSummary(*fieldmap, "field inhomogeneity map (Hz)");
  const double divisor =
      params->applytwopi == 1 ? params->bandwidth * kPhaseTwoPi : params->bandwidth;
  const std::int64_t n = std::min(firstVolumeCount(*fieldmap), firstVolumeCount(*shifts));
  for (std::int64_t i = 0; i < n; ++i) shifts->data[i] = fieldmap->data[i] / divisor;
  logSummary(*shifts, "pixelshift map");
  save2amr(shifts.get(), "_pixshift");
  const std::string name = helperTools::getbasename(
      helperTools::createFileName(shifts->name.str(), "_pixshift"), false, false);
  zrLogText(name.c_str());
  // The map keeps the field map's name; a map the host did not save is not a result.
  const bool saved = saveaszr2fmr(shifts.get(), name.c_str(), true);
  shifts->status = saved ? STATUS_VALID : STATUS_FAILED;
  return shifts;
}

bool undistort1d(datahandler<double>* epi, const datahandler<double>* shifts,
                 const fieldmapparams* params) {
  const int pedir = params->pedir;
  if (pedir < 1 || pedir > 6) {
    zrLogText(formattext("Unknown phase encoding direction %d: the EPI is not undistorted.", pedir)
                  .c_str());
    return false;
  }
  zrLogText(formattext("Undistort in direction: %s", displayFuncs::getPhaseEncodingDirString(pedir))
                .c_str());
  const std::int64_t nx = epi->nx, ny = epi->ny, nz = epi->nz, nt = epi->nt;
  if (epi->data == nullptr || nx < 1 || ny < 1 || nz < 1 || nt < 1 ||
      epi->nvox < nx * ny * nz * nt) {
    zrLogText("The EPI holds no complete volume: it is not undistorted.");
    return false;
  }
  // The map is read with its own dimensions; it must cover the EPI.
  if (shifts->data == nullptr || shifts->nx < nx || shifts->ny < ny || shifts->nz < nz ||
      shifts->nvox < shifts->nx * shifts->ny * shifts->nz) {
    zrLogText(formattext("The pixel shift map (%lld x %lld x %lld) does not cover the EPI (%lld x "
                         "%lld x %lld): it is not undistorted.",
                         static_cast<long long>(shifts->nx), static_cast<long long>(shifts->ny),
                         static_cast<long long>(shifts->nz), static_cast<long long>(nx),
                         static_cast<long long>(ny), static_cast<long long>(nz))
                  .c_str());
    return false;
  }

  const std::int64_t volume = nx * ny * nz;
  std::vector<double> work(static_cast<std::size_t>(volume), 0.0);
  logSummary(*epi, "distorted data");

  // Where every voxel reads from is the same in every volume: the two indices into the volume
  // and the weight of the upper one, computed once.
  const int axis = (pedir - 1) / 2;
  const double sign = pedir % 2 == 1 ? 1.0 : -1.0;
  const std::int64_t length = axis == 0 ? nx : (axis == 1 ? ny : nz);
  const std::int64_t stride = axis == 0 ? 1 : (axis == 1 ? nx : nx * ny);
  const double last = static_cast<double>(length - 1);
  std::vector<std::int64_t> lower(static_cast<std::size_t>(volume)),
      upper(static_cast<std::size_t>(volume));
  std::vector<double> weight(static_cast<std::size_t>(volume));
  std::int64_t v = 0;
  for (std::int64_t z = 0; z < nz; ++z)
    for (std::int64_t y = 0; y < ny; ++y)
      for (std::int64_t x = 0; x < nx; ++x, ++v) {
        double s = shifts->data[(z * shifts->ny + y) * shifts->nx + x];
        if (!std::isfinite(s)) s = 0.0;
        const std::int64_t along = axis == 0 ? x : (axis == 1 ? y : z);
        const double position = static_cast<double>(along) + sign * s;
        const double below = std::floor(position);
        // Clamped while still floating point: a huge shift never becomes an index.
        const double lo = std::fmin(std::fmax(below, 0.0), last);
        const double hi = std::fmin(std::fmax(std::ceil(position), 0.0), last);
        const std::int64_t base = v - along * stride;
        lower[v] = base + static_cast<std::int64_t>(lo) * stride;
        upper[v] = base + static_cast<std::int64_t>(hi) * stride;
        weight[v] = position - below;
      }

  for (std::int64_t t = 0; t < nt; ++t) {
    const double* e = epi->data + t * volume;
    for (std::int64_t i = 0; i < volume; ++i) {
      const double w = weight[i];
      // A whole-pixel position takes its value as it is (no 0 * inf from the other side).
      work[i] = w == 0.0 ? e[lower[i]] : w * e[upper[i]] + (1.0 - w) * e[lower[i]];
    }
    epi->setvol(t, work.data());
  }

  const std::string name = helperTools::getbasename(
      helperTools::createFileName(epi->name.str(), "_undistort"), false, false);
  const bool saved = saveaszr2fmr(epi, name.c_str(), false);
  zrLogText(name.c_str());
  save2amr(epi, "_undistort");
  // The parameter names the file the host saved (an EPI read from NIfTI keeps ".nii" in
  // `name`, but is saved as FMR).
  if (saved)
    zrSetStringParameter("NameUndistortedFile", fmrsavename(name).c_str());
  else
    zrLogText("The undistorted EPI could not be saved.");
  logSummary(*epi, "undistorted data");
  return saved;
}

}  // namespace morvane
