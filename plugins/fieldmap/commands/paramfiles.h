// The toolbox's small text files: the acquisition parameters ("fieldmapparams.txt"), the
// weighted multigrid parameters ("unwrapparams_fmg.txt", beside the differential phase image)
// and lists of file names (the count on the first line, then one name per line).
//
// The readers skip exactly the title words and labels the writers put there, so a file written
// here reads back value for value. Values are whitespace-separated tokens: a text value holds
// no blanks and is never empty, the quality mode has at most kMaxQualityMode characters and a
// name at most kMaxListedName; the writers refuse what their readers would refuse.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "displayfuncs.h"
#include "fieldmapparams.h"

namespace morvane {

inline constexpr std::size_t kMaxQualityMode = 9;
inline constexpr std::size_t kMaxListedName = 500;
inline constexpr const char* kAcquisitionParamsFile = "fieldmapparams.txt";
inline constexpr const char* kFmgParamsFile = "unwrapparams_fmg.txt";

// Asks where to save (no answer: kAcquisitionParamsFile in the working folder; a folder: the
// file in it) and writes the echo-time difference, bandwidth and direction. False when the
// record is missing or the file was not written whole.
bool writeacquisitionparamsfile(fieldmapparams* params);
// The record from the file the user picks: status 89 read, 91 cancelled, 92 unreadable (the
// values then stay at their defaults).
std::unique_ptr<fieldmapparams> readacquisitionparamsfile();
// The reading itself, from a path: status 89, or 92 with the values left as they were.
void readacquisitionparams(const std::string& path, fieldmapparams* params);

// Writes kFmgParamsFile into the folder of the differential phase image (the working folder
// when its name has none). False, logged, when a text value could not be read back (empty,
// with blanks, too long) or the file was not written whole.
bool writefmgparamsfile(fmgparams* params);
// The record from the file the user picks: status 89 read, 91 cancelled, 92 unreadable or a
// text over its limit (the values then stay at their defaults).
std::unique_ptr<fmgparams> readfmgparamsfile();
// The reading itself, from a path: the whole record with status 89, or only status 92.
void readfmgparams(const std::string& path, fmgparams* params);

// Writes the count and the names; false, nothing written, when a name is empty, holds a blank
// or is longer than kMaxListedName, and false when the file was not written whole.
bool writefilelist(std::string path, std::vector<std::string>& names);
// Appends the names of the list the user picks. False when cancelled, when the count is
// missing or not in 0 .. INT_MAX, or when fewer names than the count could be read (a name
// over kMaxListedName ends the reading); the list then holds the names read.
bool readfilelist(std::string prompt, std::vector<std::string>& names);
// The reading itself, from a path.
bool readfilelistfile(const std::string& path, std::vector<std::string>& names);

}  // namespace morvane
