// Intensity histograms of the toolbox: of FMR documents, VMR volumes and files, and NIfTI
// images, as text, as log lines and as arrays of bin counts.
#pragma once

#include <string>
#include <vector>

#include "fieldmapio.h"
#include "vmrvolumes.h"

namespace morvane {

// Texts of the document's 16-bit data, of the current VMR (the record refilled) and of a NIfTI
// file the user picks; lines end in "<BR>" for mode 2, "\n" otherwise. Empty when there is no
// data.
std::string gethistogramtxtcurrentfmr(const fmrfile* record, long mode);
std::string gethistogramtxtcurrentvmr(vmrHdr* record, long mode);
// bins -1 asks for the number.
std::string gethistogramtxtnifti(int bins, long mode);

// Bin counts (logged line by line) of the current FMR document, of an FMR document the user
// picks, and of a VMR file read directly; bins -1 asks. {-1} when no histogram was made.
std::vector<int> makehistogramcurrentfmr(int bins);
std::vector<int> makehistogramzrfmr(int bins);
std::vector<int> makehistogramvmr(const char* path, int bins);
std::vector<int> makehistogramvmrinteractive(const char* path);
// The record's voxels, the number of bins asked for, logged.
void displayhistogram(const vmrHdr* record);

// Bin bounds of two index ranges of a 255-value histogram of `bins` bins (1..255; other counts
// leave the outputs 0). The histogram itself is not read.
void computeminmaxhistogramvmr(const int* histogram, int bins, int* low, int* high, int* span,
                               int a, int b, int c, int d);

}  // namespace morvane
