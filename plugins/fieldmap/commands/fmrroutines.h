// The toolbox's own FMR routines: a version-6 FMR text header with a float STC file written
// directly, savers of float and 16-bit containers into the current FMR document, a second STC
// file read from disk, version and size probes, conversions and intensity summaries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "datahandler.h"
#include "fieldmapio.h"

namespace morvane {

// Writes `name` as an FMR text header from the current document's header and, for a float
// document, the image as a float STC file beside it (same base name, ".stc"), slice by slice:
// for each slice, each volume, each row, each column. False when there is no current FMR, the
// image does not have its shape, or a file could not be written.
bool writezr2fmr(datahandler<double>* image, const char* name);

// Store the container into the current FMR document (which must have its shape) and save it
// through the host under `name` with ".fmr", the STC file named by the FMR's own base name.
bool saveaszr2fmr(datahandler<float>* image, const char* name);
bool saveasfmr(datahandler<unsigned short>* image, const char* name);
// Rescaled to [0, 16384] when the largest value exceeds 16384, then truncated into an unsigned
// 16-bit container that the unsigned form saves.
bool saveasfmr(datahandler<double>* image, const char* name);
bool saveasfmr(datahandler<float>* image, const char* name);

// A new empty record; nothing is read.
std::unique_ptr<fmrfile> readfmr(const char* path);
// The record's value count of signed 16-bit values from an STC file into its contiguous array
// (two leading 16-bit values skipped below file version 5). False when the file cannot be
// opened or holds fewer values than the count; nothing is allocated before that is known.
bool readstc(const char* path, fmrfile* record);
// Asks for a second STC file of the record's shape: its values, value-count zeros when it
// could not be read, nothing when the user cancelled.
std::unique_ptr<double[]> get2ndstcgui(const fmrfile* record, const char* prompt);

// The FileVersion of an FMR text header (1 for a header that starts with NrOfVolumes), 0 when
// it cannot be told.
int getfmrversion(const char* path);
// The file's size in bytes; 0 for no path and for a file that cannot be opened.
std::uint64_t getfilesize(const char* path);
bool equalfilesize(const char* first, const char* second);
// 4 when the file holds more than nvalues 16-bit values, else 5.
int guessfmrversion(const char* path, std::int64_t nvalues);

// The record's value count of values from its 16-bit data, each taken as signed 16-bit:
// from the contiguous array, or volume by volume from the document's arrays; zeros where
// there are none.
std::unique_ptr<float[]> fmr2float(const fmrfile* record, bool contiguous);
std::unique_ptr<double[]> fmr2double(const fmrfile* record, bool contiguous);
// The FMR document the user picks, as a float container: status 89, or 92 when none could be
// taken.
std::unique_ptr<datahandler<float>> getcurrentfmr2fext_gui(const char* prompt);

// "Intensity values of data:" with maximum, minimum and range, the running extremes starting
// at 0: of the document's values truncated to 16 bits, and of its 16-bit data (logged).
std::string getfmrvalues(const fmrfile* record);
void displayfmrvalues(const fmrfile* record);
// Extremes of the 16-bit data over all volumes, from 0; the middle (maximum + |minimum|) / 2.
short getfmrmax(const fmrfile* record);
short getfmrmin(const fmrfile* record);
short getfmrmid(const fmrfile* record);
// The largest of the document's values, from 0.
double getfmrzrmax(const fmrfile* record);

}  // namespace morvane
