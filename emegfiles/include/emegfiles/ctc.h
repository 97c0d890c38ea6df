// Channel time-course (CTC) data sets and files.
//
// A CTC file is a header followed by one block of samples, all little-endian:
//   FileVersion u32, CompressionType u32,
//   [NrOfCompressionParams u32, CompressionParams u32 x n]    when CompressionType != 0
//   DataType u32, SampleOrdering u32, NrOfChannels u32, NrOfSamples u32, SamplingFrequency f32,
//   [ChannelOffsets f32 x C, ChannelScales f32 x C]           when DataType >= 3
//   NrOfConditions u32,
//   [NrOfTrials, NrOfPreSamples, NrOfPostSamples u32 x K]     when NrOfConditions != 0
//   data block.
// A data block holds fewer than 2^32 elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "emegfiles/transio.h"

// Sample types.
constexpr unsigned int CTC_FLOAT32 = 1;
constexpr unsigned int CTC_FLOAT64 = 2;
constexpr unsigned int CTC_INT16_SCALED = 3;
constexpr unsigned int CTC_INT8_SCALED = 4;
constexpr unsigned int CTC_FLOAT32_SCALED = 5;

// Sample orderings, slowest index first.
constexpr unsigned int CTC_CHANNEL_MAJOR = 1;  // [channel][sample]
constexpr unsigned int CTC_TIME_MAJOR = 2;     // [sample][channel]
constexpr unsigned int CTC_TRIAL_CHANNEL_TIME = 3;
constexpr unsigned int CTC_TRIAL_TIME_CHANNEL = 4;
constexpr unsigned int CTC_CHANNEL_TIME_TRIAL = 5;
constexpr unsigned int CTC_TIME_CHANNEL_TRIAL = 6;

// The 32-byte header of an uncompressed file without channel scaling and without conditions
// (DataType 1 or 2); its data block starts right after it.
struct CTCPlainHeader {
  uint32_t FileVersion;
  uint32_t CompressionType;
  uint32_t DataType;
  uint32_t SampleOrdering;
  uint32_t NrOfChannels;
  uint32_t NrOfSamples;
  float SamplingFrequency;
  uint32_t NrOfConditions;
};
static_assert(sizeof(CTCPlainHeader) == 32);
static_assert(offsetof(CTCPlainHeader, DataType) == 8);
static_assert(offsetof(CTCPlainHeader, SamplingFrequency) == 24);
static_assert(offsetof(CTCPlainHeader, NrOfConditions) == 28);

// Every array comes from malloc and is released with free by FreeCTCMemory.
struct CTCStruct {
  char FileName[512];
  unsigned int FileVersion;  // 0: no data set
  unsigned int CompressionType;
  unsigned int NrOfCompressionParams;
  unsigned int* CompressionParams;
  unsigned int DataType;
  unsigned int SampleOrdering;
  unsigned int NrOfChannels;
  unsigned int NrOfSamples;
  float SamplingFrequency;
  float* ChannelOffsets;  // DataType >= 3
  float* ChannelScales;   // DataType >= 3
  unsigned int NrOfConditions;
  unsigned int* NrOfTrials;  // 0 counts as one trial
  unsigned int* NrOfPreSamples;
  unsigned int* NrOfPostSamples;
  unsigned int* blockStart;  // element index of each condition's block; not stored in the file
  unsigned int Reserved;
  float* FloatData;          // DataType 1 and 5
  short* ShortData;          // DataType 3
  signed char* CharData;     // DataType 4
  transio_struct* DataView;  // data left in the file (mode 1)
};

// The longest path a data set can name: FileName holds it and its NUL.
constexpr std::size_t CTC_MAX_PATH = sizeof(CTCStruct::FileName) - 1;
// Why a data set cannot be read from `path` before the file is even opened: "its path is 545
// characters long, longer than the 511 characters a CTC data set holds". Empty when it fits.
std::string CTCPathProblem(const char* path);

// mode 1 leaves the data block in the file behind a view with write access; any other mode
// loads it. 1 on success, 0 on failure.
int ReadEntireCTC(CTCStruct* ctc, const char* path, unsigned int mode);
// Writes the data set as a new file; a mapped data set is rebound to it. 1 or 0. The file is
// written whole or not at all: a failed write leaves no part of it, and a file that was there
// stays as it was. When the write fails on the way and `problem` is given, it names the file
// and the system's reason ("<path>: No space left on device"); a data set refused before any
// file is touched leaves it as it was.
int WriteEntireCTC(CTCStruct* ctc, const char* path, unsigned int flags,
                   std::string* problem = nullptr);
void FreeCTCMemory(CTCStruct* ctc);
void PrintCTCHeader(const CTCStruct* ctc);

// The highest sampling frequency a plug-in takes from a recording: far above any EEG/MEG
// acquisition, and low enough that every lag, window and band count derived from it stays
// small beside the recording.
constexpr double CTC_MAX_SAMPLING_FREQUENCY = 1e6;

// Why a data set read from a file cannot stand for a recording to process: FileVersion 0 (no
// data set), or a sampling frequency that is not a finite number above 0 and at most
// CTC_MAX_SAMPLING_FREQUENCY. Empty when it can.
std::string CTCRecordingProblem(const CTCStruct* ctc);

// Element count of the data block, or false when the header does not describe one that
// fits (unknown ordering, missing condition arrays, 2^32 elements or more).
bool CTCElementCount(const CTCStruct* ctc, uint64_t* count);

// Sample access in physical units (raw x scale + offset). Result count, or 0 with nothing
// changed. Values outside an integer type's range are stored saturated (NaN as 0).
unsigned int GetChannelSamples(float* out, CTCStruct* ctc, unsigned int channel, unsigned int first,
                               unsigned int count);
unsigned int SetChannelSamples(const float* in, CTCStruct* ctc, unsigned int channel,
                               unsigned int first, unsigned int count);
// Condition variants: start counts from the trigger (negative: pre-trigger samples).
unsigned int GetConditionChannelSamples(float* out, CTCStruct* ctc, unsigned int condition,
                                        long trial, unsigned int channel, long start,
                                        unsigned int count);
unsigned int SetConditionChannelSamples(const float* in, CTCStruct* ctc, unsigned int condition,
                                        long trial, unsigned int channel, long start,
                                        unsigned int count);

// Unchecked stream helpers: one read of n values; the caller checks the stream.
std::istream& IOSReadULong(std::istream& in, unsigned int* values, unsigned int n);
std::istream& IOSReadLong(std::istream& in, int* values, unsigned int n);
std::istream& IOSReadFloat(std::istream& in, float* values, unsigned int n);
std::istream& IOSReadShort(std::istream& in, short* values, unsigned int n);
std::istream& IOSReadChar(std::istream& in, signed char* values, unsigned int n);
