// Full-multigrid phase unwrapping: the pipeline step, its image steps and the interactive form.
#include "multigrid.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "fmgsolver.h"
#include "helpertools.h"
#include "phasescaling.h"
#include "thresholdmasks.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

// Full precision on purpose: a wrapped difference a rounding step off 2 pi would leave a
// residue in the Laplacian at every voxel.
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// The zeroth-order term that makes the periodic system regular.
constexpr double kRegularisation = 1e-4;

std::int64_t firstvolume(const datahandler<double>& image) {
  return image.nx * image.ny * image.nz;
}

bool valid(const datahandler<double>* image) {
  return image != nullptr && image->status == STATUS_VALID;
}

// A valid image whose array holds its first volume.
bool holdsfirstvolume(const datahandler<double>* image) {
  return valid(image) && image->data != nullptr && image->nx > 0 && image->ny > 0 &&
         image->nz > 0 && image->nvox >= firstvolume(*image);
}

// `count` doubles from a 64-byte boundary, not cleared.
struct alignedarray {
  std::unique_ptr<double[]> storage;
  double* data;
  explicit alignedarray(std::int64_t count)
      : storage(std::make_unique_for_overwrite<double[]>(std::size_t(count) + 7)),
        data(storage.get() +
             (64 - reinterpret_cast<std::uintptr_t>(storage.get()) % 64) % 64 / sizeof(double)) {}
};

// An empty result with the image's header (when there is one) and status 94.
std::unique_ptr<datahandler<double>> failedstep(const datahandler<double>* image) {
  auto out = std::make_unique<datahandler<double>>();
  if (image != nullptr) image->copyheader(out.get());
  out->status = STATUS_FAILED;
  return out;
}

void logsummary(const datahandler<double>& image, const char* title) {
  zrLogText(image.displayintensityvalues(title).c_str());
}

}  // namespace

std::unique_ptr<datahandler<double>> unwrap_multigrid(datahandler<double>* phase,
                                                      datahandler<double>* magnitude, bool mask,
                                                      int cycles, int sweeps) {
  if (!valid(phase)) {
    zrLogText("Unvalid image.");
    return failedstep(phase);
  }
  return fullmultigridsolving(phase, magnitude, mask, cycles, sweeps);
}

std::unique_ptr<datahandler<double>> fullmultigridsolving(datahandler<double>* phase,
                                                          datahandler<double>* magnitude, bool mask,
                                                          int cycles, int sweeps) {
  zrLogText("Compute x, y and z gradients...");
  const auto gx = computegradient(phase, 1);
  const auto gy = computegradient(phase, 3);
  const auto gz = computegradient(phase, 5);
  if (!valid(gx.get()) || !valid(gy.get()) || !valid(gz.get())) return failedstep(phase);

  zrLogText("Get Laplacian...");
  const auto laplacian = getlaplacian(gx.get(), gy.get(), gz.get());
  if (mask) {
    zrLogText("Compute and apply quality mask...");
    const auto quality = computequalitymask(magnitude);
    if (!applymask(laplacian.get(), quality.get()))
      zrLogText("The quality mask does not fit the phase image: the Laplacian is not masked.");
  }
  logsummary(*laplacian, "laplacian");
  zrLogText("Remove mean...");
  removemean(laplacian.get());
  logsummary(*laplacian, "laplacian, mean removed");
  zrLogText("Solve...");
  auto u = fullmultigrid(laplacian.get(), false, cycles, sweeps);
  zrLogText("Apply smoothing...");
  if (!assumesmoothness(phase, u.get())) {
    u->status = STATUS_FAILED;
    zrLogText("Smoothing did not work.");
    return u;
  }

  const std::string suffix =
      formattext("%s%i%s%i%s", "_unwrapped", cycles, "vcyc", sweeps, "its_smoothed");
  const bool amr = save2amr(u.get(), suffix.c_str());
  const std::string name =
      helperTools::getbasename(resultname(u->name.str(), suffix.c_str()), false, false);
  zrLogText(fmrsavename(name).c_str());
  const bool saved = saveaszr2fmr(u.get(), name.c_str(), false, amr);
  u->name.assign(name);
  // A result the host did not save, or whose AMR file could not be written, must not go on as
  // a valid step result.
  if (!saved) {
    u->status = STATUS_FAILED;
    zrLogText(formattext("The unwrapped phase %s could not be saved.", name.c_str()).c_str());
  }
  if (!amr) u->status = STATUS_FAILED;
  return u;
}

