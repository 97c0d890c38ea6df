// The toolbox's conversion menu.
#include "conversions.h"

#include <complex>
#include <memory>
#include <string>

#include "displayfuncs.h"
#include "fieldmapio.h"
#include "niftiinput.h"
#include "niftitoolbox.h"
#include "phasescaling.h"
#include "zr/host_api.h"

namespace morvane {
namespace {

// The representation codes a complex container carries: '0' for real and imaginary, '1' for
// magnitude and phase, the same characters getRepresentationGUI returns.
constexpr char kRectangular = '0';
constexpr char kPolar = '1';

// The NIfTI suffix of a scaling to radians: "_rad" and three letters naming the method.
const char* radianssuffix(int method) {
  // Methods 1 to 3 have their own suffix; every other value, 4 among them, falls to the 12-bit
  // one, and scale2radians_gui only calls this with 1 to 4.
  switch (method) {
    case 1:
      return "_radTOR";  // Tormel and Kessom's linear transformation
    case 2:
      return "_radASN";  // folded by asin(sin v)
    case 3:
      return "_radRNG";  // the value range mapped onto [-pi, pi]
    default:
      return "_radBIT";  // 12-bit phase values
  }
}

// The new notation asked from the user: '1', '0', or 0 for any other answer.
int asktarget() {
  // Answer 1 gives kPolar ('1') and 2 gives kRectangular ('0'); anything else, such as a cancelled
  // dialog, gives 0, which convertcomplexnotation takes as no valid target.
  switch (
      zrGetIntegerInput(" ~ change complex notation ~ \n\nPlease select the new "
                        "notation:\n\n1 =  magnitude + phase\n2 = real + imaginary\n",
                        1, 1, 2)) {
    case 1:
      return kPolar;
    case 2:
      return kRectangular;
    default:
      return 0;
  }
}

}  // namespace

bool niftiasdouble(const nifti_image* image, datahandler<double>* out, bool everyVolume) {
  if (image == nullptr || out == nullptr) return false;
  auto values = getniidata2double(image);
  containername name;
  // Both the values and the name are checked before `out` is written, so a failure leaves it as it
  // was; a null file name is assigned as an empty one.
  if (!values || !name.assign(image->fname ? image->fname : "")) return false;
  out->adoptdata(std::move(values));
  out->nx = image->nx;
  out->ny = image->ny;
  out->nz = image->nz;
  // Without everyVolume the container claims one volume with dt 0, so nvox covers only the first:
  // 64 x 64 x 30 gives 122880.
  out->nt = everyVolume ? image->nt : 1;
  out->nvox = out->nx * out->ny * out->nz * out->nt;
  out->bytespervalue = 8;
  out->name = name;
  out->voxelsize[0] = image->dx;
  out->voxelsize[1] = image->dy;
  out->voxelsize[2] = image->dz;
  out->voxelsize[3] = everyVolume ? image->dt : 0.0f;
  out->status = STATUS_VALID;
  return true;
}

bool niftifirstvolume(const nifti_image* image, datahandler<double>* out) {
  return niftiasdouble(image, out, false);
}

bool convertcomplexnotation(int target) {
  // The pair is read in the notation opposite the target: '1' reads real and imaginary, while '0'
  // and 0 both read magnitude and phase, since 0 is not kPolar.
  const char input = target == kPolar ? kRectangular : kPolar;
  datahandler<double> first, second;
  if (!readcomplexpair(&first, &second, input, 0)) return false;
  auto merged = merge2complex(&first, &second, input);
  if (!merged) return false;
  datahandler<std::complex<double>> complex;
  complex.adoptdata(std::move(merged));
  complex.nx = first.nx;
  complex.ny = first.ny;
  complex.nz = first.nz;
  complex.nt = 1;
  complex.nvox = first.nx * first.ny * first.nz;
  complex.bytespervalue = 16;
  complex.name = first.name;
  complex.representation = input;
  // The shape and name were copied from `first` just above, so its values are released here;
  // `second` keeps its own until the function returns.
  first.freedata();

  // The question comes only after the pair has been read and merged; an unanswered question leaves
  // converted false, and the pair is still written in its input notation.
  if (target == 0) target = asktarget();
  bool converted = true;
  if (target == kRectangular) {
    complex.polar2rectangular();
  } else if (target == kPolar) {
    complex.rectangular2polar();
  } else {
    converted = false;
  }
  // The file is named by the notation its values are in.
  if (converted) complex.representation = static_cast<char>(target);
  const bool written = writecomplexnifti(&complex);
  return converted && written;
}

// Ids 40 and 41 pass an explicit target, so no notation question is asked.
bool convertimage(int id) {
  zrLogText("Image conversion...");
  switch (id) {
    case 40:
      return convertcomplexnotation(kRectangular);
    case 41:
      return convertcomplexnotation(kPolar);
    case 42:
      return scale2radians_gui();
    case 43:
      return radians2hertz_gui();
    default:
      return false;
  }
}

bool scale2radians_gui() {
  fmrfile record;
  if (!getcurrentfmr(&record)) {
    zrLogText("Could not get current FMR.");
    return false;
  }
  const FMR_Header& header = record.header;
  if (header.NrOfVolumes != 1) {
    zrLogText("Only a document with one volume is scaled to radians.");
    return false;
  }
  datahandler<double> image;
  // The name is checked before any data is read, so a name that does not fit ends the command
  // before the scaling menu appears.
  if (!image.name.assign(zr::get_text(header.FileName))) return false;
  image.adoptdata(fmrzr2double(&record, false));
  image.nx = header.ResolutionX;
  image.ny = header.ResolutionY;
  image.nz = header.NrOfSlices;
  image.nt = 1;
  image.nvox = image.nx * image.ny * image.nz;
  image.bytespervalue = 8;
  image.voxelsize[0] = header.InplaneResolutionX;
  image.voxelsize[1] = header.InplaneResolutionY;
  image.voxelsize[2] = header.SliceAxisResolution;
  image.voxelsize[3] = static_cast<float>(header.TR);
  image.status = STATUS_VALID;

  const int method = displayFuncs::presentscale2radmenu();
  if (method < 1 || method > 4) {
    zrLogText("Scaling cancelled by user.");
    return false;
  }
  data2radians(&image, method);
  const bool written = writedouble2nii(&image, radianssuffix(method));
  // save2amr runs whenever the user answers yes, even if the NIfTI write failed; the result is
  // true only when both writes succeeded.
  if (zrYesNoMessageBox("Save result also to AMR?") > 0) return save2amr(&image, "_rad") && written;
  return written;
}

bool radians2hertz_gui() {
  NiftiPtr file = getniftigui("Please select the NIfTI image in radians (*_rad)");
  if (!file || file->nifti_type == NIFTI_NOT_READ) return false;
  datahandler<double> image;
  if (!niftifirstvolume(file.get(), &image)) return false;
  // The NIfTI image is released once its first volume has been copied, before the conversion runs.
  file.reset();
  data2hertz(&image);
  return writedouble2nii(&image, "_hz");
}

}  // namespace morvane
