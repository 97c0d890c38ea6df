#include "fieldmapdriver.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bsplineresample.h"
#include "datahandler.h"
#include "displayfuncs.h"
#include "distortioncorrector.h"
#include "fieldmap_constants.h"
#include "fieldmapio.h"
#include "fieldmapparams.h"
#include "fieldmaptext.h"
#include "helpertools.h"
#include "imagetools.h"
#include "multigrid.h"
#include "niftiinput.h"
#include "phasescaling.h"
#include "relaxunwrap.h"
#include "thresholdmasks.h"
#include "zr/busy_cursor.h"
#include "zr/command_table.h"
#include "zr/host_api.h"
#include "zr/host_check.h"
#include "zr/log.h"
#include "zr/parameters.h"

namespace morvane {
namespace {

constexpr int kFmrTypeId = 21;
constexpr const char* kGeneralError = "An error occurred.";

// The driver's lines go to the log as they are, without the plug-in's prefix.
const zr::Log logline;

void succeedcommand() {
  logline(
      "Image processing finished successfully.\nPlease detach AMR of FMR files (via FMR "
      "Properties) to view results.");
}

void getfiles() {
  const int filetypeid = zrGetIntParameter("FileTypeId");
  const int stage = zrGetIntParameter("FileStage");
  struct Pick {
    const char* caption;
    const char* parameter;
  };
  std::vector<Pick> picks;
  if (stage == FILE_STAGE_PHASE_UNWRAP)
    picks = {{"Please select the wrapped phase datafile(s)", "WrPhaseFile"},
             {"Please select the magnitude datafile(s)", "MagnFile"}};
  else if (stage == FILE_STAGE_PHASE_COMPUTE_B0)
    picks = {{"Please select the unwrapped datafile(s)", "UnwrPhaseFile"}};
  else if (stage == FILE_STAGE_PHASE_COMPUTE_PIXSH)
    picks = {{"Please select the B0 datafile(s)", "B0File"}};
  else if (stage == FILE_STAGE_EPI_UNDISTORT)
    picks = {{"Please select the pixelshift map(s)", "PixshiftFile"}};
  else if (stage == FILE_STAGE_EPI_REQUIRED)
    picks = {{"Please select the EPI datafile(s)", "EPIFile"}};
  int count = 0;
  for (const Pick& pick : picks) {
    std::vector<std::string> names;
    if (displayFuncs::getfilenames(pick.caption, names, filetypeid, true) < 1) continue;
    zr::setStringParameter(pick.parameter, names.front());
    ++count;
  }
  zrSetIntParameter("NrOfFiles", count);
}

void getfile() {
  const int filetypeid = zrGetIntParameter("FileTypeId");
  const std::string filter = helperTools::getFileExtension(filetypeid, true);
  int answer = 0;
  const std::string path =
      displayFuncs::openfilename("Please select the file", filter.c_str(), &answer);
  if (answer > 0) {
    zr::setStringParameter("FileName", path);
    logline("Selected filename: " + path);
  }
}

// What a Start command is asked to do, read from the host parameters.
struct startrequest {
  int method = METHOD_MULTIGRID;
  int cycles = 0, sweeps = 0, relaxiterations = 0;
  bool toradians = false, masklaplacian = false;
  float regularisation = 0.0f;
  fieldmapparams params;
  float echotimems = 0.0f;
  int step = 0;
  bool allsteps = false;
  std::string startfile;
  std::string magnfile;  // read for the unwrapping only
  std::string epifile;   // read when the run may reach the undistortion
  int filetypeid = 0;

