// TFD tensor files: per channel two float tensors [DimA][NrOfFrequencies][DimC] kept in the
// file behind typed views, loaded one channel's pair at a time.
//
// File (little-endian): Version u32 (1), Name1 and Name2 (characters + NUL, at most 511
// characters), NrOfChannels u32, ChannelList u32 x C, DimA u32, NrOfFrequencies u32,
// Frequencies f32 x F, DimC u32, Value1..3 f32, NrOfExtras u32, Extras u32 x E, then the
// tensors: channel 0 part A, channel 0 part B, channel 1 part A, ...
//
// CreateTFD and WriteTFD write their file whole or not at all: a failed write leaves no part of
// it and a file that was there as it was; `problem`, when given, then names the file and the
// system's reason ("<path>: No space left on device").
#pragma once

#include <string>

#include "emegfiles/transio.h"

struct TFDTensorStruct {
  transio_struct* PartA;
  transio_struct* PartB;
  float* DataA;  // loaded part A (malloc), null while not loaded
  float* DataB;
};

struct TFDStruct {
  unsigned int Version;
  char Name1[512];
  char Name2[512];
  unsigned int NrOfChannels;
  unsigned int* ChannelList;
  unsigned int DimA;
  unsigned int NrOfFrequencies;
  float* Frequencies;
  unsigned int DimC;
  float Value1, Value2, Value3;
  unsigned int NrOfExtras;
  unsigned int* Extras;  // null when NrOfExtras is 0
  TFDTensorStruct* Tensors;
};

TFDStruct* CreateTFD(const char* path, const char* name1, const char* name2,
                     unsigned int nrOfChannels, const unsigned int* channelList, unsigned int dimA,
                     unsigned int nrOfFrequencies, const float* frequencies, unsigned int dimC,
                     float value1, float value2, float value3, unsigned int nrOfExtras,
                     const unsigned int* extras, std::string* problem = nullptr);
TFDStruct* ReadTFD(const char* path);
// Writes the data set as a new file and rebinds it there; drops loaded tensor buffers.
int WriteTFD(TFDStruct* tfd, const char* path, std::string* problem = nullptr);
// keepStruct 1 keeps the TFDStruct itself. Loaded tensors are released with TFDFreeTensor.
void FreeTFD(TFDStruct** tfd, unsigned int keepStruct);

int TFDReadTensor(TFDTensorStruct* t);
int TFDWriteTensor(TFDTensorStruct* t);
void TFDFreeTensor(TFDTensorStruct* t);
