// Channel-configuration (CCD) files: a 584-byte header, NrOfChannels channel records of 420
// bytes and NrOfTransformations transformation records of 48 bytes, packed, little-endian,
// without magic number or version.
//
// The records have exactly the file layout. Their multi-byte numbers lie at odd offsets,
// so they are held as CCDValue, read and written by copying bytes: no pointer or reference
// to a misaligned number is ever formed. Text fields are read through bounded accessors,
// since a file need not terminate them; their raw bytes are kept so a round trip is
// byte-exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// A number stored at any byte offset, read and written by copying its bytes.
template <class T>
class CCDValue {
 public:
  CCDValue() = default;
  CCDValue(T v) { *this = v; }
  CCDValue& operator=(T v) {
    std::memcpy(bytes_, &v, sizeof v);
    return *this;
  }
  operator T() const {
    T v;
    std::memcpy(&v, bytes_, sizeof v);
    return v;
  }

 private:
  unsigned char bytes_[sizeof(T)] = {};
};
using CCDDouble = CCDValue<double>;
using CCDUInt16 = CCDValue<uint16_t>;
using CCDUInt32 = CCDValue<uint32_t>;
static_assert(sizeof(CCDDouble) == 8 && alignof(CCDDouble) == 1);
static_assert(sizeof(CCDUInt32) == 4 && alignof(CCDUInt32) == 1);

#pragma pack(push, 1)

// Every field starts at zero.
struct CCDHeader {
  uint8_t Reserved0 = 0;
  char CTCFileName[256] = {};  // at most 255 characters
  char PRTFileName[256] = {};  // empty when there is no protocol
  CCDUInt16 NrOfChannels;
  CCDDouble SamplingFrequency;
  CCDDouble msDuration;
  CCDUInt32 NrOfSamples;
  CCDUInt16 DecimationFactor;
  CCDUInt16 NrOfExportedChannels;
  CCDDouble ExportedSamplingFrequency;
  CCDDouble msExportedDuration;
  CCDDouble msFirstTimePoint;
  CCDDouble msLastTimePoint;
  CCDUInt32 NrOfExportedSamples;
  uint8_t NrOfTransformations = 0;
  uint8_t TimeCutApplied = 0;
  uint8_t FilterApplied = 0;
  uint8_t AverageReferenceApplied = 0;
  uint8_t SaturationsCorrected = 0;
  uint8_t MRGradientRemoved = 0;
  uint8_t BCGRemoved = 0;
  uint8_t OcularRemoved = 0;
  uint8_t LineNoiseRemoved = 0;

  std::string CTCFile() const { return std::string(CTCFileName, strnlen(CTCFileName, 256)); }
  std::string PRTFile() const { return std::string(PRTFileName, strnlen(PRTFileName, 256)); }
  // Bounded copies (at most 255 characters, the rest of the field zeroed).
  void SetCTCFileName(const char* name);
  void SetPRTFileName(const char* name);
};

struct CCDChannel {
  char ChannelName[32] = {};
  uint8_t Good = 0;
  uint8_t Exported = 0;
  uint8_t ChannelType = 0;  // 1 EEG, 2 MEG
  uint8_t Reserved35 = 0;
  uint8_t Flag36 = 0;
  CCDDouble AuxVectors[4][3];
  CCDDouble Position[3];
  CCDDouble SecondCoilPosition[3];
  CCDDouble Orientation[3];
  CCDDouble ExtraVectors[5][3];
  char Label[16] = {};
  uint8_t Reserved341 = 0;
  CCDDouble Param342;
  CCDDouble Param350;
  uint8_t Reserved358[2] = {};
  CCDDouble ChannelSamplingFrequency;
  uint8_t Reserved368[16] = {};
  CCDDouble Param384;
  uint8_t Reserved392[24] = {};
  uint8_t Colour[3] = {};  // red, green, blue
  uint8_t PointSize = 0;

  // Every byte zero.
  CCDChannel() = default;
  // A default record for a channel without configuration: the given name (at most 31
  // characters) or "Channel_%03d" of index when name is null, good, not exported, white,
  // point size 3.
  CCDChannel(const char* name, int index, unsigned char type, double samplingFrequency);

  std::string Name() const { return std::string(ChannelName, strnlen(ChannelName, 32)); }
  std::string LabelText() const { return std::string(Label, strnlen(Label, 16)); }
  // Bounded copies (at most 31 and 15 characters, the rest of the field zeroed).
  void SetName(const char* name);
  void SetLabel(const char* label);
};

