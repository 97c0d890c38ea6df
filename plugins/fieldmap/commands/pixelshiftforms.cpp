// Older and interactive forms of the pixel-shift correction.
#include "pixelshiftforms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "conversions.h"
#include "displayfuncs.h"
#include "fieldmap_constants.h"
#include "fieldmapio.h"
#include "fieldmaptext.h"
#include "gridunwarp.h"
#include "helpertools.h"
#include "matrixmaster.h"
#include "niftiinput.h"
#include "niftitoolbox.h"
#include "paramfiles.h"
#include "relaxunwrap.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

// The grid moves each voxel by this many voxels per unit of shift.
constexpr double kGridFactor = 1000.0;
// The slice and column whose interpolation the experimental undistortion traces in the log.
constexpr std::int64_t kTracedSlice = 10;
constexpr std::int64_t kTracedColumn = 32;

// The acquisition parameters from their file or, after a no, from dialogs saved to a file.
// True when they are valid (and, from the dialogs, were saved).
bool acquisitionparams_gui(fieldmapparams* params) {
  const bool fromfile = zrYesNoMessageBox(
                            "Is acquisition parameters file 'fieldmapparams.txt' available (yes)? "
                            "If no: enter parameters via dialog") > 0;
  bool saved = true;
  if (fromfile) {
    *params = *readacquisitionparamsfile();
  } else {
    *params = displayFuncs::getAcquisitionParams();
    // Cancelled values are not worth a file, and the file they would replace may be good.
    saved = params->status == STATUS_VALID && writeacquisitionparamsfile(params);
  }
  displayFuncs::printAcquisitionParamsToLog(params);
  return params->status == STATUS_VALID && saved;
}

// Every volume of a NIfTI image (status not 92) as a double container with its position: the
// first three rows of the sform matrix in the NIfTI coordinate system. False, the container
// untouched, when the values cannot be converted or the name does not fit.
bool niftiwithposition(const nifti_image* image, datahandler<double>* out) {
  if (image == nullptr || image->nifti_type == NIFTI_NOT_READ) return false;
  if (!niftiasdouble(image, out, true)) return false;
  const auto& m = image->sto_xyz.m;
  out->setposition(COORDSYS_NIFTI, m[0][0], m[0][1], m[0][2], m[0][3], m[1][0], m[1][1], m[1][2],
                   m[1][3], m[2][0], m[2][1], m[2][2], m[2][3]);
  return true;
}

void logposition(const datahandler<double>& image, const char* title) {
  zrLogText(matrixmaster().matrix2char(image.getposition(), title).c_str());
}

}  // namespace

std::unique_ptr<datahandler<double>> deformgrid1dim(datahandler<double>* shifts,
                                                    fieldmapparams* params) {
  zrLogText("Deforming grid...");
  auto grid = std::make_unique<datahandler<double>>();
  if (shifts == nullptr || params == nullptr) {
    grid->status = STATUS_FAILED;
    return grid;
  }
  shifts->copyheader(grid.get());
  const int pedir = params->pedir;
  if (pedir < 1 || pedir > 6) {
    zrLogText(
        formattext("Unknown phase encoding direction %d: no grid is deformed.", pedir).c_str());
    grid->status = STATUS_FAILED;
    return grid;
  }
  const std::int64_t nx = shifts->nx, ny = shifts->ny, nz = shifts->nz;
  if (shifts->data == nullptr || nx < 1 || ny < 1 || nz < 1 || shifts->nvox < nx * ny * nz) {
    zrLogText("The pixel shift map holds no whole volume: no grid is deformed.");
    grid->status = STATUS_FAILED;
    return grid;
  }
  grid->allocatedata(std::max(grid->nvox, nx * ny * nz));
  // Odd directions add the shift, even ones subtract it; 1-2 along x, 3-4 along y, 5-6 along z.
  const double sign = pedir % 2 == 1 ? 1.0 : -1.0;
  const int axis = (pedir - 1) / 2;
  std::int64_t v = 0;
  for (std::int64_t z = 0; z < nz; ++z)
    for (std::int64_t y = 0; y < ny; ++y)
      for (std::int64_t x = 0; x < nx; ++x, ++v) {
        const std::int64_t along = axis == 0 ? x : (axis == 1 ? y : z);
        grid->data[v] = static_cast<double>(along) + sign * kGridFactor * shifts->data[v];
      }
  writedouble2nii(grid.get(), kDeformedGridSuffix);
  save2amr(grid.get(), kDeformedGridSuffix);
  return grid;
}

