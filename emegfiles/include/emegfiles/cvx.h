// CVX files: one channel-by-channel matrix of doubles (two when NrOfItemsB > 0).
//
// File (little-endian): Version u32 (1), Name1 and Name2 (characters + NUL, at most 511
// characters), NrOfChannels u32, ChannelList u32 x C, ValueA u32, NrOfItemsB u32,
// ItemsB u32 x B, Setting1 u32, Setting2 u32, Setting3 f32, Setting4 f32, NrOfItemsC u32,
// ItemsC u32 x K, then the matrix (or matrix 1 and matrix 2) of C x C doubles.
#pragma once

#include <string>

constexpr unsigned int CVX_MAX_CHANNELS = 65535;

struct CVXStruct {
  unsigned int Version;
  char Name1[512];
  char Name2[512];
  unsigned int NrOfChannels;
  unsigned int* ChannelList;
  unsigned int ValueA;
  unsigned int NrOfItemsB;
  unsigned int* ItemsB;  // null when NrOfItemsB is 0
  unsigned int Setting1;
  unsigned int Setting2;
  float Setting3;
  float Setting4;
  unsigned int NrOfItemsC;
  unsigned int* ItemsC;    // null when NrOfItemsC is 0
  double* ChannelMatrix;   // when NrOfItemsB is 0
  double* ChannelMatrix1;  // when NrOfItemsB > 0
  double* ChannelMatrix2;
};

// Allocates a data set (arrays zeroed; the caller fills them); no file is touched.
CVXStruct* CreateCVX(const char* name1, const char* name2, unsigned int nrOfChannels,
                     unsigned int valueA, unsigned int nrOfItemsB, unsigned int nrOfItemsC);
CVXStruct* ReadCVX(const char* path);
// Written whole or not at all (a file that was there stays as it was); on a failure on the way
// `problem`, when given, names the file and the system's reason.
int WriteCVX(const CVXStruct* cvx, const char* path, std::string* problem = nullptr);
// Releases the arrays and the struct; the caller's pointer is left as it is.
void FreeCVX(CVXStruct** cvx);
