// Records exchanged with the Talvoro ZR host by pointer.
//
// The host reads and writes these records byte for byte, so each one is laid out like a binary
// format: natural alignment, no packing, 32-bit integers and floats, 64-bit pointers into host
// memory, NUL-terminated text arrays, and explicit reserved stretches that the host may use and
// no plug-in touches. Every field's offset and every given record size is checked below at
// compile time. Where the host leaves a record's size open, the size here is the one the
// stand-in host uses too, chosen generously.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// Document records
// ---------------------------------------------------------------------------------------------

// Header of the current FMR document (functional slice series).
struct FMR_Header {
  char FileName[304];
  std::int32_t NrOfVolumes;
  std::int32_t ResolutionX;
  std::int32_t ResolutionY;
  std::int32_t NrOfSlices;
  float InplaneResolutionX;   // mm
  float InplaneResolutionY;   // mm
  float SliceAxisResolution;  // voxel size along the slice axis, mm
  float SliceThickness;       // mm
  unsigned char reserved_336[4];
  std::int32_t VoxelResolutionVerified;
  std::int32_t TE;
  std::int32_t TR;              // ms
  std::int32_t InterSliceTime;  // ms
  std::int32_t DataType;        // 1 = signed 16-bit samples, 2 = 32-bit float samples
  unsigned char reserved_360[4];
  std::int32_t StorageCode;
  char Prefix[268];
  char LinkedFileName[261];
  char AMRFileName[261];
  unsigned char reserved_1158[2];
};

// Scanner position of the current FMR's slices.
struct FMR_ScannerPosition_Header {
  std::int32_t PosInfosVerified;
  std::int32_t CoordinateSystem;
  float Slice1CenterX;
  float Slice1CenterY;
  float Slice1CenterZ;
  float SliceNCenterX;
  float SliceNCenterY;
  float SliceNCenterZ;
  float RowDirX;
  float RowDirY;
  float RowDirZ;
  float ColDirX;
  float ColDirY;
  float ColDirZ;
  std::int32_t NRows;
  std::int32_t NCols;
  float FoVRows;
  float FoVCols;
  float SliceThickness;
  float GapThickness;
};

// Main header of the current VMR (anatomical volume); its voxels are indexed
// (z * DimY + y) * DimX + x.
struct VMR_Header {
  char FilePath[304];
  std::int32_t DimX;
  std::int32_t DimY;
  std::int32_t DimZ;
  unsigned char reserved_316[16];
  float VoxelSizeX;
  float VoxelSizeY;
  float VoxelSizeZ;
  unsigned char reserved_344[24];
};

// No plug-in reads a field of the following five records; they only appear in host functions'
// parameter lists. Aligned for pointers so the host may keep any field in them.
struct alignas(8) VMR_ScannerPosition_Header {
  unsigned char reserved_0[1024];
};

struct alignas(8) VMR_PastTransformations_Header {
  unsigned char reserved_0[1024];
};

struct alignas(8) DMR_Header {
  unsigned char reserved_0[1024];
};

struct alignas(8) MTC_Header {
  unsigned char reserved_0[1024];
};

struct alignas(8) SSM_Header {
  unsigned char reserved_0[1024];
};

// Header of the VTC (volume time course) linked to the current VMR.
struct VTC_Header {
  std::int32_t Status;  // -1 when no VTC is linked
  std::int32_t NrOfVolumes;
  std::int32_t Flag;
  unsigned char reserved_12[4];
  std::int32_t TR;      // ms
  std::int32_t XStart;  // bounding box in VMR voxel coordinates
  std::int32_t XEnd;
  std::int32_t YStart;
  std::int32_t YEnd;
  std::int32_t ZStart;
  std::int32_t ZEnd;
  std::int32_t Resolution;  // edge of one VTC voxel in VMR voxels
  std::int32_t DataType;    // 1 = signed 16-bit, 2 = float
  std::int32_t ReferenceSpace;
  unsigned char reserved_56[264];
  std::int32_t NrOfLinkedProtocols;
  char ProtocolFileName[261];
  char SourceFMRName[261];
  unsigned char reserved_846[2];
};

