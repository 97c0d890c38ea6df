// Display texts, HTML menus and parameter dialogs of the fieldmap plug-in and its toolbox,
// with the name tables of the step, unwrapping, conversion, tool, segment and filter menus.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "datahandler.h"
#include "fieldmapparams.h"
#include "helpertools.h"

namespace morvane {

struct vmrHdr;

// Gates the progress lines of the multigrid unwrapping.
extern int verboselevel;
// The main menu's text, as getMainMenuDescription last filled it.
extern std::string mainmenuoptions;
inline constexpr const char* HTMLstart = "<HTML>";
inline constexpr const char* HTMLend = "</HTML>";
// The unwrapping methods the menu offers.
inline constexpr std::array<int, 1> UNWRAPFUNCS = {65};
// Colour indices of the segmentation tools.
inline constexpr std::array<int, 9> COLORS = {228, 232, 234, 237, 240, 241, 244, 245, 255};

// Parameters of a weighted multigrid unwrapping.
struct fmgparams {
  std::string qualitymode;        // "min_grad", "min_var", "max_corr" or "max_pseu"
  int saveintermediate = 0;       // 1: save the quality mask and other intermediate files
  int gaussseideliterations = 0;  // relaxation sweeps per level
  int thresholdquality = 0;       // 1: threshold the quality map into a mask
  int templatesize = 0;
  int fmgcycles = 0;              // full-multigrid cycles
  int thickeningpixels = 0;       // pixels by which the quality mask is thickened
  std::string maskfile = "none";  // byte file of masks of undefined phase values
  std::string crosscorrfile = "none";
  std::string phaseimagename = "unknown";  // the unwrapped differential phase image
  int status = 91;                         // 89 valid, 91 cancelled
};

class displayFuncs {
 public:
  virtual ~displayFuncs() = default;

  static const char* getColorDescription(int color);
  static const char* getPhaseEncodingDirString(int direction);
  static const char* getScale2RadString(int method);
  static const char* getDocTypeString(int type);

  // Open-file dialogs filtered by the type id's extension: one with `single`, else repeated
  // until the user cancels; each chosen path is appended. Returns the size of `names`.
  static int getfilenames(const std::string& caption, std::vector<std::string>& names,
                          int filetypeid, bool single);
  // The host's open-file dialog: the path it wrote (empty when it wrote none) and, in
  // `answer`, what it returned (above 0 when a file was picked).
  static std::string openfilename(const char* caption, const char* filter, int* answer);
  static const std::string& getMainMenuDescription();
  // An HTML menu of the ids' names from the table of `kind`, numbered from start + 1.
  static std::string generateMenu(const std::string& title, const int* ids, int count, int kind,
                                  int start);
  // The chosen unwrapping method, 0 when cancelled.
  static int presentunwrapmenu();
  // The chosen scaling to radians (1..4), below 1 when cancelled.
  static int presentscale2radmenu();
  // '1' magnitude and phase, '0' real and imaginary, 0 when cancelled.
  static char getRepresentationGUI();
  static fieldmapparams getAcquisitionParams();
  static void printAcquisitionParamsToLog(const fieldmapparams* params);
  // The acquisition parameters asked for, logged and, unless cancelled, saved to a file the
  // user picks (paramfiles.h).
  static void collectacquisitionparams_gui();
  static fmgparams getmultigridparameters();
  static void printfmgparams2tlzrlog(const fmgparams* params);
};

const char* getfieldmapcorrectionname(int id);
const char* getunwrapmethodname(int id);
const char* getconversionname(int id);
const char* gettoolname(int id);
const char* getsegmentname(int id);
const char* getfiltername(int id);
inline double msec2sec(double ms) {
  return ms * 0.001;
}
inline double sec2msec(double s) {
  return s * 1000.0;
}
// A placeholder of the toolbox: says so and returns an empty container.
std::unique_ptr<datahandler<double>> unwrap_fieldmap(vmrHdr* volume);

}  // namespace morvane