  bool runs(int code) const { return step == code || (allsteps && step != 0 && step < code); }
};

// The parameters the steps to run depend on, checked before any of them runs: a direction
// outside 1..6 would zero the EPI, a bandwidth or echo-time difference that is zero or no
// number would make maps of infinities. Empty when they are usable.
std::string refusedparameters(const startrequest& r) {
  if (r.runs(STEP_COMPUTE_B0) && !(std::isfinite(r.echotimems) && r.params.echotimediff > 0.0))
    return formattext("EchoTimeDiff must be a positive number of ms (found %g): nothing was run.",
                      static_cast<double>(r.echotimems));
  if (r.runs(STEP_COMPUTE_PIXSHIFT) &&
      !(std::isfinite(r.params.bandwidth) && r.params.bandwidth > 0.0))
    return formattext("BandWidthPE must be a positive number of Hz (found %g): nothing was run.",
                      r.params.bandwidth);
  if (r.runs(STEP_UNDISTORT) && (r.params.pedir < 1 || r.params.pedir > 6))
    return formattext("PhaseEncodingDir must be 1 to 6 (found %d): nothing was run.",
                      r.params.pedir);
  return {};
}

// A step's result name: the source's file name with the suffix, without its folder.
std::string derivedname(const std::string& source, const char* suffix) {
  return helperTools::getbasename(resultname(source, suffix), false, false);
}

// The file a failed step could not write, for its error text: an AMR file that could not be
// written, else the name the host was to save the result under.
std::string unwritten(const std::string& name) {
  const std::string amr = runfiles::unwrittenamr();
  return amr.empty() ? fmrsavename(name) : amr;
}

std::string notsaved(const std::string& name) {
  return "The result could not be saved: " + unwritten(name);
}

// Only FMR inputs have a text header to probe; a NIfTI image carries its own type.
bool hasfloatdata(const startrequest& r, const std::string& path) {
  return r.filetypeid != kFmrTypeId || fmrhasfloatdatatype(path.c_str());
}

// Whether the image holds at least its first volume's values.
bool holdsvolume(const datahandler<double>& image) {
  return image.data != nullptr && image.nx > 0 && image.ny > 0 && image.nz > 0 &&
         image.nvox >= image.nx * image.ny * image.nz;
}

// Images and NIfTI headers alike.
template <typename A, typename B>
bool samesize(const A& a, const B& b) {
  return a.nx == b.nx && a.ny == b.ny && a.nz == b.nz;
}

// A saved result's base name in the folder of the image it was made from: the names derived
// from it later, and the AMR files written beside them, then stay in that folder whatever the
// process's working folder is.
std::string infolderof(const datahandler<double>& source, const std::string& name) {
  const std::string folder = helperTools::getfilepath(source.name.str());
  return folder == "-1" ? name : folder + name;
}

template <typename Image>
std::string sizetext(const Image& image) {
  return formattext("%lld x %lld x %lld", static_cast<long long>(image.nx),
                    static_cast<long long>(image.ny), static_cast<long long>(image.nz));
}

template <typename A, typename B>
std::string phasemagnitudemismatch(const A& phase, const B& magnitude) {
  return "Phase (" + sizetext(phase) + ") and magnitude (" + sizetext(magnitude) +
         ") differ in size: the phase is not unwrapped.";
}

// What the start image of a step is, for the line refusing an EPI of another size.
const char* startrole(int step) {
  switch (step) {
    case STEP_UNWRAP:
      return "phase";
    case STEP_COMPUTE_B0:
      return "unwrapped phase";
    case STEP_COMPUTE_PIXSHIFT:
      return "field map";
    default:
      return "pixel shift map";
  }
}

// A NIfTI image whose results the current FMR document cannot take, and both shapes.
std::string unfitshape(const std::string& role, const nifti_image& image, std::int64_t volumes,
                       const FMR_Header& header) {
  return formattext(
      "The %s (%s, %lld volumes) does not have the shape of the current FMR (%d x %d x %d, %d "
      "volumes) that receives the results",
      role.c_str(), sizetext(image).c_str(), static_cast<long long>(volumes), header.ResolutionX,
      header.ResolutionY, header.NrOfSlices, header.NrOfVolumes);
}

// The refusal of such an image before anything runs.
std::string unfitting(const char* role, const nifti_image& image, std::int64_t volumes,
                      const FMR_Header& header) {
  return unfitshape(role, image, volumes, header) + ": nothing was run.";
}

// A step's stop for want of its input: the line of an input that could not be read for want of
// memory when there was one, else the step's own text.
std::string stopped(const char* text) {
  const std::string unreadable = runfiles::unreadable();
  return unreadable.empty() ? text : unreadable;
}

// The Start pipeline. Returns the error text of a failure, or nothing on success.
class startcommand {
 public:
  // Empty on success, else the error text.
  std::string run();