// Header of the GLM of the current VMR. Passed by value in places: a byte copy whose two
// pointers keep pointing into the host.
struct GLM_Header {
  std::int32_t DataType;
  unsigned char reserved_4[12];
  std::int32_t SerialCorrelationOrder;  // 0, 1 or 2
  std::int32_t DimX;                    // voxels of the GLM's grid
  std::int32_t DimY;
  std::int32_t DimZ;
  std::int32_t XStart;
  std::int32_t XEnd;
  std::int32_t YStart;
  std::int32_t YEnd;
  std::int32_t ZStart;
  std::int32_t ZEnd;
  std::int32_t Resolution;
  unsigned char reserved_60[4];
  std::int32_t NrOfTimePoints;
  std::int32_t NrOfPredictors;
  unsigned char reserved_72[12];
  std::int32_t PercentSignalChange;  // 1: fitted on percent-signal-change data
  std::int32_t ZTransformed;         // nonzero: fitted on z-transformed data
  unsigned char reserved_92[268];
  char GLMFileName[264];
  float** DesignMatrix;  // host rows: time points x predictors
  float** InverseXtX;    // host rows: predictors x predictors
};

// The surface scene.
struct SCENE_Header {
  std::int32_t NrOfMeshes;
  unsigned char reserved_4[1020];
};

// The current surface mesh.
struct SRF_Header {
  unsigned char reserved_0[160];
  char* FileName;  // host text
  unsigned char reserved_168[856];
};

// ---------------------------------------------------------------------------------------------
// Map records
// ---------------------------------------------------------------------------------------------

// The set of volume maps attached to the current VMR.
struct NR_VMPs_Header {
  std::int32_t NrOfMaps;
  char VMPFileName[308];
  std::int32_t NrOfExtraMapNames;
  std::int32_t DisplayRange1;
  std::int32_t DisplayRange2;
  unsigned char reserved_324[12];
  char* VTCFileName;  // host text buffers for the source names
  char* ProtocolFileName;
  char* VOIFileName;
  std::int32_t XStart;  // bounding box in VMR voxel coordinates
  std::int32_t XEnd;
  std::int32_t YStart;
  std::int32_t YEnd;
  std::int32_t ZStart;
  std::int32_t ZEnd;
  std::int32_t Resolution;  // edge of one map voxel in VMR voxels
  unsigned char reserved_388[4];
  char** ExtraMapNames;  // host text buffers, NrOfExtraMapNames of them
};

// One volume map of the current VMR.
struct NR_VMP_Header {
  char* MapName;         // host text buffer
  std::int32_t MapType;  // 11 percent signal change, 15 plain values, 101 Granger map
  float LowerThreshold;
  float UpperThreshold;
  unsigned char reserved_20[12];
  std::int32_t DF1;  // degrees of freedom
  std::int32_t DF2;
  unsigned char reserved_40[4];
  std::int32_t DisplaySetting;
  unsigned char reserved_48[16];
  std::int32_t Colours[4];  // packed 0x00RRGGBB, see zr::pack_rgb
  std::int32_t UseOwnColours;
  float Factor;
  float* TimeCourseValues;  // host array or null
  float* ExtraValues;       // host array or null
  std::int32_t Flag;
  unsigned char reserved_108[4];
};

// A set of AR volume maps.
struct AR_VMPs_Header {
  std::int32_t NrOfMaps;
  char Name[304];
  std::int32_t XStart;
  std::int32_t XEnd;
  std::int32_t YStart;
  std::int32_t YEnd;
  std::int32_t ZStart;
  std::int32_t ZEnd;
  std::int32_t Resolution;
};

// One AR volume map. The meaning of most fields is the host's; they are named by position.
struct AR_VMP_Header {
  char* MapName;  // host text buffer
  std::int32_t MapType;
  std::int32_t Setting12;
  float Threshold;
  std::int32_t Setting20;
  std::int32_t Setting24;
  std::int32_t Setting28;
  std::int32_t Setting32;
  std::int32_t Setting36;
  unsigned char reserved_40[4];
  std::int32_t NrOfValues;
  unsigned char reserved_48[16];
  std::int32_t Setting64;
  std::int32_t Setting68;
  std::int32_t Colours[2];  // packed 0x00RRGGBB
  std::int32_t UseOwnColours;
  float Factor;
  std::int32_t Flag;
  unsigned char reserved_92[4];
};