std::unique_ptr<datahandler<double>> computegradient(datahandler<double>* phase, int direction) {
  if (!holdsfirstvolume(phase)) {
    zrLogText("Unvalid image.");
    return failedstep(phase);
  }
  const char* message = direction == 1   ? "X direction..."
                        : direction == 3 ? "Y direction..."
                        : direction == 5 ? "Z direction..."
                                         : nullptr;
  if (message == nullptr) {
    zrLogText("Unknown gradient direction.");
    return failedstep(phase);
  }
  zrLogText(message);
  auto gradient = std::make_unique<datahandler<double>>();
  phase->copyheader(gradient.get());
  gradient->allocatedata(gradient->nvox);
  const std::int64_t nx = phase->nx, ny = phase->ny, nz = phase->nz;
  const double* p = phase->data;
  double* g = gradient->data;
  for (std::int64_t k = 0; k < nz; ++k)
    for (std::int64_t j = 0; j < ny; ++j)
      for (std::int64_t i = 0; i < nx; ++i) {
        const std::int64_t v = (k * ny + j) * nx + i;
        const std::int64_t next = direction == 1   ? (k * ny + j) * nx + (i + 1) % nx
                                  : direction == 3 ? (k * ny + (j + 1) % ny) * nx + i
                                                   : (((k + 1) % nz) * ny + j) * nx + i;
        g[v] = helperTools::modulo(p[v] - p[next] + kPi, kTwoPi) + kPi;
      }
  return gradient;
}

std::unique_ptr<datahandler<double>> getlaplacian(datahandler<double>* gx, datahandler<double>* gy,
                                                  datahandler<double>* gz) {
  // The three are read voxel by voxel together: they must be the same grid.
  for (const datahandler<double>* g : {gx, gy, gz})
    if (!holdsfirstvolume(g) || g->nx != gx->nx || g->ny != gx->ny || g->nz != gx->nz) {
      zrLogText("Unvalid image.");
      return failedstep(gx);
    }
  auto laplacian = std::make_unique<datahandler<double>>();
  gx->copyheader(laplacian.get());
  laplacian->allocatedata(laplacian->nvox);
  const std::int64_t nx = gx->nx, ny = gx->ny, nz = gx->nz;
  double* out = laplacian->data;
  struct axis {
    const char* message;
    const double* g;
  };
  const axis axes[3] = {{"Add 2nd difference for X...", gx->data},
                        {"Add 2nd difference for Y...", gy->data},
                        {"Add 2nd difference for Z...", gz->data}};
  for (int a = 0; a < 3; ++a) {
    zrLogText(axes[a].message);
    const double* g = axes[a].g;
    for (std::int64_t k = 0; k < nz; ++k)
      for (std::int64_t j = 0; j < ny; ++j)
        for (std::int64_t i = 0; i < nx; ++i) {
          const std::int64_t v = (k * ny + j) * nx + i;
          const std::int64_t before = a == 0   ? (k * ny + j) * nx + (i + nx - 1) % nx
                                      : a == 1 ? (k * ny + (j + ny - 1) % ny) * nx + i
                                               : (((k + nz - 1) % nz) * ny + j) * nx + i;
          out[v] += g[v] - g[before];
        }
  }
  return laplacian;
}

bool applymask(datahandler<double>* image, datahandler<double>* mask) {
  if (!valid(image) || !valid(mask) || image->nvox != mask->nvox || image->data == nullptr ||
      mask->data == nullptr)
    return false;
  for (std::int64_t v = 0; v < image->nvox; ++v) image->data[v] *= mask->data[v];
  return true;
}

