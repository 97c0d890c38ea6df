// The fieldmap pipeline's boundary with the outside: images from NIfTI-1 files or from an FMR
// document the user picks in the host, results stored into the current FMR document and saved
// through the host, and 8-bit AMR slice files beside them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datahandler.h"
#include "zr/host_records.h"

namespace morvane {

// One FMR document taken from the host. The per-volume arrays belong to the host.
struct fmrfile {
  std::int32_t fileversion = 0;  // 5 for a document taken from the host
  FMR_Header header{};
  short** data16 = nullptr;  // NrOfVolumes pointers to 16-bit volumes
  bool isfloat = false;
  float** datafloat = nullptr;    // NrOfVolumes pointers to float volumes
  std::vector<short> contiguous;  // all values of an STC file read at once (the toolbox's)
  std::int64_t valuecount = 0;
};

// Fills `out`: file-type id 21 takes an FMR document the user picks (the prompt heads the list),
// any other id reads the NIfTI-1 file. True when `out` ends valid (status 89).
bool getdatafromfile(const std::string& filename, int filetypeid, datahandler<double>* out,
                     const char* prompt);

// The container from the FMR document the user picks; true always, the outcome is out's
// status (89, or 92 when no FMR document could be taken).
bool getcurrentfmrdouble_gui(const char* prompt, datahandler<double>* out);
// Makes the FMR document the user picks current and takes it into the record; false when the
// answer names none or it could not be taken.
bool takechosenfmr(const char* prompt, fmrfile* record);
// The container's name, dimensions, value size and voxel sizes from an FMR header; status 89.
template <fieldmap_real T>
void setfmrshape(const FMR_Header& header, datahandler<T>* out);
std::unique_ptr<datahandler<double>> getcurrentfmrext_gui(const char* prompt);
// Lists the workspace's FMR documents and asks for one. Returns the chosen FMR document's
// index, or -1 (the earlier current document current again) when the answer names none.
int selectfmrfromcurrentdocs(const char* prompt);
// Takes the current FMR document into the record; false when there is none (or no data).
bool getcurrentfmr(fmrfile* record);
void swapfmr(fmrfile* record);
// valuecount doubles, volume after volume; zeros for another data type.
std::unique_ptr<double[]> fmrzr2double(const fmrfile* record, bool contiguous);

// Probes of a version-6 FMR text header on disk, reading its tokens by position.
bool fmrhasfloatdatatype(const char* path);
bool getfmrdims(const char* path, int* resolutionx, int* resolutiony, int* nrofslices);

// The name with the extension of its last component replaced by ext (".amr"), or with ext
// appended when it has none.
std::string replaceextension(const std::string& name, const char* ext);
// The name an image is saved under: its extension replaced by ".fmr".
std::string fmrsavename(const std::string& name);
// The name of a step's result made from an image's name: the suffix inserted before the
// extension (helperTools::createFileName), where a compressed image's ".nii.gz" counts as one
// extension, ".nii".
std::string resultname(const std::string& source, const char* suffix);

// The files of the command being run. While one is alive, saveaszr2fmr and writeamr write over
// none of the inputs it was told of, saveaszr2fmr saves no image that holds values that are not
// finite numbers as the document stores them (no step passes such a result on), and the first
// AMR file a write could not make is kept for the command's error text. At most one is alive at
// a time.
class runfiles {
 public:
  runfiles();
  ~runfiles();
  runfiles(const runfiles&) = delete;
  runfiles& operator=(const runfiles&) = delete;

  // Whether a command's files are kept.
  static bool running() { return active_ != nullptr; }
  // A file the command reads (nothing happens while no command's files are kept).
  void addinput(const std::string& path);
  // "<path> is an input of this run" when the name reaches one, else empty.
  static std::string heldasinput(const std::string& path);
  // Keeps the name of an AMR file that could not be written, unless one is kept already.
  static void noteunwrittenamr(const std::string& path);
  // The first AMR file of the command that could not be written, or empty.
  static std::string unwrittenamr();
  // Keeps the line of an input that could not be read for want of memory, unless one is kept.
  static void noteunreadable(const std::string& line);
  // That line, or empty.
  static std::string unreadable();

 private:
  static runfiles* active_;
  std::vector<std::string> inputs_;
  std::string unwrittenamr_;
  std::string unreadable_;
};
// Stores the container into the current FMR document (which must have its shape) and saves it
// through the host under fmrsavename(name). With `linkamr` the document names the AMR file of
// the same base. Refused (false, with a line) when the FMR or its STC would replace a file of an
// open FMR document, the current one included, or an input of the running command, or when a
// command runs and the image holds values that are not finite numbers as the document stores
// them.
bool saveaszr2fmr(datahandler<double>* image, const char* name, bool writetext, bool linkamr);
bool saveaszr2fmr(datahandler<double>* image, const char* name, bool writetext);
bool saveaszr2fmr(datahandler<double>* image, const char* name);

// Truncated toward zero, saturated to the signed 16-bit range, NaN stored as 0: how the
// fieldmap code stores any value as a 16-bit integer.
short to16bit(double value);
// Whether an image of nx x ny x nz voxels and nt volumes has the shape of the FMR document of
// that header: as many values per volume, and as many volumes.
bool hasfmrshape(const FMR_Header& header, std::int64_t nx, std::int64_t ny, std::int64_t nz,
                 std::int64_t nt);
// Whether an image of nx x ny x nz voxels, nt volumes and nvox values held has the shape of the
// FMR document of that header; logs a line naming both shapes when not.
bool fitsfmrshape(const FMR_Header& header, std::int64_t nx, std::int64_t ny, std::int64_t nz,
                  std::int64_t nt, std::int64_t nvox);
// A 16-bit store's rescale: when the largest value (from 0, in single precision) exceeds 16384,
// `rescaled` receives the values mapped onto [0, 16384] and the result is true; the image keeps
// its own values.
template <fieldmap_real T>
bool rescalefor16bit(const datahandler<T>& image, std::vector<T>& rescaled);

// The 8-bit slice file being built.
struct amrslice {
  std::array<unsigned char, 54> header{};
  std::array<unsigned char, 1024> palette{};
  std::vector<unsigned char> pixels;  // 256 x 256, row 0 first, x fastest
};
struct amrStruct {
  std::int16_t slicecount = 0;
  std::vector<amrslice> slices;
  std::string name;
  bool firstvolasanat = false;
};

std::unique_ptr<amrStruct> datahandler2amr(datahandler<double>* source, bool firstvolasanat,
                                           bool usesuffix, const char* suffix);
bool writeamr(const amrStruct* amr);
bool save2amr(datahandler<double>* image, const char* suffix);
bool save2amr(datahandler<double>* image);
bool save2amr(datahandler<float>* image, bool usesuffix, const char* suffix);

}  // namespace morvane
