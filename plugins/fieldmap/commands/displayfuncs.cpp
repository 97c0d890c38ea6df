// Display texts, menus and parameter dialogs of the fieldmap plug-in.
#include "displayfuncs.h"

#include <memory>

#include "fieldmaptext.h"
#include "zr/host_api.h"
#include "zr/parameters.h"

namespace morvane {

int verboselevel = 1;
// Kept at namespace scope so getMainMenuDescription can return a reference to it; every call
// rebuilds it.
std::string mainmenuoptions;

namespace {

// One row of a name table: a menu or code id and its display text, a string literal.
struct Name {
  int id;
  const char* text;
};

// Linear scan returning the first row whose id matches, else `otherwise`; for example
// getDocTypeString(5) gives "Unknown". The returned pointers are string literals, valid for the
// whole program.
template <std::size_t N>
const char* lookup(const Name (&table)[N], int id, const char* otherwise) {
  for (const auto& row : table)
    if (row.id == id) return row.text;
  return otherwise;
}

}  // namespace

// clang-format off
const char* displayFuncs::getColorDescription(int color) {
  // Ids are sparse; every index in COLORS has a row here, while an index such as 250 falls back to
  // "Unknown color".
  static constexpr Name kColors[] = {
      {0, "Black"}, {226, "Very dark orange"}, {227, "Dark orange"}, {228, "Orange"},
      {229, "Light orange"}, {230, "Lighter orange"}, {231, "Dark ochre"}, {232, "Ochre"},
      {233, "Dark yellow"}, {234, "Yellow"}, {235, "Light yellow"}, {236, "Bright sky blue"},
      {237, "Sky blue"}, {238, "Light sky blue"}, {239, "Towards petrol blue"},
      {240, "Petrol blue (TLZR segm. color)"}, {241, "Aqua"}, {242, "Aqua-green"},
      {243, "Menthol green"}, {244, "Green"}, {245, "Grass green"}, {255, "White"}};
  return lookup(kColors, color, "Unknown color");
}

const char* displayFuncs::getPhaseEncodingDirString(int direction) {
  // Ids 1 to 6 are the range getAcquisitionParams offers for pedir; any other stored value prints
  // as "unknown".
  static constexpr Name kDirections[] = {
      {1, "+x (right to left)"}, {2, "-x (left to right)"}, {3, "+y (anterior to posterior)"},
      {4, "-y (posterior to anterior)"}, {5, "+z (inferior to superior)"},
      {6, "-z (superior to inferior)"}};
  return lookup(kDirections, direction, "unknown");
}

const char* displayFuncs::getScale2RadString(int method) {
  // Ids 1 to 4 follow the numbering of presentscale2radmenu and the suffixes radianssuffix gives
  // in conversions.cpp.
  static constexpr Name kScalings[] = {
      {1, "Scale to radians via Tormel and Kessom's linear transformation"},
      {2, "Fold into radians via asin(sin(x)), negative angles raised by 2 pi"},
      {3, "Map the value range linearly onto -pi to pi"},
      {4, "Scale 12-bit phase values to radians (x * pi / 2048)"}};
  return lookup(kScalings, method, "Scale to radians constant unknown");
}

const char* displayFuncs::getDocTypeString(int type) {
  static constexpr Name kTypes[] = {{1, "FMR"}, {2, "DMR"}, {3, "VMR"}, {4, "SRF"}};
  return lookup(kTypes, type, "Unknown");
}

const char* getfieldmapcorrectionname(int id) {
  // Id 51 has no row, so it falls back to the generic "Fieldmap correction".
  static constexpr Name kSteps[] = {
      {50, "Prepare phase map (=> radians => Hertz)"}, {52, "Unwrap phase map"},
      {53, "Collect acquisition parameters"}, {54, "Compute field inhomogeneity map"},
      {55, "Compute pixel shift map"}, {56, "Undistort EPI with pixel shift map"},
      {57, "Perform all steps at once"}};
  return lookup(kSteps, id, "Fieldmap correction");
}

const char* getunwrapmethodname(int id) {
  // Of these only id 65 is offered, since UNWRAPFUNCS holds just that one.
  static constexpr Name kMethods[] = {
      {60, "Goldstein's method"}, {61, "Quality guided unwrapping"}, {62, "Mask cut algorithm"},
      {63, "Flynn's minimum discontinuity"}, {64, "Weighted Full Multigrid (WFMG)"},
      {65, "3D (un)weighted Full Multigrid (3DWFMG)"}};
  return lookup(kMethods, id, "Unknown unwrap method");
}

const char* getconversionname(int id) {
  // Ids 40 to 43 are the ones convertimage runs; 44 and 45 are named here, but convertimage
  // returns false for them.
  static constexpr Name kConversions[] = {
      {40, "Polar to rectangular (phase+magn to cos+sin)"},
      {41, "Rectangular to polar (cos+sin to phase+magn)"}, {42, "Scale to radians"},
      {43, "Radians to Hertz"}, {44, "Fourier transform"}, {45, "Inverse Fourier transform"}};
  return lookup(kConversions, id, "Conversion");
}

const char* gettoolname(int id) {
  static constexpr Name kTools[] = {
      {30, "Invert"}, {32, "DifferenceImage"}, {33, "Brightness"},
      {46, "Merge two files to complex file"}};
  return lookup(kTools, id, "Tool");
}

const char* getsegmentname(int id) {
  // Ids 40 and 42 mean other things here than in the conversion table; generateMenu's kind decides
  // which table is read.
  static constexpr Name kSegments[] = {
      {31, "Histogram"}, {40, "Threshold"}, {42, "FindEdges"}, {43, "Create quality mask"}};
  return lookup(kSegments, id, "Segment");
}

const char* getfiltername(int id) {
  static constexpr Name kFilters[] = {
      {1, "Delta"}, {2, "Smooth"}, {11, "ShiftSubtract"}, {12, "EdgeDetection"},
      {13, "EdgeEnhancement"}, {14, "Sobel"}, {21, "Laplacian"}, {25, "Filter"}};
  return lookup(kFilters, id, "Filter");
}
// clang-format on

int displayFuncs::getfilenames(const std::string& caption, std::vector<std::string>& names,
                               int filetypeid, bool single) {
  // The filter is built once for every dialog. A cancel (answer 0 or below) ends the loop before
  // anything is appended, and the count returned includes names the caller had already put in the
  // vector.
  const std::string filter = helperTools::getFileExtension(filetypeid, true);
  do {
    int answer = 0;
    std::string path = openfilename(caption.c_str(), filter.c_str(), &answer);
    if (answer <= 0) break;
    names.push_back(std::move(path));
  } while (!single);
  return static_cast<int>(names.size());
}

std::string displayFuncs::openfilename(const char* caption, const char* filter, int* answer) {
  return zr::readHostText([&](char* path) { return zrGetOpenFileName(caption, "", filter, path); },
                          answer);
}

const std::string& displayFuncs::getMainMenuDescription() {
  // Eight %s fields for eight arguments; the HTML tags wrap the prompt and the five numbered
  // choices.
  mainmenuoptions = formattext(
      "%s %s %s %s %s %s %s %s", HTMLstart,
      "This is an image processing toolbox for VMR and FMR images. <BR> Please enter your "
      "choice:<P>",
      "1 = Filtering tools <BR>", "2 = Segmentation tools <BR>", "3 = Other image tools <BR>",
      "4 = Conversions <BR>", "5 = EPI distortion correction via fieldmap <BR>", HTMLend);
  return mainmenuoptions;
}

std::string displayFuncs::generateMenu(const std::string& title, const int* ids, int count,
                                       int kind, int start) {
  // A kind with no table leaves nameOf null, and the menu then holds only the title, with no
  // choices.
  const char* (*nameOf)(int) = nullptr;
  switch (kind) {
    case 1:
      nameOf = getfiltername;
      break;
    case 2:
      nameOf = getsegmentname;
      break;
    case 3:
      nameOf = gettoolname;
      break;
    case 4:
      nameOf = getconversionname;
      break;
    case 5:
      nameOf = getfieldmapcorrectionname;
      break;
    case 10:
      nameOf = getunwrapmethodname;
      break;
    case 21:
      nameOf = getColorDescription;
      break;
    default:
      break;
  }
  // A positive start continues an existing numbering, joined by a line break instead of a
  // paragraph; entries are numbered start + 1 + i, so start 0 with ids {65} yields "1 = 3D
  // (un)weighted Full Multigrid (3DWFMG)".
  std::string menu = std::string(HTMLstart) + " " + title + (start > 0 ? " <BR>\n\n" : " <P>\n\n");
  for (int i = 0; nameOf != nullptr && i < count; ++i)
    menu += formattext("&nbsp; &nbsp; %d = %s <BR>\n", start + 1 + i, nameOf(ids[i]));
  return menu + HTMLend;
}

int displayFuncs::presentunwrapmenu() {
  zrLogText("Functions to unwrap a phase image...");
  const int count = static_cast<int>(UNWRAPFUNCS.size());
  const std::string menu =
      generateMenu("Please select an option: ", UNWRAPFUNCS.data(), count, 10, 0);
  // Default 1 within 1..count; with UNWRAPFUNCS of size 1, answer 1 selects method 65.
  const int choice = zrGetIntegerInput(menu.c_str(), 1, 1, count);
  // A host answering outside the range offered picks no method.
  if (choice >= 1 && choice <= count) return UNWRAPFUNCS[std::size_t(choice - 1)];
  zrLogText("Further operations canceled.");
  return 0;
}

int displayFuncs::presentscale2radmenu() {
  const std::string prompt = formattext(
      "Which method would you like to use for scaling to radians:\n\n\t1 = %s\n\t2 = %s\n\t3 = "
      "%s\n\t4 = %s\n",
      getScale2RadString(1), getScale2RadString(2), getScale2RadString(3), getScale2RadString(4));
  // Default 1 within 1..4; the caller treats anything outside that range as a cancel.
  return zrGetIntegerInput(prompt.c_str(), 1, 1, 4);
}

char displayFuncs::getRepresentationGUI() {
  // Same answer mapping as asktarget in conversions.cpp: 1 is magnitude and phase ('1'), 2 is real
  // and imaginary ('0'), anything else 0.
  switch (
      zrGetIntegerInput(" ~ complex data ~ \n\nPlease select the complex representation:\n\n"
                        "1 = magnitude and phase\n2 = real and imaginary\n",
                        1, 1, 2)) {
    case 1:
      return '1';
    case 2:
      return '0';
    default:
      return 0;
  }
}

fieldmapparams displayFuncs::getAcquisitionParams() {
  fieldmapparams params;
  const std::string prompt = formattext(
      "Please indicate the phase encoding direction of the EPI in the DICOM coordinate "
      "system:\n\n\t1 = %s\n\t2 = %s\n\t3 = %s\n\t4 = %s\n\t5 = %s\n\t6 = %s\n",
      getPhaseEncodingDirString(1), getPhaseEncodingDirString(2), getPhaseEncodingDirString(3),
      getPhaseEncodingDirString(4), getPhaseEncodingDirString(5), getPhaseEncodingDirString(6));
  // Default 3 (+y) within 1..6; an answer of 0 or below is taken as a cancel and skips both later
  // questions.
  params.pedir = zrGetIntegerInput(prompt.c_str(), 3, 1, 6);
  // A cancelled float dialog answers -1, one below its minimum of 0.
  bool cancelled = params.pedir <= 0;
  double echotimems = 0.0;
  if (!cancelled) {
    params.bandwidth = zrGetFloatInput(
        "Please enter the bandwidth (spectral width)<BR>in the phase encoding direction of the "
        "EPI<BR>(1 / echo spacing in sec * matrix size y, f.e. 1 / 0.00053 * 64 = 29.48 Hz)",
        33.92f, 0.0f, 10000.0f);
    // The float dialogs are checked for exactly -1, so an accepted answer of 0 is kept.
    cancelled = params.bandwidth == -1.0;
  }
  if (!cancelled) {
    echotimems = zrGetFloatInput(
        "Please enter the difference in echo time (TE) between the phase images<BR>(a.k.a. "
        "evolution time) in msec",
        2.46f, 0.0f, 20.0f);
    cancelled = echotimems == -1.0;
  }
  // Converted even after a cancel, when echotimems is still 0; an answer of 2.46 ms becomes
  // 0.00246 s.
  params.echotimediff = msec2sec(echotimems);
  // Fields left unasked keep their initial values; only the status tells the caller whether to
  // trust them.
  params.status = cancelled ? STATUS_CANCELLED : STATUS_VALID;
  return params;
}

void displayFuncs::printAcquisitionParamsToLog(const fieldmapparams* params) {
  zrLogText(formattext("Bandwidth in phase encode direction (Hz): %lf", params->bandwidth).c_str());
  // The echo time difference is stored in seconds and converted back to milliseconds for the log;
  // pedir is printed both as its description and as the raw number.
  zrLogText(formattext("Echo time difference of phase images (msec): %lf\nPhase encoding "
                       "direction (DICOM): %s, %i",
                       sec2msec(params->echotimediff), getPhaseEncodingDirString(params->pedir),
                       int(params->pedir))
                .c_str());
}

fmgparams displayFuncs::getmultigridparameters() {
  zrLogText("Collecting parameters for weighted multigrid unwrapping...");
  fmgparams params;
  // Each answer must be accepted before the next question is asked; the first that is not
  // leaves the record cancelled.
  params.gaussseideliterations =
      zrGetIntegerInput("Please enter the number of Gauss-Seidel iterations", 1, 1, 100);
  // Logged before the check, so a cancelled answer also appears in the log.
  zrLogText(formattext("Num_iter: %d", params.gaussseideliterations).c_str());
  if (params.gaussseideliterations <= 0) return params;
  params.fmgcycles = zrGetIntegerInput("Please enter the number of multigrid cycles", 1, 1, 100);
  if (params.fmgcycles <= 0) return params;
  // Template size and thickening accept 0 (their dialogs' own minimum and the thickening
  // default); only a cancel, answering below that, stops the questions.
  params.templatesize = zrGetIntegerInput("Please enter the template size", 1, 0, 30);
  if (params.templatesize < 0) return params;
  params.thickeningpixels = zrGetIntegerInput(
      "If you like to thicken the quality mask, please indicate the number of pixels by which "
      "to thicken",
      0, 0, 30);
  if (params.thickeningpixels < 0) return params;
  // Only an answer of exactly 1 counts as yes; any other answer, a cancel included, sets 0 without
  // stopping the questions.
  params.thresholdquality =
      zrYesNoMessageBox(
          "Apply an automatic threshold to the quality map in order to produce a quality mask?") ==
              1
          ? 1
          : 0;
  params.saveintermediate =
      zrYesNoMessageBox("Save intermediate files (quality mask etc)?") == 1 ? 1 : 0;

  static constexpr const char* kModes[] = {"min_grad", "min_var", "max_corr", "max_pseu"};
  const int mode = zrGetIntegerInput(
      "Which quality mode would you like to use for unwrapping:\n\n\t1 = Minimum Gradient\n\t2 = "
      "Minimum Variance\n\t3 = Maximum Correlation\n\t4 = Maximum Pseudocorrelation\n",
      1, 1, 4);
  // mode indexes kModes from 1, so answer 3 selects "max_corr"; an answer outside 1..4 returns
  // before the index is used.
  if (mode < 1 || mode > 4) return params;
  params.qualitymode = kModes[mode - 1];

  // An optional file: "none" unless the user says yes and picks one.
  auto optionalFile = [](const char* question, const char* caption, const char* filter) {
    std::string chosen = "none";
    if (zrYesNoMessageBox(question) != 1) return chosen;
    int answer = 0;
    std::string path = displayFuncs::openfilename(caption, filter, &answer);
    // The dialog's answer, not the returned path, decides whether a file was picked.
    if (answer > 0) chosen = std::move(path);
    return chosen;
  };
  params.maskfile =
      optionalFile("Will you supply a byte-file of masks for masking out undefined phase values?",
                   "Please select the byte-file of masks", "mask (*.*)");
  params.crosscorrfile = optionalFile("Will you supply a byte-file of cross-correlation values?",
                                      "Please select the byte-file of cross-correlation values",
                                      "cross-correlation file (*.*)");
  // Reached only when every counted question and the mode question were answered; the two optional
  // files cannot cancel the record.
  params.status = STATUS_VALID;
  return params;
}

void displayFuncs::printfmgparams2tlzrlog(const fmgparams* params) {
  // Turns the 0/1 flags into words for the log; callers compare with 1, so any other value prints
  // as no.
  auto yesNo = [](bool yes) { return yes ? "yes" : "no"; };
  zrLogText(formattext("Quality mode for unwrapping: %s", params->qualitymode.c_str()).c_str());
  zrLogText(formattext("Save intermediate files: %s\nNumber of Gauss-Seidel iterations: %i",
                       yesNo(params->saveintermediate == 1), params->gaussseideliterations)
                .c_str());
  zrLogText(formattext("Apply threshold to quality map: %s\nTemplate size: %i",
                       yesNo(params->thresholdquality == 1), params->templatesize)
                .c_str());
  zrLogText(
      formattext("Number of full-multigrid cycles: %i\nNumber of pixels for thickening quality "
                 "mask: %i",
                 params->fmgcycles, params->thickeningpixels)
          .c_str());
  zrLogText(
      formattext("Byte-file of masks for undefined phase values: %s", params->maskfile.c_str())
          .c_str());
  zrLogText(formattext("Byte-file of cross-correlation values: %s", params->crosscorrfile.c_str())
                .c_str());
  zrLogText(
      formattext("Name of unwrapped differential phase image: %s", params->phaseimagename.c_str())
          .c_str());
  // Every status other than STATUS_VALID, not just the cancelled one, prints as no.
  zrLogText(formattext("FMG parameters valid: %s", yesNo(params->status == STATUS_VALID)).c_str());
}

// Ignores its argument and returns an empty, non-null container.
std::unique_ptr<datahandler<double>> unwrap_fieldmap(vmrHdr*) {
  zrLogText("Function not yet implemented...");
  return std::make_unique<datahandler<double>>();
}

}  // namespace morvane