bool undistort4d(datahandler<double>* shifts, datahandler<double>* epi, fieldmapparams* params) {
  zrLogText("Undistort 4D...");
  const auto grid = deformgrid1dim(shifts, params);
  if (grid->status != STATUS_VALID || epi == nullptr) return false;
  if (!interpolate1d(grid.get(), epi, params)) return false;
  logposition(*epi, "Position after correction");
  if (!writedouble2nii(epi, "_undistort")) return false;
  zrMessageBox("Saved undistorted EPI!");
  return true;
}

bool computepixelshiftmap_gui() {
  fieldmapparams params;
  if (!acquisitionparams_gui(&params)) return false;

  std::unique_ptr<datahandler<double>> fieldmap;
  if (zrYesNoMessageBox("Use opened Talvoro B0 fieldmap (*.fmr) (yes)? If no: read NIfTI file "
                        "(*.nii/*.hdr+*.img)") > 0) {
    fieldmap = getcurrentfmrext_gui("Please select the B0 fieldmap (*_b0.fmr)");
    if (fieldmap->status != STATUS_VALID || fieldmap->data == nullptr) return false;
  } else {
    NiftiPtr file =
        getniftigui("Please select the B0 fieldmap image (fpm_*.nii, *_b0.nii or *.img)");
    fieldmap = std::make_unique<datahandler<double>>();
    if (!file || file->nifti_type == NIFTI_NOT_READ ||
        !niftifirstvolume(file.get(), fieldmap.get()))
      return false;
  }

  const auto shifts = computepixelshiftmap(fieldmap.get(), &params);
  const std::string name = helperTools::exchangeExtension(
      helperTools::createFileName(fieldmap->name.str(), "_pxshift"), ".fmr");
  zrLogText(name.c_str());
  return saveaszr2fmr(shifts.get(), name.c_str(), true);
}

bool undistort3d_gui() {
  NiftiPtr epifile = getniftigui("Please select the EPI image (*.nii or *.hdr)");
  datahandler<double> epi;
  if (!niftiwithposition(epifile.get(), &epi)) return false;
  epifile.reset();
  logposition(epi, "Position before correction");
  datahandler<double> uepi;
  epi.copyheader(&uepi);
  uepi.allocatedata(epi.nvox);
  logposition(uepi, "uepi Position before correction");

  NiftiPtr mapfile = getniftigui("Please select the pixelshift image (*_pxshift.nii or *.hdr)");
  datahandler<double> shifts;
  if (!niftiwithposition(mapfile.get(), &shifts)) return false;
  mapfile.reset();
  logposition(shifts, "Position of pixelshift map");
  const std::int64_t nx = epi.nx, ny = epi.ny, nz = epi.nz, n = nx * ny * nz;
  if (shifts.nx != nx || shifts.ny != ny || shifts.nz != nz || n < 1) {
    zrLogText(formattext("The pixel shift map (%lld x %lld x %lld) does not match the EPI (%lld x "
                         "%lld x %lld): it is not undistorted.",
                         static_cast<long long>(shifts.nx), static_cast<long long>(shifts.ny),
                         static_cast<long long>(shifts.nz), static_cast<long long>(nx),
                         static_cast<long long>(ny), static_cast<long long>(nz))
                  .c_str());
    return false;
  }

  fieldmapparams params;
  if (!acquisitionparams_gui(&params)) return false;

  const double step = shifts.voxelsize[1];
  const double last = static_cast<double>(ny - 1);
  for (std::int64_t t = 0; t < std::max<std::int64_t>(epi.nt, 1); ++t) {
    const double* in = epi.data + t * n;
    double* out = uepi.data + t * n;
    std::int64_t v = 0;
    for (std::int64_t k = 0; k < nz; ++k)
      for (std::int64_t j = 0; j < ny; ++j)
        for (std::int64_t i = 0; i < nx; ++i, ++v) {
          const double shifted = shifts.data[v] / step / kGridFactor + static_cast<double>(j);
          // Clamped while still floating point, so no row outside the EPI is read.
          const double pos =
              std::isfinite(shifted) ? std::clamp(shifted, 0.0, last) : static_cast<double>(j);
          const double below = std::floor(pos), above = std::ceil(pos);
          const double w = pos - below;
          const std::int64_t column = v - j * nx;
          const double value = (1.0 - w) * in[column + static_cast<std::int64_t>(below) * nx] +
                               w * in[column + static_cast<std::int64_t>(above) * nx];
          out[v] = value;
          if (k == kTracedSlice && i == kTracedColumn)
            zrLogText(formattext("k: %i,i:%i,j:%i,tmp:%f,floor(tmp: %f),ceil(tmp:%f),weight: %f, "
                                 "unwarped: %f",
                                 int(k), int(i), int(j), pos, below, above, w, value)
                          .c_str());
        }
  }
  return true;
}

}  // namespace morvane