// A map of the current FMR; its data come as one float array per slice.
struct MAP_Header {
  std::int32_t DimX;
  std::int32_t DimY;
  std::int32_t DimZ;  // slices, that is per-slice arrays
  std::int32_t MapType;
  float Threshold;
  float Maximum;
  std::int32_t ClusterSize;
  std::int32_t Setting28;
  unsigned char reserved_32[24];
  std::int32_t DisplaySetting;
  unsigned char reserved_60[4];
};

// The surface maps of the current surface.
struct SMPs_Header {
  std::int32_t NrOfMaps;  // 0 = none overlaid
  std::int32_t NrOfVertices;
  char SMPFileName[304];
};

// One surface map.
struct SMP_Header {
  char* MapName;  // host text
  unsigned char reserved_8[136];
};

// The contrasts defined for the current GLM.
struct GLMContrasts_Header {
  std::int32_t NrOfWeights;  // per contrast, one per predictor
  std::int32_t NrOfContrasts;
  unsigned char reserved_8[8];
  float** Weights;  // NrOfContrasts host arrays
  char** Names;     // NrOfContrasts host texts
};

// ---------------------------------------------------------------------------------------------
// Protocol and region records
// ---------------------------------------------------------------------------------------------

// The current stimulation protocol. Callers reserve 600 bytes, so the record has that size.
struct Protocol_Header {
  std::int32_t NrOfConditions;
  char ExperimentName[300];
  unsigned char reserved_304[264];
  std::int32_t TimeResolution;  // 2 = milliseconds, otherwise volumes (or samples)
  unsigned char reserved_572[28];
};

// One protocol condition.
struct ProtocolCondition_Header {
  char Name[256];
  std::int32_t NrOfIntervals;
  unsigned char reserved_260[4];
  std::int32_t* IntervalStarts;  // NrOfIntervals host values
  std::int32_t* IntervalEnds;
  unsigned char reserved_280[8];
};

// The loaded VOI set.
struct VOIs_Header {
  std::int32_t NrOfVOIs;
  unsigned char reserved_4[4];
  char VOIFileName[264];
  std::int32_t ReferenceSpace;  // 3 or more: Talairach space
  unsigned char reserved_276[36];
};

// One VOI; its voxels come as int32 triplets (x, y, z).
struct VOI_Header {
  std::int32_t NrOfVoxels;
  char Name[260];
};

// The loaded POI set.
struct POIs_Header {
  std::int32_t NrOfPOIs;
  unsigned char reserved_4[4];
  char POIFileName[264];
};

// One POI; its vertices come as a list.
struct POI_Header {
  std::int32_t NrOfVertices;
  char Name[260];
  unsigned char reserved_264[272];
};

// ---------------------------------------------------------------------------------------------
// Helpers for plug-ins
// ---------------------------------------------------------------------------------------------

namespace zr {

// Copies text with its NUL into a text buffer of the given capacity. A text that does not fit
// is refused and the buffer left as it was: a cut name would name another file.
[[nodiscard]] inline bool set_text(char* buffer, std::size_t capacity,
                                   std::string_view text) noexcept {
  if (buffer == nullptr || text.size() >= capacity) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

// The same for a text field of a record.
template <std::size_t N>
[[nodiscard]] bool set_text(char (&field)[N], std::string_view text) noexcept {
  return set_text(field, N, text);
}

// The text of a field, ending at its NUL or at the field's end if the host left none.
template <std::size_t N>
[[nodiscard]] std::string_view get_text(const char (&field)[N]) noexcept {
  const void* nul = std::memchr(field, '\0', N);
  return {field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : N};
}

// A colour as the map records hold it: red in bits 16-23, green in 8-15, blue in 0-7.
constexpr std::int32_t pack_rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) noexcept {
  return (std::int32_t{red} << 16) | (std::int32_t{green} << 8) | std::int32_t{blue};
}

template <typename Record>
inline constexpr bool is_host_record_v =
    std::conjunction_v<std::is_standard_layout<Record>, std::is_trivially_copyable<Record>>;

}  // namespace zr