bool removemean(datahandler<double>* image) {
  if (!valid(image)) return false;
  const double mean = image->getmean();
  for (std::int64_t v = 0; image->data != nullptr && v < image->nvox; ++v) image->data[v] -= mean;
  return true;
}

bool assumesmoothness(datahandler<double>* reference, datahandler<double>* image) {
  if (!valid(reference) || !valid(image)) return false;
  const double shift = double(reference->getmean()) - double(image->getmean());
  for (std::int64_t v = 0; image->data != nullptr && v < image->nvox; ++v) image->data[v] += shift;
  return true;
}

std::unique_ptr<datahandler<double>> fullmultigrid(datahandler<double>* rhs, bool logscratch,
                                                   int cycles, int sweeps) {
  if (!holdsfirstvolume(rhs) || rhs->nx > INT_MAX || rhs->ny > INT_MAX || rhs->nz > INT_MAX)
    return failedstep(rhs);
  const int dims[4] = {int(rhs->nx), int(rhs->ny), int(rhs->nz), 1};
  const std::int64_t n = firstvolume(*rhs);
  const std::int64_t scratchsize = fmg_scratchsize(dims);
  // The solver works on a solution and a scratch that start on 64-byte boundaries, so its
  // row kernels load whole cache lines; the solution is written into the container at the end.
  // The coefficient a is kRegularisation at every voxel and goes to the solver as that value.
  const std::int64_t start = (n + 7) / 8 * 8;
  // fmg writes every value of the solution before it reads it and needs nothing of the
  // scratch, so neither is cleared first.
  const alignedarray work(start + scratchsize);
  double* solving = work.data;
  double* scratch = work.data + start;
  if (logscratch)
    zrLogText(formattext("Scratchsize: %lld, dims[0:%i], dims[1: %i], dims[2: %i], dims[3: %i]",
                         (long long)scratchsize, dims[0], dims[1], dims[2], dims[3])
                  .c_str());
  static constexpr double kMembrane[6] = {1, 1, 1, 1, 0, 0};
  auto u = std::make_unique_for_overwrite<double[]>(n);
  fmg_uniform(dims, kRegularisation, rhs->data, kMembrane, cycles, sweeps, solving, scratch,
              u.get());
  auto solution = std::make_unique<datahandler<double>>();
  rhs->copyheader(solution.get());
  // The solution covers the first volume only; the container must not claim more.
  solution->nt = 1;
  solution->nvox = n;
  solution->adoptdata(std::move(u));
  return solution;
}

std::unique_ptr<datahandler<double>> computequalitymask(datahandler<double>* magnitude) {
  if (!holdsfirstvolume(magnitude)) return failedstep(magnitude);
  return segmentdatahandlerobject(magnitude, 200.0, 1.0);
}

bool unwrap_multigrid_gui() {
  const auto phase = getcurrentfmrext_gui("Please select the phase image to unwrap");
  const auto magnitude = getcurrentfmrext_gui("Please select the magnitude image for masking");
  if (!valid(phase.get())) return false;
  double largest = 0.0;
  for (std::int64_t v = 0; phase->data != nullptr && v < phase->nvox; ++v)
    largest = std::max(largest, phase->data[v]);
  if (largest > kPhasePi) data2radians(phase.get());
  const auto u = fullmultigridsolving(phase.get(), magnitude.get(), false, 3, 3);
  // The unwrapping logged why it failed; there is nothing to mask.
  if (!valid(u.get())) return false;
  const auto mask = getcurrentfmrext_gui("Please select the EPI or magnitude image to use as mask");
  if (!maskimage(u.get(), mask.get(), 20.0, 255.0)) return false;
  const std::string name = helperTools::getbasename(
      helperTools::createFileName(u->name.str(), "_unwrapped_mskd"), false, false);
  return saveaszr2fmr(u.get(), name.c_str(), true);
}

bool selectunwrapmethod(int id) {
  return id == 64 || id == 65 ? unwrap_multigrid_gui() : false;
}

}  // namespace morvane