struct CCDTransformation {
  uint8_t Bytes[48] = {};
};

#pragma pack(pop)

static_assert(sizeof(CCDHeader) == 584);
static_assert(offsetof(CCDHeader, CTCFileName) == 1);
static_assert(offsetof(CCDHeader, PRTFileName) == 257);
static_assert(offsetof(CCDHeader, NrOfChannels) == 513);
static_assert(offsetof(CCDHeader, SamplingFrequency) == 515);
static_assert(offsetof(CCDHeader, msDuration) == 523);
static_assert(offsetof(CCDHeader, NrOfSamples) == 531);
static_assert(offsetof(CCDHeader, DecimationFactor) == 535);
static_assert(offsetof(CCDHeader, NrOfExportedChannels) == 537);
static_assert(offsetof(CCDHeader, ExportedSamplingFrequency) == 539);
static_assert(offsetof(CCDHeader, msExportedDuration) == 547);
static_assert(offsetof(CCDHeader, msFirstTimePoint) == 555);
static_assert(offsetof(CCDHeader, msLastTimePoint) == 563);
static_assert(offsetof(CCDHeader, NrOfExportedSamples) == 571);
static_assert(offsetof(CCDHeader, NrOfTransformations) == 575);
static_assert(offsetof(CCDHeader, TimeCutApplied) == 576);
static_assert(offsetof(CCDHeader, LineNoiseRemoved) == 583);

static_assert(sizeof(CCDChannel) == 420);
static_assert(offsetof(CCDChannel, Good) == 32);
static_assert(offsetof(CCDChannel, ChannelType) == 34);
static_assert(offsetof(CCDChannel, Flag36) == 36);
static_assert(offsetof(CCDChannel, AuxVectors) == 37);
static_assert(offsetof(CCDChannel, Position) == 133);
static_assert(offsetof(CCDChannel, SecondCoilPosition) == 157);
static_assert(offsetof(CCDChannel, Orientation) == 181);
static_assert(offsetof(CCDChannel, ExtraVectors) == 205);
static_assert(offsetof(CCDChannel, Label) == 325);
static_assert(offsetof(CCDChannel, Reserved341) == 341);
static_assert(offsetof(CCDChannel, Param342) == 342);
static_assert(offsetof(CCDChannel, Param350) == 350);
static_assert(offsetof(CCDChannel, Reserved358) == 358);
static_assert(offsetof(CCDChannel, ChannelSamplingFrequency) == 360);
static_assert(offsetof(CCDChannel, Reserved368) == 368);
static_assert(offsetof(CCDChannel, Param384) == 384);
static_assert(offsetof(CCDChannel, Reserved392) == 392);
static_assert(offsetof(CCDChannel, Colour) == 416);
static_assert(offsetof(CCDChannel, PointSize) == 419);

static_assert(sizeof(CCDTransformation) == 48);

// Reads a CCD file into new records (the caller owns the header, both pointer arrays and
// every record; release with delete and delete[]). The name fields of the header are
// terminated at their last byte. On failure (missing, unreadable or short file) nothing is
// allocated and the arguments are left untouched.
bool ReadCCD(const char* path, CCDHeader*& header, CCDChannel**& channels,
             CCDTransformation**& transformations);

// What a configuration's header states of its recording that no recording has, in words ("a
// sampling frequency of nan Hz and 4294967295 samples"): a sampling frequency, of the
// recording or of its export, that is not a finite number from 0 (not stated) to
// CTC_MAX_SAMPLING_FREQUENCY, or a sample count above 2^31 - 1 (counts are kept as signed 32-bit
// numbers: 2^32 - 1 is a count of -1). Empty when there is none. ReadCCD carries these fields
// as they are; a plug-in that reads a configuration names them.
std::string CCDRecordingProblem(const CCDHeader& header);

// Writes the header and the records. The header's counts must equal the number of records
// the caller passes, and no record pointer may be null; otherwise nothing is written. The file
// is written whole or not at all (a file that was there stays as it was); on a failure on the
// way `problem`, when given, names the file and the system's reason.
bool WriteCCD(const char* path, const CCDHeader* header, CCDChannel* const* channels,
              CCDTransformation* const* transformations, size_t nrOfChannelRecords,
              size_t nrOfTransformationRecords, std::string* problem = nullptr);