// ---------------------------------------------------------------------------------------------
// Layout checks: the host reads these bytes, so a moved field must not compile.
// ---------------------------------------------------------------------------------------------

#define ZR_RECORD_SIZE(Record, size)                                             \
  static_assert(zr::is_host_record_v<Record>, #Record " is not a plain record"); \
  static_assert(sizeof(Record) == (size), #Record " has the wrong size")
#define ZR_RECORD_FIELD(Record, Field, offset) \
  static_assert(offsetof(Record, Field) == (offset), #Record "::" #Field " is misplaced")
#define ZR_RECORD_ARRAY(Record, Field, offset, bytes) \
  ZR_RECORD_FIELD(Record, Field, offset);             \
  static_assert(sizeof(Record::Field) == (bytes), #Record "::" #Field " has the wrong width")

static_assert(sizeof(void*) == 8, "the host's records hold 64-bit pointers");

// clang-format off
ZR_RECORD_SIZE(FMR_Header, 1160);
ZR_RECORD_ARRAY(FMR_Header, FileName, 0, 304);
ZR_RECORD_FIELD(FMR_Header, NrOfVolumes, 304);
ZR_RECORD_FIELD(FMR_Header, ResolutionX, 308);
ZR_RECORD_FIELD(FMR_Header, ResolutionY, 312);
ZR_RECORD_FIELD(FMR_Header, NrOfSlices, 316);
ZR_RECORD_FIELD(FMR_Header, InplaneResolutionX, 320);
ZR_RECORD_FIELD(FMR_Header, InplaneResolutionY, 324);
ZR_RECORD_FIELD(FMR_Header, SliceAxisResolution, 328);
ZR_RECORD_FIELD(FMR_Header, SliceThickness, 332);
ZR_RECORD_FIELD(FMR_Header, VoxelResolutionVerified, 340);
ZR_RECORD_FIELD(FMR_Header, TE, 344);
ZR_RECORD_FIELD(FMR_Header, TR, 348);
ZR_RECORD_FIELD(FMR_Header, InterSliceTime, 352);
ZR_RECORD_FIELD(FMR_Header, DataType, 356);
ZR_RECORD_FIELD(FMR_Header, StorageCode, 364);
ZR_RECORD_ARRAY(FMR_Header, Prefix, 368, 268);
ZR_RECORD_ARRAY(FMR_Header, LinkedFileName, 636, 261);
ZR_RECORD_ARRAY(FMR_Header, AMRFileName, 897, 261);

ZR_RECORD_SIZE(FMR_ScannerPosition_Header, 80);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, PosInfosVerified, 0);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, CoordinateSystem, 4);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, Slice1CenterX, 8);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, Slice1CenterY, 12);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, Slice1CenterZ, 16);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, SliceNCenterX, 20);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, SliceNCenterY, 24);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, SliceNCenterZ, 28);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, RowDirX, 32);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, RowDirY, 36);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, RowDirZ, 40);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, ColDirX, 44);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, ColDirY, 48);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, ColDirZ, 52);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, NRows, 56);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, NCols, 60);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, FoVRows, 64);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, FoVCols, 68);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, SliceThickness, 72);
ZR_RECORD_FIELD(FMR_ScannerPosition_Header, GapThickness, 76);

ZR_RECORD_SIZE(VMR_Header, 368);
ZR_RECORD_ARRAY(VMR_Header, FilePath, 0, 304);
ZR_RECORD_FIELD(VMR_Header, DimX, 304);
ZR_RECORD_FIELD(VMR_Header, DimY, 308);
ZR_RECORD_FIELD(VMR_Header, DimZ, 312);
ZR_RECORD_FIELD(VMR_Header, VoxelSizeX, 332);
ZR_RECORD_FIELD(VMR_Header, VoxelSizeY, 336);
ZR_RECORD_FIELD(VMR_Header, VoxelSizeZ, 340);