 private:
  bool readrequest(std::string& error);
  std::string refusedniftiinputs();
  bool unwrap(std::string& error);
  bool fieldmap(std::string& error);
  bool pixelshift(std::string& error);
  bool undistort(std::string& error);
  bool resampletoepi(int columns, int rows, int slices, std::string& error);
  // The image a later step reads: the start image, or the last step's result.
  datahandler<double>* current() const { return result_ ? result_.get() : start_.get(); }
  void advance(std::unique_ptr<datahandler<double>> next) {
    if (request_.allsteps) result_ = std::move(next);
  }

  startrequest request_;
  std::unique_ptr<datahandler<double>> start_ = std::make_unique<datahandler<double>>();
  std::unique_ptr<datahandler<double>> magnitude_ = std::make_unique<datahandler<double>>();
  std::unique_ptr<datahandler<double>> epi_ = std::make_unique<datahandler<double>>();
  std::unique_ptr<datahandler<double>> result_;
  bool startloaded_ = false, magnitudeloaded_ = false;
  // The file of the pixel shift map the undistortion uses, once it is another than the start
  // image: the map this run made, or its resampling.
  std::string mapfile_;
  // Set when the current document takes the maps but not the EPI's volumes: the EPI and both
  // shapes, for the undistortion's stop once the maps are saved.
  std::string unfitepi_;
};

bool startcommand::readrequest(std::string& error) {
  startrequest& r = request_;
  if (zrGetIntParameter("UnwrappingMethod") != 0) {
    r.cycles = zrGetIntParameter("NrOfVCycles");
    r.sweeps = zrGetIntParameter("NrOfIterations");
    r.masklaplacian = zrGetIntParameter("MaskLaplacian") == 1;
    r.method = METHOD_MULTIGRID;
  } else {
    r.relaxiterations = zrGetIntParameter("NrOfIterationsRelax");
    r.regularisation = zrGetFloatParameter("Regularisation");
    r.method = METHOD_RELAXATION;
  }
  // Read for both methods: the relaxation may be given a phase of any scale, too.
  r.toradians = zrGetIntParameter("PhaseToRadians") == 1;
  r.params.bandwidth = zrGetFloatParameter("BandWidthPE");
  r.echotimems = zrGetFloatParameter("EchoTimeDiff");
  r.params.echotimediff = static_cast<double>(r.echotimems / 1000.0f);
  r.params.pedir = zrGetIntParameter("PhaseEncodingDir");
  r.params.applytwopi = zrGetIntParameter("ApplyTwoPi") == 1 ? 1 : 0;
  r.params.status = STATUS_VALID;
  r.step = procedurestep(zr::getStringParameter("Procedure"));
  r.startfile = zr::getStringParameter("StartFile");
  r.filetypeid = zrGetIntParameter("StartFileTypeId");
  r.allsteps = zrGetIntParameter("PerformAllSteps") != 0;
  if (r.step == STEP_UNWRAP) r.magnfile = zr::getStringParameter("MagnFile");
  if (r.allsteps || r.step == STEP_UNDISTORT) r.epifile = zr::getStringParameter("EPIFile");
  error = refusedparameters(r);
  return error.empty();
}

// NIfTI inputs that cannot be used, found from their headers before any voxel is read (a small
// compressed file may announce far more values than the other inputs have, or than this
// machine holds): the phase and the magnitude, the start image and the EPI, whose size every
// map made from the start image keeps, and both against the current FMR document, into which
// every result is stored. Empty when they fit, or when a header cannot be read (its load then
// fails, unless the run ends before it). No document takes both the one-volume maps and an EPI
// of more volumes: when it takes the maps, they are made and saved, and only the undistortion
// is stopped (unfitepi_).
std::string startcommand::refusedniftiinputs() {
  const startrequest& r = request_;
  if (r.filetypeid == kFmrTypeId) return {};
  const NiftiPtr start = readcheckedniftiheader(r.startfile.c_str());
  if (!start) return {};
  if (r.step == STEP_UNWRAP) {
    const NiftiPtr magnitude = readcheckedniftiheader(r.magnfile.c_str());
    if (!magnitude) return {};
    if (!samesize(*start, *magnitude)) return phasemagnitudemismatch(*start, *magnitude);
  }
  NiftiPtr epi;
  if (r.runs(STEP_UNDISTORT)) {
    epi = readcheckedniftiheader(r.epifile.c_str());
    if (!epi) return {};
    if (!samesize(*start, *epi))
      return std::string("The ") + startrole(r.step) + " (" + sizetext(*start) + ") and the EPI (" +
             sizetext(*epi) + ") differ in size: the EPI is not undistorted.";
  }
  if (r.step == 0) return {};
  FMR_Header header{};
  if (zrGetHeaderOfCurrentFMR(&header) < 1) {
    zrMessageBox("No FMR available in current workspace");
    return "No FMR available in current workspace to save the results in: nothing was run.";
  }
  // The maps before the undistortion are made of the start image's first volume; the
  // undistorted EPI has all the EPI's volumes.
  if (r.step != STEP_UNDISTORT && !hasfmrshape(header, start->nx, start->ny, start->nz, 1))
    return unfitting(startrole(r.step), *start, 1, header);
  if (epi && !hasfmrshape(header, epi->nx, epi->ny, epi->nz, epi->nt)) {
    if (r.step == STEP_UNDISTORT) return unfitting("EPI", *epi, epi->nt, header);
    unfitepi_ = unfitshape("EPI " + r.epifile, *epi, epi->nt, header);
  }
  return {};
}

std::string startcommand::run() {
  std::string error;
  if (!readrequest(error)) {
    logline(error);
    return error;
  }
  const startrequest& r = request_;
  // No result of the run is written over a file it reads.
  runfiles files;
  for (const std::string* input : {&r.startfile, &r.magnfile, &r.epifile}) files.addinput(*input);
  error = refusedniftiinputs();
  if (!error.empty()) return error;

  startloaded_ = getdatafromfile(r.startfile, r.filetypeid, start_.get(),
                                 "Please select the startfile (phase, b0 or pixelshift)");
  bool ok = hasfloatdata(r, r.startfile);
  if (!ok) logline("Datatype of phase and magnitude FMRs should be float.");
  if (r.step == STEP_UNWRAP) {
    magnitudeloaded_ = getdatafromfile(r.magnfile, r.filetypeid, magnitude_.get(),
                                       "Please select the magnitude file");
    if (!hasfloatdata(r, r.magnfile)) {
      logline("Datatype of phase AND magnitude FMRs should be float.");
      ok = false;
    }
  }
  if (magnitude_->nt > 1 || start_->nt > 1) {
    logline("Magnitude and/or phase data have more than one volume.");
    logline("Please create FMR phase/magnitude projects of one volume or select *_FirstVol.fmr.");
    ok = false;
  }
  if (!ok) return kGeneralError;

  if (r.step == STEP_UNWRAP && !unwrap(error)) return error;
  if (r.runs(STEP_COMPUTE_B0) && !fieldmap(error)) return error;
  if (r.runs(STEP_COMPUTE_PIXSHIFT) && !pixelshift(error)) return error;
  if (r.runs(STEP_UNDISTORT) && !undistort(error)) return error;
  return {};
}

bool startcommand::unwrap(std::string& error) {
  logline("Started unwrapping procedure...");
  if (!startloaded_ || !magnitudeloaded_ || !holdsvolume(*start_) || !holdsvolume(*magnitude_)) {
    error = stopped("Stopped unwrapping procedure: no data or status is not ok.");
    return false;
  }
  // Both methods and the masking read the magnitude voxel by voxel beside the phase.
  if (!samesize(*start_, *magnitude_)) {
    error = phasemagnitudemismatch(*start_, *magnitude_);
    return false;
  }
  const startrequest& r = request_;
  if (r.toradians) {
    logline("Convert to radians...");
    data2radians(start_.get());
  }
  const std::string radians = derivedname(start_->name.str(), "_radians");
  logline(fmrsavename(radians));
  if (!saveaszr2fmr(start_.get(), radians.c_str(), false)) {
    error = notsaved(radians);
    return false;
  }

  std::unique_ptr<datahandler<double>> unwrapped;
  if (r.method == METHOD_MULTIGRID) {
    logline("Unwrapping via full multigrid...");
    unwrapped =
        unwrap_multigrid(start_.get(), magnitude_.get(), r.masklaplacian, r.cycles, r.sweeps);
    if (unwrapped->status != STATUS_VALID) {
      error = "The unwrapped phase was not computed or could not be saved: " +
              unwritten(unwrapped->name.str());
      return false;
    }
    data2hertz(unwrapped.get());
    unwrapped->name.assign(infolderof(*start_, unwrapped->name.str()));
  } else {
    logline("Unwrapping via relaxation...");
    data2hertz(start_.get());
    const std::int64_t n = start_->nx * start_->ny * start_->nz;
    std::vector<double> phase(start_->data, start_->data + n);
    std::vector<double> magnitude(magnitude_->data, magnitude_->data + n);
    auto values = std::make_unique<double[]>(static_cast<std::size_t>(n));
    const int dims[3] = {static_cast<int>(start_->nx), static_cast<int>(start_->ny),
                         static_cast<int>(start_->nz)};
    relax_unwrap(dims, phase.data(), magnitude.data(), values.get(), r.relaxiterations,
                 r.regularisation);
    unwrapped = std::make_unique<datahandler<double>>();
    start_->copyheader(unwrapped.get());
    unwrapped->nt = 1;
    unwrapped->nvox = n;
    unwrapped->adoptdata(std::move(values));
    const bool amr = save2amr(unwrapped.get(), "_unwrapped");
    const std::string name = derivedname(start_->name.str(), "_unwrapped");
    logline(fmrsavename(name));
    const bool saved = saveaszr2fmr(unwrapped.get(), name.c_str(), false, amr);
    unwrapped->name.assign(infolderof(*start_, name));
    if (!saved || !amr) {
      error = notsaved(name);
      return false;
    }
  }

  if (!maskimage(unwrapped.get(), magnitude_.get(), 200.0, 4000.0)) {
    error = notsaved(derivedname(unwrapped->name.str(), "_masked"));
    return false;
  }
  logline(unwrapped->displayintensityvalues("unwrapped phase data"));
  advance(std::move(unwrapped));
  return true;
}

bool startcommand::fieldmap(std::string& error) {
  logline("Started field inhomogeneity map creation procedure...");
  if (!startloaded_ || current()->status != STATUS_VALID) {
    error = stopped("Stopped fieldmap creation procedure: no data or status is not ok.");
    return false;
  }
  auto map = computefieldinhomogeneity(current(), &request_.params);
  if (map->status != STATUS_VALID) {
    error = notsaved(resultname(map->name.str(), "_b0"));
    return false;
  }
  logline(map->displayintensityvalues("field inhomogeneity data"));
  advance(std::move(map));
  return true;
}

bool startcommand::pixelshift(std::string& error) {
  if (!startloaded_ || current()->status != STATUS_VALID) {
    error = stopped("Stopped compute pixelshiftmap procedure: no data or status is not ok.");
    return false;
  }
  auto shifts = computepixelshiftmap(current(), &request_.params);
  if (shifts->status != STATUS_VALID) {
    error = notsaved(derivedname(shifts->name.str(), "_pixshift"));
    return false;
  }
  logline(shifts->displayintensityvalues("pixelshift data"));
  mapfile_ = fmrsavename(derivedname(shifts->name.str(), "_pixshift"));
  advance(std::move(shifts));
  return true;
}

bool startcommand::undistort(std::string& error) {
  const startrequest& r = request_;
  // A shift map that never loaded is a failure, unlike one the user declines below.
  if (!startloaded_) {
    error = stopped("Stopped undistortion procedure: no data or status is not ok.");
    return false;
  }
  if (!unfitepi_.empty()) {
    error = formattext(
        "%s: the maps are saved, the EPI is not undistorted. To undistort it, open the saved "
        "pixel shift map %s and a document of the EPI's shape holding the EPI, and run Undistort "
        "on its own from FMR documents with that map as StartFile.",
        unfitepi_.c_str(), mapfile_.c_str());
    logline(error);
    return false;
  }
  // The EPI's FMR header on disk states the size the map must have; a map of another size is
  // resampled to it when the user agrees.
  int columns = 0, rows = 0, slices = 0;
  const bool resize =
      getfmrdims(r.epifile.c_str(), &columns, &rows, &slices) &&
      (current()->nx != columns || current()->ny != rows || current()->nz != slices);
  if (resize) {
    if (!zrYesNoMessageBox("Pixelshiftmap and functional data have different dimensions. Do they "
                           "have same orientation and FOV (matrix*pixelsize)?")) {
      current()->status = STATUS_FAILED;
      logline(
          "Pixelshift map resolution and/or orientation is not suited for functional "
          "data.\nUnwarping will note take place.");
      return true;  // declined: the EPI stays as it is
    }
    logline("Pixelshiftmap will be resampled.");
  }
  if (current()->status != STATUS_VALID) {
    error = "Stopped undistortion procedure: no data or status is not ok.";
    return false;
  }
  const bool loaded =
      getdatafromfile(r.epifile, r.filetypeid, epi_.get(), "Please select the EPI file");
  if (!loaded || epi_->status != STATUS_VALID) {
    error = stopped("Stopped undistortion procedure: no data or status is not ok.");
    return false;
  }
  if (resize && !resampletoepi(columns, rows, slices, error)) return false;
  // The map is read voxel for voxel beside the EPI: a NIfTI EPI no header probe compared must
  // not reach the undistortion with a map of another size.
  if (!samesize(*current(), *epi_)) {
    error = "The pixel shift map (" + sizetext(*current()) + ") and the EPI (" + sizetext(*epi_) +
            ") differ in size: the EPI is not undistorted.";
    return false;
  }
  // A map whose shifts span the EPI along phase encoding is most likely made of a phase that is
  // no measurement; background voxels of a good map may shift far, so it is only reported.
  const std::int64_t beyond = shiftsbeyondextent(*current(), *epi_, r.params.pedir);
  if (beyond > 0)
    logline(
        formattext("%s: %lld %s by %lld pixels or more, beyond the EPI's extent along phase "
                   "encoding.",
                   (mapfile_.empty() ? start_->name.str() : mapfile_).c_str(),
                   static_cast<long long>(beyond), beyond == 1 ? "voxel shifts" : "voxels shift",
                   static_cast<long long>(extentalong(*epi_, r.params.pedir))));
  bool undistorted = false;
  {
    const zr::BusyCursor busy;
    undistorted = undistort1d(epi_.get(), current(), &r.params);
  }
  if (!undistorted) {
    error = "Undistortion procedure did not succeed. " +
            unwritten(derivedname(epi_->name.str(), "_undistort"));
    return false;
  }
  return true;
}

// The map resampled to the size the EPI's FMR header states. Resampling may take gigabytes, so
// what decides whether its result can be used comes first: the EPI loaded must have that size
// (the header on disk and the document picked are not the same file). A resampling that fails
// fails the command.
bool startcommand::resampletoepi(int columns, int rows, int slices, std::string& error) {
  if (epi_->nx != columns || epi_->ny != rows || epi_->nz != slices) {
    error = "The EPI (" + sizetext(*epi_) + ") does not have the size its FMR header states (" +
            formattext("%d x %d x %d", columns, rows, slices) +
            "): the pixel shift map is not resampled.";
    return false;
  }
  logline("Resampling...");
  auto resampled = resample(current(), columns, rows, slices);
  if (resampled->status != STATUS_VALID) {
    error = "The pixel shift map (" + sizetext(*current()) +
            ") could not be resampled to the EPI (" + sizetext(*epi_) +
            "): the EPI is not undistorted.";
    return false;
  }
  mapfile_ = fmrsavename(resampled->name.str());
  result_ = std::move(resampled);
  return true;
}

void evaluate() {
  if (!diffimgfmrzr()) {
    failcommand("Evaluation procedure did not succeed.");
    return;
  }
  succeedcommand();
}

void createpolarfile() {
  const std::string real = zr::getStringParameter("RealFile");
  const std::string imaginary = zr::getStringParameter("ImagFile");
  if (!convertcomplexnotation(49, real, imaginary)) {
    failcommand("Conversion to polar representation did not succeed.");
    return;
  }
  succeedcommand();
}

}  // namespace

int procedurestep(const std::string& procedure) {
  if (procedure == "Unwrap") return STEP_UNWRAP;
  if (procedure == "ComputeB0") return STEP_COMPUTE_B0;
  if (procedure == "ComputePxshift") return STEP_COMPUTE_PIXSHIFT;
  if (procedure == "Undistort") return STEP_UNDISTORT;
  return 0;
}

void failcommand(const std::string& error) {
  logline("Image processing finished.");
  zrSetIntParameter("ErrorNr", -1);
  zr::setStringParameter("ErrorMsg", error);
}

void runfieldmapcommand() {
  zrShowLogTab();
  logline("Welcome to the EPI distortion correction tool 'morvane'.");
  const std::string command = zr::getStringParameter("Command");
  logline("Command received: " + command);
  // A row answers whether the command still ends with the success line; the others have
  // ended themselves, as failed or with that line.
  static const zr::CommandTable commands(
      {{"GetFiles",
        [] {
          getfiles();
          return true;
        }},
       {"Start",
        [] {
          const std::string error = startcommand().run();
          if (error.empty()) return true;
          failcommand(error);
          return false;
        }},
       {"GetFile",
        [] {
          getfile();
          return true;
        }},
       {"Evaluate",
        [] {
          evaluate();
          return false;
        }},
       {"CreatePolarFile",
        [] {
          createpolarfile();
          return false;
        }}},
      [](std::string_view unknown) {
        logline("Plugin> Received unknown command: \"" + std::string(unknown) + "\".");
        return true;
      });
  if (commands.run(command)) succeedcommand();
}

bool executecommand(const std::function<void()>& command) {
  std::string thrown;
  const bool finished = zr::runGuarded(kLogPrefix, [&] {
    try {
      command();
    } catch (const std::exception& error) {
      thrown = error.what();
      throw;
    } catch (...) {
      thrown = "unknown error";
      throw;
    }
    return true;
  });
  if (!finished)
    zr::runGuarded(kLogPrefix, [&] {
      failcommand(thrown);
      return true;
    });
  return true;
}

}  // namespace morvane