ZR_RECORD_SIZE(VMR_ScannerPosition_Header, 1024);
ZR_RECORD_SIZE(VMR_PastTransformations_Header, 1024);
ZR_RECORD_SIZE(DMR_Header, 1024);
ZR_RECORD_SIZE(MTC_Header, 1024);
ZR_RECORD_SIZE(SSM_Header, 1024);

ZR_RECORD_SIZE(VTC_Header, 848);
ZR_RECORD_FIELD(VTC_Header, Status, 0);
ZR_RECORD_FIELD(VTC_Header, NrOfVolumes, 4);
ZR_RECORD_FIELD(VTC_Header, Flag, 8);
ZR_RECORD_FIELD(VTC_Header, TR, 16);
ZR_RECORD_FIELD(VTC_Header, XStart, 20);
ZR_RECORD_FIELD(VTC_Header, XEnd, 24);
ZR_RECORD_FIELD(VTC_Header, YStart, 28);
ZR_RECORD_FIELD(VTC_Header, YEnd, 32);
ZR_RECORD_FIELD(VTC_Header, ZStart, 36);
ZR_RECORD_FIELD(VTC_Header, ZEnd, 40);
ZR_RECORD_FIELD(VTC_Header, Resolution, 44);
ZR_RECORD_FIELD(VTC_Header, DataType, 48);
ZR_RECORD_FIELD(VTC_Header, ReferenceSpace, 52);
ZR_RECORD_FIELD(VTC_Header, NrOfLinkedProtocols, 320);
ZR_RECORD_ARRAY(VTC_Header, ProtocolFileName, 324, 261);
ZR_RECORD_ARRAY(VTC_Header, SourceFMRName, 585, 261);

ZR_RECORD_SIZE(GLM_Header, 640);
ZR_RECORD_FIELD(GLM_Header, DataType, 0);
ZR_RECORD_FIELD(GLM_Header, SerialCorrelationOrder, 16);
ZR_RECORD_FIELD(GLM_Header, DimX, 20);
ZR_RECORD_FIELD(GLM_Header, DimY, 24);
ZR_RECORD_FIELD(GLM_Header, DimZ, 28);
ZR_RECORD_FIELD(GLM_Header, XStart, 32);
ZR_RECORD_FIELD(GLM_Header, XEnd, 36);
ZR_RECORD_FIELD(GLM_Header, YStart, 40);
ZR_RECORD_FIELD(GLM_Header, YEnd, 44);
ZR_RECORD_FIELD(GLM_Header, ZStart, 48);
ZR_RECORD_FIELD(GLM_Header, ZEnd, 52);
ZR_RECORD_FIELD(GLM_Header, Resolution, 56);
ZR_RECORD_FIELD(GLM_Header, NrOfTimePoints, 64);
ZR_RECORD_FIELD(GLM_Header, NrOfPredictors, 68);
ZR_RECORD_FIELD(GLM_Header, PercentSignalChange, 84);
ZR_RECORD_FIELD(GLM_Header, ZTransformed, 88);
ZR_RECORD_ARRAY(GLM_Header, GLMFileName, 360, 264);
ZR_RECORD_FIELD(GLM_Header, DesignMatrix, 624);
ZR_RECORD_FIELD(GLM_Header, InverseXtX, 632);

ZR_RECORD_SIZE(SCENE_Header, 1024);
ZR_RECORD_FIELD(SCENE_Header, NrOfMeshes, 0);

ZR_RECORD_SIZE(SRF_Header, 1024);
ZR_RECORD_FIELD(SRF_Header, FileName, 160);

ZR_RECORD_SIZE(NR_VMPs_Header, 400);
ZR_RECORD_FIELD(NR_VMPs_Header, NrOfMaps, 0);
ZR_RECORD_ARRAY(NR_VMPs_Header, VMPFileName, 4, 308);
ZR_RECORD_FIELD(NR_VMPs_Header, NrOfExtraMapNames, 312);
ZR_RECORD_FIELD(NR_VMPs_Header, DisplayRange1, 316);
ZR_RECORD_FIELD(NR_VMPs_Header, DisplayRange2, 320);
ZR_RECORD_FIELD(NR_VMPs_Header, VTCFileName, 336);
ZR_RECORD_FIELD(NR_VMPs_Header, ProtocolFileName, 344);
ZR_RECORD_FIELD(NR_VMPs_Header, VOIFileName, 352);
ZR_RECORD_FIELD(NR_VMPs_Header, XStart, 360);
ZR_RECORD_FIELD(NR_VMPs_Header, XEnd, 364);
ZR_RECORD_FIELD(NR_VMPs_Header, YStart, 368);
ZR_RECORD_FIELD(NR_VMPs_Header, YEnd, 372);
ZR_RECORD_FIELD(NR_VMPs_Header, ZStart, 376);
ZR_RECORD_FIELD(NR_VMPs_Header, ZEnd, 380);
ZR_RECORD_FIELD(NR_VMPs_Header, Resolution, 384);
ZR_RECORD_FIELD(NR_VMPs_Header, ExtraMapNames, 392);

ZR_RECORD_SIZE(NR_VMP_Header, 112);
ZR_RECORD_FIELD(NR_VMP_Header, MapName, 0);
ZR_RECORD_FIELD(NR_VMP_Header, MapType, 8);
ZR_RECORD_FIELD(NR_VMP_Header, LowerThreshold, 12);
ZR_RECORD_FIELD(NR_VMP_Header, UpperThreshold, 16);
ZR_RECORD_FIELD(NR_VMP_Header, DF1, 32);
ZR_RECORD_FIELD(NR_VMP_Header, DF2, 36);
ZR_RECORD_FIELD(NR_VMP_Header, DisplaySetting, 44);
ZR_RECORD_ARRAY(NR_VMP_Header, Colours, 64, 16);
ZR_RECORD_FIELD(NR_VMP_Header, UseOwnColours, 80);
ZR_RECORD_FIELD(NR_VMP_Header, Factor, 84);
ZR_RECORD_FIELD(NR_VMP_Header, TimeCourseValues, 88);
ZR_RECORD_FIELD(NR_VMP_Header, ExtraValues, 96);
ZR_RECORD_FIELD(NR_VMP_Header, Flag, 104);

ZR_RECORD_SIZE(AR_VMPs_Header, 336);
ZR_RECORD_FIELD(AR_VMPs_Header, NrOfMaps, 0);
ZR_RECORD_ARRAY(AR_VMPs_Header, Name, 4, 304);
ZR_RECORD_FIELD(AR_VMPs_Header, XStart, 308);
ZR_RECORD_FIELD(AR_VMPs_Header, XEnd, 312);
ZR_RECORD_FIELD(AR_VMPs_Header, YStart, 316);
ZR_RECORD_FIELD(AR_VMPs_Header, YEnd, 320);
ZR_RECORD_FIELD(AR_VMPs_Header, ZStart, 324);
ZR_RECORD_FIELD(AR_VMPs_Header, ZEnd, 328);
ZR_RECORD_FIELD(AR_VMPs_Header, Resolution, 332);

ZR_RECORD_SIZE(AR_VMP_Header, 96);
ZR_RECORD_FIELD(AR_VMP_Header, MapName, 0);
ZR_RECORD_FIELD(AR_VMP_Header, MapType, 8);
ZR_RECORD_FIELD(AR_VMP_Header, Setting12, 12);
ZR_RECORD_FIELD(AR_VMP_Header, Threshold, 16);
ZR_RECORD_FIELD(AR_VMP_Header, Setting20, 20);
ZR_RECORD_FIELD(AR_VMP_Header, Setting24, 24);
ZR_RECORD_FIELD(AR_VMP_Header, Setting28, 28);
ZR_RECORD_FIELD(AR_VMP_Header, Setting32, 32);
ZR_RECORD_FIELD(AR_VMP_Header, Setting36, 36);
ZR_RECORD_FIELD(AR_VMP_Header, NrOfValues, 44);
ZR_RECORD_FIELD(AR_VMP_Header, Setting64, 64);
ZR_RECORD_FIELD(AR_VMP_Header, Setting68, 68);
ZR_RECORD_ARRAY(AR_VMP_Header, Colours, 72, 8);
ZR_RECORD_FIELD(AR_VMP_Header, UseOwnColours, 80);
ZR_RECORD_FIELD(AR_VMP_Header, Factor, 84);
ZR_RECORD_FIELD(AR_VMP_Header, Flag, 88);

ZR_RECORD_SIZE(MAP_Header, 64);
ZR_RECORD_FIELD(MAP_Header, DimX, 0);
ZR_RECORD_FIELD(MAP_Header, DimY, 4);
ZR_RECORD_FIELD(MAP_Header, DimZ, 8);
ZR_RECORD_FIELD(MAP_Header, MapType, 12);
ZR_RECORD_FIELD(MAP_Header, Threshold, 16);
ZR_RECORD_FIELD(MAP_Header, Maximum, 20);
ZR_RECORD_FIELD(MAP_Header, ClusterSize, 24);
ZR_RECORD_FIELD(MAP_Header, Setting28, 28);
ZR_RECORD_FIELD(MAP_Header, DisplaySetting, 56);

ZR_RECORD_SIZE(SMPs_Header, 312);
ZR_RECORD_FIELD(SMPs_Header, NrOfMaps, 0);
ZR_RECORD_FIELD(SMPs_Header, NrOfVertices, 4);
ZR_RECORD_ARRAY(SMPs_Header, SMPFileName, 8, 304);

ZR_RECORD_SIZE(SMP_Header, 144);
ZR_RECORD_FIELD(SMP_Header, MapName, 0);

ZR_RECORD_SIZE(GLMContrasts_Header, 32);
ZR_RECORD_FIELD(GLMContrasts_Header, NrOfWeights, 0);
ZR_RECORD_FIELD(GLMContrasts_Header, NrOfContrasts, 4);
ZR_RECORD_FIELD(GLMContrasts_Header, Weights, 16);
ZR_RECORD_FIELD(GLMContrasts_Header, Names, 24);

ZR_RECORD_SIZE(Protocol_Header, 600);
ZR_RECORD_FIELD(Protocol_Header, NrOfConditions, 0);
ZR_RECORD_ARRAY(Protocol_Header, ExperimentName, 4, 300);
ZR_RECORD_FIELD(Protocol_Header, TimeResolution, 568);

ZR_RECORD_SIZE(ProtocolCondition_Header, 288);
ZR_RECORD_ARRAY(ProtocolCondition_Header, Name, 0, 256);
ZR_RECORD_FIELD(ProtocolCondition_Header, NrOfIntervals, 256);
ZR_RECORD_FIELD(ProtocolCondition_Header, IntervalStarts, 264);
ZR_RECORD_FIELD(ProtocolCondition_Header, IntervalEnds, 272);

ZR_RECORD_SIZE(VOIs_Header, 312);
ZR_RECORD_FIELD(VOIs_Header, NrOfVOIs, 0);
ZR_RECORD_ARRAY(VOIs_Header, VOIFileName, 8, 264);
ZR_RECORD_FIELD(VOIs_Header, ReferenceSpace, 272);

ZR_RECORD_SIZE(VOI_Header, 264);
ZR_RECORD_FIELD(VOI_Header, NrOfVoxels, 0);
ZR_RECORD_ARRAY(VOI_Header, Name, 4, 260);

ZR_RECORD_SIZE(POIs_Header, 272);
ZR_RECORD_FIELD(POIs_Header, NrOfPOIs, 0);
ZR_RECORD_ARRAY(POIs_Header, POIFileName, 8, 264);

ZR_RECORD_SIZE(POI_Header, 536);
ZR_RECORD_FIELD(POI_Header, NrOfVertices, 0);
ZR_RECORD_ARRAY(POI_Header, Name, 4, 260);
// clang-format on

#undef ZR_RECORD_SIZE
#undef ZR_RECORD_FIELD
#undef ZR_RECORD_ARRAY
